#!/usr/bin/env python3
"""VelmoModemConfig.exe driven under Wine and Xvfb, one scenario per run.

Usage: gui_e2e.py SCENARIO --win32-build DIR [--modem CMD] [--artifacts DIR]

Each run starts its own Xvfb, a simulated modem on a pseudo-terminal linked
into the Wine prefix as comN, the program on a Wine desktop of its own
(explorer /desktop=..., which draws title bars and draws on our Xvfb even
when the prefix's session was started without a display) and the test
driver on that desktop, and stops exactly those processes again, also when
a check fails. The prefix is VELMO_WINEPREFIX when set, else a private one
made for this run.
"""
import argparse
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The project's prefix tool: a persistent wine session per prefix, so that
# the mount manager does not replace our com links.
PREFIX_TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                           "..", "..", "scripts", "wine-prefix.sh")

MAIN_CAPTION = "ВЕЛМО - Конфигуратор модема  (версия 1.01)"
START, CANCEL = 1, 2
HELP_CONTEXT = 0x0001
IDM_ABOUTBOX = 16
SUCCESS = "Настройка модема успешно завершена!"
PORT_ERROR = "Некоррекный номер COM-порта!"
RATE_ERROR = "Некоррекная скорость обмена данными!"
NO_ANSWER = "Ошибка приема ответа на команду "
ADVISORY_9600 = (
    "Ваш модем не поддерживает команду AT&S0.\n"
    "В этом случае необходимо настроить вычислитель следующим образом:\n\n"
    "ТОРН-1: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 4300000;\n"
    "ТОРН-2: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 4300000;\n"
    "ТОРН-3: параметр 006 равен 4300000;\n"
    "ТОРН-4М: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 43000000;\n"
    "ТОРН-4: параметр 0006 (для интерфейса №1) или 0032 (для интерфейса №2) равен 43000000.")
# A run with a modem that answers at once takes about two seconds; Wine
# and a loaded machine add to that.
RUN_MS = 60000


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Bench:
    """The processes of one scenario; close() stops each one it started."""

    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="velmo-e2e-")
        self.workdir = os.path.join(self.tmp, "work")
        os.mkdir(self.workdir)
        self.procs = []   # (name, Popen), stopped in reverse order
        self.links = []   # dosdevices entries we made
        self.own_prefix = False
        self.driver = None
        self.app = None
        self.xvfb = None
        self.display = None
        self.xvfb_log = os.path.join(self.tmp, "xvfb.log")
        self.env = dict(os.environ, WINEDEBUG="-all")
        self.env.pop("DISPLAY", None)

    # -- processes ---------------------------------------------------------
    def start(self, name, cmd, **kw):
        p = subprocess.Popen(cmd, env=self.env, **kw)
        self.procs.append((name, p))
        return p

    def start_display(self):
        r, w = os.pipe()
        # Xvfb's own words are kept: when the display dies under load, they
        # say why, and the scenario says that it was the display.
        # -noreset: when its last client leaves (a program start abandoned
        # and made again), Xvfb would start over and write its display
        # number to the pipe once more, and end when it cannot. The read end
        # stays open for the scenario all the same.
        with open(self.xvfb_log, "wb") as log:
            self.xvfb = self.start("Xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0",
                                            "800x600x24", "-nolisten", "tcp", "-noreset"],
                                   pass_fds=(w,), stdout=log, stderr=subprocess.STDOUT)
        os.close(w)
        self.display_pipe = r
        ready, _, _ = select.select([r], [], [], 30)
        number = os.read(r, 64).decode().strip() if ready else ""
        self.check_display("starting")
        check(ready, "Xvfb did not start within 30 s" + self.xvfb_output())
        check(number.isdigit(), "Xvfb gave no display number" + self.xvfb_output())
        self.display = ":" + number
        self.env["DISPLAY"] = self.display

    def xvfb_output(self):
        """Xvfb's last lines, for a failure message."""
        try:
            with open(self.xvfb_log, "rb") as f:
                text = f.read().decode(errors="replace").strip()
        except OSError:
            return ""
        if not text:
            return " (Xvfb wrote nothing)"
        return "; Xvfb's last output:\n  " + "\n  ".join(text.splitlines()[-15:])

    def check_display(self, during):
        """Fails the scenario, saying so, when our Xvfb has ended."""
        if self.xvfb is None:
            return
        status = self.xvfb.poll()
        check(status is None,
              "the display's Xvfb %s(pid %d) ended with status %s while %s%s"
              % (self.display + " " if self.display else "", self.xvfb.pid, status,
                 during, self.xvfb_output()))

    def prefix_tool(self, *args):
        subprocess.run(["bash", PREFIX_TOOL] + list(args), check=True,
                       timeout=300, stdout=subprocess.DEVNULL)

    def prepare_prefix(self):
        prefix = os.environ.get("VELMO_WINEPREFIX")
        if not prefix:
            prefix = os.path.join(self.tmp, "prefix")
            self.own_prefix = True
            if os.path.exists(PREFIX_TOOL):
                self.prefix_tool("setup", prefix)
            else:
                subprocess.run(["wineboot", "-i"], env=dict(self.env, WINEPREFIX=prefix),
                               check=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=240)
        self.prefix = prefix
        self.env["WINEPREFIX"] = prefix
        self.dosdevices = os.path.join(prefix, "dosdevices")
        check(os.path.isdir(self.dosdevices), "no Wine prefix at " + prefix)

    def modem(self, port, *options):
        """A simulated modem reachable as COM<port>."""
        name = "com%d" % port
        link = os.path.join(self.dosdevices, name)
        saved = os.readlink(link) if os.path.islink(link) else None
        self.links.append((name, saved))
        cmd = self.args.modem.split() + list(options) + [
            "--link", os.path.join(self.tmp, "modem-" + name)]
        p = self.start("modem", cmd, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([p.stdout], [], [], 20)
        tty = p.stdout.readline().decode().strip() if ready else ""
        check(tty.startswith("/dev/"), "the modem did not start")
        if os.path.exists(PREFIX_TOOL):
            self.prefix_tool("link", self.prefix, name, tty)
        else:
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(tty, link)

    def start_app(self):
        exe = os.path.join(self.args.win32_build, "src", "app",
                           "VelmoModemConfig.exe")
        self.launches = getattr(self, "launches", 0) + 1
        self.desktop = "velmo-e2e-%d-%d" % (os.getpid(), self.launches)
        # The launcher ends with the desktop, once the program has ended.
        self.app = self.start("program", ["wine", "explorer",
                                          "/desktop=%s,800x400" % self.desktop, exe],
                              cwd=self.workdir, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)

    def start_driver(self):
        exe = os.path.join(self.args.win32_build, "tests", "e2e",
                           "velmo_ui_driver.exe")
        self.driver = self.start("driver", ["wine", exe, "--desktop", self.desktop],
                                 stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL,
                                 cwd=os.path.dirname(exe))

    def do(self, command, expect_ok=True):
        """One driver command; its answer as a dict."""
        self.check_display("sending: " + command)
        self.driver.stdin.write((command + "\n").encode())
        self.driver.stdin.flush()
        # Waits in slices, so that a display that dies meanwhile is named
        # at once rather than after the whole wait.
        deadline = time.monotonic() + 180
        ready = []
        while not ready and time.monotonic() < deadline:
            ready, _, _ = select.select([self.driver.stdout], [], [], 1.0)
            self.check_display("waiting for the answer to: " + command)
        check(ready, "driver gave no answer to: " + command)
        line = self.driver.stdout.readline()
        check(line, "driver ended at: " + command)
        answer = json.loads(line.decode())
        print("%-28s -> %s" % (command, line.decode().strip()[:300]))
        if expect_ok:
            check(answer["ok"], "%s: %s" % (command, answer.get("error")))
        return answer

    def wait_app_exit(self, seconds=30):
        try:
            self.app.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end")

    def stop_driver(self):
        if self.driver and self.driver.poll() is None:
            self.driver.stdin.close()
            try:
                self.driver.wait(timeout=20)
            except subprocess.TimeoutExpired:
                pass

    def stop(self, proc):
        """Stops one process this scenario started."""
        if proc and proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def launch(self):
        """Starts the program and the driver and finds the main dialog.

        Under heavy load a fresh Wine desktop now and then never shows the
        program's first window; that start is abandoned and made again, on a
        new desktop, up to three times in all before it counts as a failure."""
        for attempt in (1, 2, 3):
            self.check_display("starting the program (attempt %d)" % attempt)
            self.start_app()
            self.start_driver()
            main = self.do("find-main 60000", expect_ok=False)
            if main["ok"]:
                check(main["caption"] == MAIN_CAPTION, "caption %r" % main["caption"])
                return main
            print("start %d: %s" % (attempt, main.get("error")))
            self.stop_driver()
            self.stop(self.driver)
            self.stop(self.app)
        self.check_display("looking for the main dialog")
        raise Failure("main dialog not found (the display is alive)")

    def close(self):
        self.stop_driver()
        for name, p in reversed(self.procs):
            self.stop(p)
        for name, saved in reversed(self.links):
            link = os.path.join(self.dosdevices, name)
            if os.path.lexists(link):
                os.unlink(link)
            if saved:
                os.symlink(saved, link)
        if self.own_prefix:
            # Ends the wine server of our own prefix, and only that one.
            if os.path.exists(PREFIX_TOOL):
                self.prefix_tool("teardown", self.prefix)
            else:
                subprocess.run(["wineserver", "-k"], env=self.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if getattr(self, "display_pipe", None) is not None:
            os.close(self.display_pipe)
            self.display_pipe = None
        shutil.rmtree(self.tmp, ignore_errors=True)


# -- checks shared by scenarios ---------------------------------------------
def expect_box(b, caption, text, icon):
    box = b.do("wait-owned %d" % RUN_MS)
    check(box["caption"] == caption, "box caption %r, want %r" % (box["caption"], caption))
    check(box["text"] == text, "box text %r, want %r" % (box["text"], text))
    check(box["icon"] == icon, "box icon %s, want %s" % (box["icon"], icon))
    check(box["buttons"] == ["OK"], "box buttons %r" % box["buttons"])
    check(not box["main_enabled"], "the dialog stays enabled under its box")
    b.do("close-owned ok")


def expect_no_box(b):
    """No further box follows the one just closed."""
    answer = b.do("wait-owned 1500", expect_ok=False)
    check(not answer["ok"], "an unexpected box: %r" % answer.get("text"))


def expect_open(b, port_sel, rate_sel):
    s = b.do("state")
    check(s["enabled"], "the dialog is disabled after the run")
    check(s["port"]["sel"] == port_sel and s["rate"]["sel"] == rate_sel,
          "selections changed: %r" % s)


def expect_end(b):
    b.do("wait-gone 30000")
    b.do("wait-exit 30000")
    # The desktop, and with it the launcher, ends once no program is left
    # on it, the driver included.
    b.stop_driver()
    b.wait_app_exit()
    left = os.listdir(b.workdir)
    check(not left, "the program left files in its folder: %r" % left)


# -- scenarios --------------------------------------------------------------
def scenario_start_state(b):
    main = b.launch()
    # Centred on the 800x400 desktop: the template sits at 0, 0.
    left, top, right, bottom = main["rect"]
    check(abs((left + right) / 2 - 400) <= 2 and abs((top + bottom) / 2 - 200) <= 2,
          "not centred: %r" % main["rect"])
    WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x00020000, 0x00010000
    check(not main["style"] & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
          "the dialog has a minimise or maximise box")
    s = b.do("state")
    check(s["port"] == {"count": 255, "sel": 0}, "port list %r" % s["port"])
    check(s["rate"] == {"count": 3, "sel": 2}, "rate list %r" % s["rate"])
    check(s["focus"] == START and s["focus_text"] == "Старт",
          "focus on %r" % s["focus_text"])
    ports = b.do("items port")["items"]
    check(ports == [" COM%d" % n for n in range(1, 256)],
          "port entries out of order: %r" % ports[:12])
    check(ports[8] == " COM9" and ports[9] == " COM10", "COM9/COM10 order")
    rates = b.do("items rate")["items"]
    check(rates == [" 2400", " 4800", " 9600"], "rate entries %r" % rates)
    windows = b.do("windows")["windows"]
    check(len(windows) == 1, "the program shows other windows: %r" % windows)
    b.do("key esc")
    expect_end(b)


def scenario_success(b, port):
    b.modem(port)
    b.launch()
    b.do("select port %d" % (port - 1))
    b.do("press ok")
    expect_box(b, "", SUCCESS, icon="none")
    expect_no_box(b)
    expect_open(b, port - 1, 2)
    # Enter presses the default button: a second run on the same choice.
    b.do("key enter")
    expect_box(b, "", SUCCESS, icon="none")
    expect_open(b, port - 1, 2)
    b.do("close-main sc_close")  # the close box
    expect_end(b)


def scenario_success_com3(b):
    scenario_success(b, 3)


def scenario_success_com12(b):
    scenario_success(b, 12)


def scenario_advisory(b):
    b.modem(3, "--amp-s0=error")
    b.launch()
    b.do("select port 2")
    b.do("press ok")
    expect_box(b, "Предупреждение", ADVISORY_9600, icon="none")
    expect_box(b, "", SUCCESS, icon="none")
    expect_no_box(b)
    b.do("close-main wm_close")
    expect_end(b)


def scenario_refused_rate(b):
    b.modem(3, "--refuse-ipr")
    b.launch()
    b.do("select port 2")
    b.do("press ok")
    expect_box(b, "Ошибка", NO_ANSWER + "AT+IPR=9600", icon="red")
    expect_no_box(b)
    expect_open(b, 2, 2)
    b.do("select rate 1")
    b.do("press ok")
    expect_box(b, "Ошибка", NO_ANSWER + "AT+IPR=4800", icon="red")
    expect_open(b, 2, 1)
    b.do("press cancel")
    expect_end(b)


def scenario_no_selection(b):
    b.launch()
    # With neither list selected only the port is reported.
    b.do("select port -1")
    b.do("select rate -1")
    b.do("press ok")
    expect_box(b, "Ошибка", PORT_ERROR, icon="red")
    expect_no_box(b)
    b.do("select port 0")
    b.do("press ok")
    expect_box(b, "Ошибка", RATE_ERROR, icon="red")
    expect_no_box(b)
    expect_open(b, 0, -1)
    b.do("key esc")
    expect_end(b)


def scenario_about(b):
    b.launch()
    b.do("select port 4")
    items = b.do("sysmenu")["items"]
    check(len(items) >= 3 and items[-2]["separator"], "no separator before About")
    check(items[-1]["id"] == IDM_ABOUTBOX and
          items[-1]["text"] == "&About VelmoModemConfig...",
          "last system-menu entry %r" % items[-1])
    # The low four bits of a system command are ignored; each way of
    # ending the About dialog gives the main dialog back unchanged.
    for command, close in ((IDM_ABOUTBOX, "ok"), (IDM_ABOUTBOX + 15, "cancel"),
                           (IDM_ABOUTBOX, "close")):
        b.do("syscommand %d" % command)
        about = b.do("wait-owned 10000")
        check(about["caption"] != "" and about["buttons"] == ["OK"] and about["icon"] == "other",
              "About dialog %r" % about)
        check(not about["main_enabled"], "the main dialog is enabled under About")
        b.do("close-owned " + close)
        expect_open(b, 4, 2)
    check(len(b.do("sysmenu")["items"]) == len(items), "the system menu grew")
    b.do("close-main wm_close")
    expect_end(b)


def scenario_help(b):
    b.launch()
    # The driver stands in for the help viewer, so the request itself is
    # seen: the context help of the active dialog, in the help file named
    # after the program.
    for dialog, template in (("main", 102), ("about", 100)):
        if dialog == "about":
            b.do("syscommand %d" % IDM_ABOUTBOX)
            b.do("wait-owned 10000")
        b.do("help-spy")
        b.do("key f1")
        req = b.do("help-wait 10000")
        check(req["command"] == HELP_CONTEXT and req["data"] == 0x20000 + template,
              "%s: help command %r" % (dialog, req))
        check(req["file"].upper().endswith("\\VELMOMODEMCONFIG.HLP"),
              "%s: help file %r" % (dialog, req["file"]))
    b.do("close-owned ok")
    expect_open(b, 0, 2)
    b.do("key esc")
    expect_end(b)


def scenario_screenshot(b):
    b.launch()
    b.do("state")  # answered only once the dialog is idle after its first paint
    time.sleep(1)
    os.makedirs(b.args.artifacts, exist_ok=True)
    shot = os.path.join(b.args.artifacts, "main-dialog.png")
    subprocess.run(["import", "-window", "root", "-crop", "800x400+0+0", "+repage",
                    shot], env=b.env, check=True)
    b.do("key esc")
    expect_end(b)
    print("screenshot:", shot)


def scenario_display_dies(b):
    """The harness itself: a display that dies is named as the cause."""
    b.check_display("checking the harness")
    b.xvfb.kill()
    b.xvfb.wait()
    try:
        b.launch()
    except Failure as e:
        check("Xvfb" in str(e) and "ended with status" in str(e),
              "the failure does not name the display: %s" % e)
        print("named the display:", str(e).splitlines()[0])
        return
    raise Failure("launch went on without a display")


# Scenarios that need no Wine prefix.
NO_PREFIX = {"display_dies"}

SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items()
             if name.startswith("scenario_") and name != "scenario_success"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--win32-build", required=True)
    parser.add_argument("--modem", default=sys.executable + " " +
                        os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                     "pty_modem.py"))
    parser.add_argument("--artifacts", default=os.path.join(os.getcwd(), "artifacts"))
    args = parser.parse_args()
    bench = Bench(args)
    try:
        bench.start_display()
        if args.scenario not in NO_PREFIX:
            bench.prepare_prefix()
        SCENARIOS[args.scenario](bench)
    except Failure as e:
        print("FAIL:", e)
        return 1
    finally:
        bench.close()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""velmo-modem-config against the simulated modem on pseudo-terminals.

Real time: durations are checked only against loose bounds. Each test starts
its own simulator and stops exactly that process, also when the test fails.

Environment: VELMO_CLI (the console program), VELMO_SIM (velmo-modem-sim);
for the Wine test also VELMO_CLI_EXE (the Windows build), VELMO_WINEPREFIX
(a prefix made by scripts/wine-prefix.sh) and VELMO_SCRIPTS (that folder).

  test_cli.py --list        prints the test ids, one a line
  test_cli.py [ID ...]      runs them (all when none is given)
"""

import atexit
import calendar
import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from adversary import Adversary  # noqa: E402

CLI = os.environ.get("VELMO_CLI", "")
SIM = os.environ.get("VELMO_SIM", "")

RUN_TIMEOUT = 90  # s; far above the slowest run, only so a hang cannot last

SUCCESS = "Настройка модема успешно завершена!"
BAD_PORT = "Некоррекный номер COM-порта!"
BAD_RATE = "Некоррекная скорость обмена данными!"
NO_MODEM = ("Ошибка обмена данными с модемом!\n"
            "Убедитесь в том, что модем включен и подключен к заданному COM-порту.")
NO_SIM = ("Ошибка выполнения команды ATS0=1.\n"
          "Возможная причина - отсутствие SIM-карты в модеме.")
OPEN_FAILED = "Ошибка открытия COM-порта"
READ_DCB_FAILED = "Ошибка чтения DCB-структуры COM-порта"


# The line after a failed open that says why.
HINT_BUSY = r"(?i)busy|held by|in use"
HINT_MISSING = r"(?i)no such|not found|does not exist"
HINT_NOT_A_TTY = r"(?i)not a (serial port|tty)|inappropriate ioctl"


def no_answer(command):
    return "Ошибка приема ответа на команду " + command


def advisory(code):
    return ("Ваш модем не поддерживает команду AT&S0.\n"
            "В этом случае необходимо настроить вычислитель следующим образом:\n"
            "\n"
            "ТОРН-1: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 4{0}00000;\n"
            "ТОРН-2: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 4{0}00000;\n"
            "ТОРН-3: параметр 006 равен 4{0}00000;\n"
            "ТОРН-4М: параметр 006 (для интерфейса №1) или 032 (для интерфейса №2) равен 4{0}000000;\n"
            "ТОРН-4: параметр 0006 (для интерфейса №1) или 0032 (для интерфейса №2) равен 4{0}000000."
            ).format(code)


def error_box(text):
    return "[Ошибка] " + text + "\n"


PROBE_ORDER = [9600, 19200, 2400, 4800, 300, 600, 1200, 14400, 28800, 38400,
               57600, 115200]


class Sim:
    """One velmo-modem-sim process; stop() ends exactly it."""

    def __init__(self, workdir, args=()):
        self.log_path = os.path.join(workdir, "sim-%d.log" % time.monotonic_ns())
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([SIM, *args], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=self._log)
        self.path = self.proc.stdout.readline().decode().strip()
        if not self.path:
            self.stop()
            raise RuntimeError("simulator printed no path:\n" + self.log())

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self._log.close()


# The plain-words line after each of the run's texts: indented by two
# spaces under it, one English sentence or more, ending with a full stop.
EXPLANATION = re.compile(r"^  [A-Z][^\n]*\.\n", re.M)


def without_explanations(text):
    return EXPLANATION.sub("", text)


class Run:
    """A finished run. out and err are its streams without the plain-words
    lines, which tests of the run's own texts leave aside; raw_out and
    raw_err hold them whole."""

    def __init__(self, proc, elapsed):
        self.status = proc.returncode
        self.raw_out = proc.stdout.decode("utf-8")
        self.raw_err = proc.stderr.decode("utf-8")
        self.out = without_explanations(self.raw_out)
        self.err = without_explanations(self.raw_err)
        self.elapsed = elapsed

    def probed_rates(self):
        return [int(r) for r in re.findall(r"^-- looking for the modem on .* at (\d+) bit/s$",
                                           self.err, re.M)]


def run_cli(*args, command=None, env=None):
    start = time.monotonic()
    proc = subprocess.run((command or [CLI]) + list(args), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=RUN_TIMEOUT, env=env)
    return Run(proc, time.monotonic() - start)


class CliTestCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="velmo-cli-")
        self.addCleanup(self.tmp.cleanup)
        self.sims = []

    def start_sim(self, *args):
        sim = Sim(self.tmp.name, args)
        self.addCleanup(sim.stop)
        self.sims.append(sim)
        return sim

    def context(self, run):
        text = "\n--- exit status %s after %.2f s\n--- stdout\n%s--- stderr\n%s" % (
            run.status, run.elapsed, run.out, run.err)
        for sim in self.sims:
            text += "--- simulator\n" + sim.log()
        return text

    def assertOutcome(self, run, status, out, err_box=None, hint=None):
        """Exit status, the whole of stdout, and the error box ending stderr
        (or no box at all), followed by one line matching the regular
        expression hint when given. Transcript lines may follow the box:
        the port is closed once the run has returned."""
        ctx = self.context(run)
        self.assertEqual(run.status, status, ctx)
        self.assertEqual(run.out, out, ctx)
        err = re.sub(r"^\[ *\d+ ms\] .*\n", "", run.err, flags=re.M)
        if err_box is None:
            self.assertNotIn("[Ошибка]", err, ctx)
            return
        self.assertEqual(err.count("[Ошибка]"), 1, ctx)
        if hint is None:
            self.assertTrue(err.endswith(err_box), ctx)
            return
        self.assertIn(err_box, err, ctx)
        after = err[err.index(err_box) + len(err_box):]
        self.assertEqual(after.count("\n"), 1, ctx)
        self.assertRegex(after, hint, ctx)


# Runs that differ only in the modem's behaviour and the chosen rate:
# (name, simulator options, tool options, exit status, stdout, error box).
RUN_CASES = [
    ("success", [], ["--rate", "9600"], 0, SUCCESS + "\n", None),
    ("second_at_answered", ["--every-second-at"], [], 0, SUCCESS + "\n", None),
    ("advisory_error_2400", ["--amp-s0", "error"], ["--rate", "2400"], 0,
     "[Предупреждение] " + advisory(1) + "\n" + SUCCESS + "\n", None),
    ("advisory_lowercase_9600", ["--amp-s0", "lowercase"], [], 0,
     "[Предупреждение] " + advisory(3) + "\n" + SUCCESS + "\n", None),
    ("ats0_unanswered_recovers", ["--s0-set-unanswered"], [], 0, SUCCESS + "\n", None),
    ("no_sim", ["--no-sim", "ok"], [], 1, "", error_box(NO_SIM)),
    ("rate_command_4800", ["--refuse-ipr"], ["--rate", "4800"], 1, "",
     error_box(no_answer("AT+IPR=4800"))),
    ("store_unanswered", ["--silent-at", "AT&W"], [], 1, "", error_box(no_answer("AT&W"))),
    ("no_modem", ["--silent-at", "AT"], [], 1, "", error_box(NO_MODEM)),
    ("noise_instead_of_answer", ["--noise-at", "AT&F"], [], 1, "",
     error_box(no_answer("AT&F"))),
]


class RunTests(CliTestCase):
    def check_case(self, sim_args, cli_args, status, out, err_box):
        sim = self.start_sim(*sim_args)
        run = run_cli("--port", "4", "--device", sim.path, *cli_args)
        self.assertOutcome(run, status, out, err_box)


for _name, *_case in RUN_CASES:
    setattr(RunTests, "test_" + _name,
            lambda self, c=tuple(_case): self.check_case(*c))


class ProbeTests(CliTestCase):
    def test_success_through_a_link_shows_progress(self):
        link = os.path.join(self.tmp.name, "modem")
        self.start_sim("--link", link)
        run = run_cli("--port", "12", "--device", link, "--verbose")
        self.assertOutcome(run, 0, SUCCESS + "\n")
        ctx = self.context(run)
        self.assertEqual(run.probed_rates(), [9600], ctx)
        steps = re.findall(r"^-- (AT\S*)$", run.err, re.M)
        self.assertEqual(steps, ["AT&F", "AT+IPR=9600", "ATE0", "AT&D0", "AT&S0",
                                 "ATS0=1", "ATS0?", "AT&W"], ctx)
        # The port is named as given, in the progress and the transcript;
        # the COM number only picks the run's number, never a name.
        self.assertIn("-- looking for the modem on " + link + " at 9600 bit/s\n", run.err, ctx)
        self.assertRegex(run.err, r"(?m)^\[ *\d+ ms\] open " + re.escape(link) + "$", ctx)
        self.assertNotIn("COM12", run.err, ctx)
        # The fixed pauses of a run alone take 2.05 s.
        self.assertGreaterEqual(run.elapsed, 2.0, ctx)

    def test_modem_only_at_115200(self):
        self.start_sim("--rate", "115200")
        run = run_cli("--device", self.sims[0].path, "--rate", "2400")
        self.assertOutcome(run, 0, SUCCESS + "\n")
        self.assertEqual(run.probed_rates(), PROBE_ORDER, self.context(run))
        # Eleven silent rates cost at least 920 ms of pauses and time-outs each.
        self.assertGreaterEqual(run.elapsed, 11 * 0.92, self.context(run))

    def test_second_run_finds_the_stored_rate(self):
        state = os.path.join(self.tmp.name, "profile")
        first = self.start_sim("--state", state)
        run = run_cli("--device", first.path, "--rate", "4800")
        self.assertOutcome(run, 0, SUCCESS + "\n")
        self.assertEqual(run.probed_rates(), [9600], self.context(run))
        first.stop()

        # Power the modem up again: the stored profile brings it up at 4800.
        second = self.start_sim("--state", state)
        run = run_cli("--device", second.path, "--rate", "9600")
        self.assertOutcome(run, 0, SUCCESS + "\n")
        self.assertEqual(run.probed_rates(), [9600, 19200, 2400, 4800], self.context(run))

    def test_hangup_mid_run_fails_that_step_at_once(self):
        sim = self.start_sim("--hangup-at", "ATE0")
        run = run_cli("--verbose", "--device", sim.path)
        self.assertOutcome(run, 1, "", error_box(no_answer("ATE0")))
        ctx = self.context(run)
        # The read fails on the hang-up instead of waiting out its time-outs.
        after_ate0 = run.err.split("> ATE0[CR]", 1)[1]
        self.assertRegex(after_ate0, r"\] < \(failed\)", ctx)
        self.assertNotIn("nothing within", after_ate0, ctx)

    def test_interrupted_run_leaves_the_port_usable(self):
        sim = self.start_sim()
        proc = subprocess.Popen([CLI, "--device", sim.path], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.5)  # inside the run: its fixed pauses alone take 2 s
            proc.send_signal(signal.SIGINT)
            self.assertEqual(proc.wait(timeout=RUN_TIMEOUT), 128 + signal.SIGINT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        run = run_cli("--device", sim.path)
        self.assertOutcome(run, 0, SUCCESS + "\n")


class TranscriptTests(CliTestCase):
    def test_verbose_logs_commands_and_bytes_on_stderr(self):
        sim = self.start_sim()
        run = run_cli("--verbose", "--device", sim.path)
        self.assertOutcome(run, 0, SUCCESS + "\n")
        ctx = self.context(run)
        lines = re.findall(r"^\[ *(\d+) ms\] (.*)$", run.err, re.M)
        self.assertIn("> AT&F[CR]", [text for _, text in lines], ctx)
        self.assertIn("> AT+IPR=9600[CR]", [text for _, text in lines], ctx)
        self.assertIn("< 001[CR][LF]", [text for _, text in lines], ctx)
        self.assertIn("< OK[CR][LF]", [text for _, text in lines], ctx)
        stamps = [int(ms) for ms, _ in lines]
        self.assertEqual(stamps, sorted(stamps), ctx)
        self.assertGreaterEqual(stamps[-1], 2000, ctx)


class PortTests(CliTestCase):
    def test_busy_port(self):
        sim = self.start_sim()
        holder = os.open(sim.path, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        run = run_cli("--device", sim.path)
        self.assertOutcome(run, 1, "", error_box(OPEN_FAILED), HINT_BUSY)
        self.assertEqual(run.probed_rates(), [9600], self.context(run))

    def test_paths_that_are_no_modem(self):
        regular = os.path.join(self.tmp.name, "not-a-tty")
        with open(regular, "w") as f:
            f.write("AT\r")
        for path, text, hint in [
                (regular, READ_DCB_FAILED, HINT_NOT_A_TTY),
                (os.path.join(self.tmp.name, "missing"), OPEN_FAILED, HINT_MISSING)]:
            with self.subTest(path=path):
                run = run_cli("--device", path)
                self.assertOutcome(run, 1, "", error_box(text), hint)
                self.assertEqual(run.probed_rates(), [9600], self.context(run))


class UsageTests(CliTestCase):
    def test_malformed_command_lines(self):
        for args in (["--bogus"], ["--port"], ["--port", "x"], ["--port=3x"],
                     ["--rate"], ["--rate", "fast"], ["--rate", ""], ["--device"],
                     ["--verbose=yes"], ["COM1"]):
            with self.subTest(args=args):
                run = run_cli(*args)
                ctx = self.context(run)
                self.assertEqual(run.status, 2, ctx)
                self.assertEqual(run.out, "", ctx)
                self.assertIn("usage: velmo-modem-config", run.err, ctx)
                self.assertNotIn("[Ошибка]", run.err, ctx)

    def test_selections_out_of_range_get_the_runs_own_text(self):
        # --verbose: nothing may be opened, so the box is all there is.
        for args, text in [(["--port", "0"], BAD_PORT),
                           (["--port", "256"], BAD_PORT),
                           (["--port", "-1"], BAD_PORT),
                           (["--port", "99999999999999999999"], BAD_PORT),
                           (["--rate", "1234"], BAD_RATE),
                           (["--rate", "115200"], BAD_RATE),
                           (["--port", "0", "--rate", "1234"], BAD_PORT)]:
            with self.subTest(args=args):
                run = run_cli("--verbose", "--device", "/nonexistent", *args)
                ctx = self.context(run)
                self.assertEqual(run.status, 2, ctx)
                self.assertEqual(run.out, "", ctx)
                self.assertEqual(run.err, error_box(text), ctx)

    def test_help_and_version(self):
        run = run_cli("--help")
        self.assertEqual(run.status, 0, self.context(run))
        self.assertIn("--device PATH", run.out)
        self.assertIn("[Ошибка]", run.out)
        self.assertEqual(run.err, "")
        run = run_cli("--version")
        self.assertEqual((run.status, run.out), (0, "velmo-modem-config 1.01 (1.0.0.1)\n"))


class WineMixin:
    """For test classes of the Windows console build under Wine: the
    program, the prefix and its scripts from the environment."""

    def setUp(self):
        super().setUp()
        self.exe = os.environ.get("VELMO_CLI_EXE", "")
        self.prefix = os.environ.get("VELMO_WINEPREFIX", "")
        scripts = os.environ.get("VELMO_SCRIPTS", "")
        if not (self.exe and self.prefix and scripts):
            self.skipTest("VELMO_CLI_EXE, VELMO_WINEPREFIX or VELMO_SCRIPTS not set")
        self.assertTrue(os.path.isfile(self.exe), self.exe + " is not built")
        self.prefix_script = os.path.join(scripts, "wine-prefix.sh")
        self.run_script = os.path.join(scripts, "wine-run.sh")

    def wine(self, *args):
        return run_cli(*args, command=[self.run_script, self.exe])


class WineConsoleTests(WineMixin, CliTestCase):
    """The Windows console build under Wine, the simulator linked as COM5."""

    def test_console_run_on_com5(self):
        sim = self.start_sim()
        subprocess.run([self.prefix_script, "link", self.prefix, "com5", sim.path],
                       check=True)
        self.addCleanup(subprocess.run,
                        [self.prefix_script, "unlink", self.prefix, "com5"])
        run = self.wine("--port", "5", "--rate", "4800")
        self.assertOutcome(run, 0, SUCCESS + "\n")
        self.assertEqual(run.probed_rates(), [9600], self.context(run))

        run = self.wine("--port", "5", "--device", sim.path)
        self.assertEqual(run.status, 2, self.context(run))
        self.assertIn("takes a COM port name on Windows", run.err, self.context(run))

    def test_a_second_copy_is_refused_while_the_first_runs(self):
        # The port's named mutex keeps COM5 for the first copy for its whole
        # run, also while its connection is closed between probe rates.
        sim = self.start_sim("--rate", "115200")
        subprocess.run([self.prefix_script, "link", self.prefix, "com5", sim.path],
                       check=True)
        self.addCleanup(subprocess.run,
                        [self.prefix_script, "unlink", self.prefix, "com5"])
        first = subprocess.Popen([self.run_script, self.exe, "--device", "COM5"],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        try:
            # The simulator logs what it hears: the walk has reached 2400.
            deadline = time.monotonic() + 60
            while "rx @2400" not in sim.log() and time.monotonic() < deadline:
                time.sleep(0.05)
            second = self.wine("--port", "5")
            out, err = first.communicate(timeout=RUN_TIMEOUT)
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
        self.assertEqual((first.returncode, without_explanations(out.decode())),
                         (0, SUCCESS + "\n"),
                         err.decode())
        self.assertOutcome(second, 1, "", error_box(OPEN_FAILED), HINT_BUSY)

    def test_all_over_two_ports_with_a_report(self):
        # Two runs at once, each on its own thread, their lines grouped by
        # port, both records in the report: the Windows build's own threads,
        # locks and clocks, and its JSON writer.
        sims = {"COM5": (self.start_sim(), 9600),
                "COM6": (self.start_sim("--rate", "2400"), 2400)}
        for name, (sim, _) in sims.items():
            link = name.lower()
            subprocess.run([self.prefix_script, "link", self.prefix, link, sim.path],
                           check=True)
            self.addCleanup(subprocess.run,
                            [self.prefix_script, "unlink", self.prefix, link])
        report = os.path.join(self.tmp.name, "report.jsonl")
        started = time.time()
        run = self.wine("--all", "--device", "COM5", "--device", "COM6",
                        "--report", "Z:" + report)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        self.assertIn("2 modems: 2 configured", run.out, ctx)
        heads = re.findall(r"^== (COM\d): ", run.err, re.M)
        self.assertEqual(sorted(heads), ["COM5", "COM6"], ctx)
        with open(report, "rb") as f:
            lines = f.read().decode("utf-8").splitlines()
        records = {r["device"]: r for r in map(json.loads, lines)}
        self.assertEqual((len(lines), set(records)), (2, set(sims)), ctx)
        for name, (_, rate) in sims.items():
            record = records[name]
            self.assertEqual((record["outcome"], record["found_rate"], record["message"]),
                             ("configured", rate, SUCCESS), ctx)
            # The wall clock of the record, in UTC: within the run.
            stamp = calendar.timegm(time.strptime(record["time"], "%Y-%m-%dT%H:%M:%SZ"))
            self.assertTrue(started - 2 <= stamp <= time.time() + 2, record["time"])
            self.assertGreaterEqual(record["duration_ms"], 2000, ctx)
            self.assertEqual(record["steps"][-1]["command"], "AT&W", ctx)


def as_ordinary_user():
    """preexec_fn that drops root to nobody; None when not root."""
    if os.geteuid() != 0:
        return None

    def drop():
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    return drop


_user_copy = []


def program_for(drop):
    """The console program as the user `drop` switches to can run it. The
    build tree may lie in a folder only its owner may enter (a home, a
    private temporary folder), so that user gets a copy in a folder anyone
    may enter, removed at exit."""
    if drop is None:
        return CLI
    if not _user_copy:
        folder = tempfile.mkdtemp(prefix="velmo-cli-user-")
        atexit.register(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        path = os.path.join(folder, os.path.basename(CLI))
        shutil.copy2(CLI, path)
        os.chmod(path, 0o755)
        _user_copy.append(path)
    return _user_copy[0]


class Background:
    """The console tool running in the background, its stderr read line by
    line; stop() ends exactly this process."""

    def __init__(self, args, preexec_fn=None):
        self.proc = subprocess.Popen([program_for(preexec_fn), *args], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=preexec_fn)
        self.err_lines = []

    def wait_for(self, pattern, timeout=30):
        """Reads stderr until a line matches; returns it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.proc.stderr.readline().decode("utf-8", "replace")
            if not line:
                break
            self.err_lines.append(line)
            if re.search(pattern, line):
                return line
        raise AssertionError("no line like %r in:\n%s" % (pattern, "".join(self.err_lines)))

    def finish(self):
        """Exit status, stdout and stderr, without the plain-words lines."""
        out, err = self.proc.communicate(timeout=RUN_TIMEOUT)
        self.err_lines.append(err.decode("utf-8", "replace"))
        return (self.proc.returncode, without_explanations(out.decode("utf-8")),
                without_explanations("".join(self.err_lines)))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdout, self.proc.stderr):
            f.close()


class RobustnessTests(CliTestCase):
    def background(self, *args, preexec_fn=None):
        bg = Background(args, preexec_fn)
        self.addCleanup(bg.stop)
        return bg

    def test_the_port_stays_ours_for_the_whole_run(self):
        # The modem at 115200: the run closes and reopens the port between
        # probe rates and around the rate switch. A second copy started in
        # those gaps is refused and told who holds the port.
        sim = self.start_sim("--rate", "115200")
        first = self.background("--device", sim.path, "--rate", "4800")
        refused = []
        for gap in (r"looking for the modem on .* at 19200 ", r"^-- AT\+IPR=4800$",
                    r"^-- ATE0$"):
            first.wait_for(gap)
            refused.append(run_cli("--device", sim.path))
        status, out, err = first.finish()
        self.assertEqual((status, out), (0, SUCCESS + "\n"), err)
        for run in refused:
            self.assertOutcome(run, 1, "", error_box(OPEN_FAILED), HINT_BUSY)
            self.assertIn(str(first.proc.pid), run.err, self.context(run))
            self.assertEqual(run.probed_rates(), [9600], self.context(run))
        # And once it is done, the port is free again.
        self.assertOutcome(run_cli("--device", sim.path, "--rate", "4800"), 0,
                           SUCCESS + "\n")

    def test_signals_close_the_port_for_an_ordinary_user(self):
        # Root passes the tty's exclusive mode, so the runs are made as an
        # ordinary user: a port left exclusive would refuse the next run.
        drop = as_ordinary_user()
        # The last four end a process as they come unless it takes them;
        # the simulator's power signals are sent to it, never to the tool.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
                    signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM):
            with self.subTest(signal=sig):
                sim = self.start_sim()
                if drop:
                    os.chmod(sim.path, 0o666)
                run = self.background("--device", sim.path, preexec_fn=drop)
                run.wait_for(r"^-- AT&F$")
                run.proc.send_signal(sig)
                status, out, err = run.finish()
                self.assertEqual(status, 128 + sig, err)
                self.assertEqual(out, "", err)
                self.assertIn("interrupted by %s during AT&F" % signal.Signals(sig).name, err)
                self.assertNotIn("[Ошибка]", err)
                again = subprocess.run([program_for(drop), "--device", sim.path],
                                       capture_output=True, stdin=subprocess.DEVNULL,
                                       timeout=RUN_TIMEOUT, preexec_fn=drop)
                self.assertEqual(again.returncode, 0, again.stderr.decode())
                lock = "/var/lock/LCK.." + os.path.realpath(sim.path)[5:].replace("/", "_")
                self.assertFalse(os.path.exists(lock), lock)

    def test_a_late_final_result_is_not_taken_for_the_store_answer(self):
        # The OK after the S0 value comes 800 ms late; AT&W then gets no OK
        # of its own (noise instead): that is the AT&W error, not success.
        sim = self.start_sim("--late-final", "800", "--noise-at", "AT&W")
        run = run_cli("--device", sim.path)
        self.assertOutcome(run, 1, "", error_box(no_answer("AT&W")))
        # And with an honest AT&W the late OK costs nothing but its wait.
        sim = self.start_sim("--late-final", "800")
        self.assertOutcome(run_cli("--device", sim.path), 0, SUCCESS + "\n")

    def test_a_ring_before_a_read_answer_is_passed_over(self):
        for command in ("ATS0?", "AT&S0"):
            with self.subTest(command=command):
                sim = self.start_sim("--ring-before", command)
                self.assertOutcome(run_cli("--device", sim.path), 0, SUCCESS + "\n")

    def test_a_device_that_only_drips_is_given_up_within_two_minutes(self):
        sim = self.start_sim("--drip", "100")
        run = run_cli("--device", sim.path)
        self.assertOutcome(run, 1, "", error_box(NO_MODEM))
        self.assertLess(run.elapsed, 120, self.context(run))

    def test_xoff_in_the_noise_of_a_wrong_rate_stalls_nothing(self):
        # The tty as Linux makes it (XON/XOFF on); the modem at 115200 rings,
        # and every probe at a wrong rate hears its RING as XOFF bytes.
        sim = self.start_sim("--rate", "115200", "--no-raw", "--xoff-noise",
                             "--ring-every", "700")
        run = run_cli("--device", sim.path, "--rate", "4800")
        self.assertEqual(run.status, 0, self.context(run))
        # A walk to 115200 takes about 11 s; each stalled write would add 5 s.
        self.assertLess(run.elapsed, 40, self.context(run))

    def test_output_that_cannot_be_written_is_an_error(self):
        with open("/dev/full", "w") as full:
            for args in (["--help"], ["--version"]):
                with self.subTest(args=args):
                    proc = subprocess.run([CLI, *args], stdout=full, stderr=subprocess.PIPE,
                                          stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
                    self.assertEqual(proc.returncode, 1)
                    self.assertIn("cannot write the output", proc.stderr.decode())
        # A closed pipe: the success text cannot be delivered.
        sim = self.start_sim()
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            proc = subprocess.run([CLI, "--device", sim.path], stdout=write_end,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                  timeout=RUN_TIMEOUT)
        finally:
            os.close(write_end)
        self.assertEqual(proc.returncode, 1)
        self.assertIn("cannot write the output", proc.stderr.decode())


class AdversaryTests(CliTestCase):
    """Against a modem of our own (adversary.py), not the simulator."""

    def adversary(self, *behaviour):
        peer = Adversary(*behaviour)
        self.addCleanup(peer.stop)
        return peer

    def test_outcomes_against_a_misbehaving_modem(self):
        cases = [
            # behaviour, exit status, stdout, error box
            (("honest",), 0, SUCCESS + "\n", None),
            # Each byte 30 ms after the last, like a 300 bit/s line: slow,
            # but honest, so it must not be cut short.
            (("slow", "30"), 0, SUCCESS + "\n", None),
            # Every answer 1.5 s late: each one comes after the next command
            # has gone out and passes for its answer, so where the run stops
            # depends on timing; it must stop, and not claim success.
            (("late", "1500"), 1, "", "any"),
            (("stall",), 1, "", error_box(NO_MODEM)),
            (("refuse", "AT&W"), 1, "", error_box(no_answer("AT&W"))),
            (("refuse", "ATE0"), 1, "", error_box(no_answer("ATE0"))),
            (("late-final", "900", "AT&W"), 1, "", error_box(no_answer("AT&W"))),
            (("vanish", "AT&D0"), 1, "", error_box(no_answer("AT&D0"))),
        ]
        for behaviour, status, out, box in cases:
            with self.subTest(behaviour=behaviour):
                peer = self.adversary(*behaviour)
                run = run_cli("--device", peer.path)
                if box == "any":
                    self.assertEqual((run.status, run.out), (status, out), self.context(run))
                    self.assertEqual(run.err.count("[Ошибка]"), 1, self.context(run))
                else:
                    self.assertOutcome(run, status, out, box)
                self.assertLess(run.elapsed, 120, self.context(run))
                if status == 0:
                    self.assertEqual(peer.heard[-1], "AT&W", self.context(run))

    def test_two_copies_on_one_modem(self):
        # Two engineers, one modem: one run configures it, the other is
        # refused at once and told who has the port.
        peer = self.adversary("slow", "5")
        procs = [subprocess.Popen([CLI, "--device", peer.path], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                 for _ in range(2)]
        results = []
        for proc in procs:
            out, err = proc.communicate(timeout=RUN_TIMEOUT)
            results.append((proc.returncode, out.decode(), err.decode()))
        statuses = sorted(r[0] for r in results)
        self.assertEqual(statuses, [0, 1], results)
        refused = [r for r in results if r[0] == 1][0]
        self.assertIn(error_box(OPEN_FAILED), refused[2], results)
        self.assertRegex(refused[2], HINT_BUSY, results)


def main(module):
    """The entry point of every test script here: --list prints the test
    ids, one a line; otherwise the ids given (all when none) are run."""
    suite = unittest.defaultTestLoader.loadTestsFromModule(module)
    if sys.argv[1:] == ["--list"]:
        print("\n".join(test.id().split(".", 1)[1] for group in suite for test in group))
        sys.exit(0)
    if not (CLI and SIM):
        sys.exit(os.path.basename(sys.argv[0]) + ": set VELMO_CLI and VELMO_SIM")
    unittest.main(module=module, argv=[sys.argv[0], "-v", *sys.argv[1:]])


if __name__ == "__main__":
    main(sys.modules[__name__])

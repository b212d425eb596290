#!/usr/bin/env python3
"""What the console shows beside the run's own texts, against the simulated
modem on pseudo-terminals: the plain-words line under each text, the screen
on terminals that do or do not take cursor control, and Ctrl+C on the
Windows console under Wine.

Environment: VELMO_CLI (the console program), VELMO_SIM (velmo-modem-sim);
for the Wine test also VELMO_CLI_EXE, VELMO_CONSOLE_CTRL_EXE (the Windows
builds), VELMO_WINEPREFIX and VELMO_SCRIPTS.

  test_console.py --list        prints the test ids, one a line
  test_console.py [ID ...]      runs them (all when none is given)
"""

import os
import pty
import re
import select
import signal
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli as base  # noqa: E402

CLI = base.CLI
SUCCESS = base.SUCCESS
NO_MODEM = base.NO_MODEM
NO_SIM = base.NO_SIM


def under(box, explanation):
    """A pattern for a box followed by its plain-words line."""
    return re.escape(box) + r"  " + explanation + r"\n"


class SilentTty:
    """A pseudo-terminal nobody answers on; its slave stays open here, so
    that the tool's closes never hang the line up."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class ConsoleTestCase(base.CliTestCase):
    def silent(self):
        port = SilentTty()
        self.addCleanup(port.close)
        return port

    def on_terminal(self, args, term, stdout_too=False):
        """Runs the tool with stderr (and stdout too when asked) on a new
        pseudo-terminal, TERM as given (None: unset). Returns the exit
        status, what stdout got (None when it shared the terminal) and the
        terminal's bytes."""
        env = dict(os.environ)
        env.pop("TERM", None)
        if term is not None:
            env["TERM"] = term
        master, slave = pty.openpty()
        tty.setraw(slave)  # the bytes as written, no CR added to LF
        proc = subprocess.Popen([CLI, *args], stdin=subprocess.DEVNULL,
                                stdout=slave if stdout_too else subprocess.PIPE,
                                stderr=slave, env=env)
        os.close(slave)
        seen = bytearray()
        out = b""
        try:
            deadline = time.monotonic() + base.RUN_TIMEOUT
            streams = [master] + ([] if stdout_too else [proc.stdout.fileno()])
            while streams and time.monotonic() < deadline:
                ready, _, _ = select.select(streams, [], [], 0.5)
                for fd in ready:
                    try:
                        chunk = os.read(fd, 4096)
                    except OSError:
                        chunk = b""
                    if not chunk:
                        streams.remove(fd)
                    elif fd == master:
                        seen.extend(chunk)
                    else:
                        out += chunk
            status = proc.wait(timeout=10)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if proc.stdout:
                proc.stdout.close()
            os.close(master)
        return status, None if stdout_too else out, bytes(seen)


class ExplanationTests(ConsoleTestCase):
    """The plain-words line under each of the run's texts, end to end: on
    the stream of its text, indented, in English."""

    def test_each_text_is_followed_by_its_plain_words(self):
        cases = [
            ("success", [], ["--rate", "9600"], 0, "out", SUCCESS + "\n",
             r"Done: the modem now works at 9600 bit/s with echo off[^\n]*"),
            ("advisory", ["--amp-s0", "error"], ["--rate", "2400"], 0, "out",
             "[Предупреждение] " + base.advisory(1) + "\n",
             r"The modem answered AT&S0 \(hold DSR on\) with ERROR, not OK[^\n]*"
             r"TORN-4 parameter 0006 \(interface 1\) or 0032 \(interface 2\) = 41000000; "
             r"the 1 after the 4 is the code of the line rate: 1 means 2400 bit/s\."),
            ("refused rate", ["--refuse-ipr"], ["--rate", "4800"], 1, "err",
             base.error_box(base.no_answer("AT+IPR=4800")),
             r"AT\+IPR=4800 \(fix the line rate at 4800 bit/s\) was not confirmed: the modem "
             r"answered ERROR\. The modem refuses 4800 bit/s as its fixed line rate[^\n]*"),
            ("no SIM card", ["--no-sim", "error"], [], 1, "err", base.error_box(NO_SIM),
             r"ATS0\? read the auto-answer setting back as \"000\", not 1, and ATS0=1 was "
             r"not confirmed \(the modem answered ERROR\)[^\n]*SIM card[^\n]*"),
            ("line lost", ["--hangup-at", "AT&D0"], [], 1, "err",
             base.error_box(base.no_answer("AT&D0")),
             r"AT&D0 \(ignore DTR\) was not confirmed: the connection was lost[^\n]*"),
        ]
        for name, sim_args, args, status, stream, box, explanation in cases:
            with self.subTest(name):
                sim = self.start_sim(*sim_args)
                run = base.run_cli("--device", sim.path, *args)
                ctx = self.context(run)
                self.assertEqual(run.status, status, ctx)
                text = run.raw_out if stream == "out" else run.raw_err
                self.assertRegex(text, under(box, explanation), ctx)
                # Only English in the plain words, and the run's own texts
                # unchanged around them.
                for line in base.EXPLANATION.findall(run.raw_out + run.raw_err):
                    self.assertTrue(line.isascii(), line)
                if name == "advisory":
                    self.assertRegex(run.raw_out, under(
                        SUCCESS + "\n", r"Done, but for one setting[^\n]*"), ctx)

    def test_bytes_that_made_no_answer_are_told_with_their_rate(self):
        # A slow modem and a noisy line send bytes the walk never reads as
        # an answer: that they came, and at which rate, is the line's point.
        cases = [
            ("slow modem", ["--echo-delay", "400"],
             r"At 9600 bit/s the echo of AT and its OK came back only after the search "
             r"had stopped waiting[^\n]*0\.4 s at 9600 bit/s[^\n]*"),
            ("late answer", ["--delay", "400"],
             r"At 9600 bit/s the echo of AT came back, but its OK only after[^\n]*"),
            ("noise", ["--noise-at", "AT", "--rate", "19200"],
             r"At 19200 bit/s only unreadable bytes came back to AT \(\"[^\n]*never a "
             r"line[^\n]*"),
        ]
        for name, sim_args, explanation in cases:
            with self.subTest(name):
                sim = self.start_sim(*sim_args)
                run = base.run_cli("--device", sim.path)
                ctx = self.context(run)
                self.assertEqual(run.status, 1, ctx)
                self.assertRegex(run.raw_err, under(base.error_box(NO_MODEM), explanation),
                                 ctx)
                self.assertNotIn("Nothing came back", run.raw_err, ctx)

    def test_an_adapter_gone_during_the_search_is_not_blamed_on_the_rate(self):
        sim = self.start_sim("--rate", "115200")
        proc = subprocess.Popen([CLI, "--device", sim.path], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 30
            while "rx @19200" not in sim.log() and time.monotonic() < deadline:
                time.sleep(0.05)
            sim.proc.kill()  # pulled out while the walk goes on
            out, err = proc.communicate(timeout=base.RUN_TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        ctx = "\n" + out.decode() + err.decode() + sim.log()
        self.assertEqual(proc.returncode, 1, ctx)
        self.assertRegex(err.decode(), r"\n  [^\n]*the adapter was pulled out or lost power "
                         r"\(its (device is|line)[^\n]*\n", ctx)
        self.assertNotIn("may not take that rate", err.decode(), ctx)

    def test_no_modem_on_the_port_or_on_any_port(self):
        port = self.silent()
        run = base.run_cli("--device", port.path)
        self.assertEqual(run.status, 1, self.context(run))
        self.assertRegex(run.raw_err, under(
            base.error_box(NO_MODEM),
            r"Nothing came back to AT at any of the 12 rates \(300 bit/s to 115200 bit/s, "
            r"each tried twice\)[^\n]*"), self.context(run))

        others = [self.silent(), self.silent()]
        run = base.run_cli("--port", "auto", *sum((["--device", p.path] for p in others), []))
        self.assertEqual(run.status, 1, self.context(run))
        self.assertRegex(run.raw_err, under(
            base.error_box(NO_MODEM),
            r"No modem answered AT at any rate on any of the 2 ports probed[^\n]*"),
            self.context(run))

    def test_all_shows_the_advisory_in_the_block_and_says_so_in_the_summary(self):
        plain = self.start_sim()
        advisory = self.start_sim("--amp-s0", "error")
        run = base.run_cli("--all", "--rate", "4800", "--device", plain.path,
                           "--device", advisory.path)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        block = run.raw_out.split("== %s: configured, advisory ==\n" % advisory.path, 1)
        self.assertEqual(len(block), 2, ctx)
        self.assertRegex(block[1], r"^" + under(
            "[Предупреждение] " + base.advisory(2) + "\n",
            r"The modem answered AT&S0[^\n]*2 means 4800 bit/s\."), ctx)
        row = next(r for r in run.out.splitlines() if r.startswith(advisory.path))
        self.assertIn("  configured, advisory  ", row, ctx)
        row = next(r for r in run.out.splitlines() if r.startswith(plain.path))
        self.assertRegex(row, r"  configured  ", ctx)


class ScreenTests(ConsoleTestCase):
    """The live status board moves the cursor only on a terminal that takes
    it; a port's block comes once on a shared screen."""

    def all_args(self, *sims):
        return ["--all", *sum((["--device", s.path] for s in sims), [])]

    def test_no_cursor_control_without_a_terminal_that_takes_it(self):
        sims = [self.start_sim(), self.start_sim("--rate", "2400")]
        for term in ("dumb", None, ""):
            with self.subTest(term=term):
                status, out, seen = self.on_terminal(self.all_args(*sims), term)
                self.assertEqual(status, 0, seen)
                self.assertNotIn(b"\x1b", seen + out)
                self.assertIn(b"== %s: configured ==" % sims[1].path.encode(), seen)
        # stderr not a terminal at all, whatever TERM says.
        env = dict(os.environ, TERM="xterm")
        proc = subprocess.run([CLI, *self.all_args(*sims)], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=base.RUN_TIMEOUT, env=env)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertNotIn(b"\x1b", proc.stdout + proc.stderr)
        # A terminal that takes it gets the board.
        status, _, seen = self.on_terminal(self.all_args(*sims), "xterm")
        self.assertEqual(status, 0, seen)
        self.assertIn(b"\x1b[J", seen)

    def test_each_block_once_on_a_shared_screen(self):
        sims = [self.start_sim(), self.start_sim("--no-sim", "error")]
        status, _, seen = self.on_terminal(self.all_args(*sims), "dumb", stdout_too=True)
        screen = seen.decode("utf-8", "replace")
        self.assertEqual(status, 1, screen)
        self.assertEqual(screen.count("== %s: configured ==" % sims[0].path), 1, screen)
        self.assertEqual(screen.count("== %s: failed ==" % sims[1].path), 1, screen)
        # Apart, each stream with lines of the block has its heading.
        run = base.run_cli(*self.all_args(*sims))
        self.assertIn("== %s: configured ==" % sims[0].path, run.out, self.context(run))
        self.assertIn("== %s: configured ==" % sims[0].path, run.err, self.context(run))

    def test_interrupted_while_probing(self):
        port = self.silent()
        bg = base.Background(["--device", port.path])
        self.addCleanup(bg.stop)
        bg.wait_for(r"looking for the modem on .* at 2400 bit/s")
        bg.proc.send_signal(signal.SIGINT)
        status, out, err = bg.finish()
        self.assertEqual(status, 128 + signal.SIGINT, err)
        self.assertIn("velmo-modem-config: interrupted by SIGINT while probing at 2400 bit/s;"
                      " the port is closed\n", err)


class WineInterruptTests(base.WineMixin, ConsoleTestCase):
    """Ctrl+C on the Windows console, under Wine: the console's own Ctrl+C
    event (GenerateConsoleCtrlEvent on a console that a pseudo-terminal
    gives Wine), sent once the walk is under way."""

    def press_ctrl_c(self, after, *args):
        """Runs the Windows console tool under the Ctrl+C helper on a
        pseudo-terminal; returns the helper's exit status (the tool's) and
        what the tool wrote."""
        helper = os.environ.get("VELMO_CONSOLE_CTRL_EXE", "")
        self.assertTrue(os.path.isfile(helper), "the Ctrl+C helper is not built: " + helper)
        out_file = os.path.join(self.tmp.name, "console.txt")
        master, slave = pty.openpty()
        proc = subprocess.Popen([self.run_script, helper, "Z:" + out_file, after, self.exe,
                                 *args], stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        screen = bytearray()
        try:
            deadline = time.monotonic() + base.RUN_TIMEOUT
            while proc.poll() is None and time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.2)
                if ready:
                    try:
                        screen.extend(os.read(master, 4096))
                    except OSError:
                        pass
            status = proc.wait(timeout=10)
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)  # wine-run.sh passes it on
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            os.close(master)
        with open(out_file, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        return status, text + "\n--- terminal\n" + screen.decode("utf-8", "replace")

    def link(self, name, path):
        subprocess.run([self.prefix_script, "link", self.prefix, name, path], check=True)
        self.addCleanup(subprocess.run, [self.prefix_script, "unlink", self.prefix, name])

    def test_ctrl_c_during_a_walk_ends_the_run_as_sigint_does(self):
        port = self.silent()
        self.link("com7", port.path)
        status, text = self.press_ctrl_c("at 2400 bit/s", "--device", "COM7")
        self.assertEqual(status, 130, text)
        self.assertRegex(text, r"velmo-modem-config: interrupted by SIGINT while probing at "
                               r"(2400|4800) bit/s; the port is closed")
        self.assertNotIn("[Ошибка]", text)

    def test_ctrl_c_ends_all_with_the_summary_and_no_record(self):
        modem = self.start_sim()
        port = self.silent()
        self.link("com7", modem.path)
        self.link("com8", port.path)
        report = os.path.join(self.tmp.name, "report.jsonl")
        status, text = self.press_ctrl_c("== COM7: configured ==", "--all", "--device", "COM7",
                                         "--device", "COM8", "--report", "Z:" + report)
        self.assertEqual(status, 130, text)
        self.assertIn("1 modem: 1 configured, 0 failed", text)
        self.assertIn("velmo-modem-config: interrupted by SIGINT; every port is closed", text)
        with open(report, "rb") as f:
            records = f.read().decode("utf-8").splitlines()
        self.assertEqual([r for r in records if "COM8" in r], [], text)


if __name__ == "__main__":
    base.main(sys.modules[__name__])

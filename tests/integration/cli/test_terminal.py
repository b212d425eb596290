#!/usr/bin/env python3
"""velmo-modem-config on standard streams that misbehave, against the
simulated modem on pseudo-terminals: output nobody takes (a stopped
terminal, a terminal whose reader stopped reading, a full pipe) must not
keep a signal from ending the run; closed stdin, stdout and stderr must not
be taken for the tool's own descriptors; and what the environment and the
command line hold reaches the terminal escaped. Also ten thousand --device
paths that do not exist.

Environment: VELMO_CLI (the console program), VELMO_SIM (velmo-modem-sim).

  test_terminal.py --list        prints the test ids, one a line
  test_terminal.py [ID ...]      runs them (all when none is given)
"""

import json
import os
import signal
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli as base  # noqa: E402

CLI = base.CLI
SUCCESS = base.SUCCESS

# How long a signal may take to end a run whose output is not taken.
SIGNAL_BOUND = 1.0


def fill(fd, chunk):
    """Writes to `fd` until it takes no more, then leaves it blocking."""
    os.set_blocking(fd, False)
    try:
        while True:
            os.write(fd, b"x" * chunk)
    except BlockingIOError:
        pass
    os.set_blocking(fd, True)


class Sink:
    """A stream that takes nothing more: `fd` is the end the tool writes to
    (a blocking descriptor, as a shell hands one over); close() puts
    everything back and closes what was opened here."""

    def __init__(self, kind):
        self.kind = kind
        self._close = []
        if kind == "full pipe":
            read_end, self.fd = os.pipe()
            self._close += [read_end, self.fd]
            fill(self.fd, 65536)
        else:
            self.master, self.fd = os.openpty()
            self._close += [self.master, self.fd]
            if kind == "stopped terminal":
                # What Ctrl+S does to a terminal's output.
                termios.tcflow(self.fd, termios.TCOOFF)
            else:  # "unread terminal": the reader stopped; its buffer is full
                fill(self.fd, 4096)

    def close(self):
        if not self._close:
            return
        if self.kind == "stopped terminal":
            termios.tcflow(self.fd, termios.TCOON)
        for fd in self._close:
            os.close(fd)
        self._close = []


def closing(*fds):
    """preexec_fn that closes the given standard descriptors."""
    def close():
        for fd in fds:
            os.close(fd)
    return close


class BlockedOutputTests(base.CliTestCase):
    def sink(self, kind):
        sink = Sink(kind)
        self.addCleanup(sink.close)
        return sink

    def start(self, args, stdout, stderr):
        proc = subprocess.Popen([CLI, *args], stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=stderr)

        def stop():
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.addCleanup(stop)
        return proc

    def test_a_signal_ends_a_run_whose_output_is_not_taken(self):
        # (stream not taken, the one it stands for, mode, signal, time to
        # let the tool reach a write that blocks)
        cases = [
            ("stopped terminal", "stderr", "single", signal.SIGINT, 1.5),
            ("stopped terminal", "stderr", "single", signal.SIGTERM, 1.5),
            ("unread terminal", "stderr", "single", signal.SIGINT, 1.5),
            ("full pipe", "stderr", "single", signal.SIGINT, 1.5),
            ("full pipe", "stderr", "single", signal.SIGTERM, 1.5),
            # The success text of --watch's first modem, piped to a pager
            # nobody reads, then the summary after the signal.
            ("full pipe", "stdout", "watch", signal.SIGTERM, 6.0),
            ("stopped terminal", "stdout", "watch", signal.SIGINT, 6.0),
        ]
        for kind, stream, mode, sig, settle in cases:
            with self.subTest(kind=kind, stream=stream, mode=mode, signal=sig.name):
                sim = self.start_sim()
                sink = self.sink(kind)
                log = open(os.path.join(self.tmp.name, "stream.log"), "wb")
                self.addCleanup(log.close)
                args = ["--device", sim.path, "--verbose"]
                if mode == "watch":
                    args = ["--watch", "--device", sim.path]
                proc = self.start(args, stdout=sink.fd if stream == "stdout" else log,
                                  stderr=sink.fd if stream == "stderr" else log)
                time.sleep(settle)
                self.assertIsNone(proc.poll(), "ended before the signal")
                sent = time.monotonic()
                proc.send_signal(sig)
                try:
                    status = proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    status = None
                took = time.monotonic() - sent
                self.assertLess(took, SIGNAL_BOUND, sim.log())
                # --watch exits by its runs: the one configured could not
                # say so, which is a failure.
                self.assertEqual(status, 1 if mode == "watch" else 128 + sig, sim.log())
                # The port was closed and its lock taken away: a new run has it.
                sink.close()
                again = base.run_cli("--device", sim.path)
                self.assertEqual(again.status, 0, self.context(again))


class ClosedStreamsTests(base.CliTestCase):
    def test_check_verify_and_report_with_standard_streams_closed(self):
        for closed in ((0, 1), (0, 1, 2), (1,), (0,)):
            with self.subTest(closed=closed):
                sim = self.start_sim()
                report = os.path.join(self.tmp.name, "report-%d.jsonl" % len(os.listdir(
                    self.tmp.name)))
                proc = subprocess.run(
                    [CLI, "--device", sim.path, "--check", "--verify", "--report", report],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    timeout=base.RUN_TIMEOUT, preexec_fn=closing(*closed))
                ctx = "stderr:\n%s\nsimulator:\n%s" % (proc.stderr.decode(), sim.log())
                self.assertEqual(proc.returncode, 0, ctx)
                with open(report, "rb") as f:
                    [record] = [json.loads(line) for line in f.read().splitlines()]
                self.assertEqual(record["outcome"], "configured", ctx)
                self.assertEqual(record["check"]["verdict"], "ready", ctx)
                self.assertEqual(record["verify"]["verdict"], "kept", ctx)
                log = sim.log()
                self.assertIn("AT+CSQ", log, ctx)   # the check's reads reached the modem
                self.assertIn("ATZ", log, ctx)      # and so did the verification
                if 1 not in closed:
                    self.assertTrue(proc.stdout.decode().startswith(SUCCESS + "\n"), ctx)


class OutsideTextTests(base.CliTestCase):
    def test_the_lock_folders_warning_is_escaped(self):
        sim = self.start_sim()
        env = dict(os.environ, VELMO_LOCK_DIR="/nonexistent\x1b[2J\x07")
        run = base.run_cli("--device", sim.path, env=env)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        self.assertIn("no lock file for", run.err, ctx)
        self.assertIn("/nonexistent[1B][2J[07]", run.err, ctx)
        self.assertNotRegex(run.raw_err, "[\x00-\x09\x0b-\x1f\x7f]", ctx)

    def test_usage_errors_quote_what_was_typed_escaped(self):
        for args in (["--rate", "96\x1b[2J00"], ["--port", "\x1b]0;x\x07"],
                     ["--verify=\x1b[31m"], ["--\x1b[2J"], ["--device", "rfc2217://h\x1b[2J:1"]):
            with self.subTest(args=args):
                run = base.run_cli(*args)
                ctx = self.context(run)
                self.assertEqual(run.status, 2, ctx)
                self.assertIn("[1B]", run.err, ctx)
                self.assertNotRegex(run.raw_err, "[\x00-\x09\x0b-\x1f\x7f]", ctx)


class ManyDevicesTests(base.CliTestCase):
    def test_ten_thousand_missing_device_paths_are_quick(self):
        missing = os.path.join(self.tmp.name, "gone")
        devices = []
        for i in range(10000):
            devices += ["--device", "%s/tty%d" % (missing, i)]
        for mode in (["--port", "auto"], ["--all"]):
            with self.subTest(mode=mode):
                run = base.run_cli(*mode, *devices)
                ctx = "exit status %s after %.1f s\n%s" % (run.status, run.elapsed,
                                                           run.err[-2000:])
                self.assertEqual(run.status, 1, ctx)
                self.assertLess(run.elapsed, 15, ctx)


if __name__ == "__main__":
    base.main(sys.modules[__name__])

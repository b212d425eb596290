#!/usr/bin/env python3
"""The bench's paper trail and screen: --export-csv, --log-dir, colour and
--bell of velmo-modem-config against simulated modems on pseudo-terminals.

The CSV is read back with Python's csv module and compared with the report
as a JSON parser reads it; log files are read whole. Each test starts its
own simulators and stops exactly those, also when it fails.

Environment: VELMO_CLI (the console program), VELMO_SIM (velmo-modem-sim).

  test_trail.py --list        prints the test ids, one a line
  test_trail.py [ID ...]      runs them (all when none is given)
"""

import csv
import io
import json
import os
import re
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli as base  # noqa: E402  (the Sim helper and run_cli)
from test_workbench import read_report  # noqa: E402

CLI = base.CLI

COLUMNS = ["port", "adapter", "imei", "iccid", "rate_found", "target_rate", "result",
           "failed_command", "check", "verify", "time"]
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def cells_of(record):
    """What each column holds for a record, before neutralising."""
    check = record.get("check") or {}
    verify = record.get("verify") or {}
    iccid = (record.get("sim") or {}).get("iccid") or check.get("iccid")

    def text(value):
        return "" if value is None else str(value)
    return [text(record["device"]), text(record["adapter"]), text(check.get("imei")),
            text(iccid), text(record["found_rate"]), text(record["rate"]),
            text(record["outcome"]), text(record["failed_command"]),
            text(check.get("verdict")), text(verify.get("verdict")), text(record["time"])]


def neutralised(cell):
    return "'" + cell if cell.startswith(FORMULA_STARTS) else cell


class CsvExportTests(base.CliTestCase):
    def report_path(self):
        return os.path.join(self.tmp.name, "report.jsonl")

    def test_the_csv_read_back_equals_the_records_and_a_damaged_line_is_named(self):
        hostile = "=cmd|' /C calc'!A0"
        plain = self.start_sim("--model", hostile, "--imei", "861234567890125")
        failing = self.start_sim("--hangup-at", "AT&D0", "--rate", "2400")
        report = self.report_path()
        run = base.run_cli("--all", "--check", "--verify", "--report", report,
                           "--device", plain.path, "--device", failing.path)
        ctx = self.context(run)
        self.assertEqual(run.status, 1, ctx)
        # A crash in the middle of a write, then one more run's record.
        with open(report, "ab") as f:
            f.write(b'{"device": "/dev/ttyUSB7", "outcome": "conf\n')
        run = base.run_cli("--report", report, "--device", plain.path, "--rate", "4800")
        self.assertEqual(run.status, 0, self.context(run))
        with open(report, "rb") as f:
            lines = f.read().decode().splitlines()
        records = [json.loads(line) for i, line in enumerate(lines) if i != 2]
        self.assertEqual(len(records), 3, lines)

        run = base.run_cli("--export-csv", report)
        ctx = self.context(run)
        # Rows are exported all the same; the status and a line say one was not.
        self.assertEqual(run.status, 1, ctx)
        self.assertEqual(run.err, "velmo-modem-config: warning: %s, line 3: not valid JSON, "
                                  "skipped\n" % report, ctx)
        self.assertTrue(run.raw_out.endswith("\r\n"), ctx)
        rows = list(csv.reader(io.StringIO(run.raw_out, newline="")))
        self.assertEqual(rows[0], COLUMNS, ctx)
        self.assertEqual(rows[1:], [[neutralised(c) for c in cells_of(r)] for r in records],
                         ctx)
        by_port = {}
        for row in rows[1:]:
            by_port.setdefault(row[0], []).append(dict(zip(COLUMNS, row)))
        first = by_port[plain.path][0]
        self.assertEqual(first["imei"], "861234567890125", ctx)
        self.assertEqual((first["result"], first["check"]), ("configured", "ready"), ctx)
        self.assertEqual(first["verify"], "kept", ctx)
        self.assertEqual(by_port[failing.path][0]["failed_command"], "AT&D0", ctx)
        self.assertEqual(by_port[failing.path][0]["rate_found"], "2400", ctx)
        self.assertEqual(by_port[plain.path][1]["target_rate"], "4800", ctx)
        # The modem's string reaches the report as it was, the CSV as text.
        plain_record = next(r for r in records if r["device"] == plain.path)
        self.assertEqual(plain_record["check"]["model"], hostile, ctx)
        for row in rows[1:]:
            for cell in row:
                self.assertFalse(cell.startswith(FORMULA_STARTS), row)

    def test_a_hostile_string_in_every_column_is_neutralised(self):
        report = self.report_path()
        values = ["=1+1", "+49", "-2", "@A1", "\tx", "\rx", "a,\"b\"\nc"]
        with open(report, "w", encoding="utf-8") as f:
            for v in values:
                f.write(json.dumps({"device": v, "adapter": v, "found_rate": None,
                                    "rate": 9600, "outcome": v, "failed_command": v,
                                    "time": v, "check": {"imei": v, "verdict": v},
                                    "verify": {"verdict": v}, "sim": {"iccid": v}}) + "\n")
        run = base.run_cli("--export-csv", report)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        self.assertEqual(run.err, "", ctx)
        rows = list(csv.reader(io.StringIO(run.raw_out, newline="")))
        self.assertEqual(len(rows), 1 + len(values), ctx)
        for v, row in zip(values, rows[1:]):
            expected = neutralised(v)
            self.assertEqual(row, [expected] * 4 + ["", "9600"] + [expected] * 5, ctx)

    def test_a_report_that_cannot_be_read(self):
        missing = os.path.join(self.tmp.name, "none.jsonl")
        folder = os.path.join(self.tmp.name, "folder")
        os.mkdir(folder)
        fifo = os.path.join(self.tmp.name, "pipe")
        os.mkfifo(fifo)
        for path in (missing, folder, fifo):
            with self.subTest(path=path):
                run = base.run_cli("--export-csv", path)
                ctx = self.context(run)
                self.assertEqual(run.status, 2, ctx)
                self.assertEqual(run.raw_out, "", ctx)
                self.assertRegex(run.err, r"^velmo-modem-config: cannot read the report " +
                                 re.escape(path) + ": .+\n$", ctx)


# A transcript line: "[   12 ms] > AT[CR]".
TRANSCRIPT = re.compile(r"^\[ *\d+ ms\] ", re.M)
LOG_NAME = re.compile(r"^(.+)-(\d{8}T\d{6}Z)(?:-\d+)?\.log$")


class LogDirTests(base.CliTestCase):
    def logs(self, folder):
        """{stem before the time: text} of the files in folder."""
        out = {}
        for name in sorted(os.listdir(folder)):
            m = LOG_NAME.match(name)
            self.assertTrue(m, name)
            with open(os.path.join(folder, name), "rb") as f:
                out.setdefault(m.group(1), []).append(f.read().decode())
        return out

    def test_each_modem_of_all_gets_a_file_of_its_own_bytes(self):
        named = self.start_sim("--imei", "861234567890125")
        unnamed = self.start_sim("--rate", "2400", "--imei", "490154203237518")
        silent_master, silent_slave = os.openpty()
        self.addCleanup(os.close, silent_master)
        self.addCleanup(os.close, silent_slave)
        folder = os.path.join(self.tmp.name, "logs")
        os.mkdir(folder)
        run = base.run_cli("--all", "--device", named.path, "--device", unnamed.path,
                           "--device", os.ttyname(silent_slave), "--check", "--log-dir", folder)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        # Without --verbose the transcript goes to the files alone.
        self.assertNotRegex(run.raw_err, TRANSCRIPT, ctx)
        logs = self.logs(folder)
        # By the IMEI the check read. The port without a modem gets none.
        self.assertEqual(set(logs), {"861234567890125", "490154203237518"}, ctx)
        for stem, sim, other in (("861234567890125", named, unnamed),
                                 ("490154203237518", unnamed, named)):
            [text] = logs[stem]
            self.assertRegex(text, TRANSCRIPT, text)
            self.assertIn("> AT&W[CR]", text)
            self.assertIn("open " + sim.path, text)
            self.assertNotIn(other.path, text)
            self.assertNotIn("\x1b", text)
            self.assertTrue(text.endswith("-- %s: configured\n" % sim.path), text)
        self.assertIn("at 2400 bit/s", logs["490154203237518"][0])

    def test_each_modem_of_watch_gets_a_file_and_a_pipe_no_bell(self):
        import signal
        folder = os.path.join(self.tmp.name, "logs")
        os.mkdir(folder)
        sims = [self.start_sim("--imei", "861234567890125"),
                self.start_sim("--imei", "490154203237518", "--rate", "4800")]
        watch = base.Background(["--watch", "--check", "--bell", "--log-dir", folder,
                                 *[a for s in sims for a in ("--device", s.path)]])
        self.addCleanup(watch.stop)
        for sim in sims:
            watch.wait_for(r"^== %s: configured ==$" % re.escape(sim.path), timeout=60)
        watch.proc.send_signal(signal.SIGINT)
        status, out, err = watch.finish()
        self.assertEqual(status, 0, err)
        # stderr is a pipe: no bell there.
        self.assertNotIn("\a", out + err)
        self.assertNotRegex(err, TRANSCRIPT)
        logs = self.logs(folder)
        self.assertEqual(set(logs), {"861234567890125", "490154203237518"}, err)
        for stem, sim in zip(("861234567890125", "490154203237518"), sims):
            [text] = logs[stem]
            self.assertIn("open " + sim.path, text)
            self.assertTrue(text.endswith("-- %s: configured\n" % sim.path), text)

    def test_a_single_run_is_logged_by_imei_with_check_and_verbose_too(self):
        sim = self.start_sim("--imei", "490154203237518")
        folder = os.path.join(self.tmp.name, "logs")
        os.mkdir(folder)
        for _ in range(2):
            run = base.run_cli("--device", sim.path, "--check", "--verbose", "--log-dir", folder)
            self.assertEqual(run.status, 0, self.context(run))
        # --verbose keeps its stderr, and the file holds those same lines.
        transcript = TRANSCRIPT.findall(run.raw_err)
        self.assertTrue(transcript, self.context(run))
        logs = self.logs(folder)
        self.assertEqual(list(logs), ["490154203237518"], logs)
        # Two runs, two files, even within one second.
        self.assertEqual(len(logs["490154203237518"]), 2, logs)
        text = logs["490154203237518"][-1]
        err_lines = [l for l in run.raw_err.splitlines() if TRANSCRIPT.match(l)]
        log_lines = [l for l in text.splitlines() if TRANSCRIPT.match(l)]
        self.assertEqual(log_lines, err_lines)
        self.assertIn(base.SUCCESS, text)
        # A failed run, no IMEI read: named by its port below /dev, its
        # error and the outcome last.
        failing = self.start_sim("--hangup-at", "AT&D0")
        run = base.run_cli("--device", failing.path, "--log-dir", folder)
        self.assertEqual(run.status, 1, self.context(run))
        self.assertTrue(failing.path.startswith("/dev/pts/"), failing.path)
        [text] = self.logs(folder)["pts_" + os.path.basename(failing.path)]
        self.assertIn("[Ошибка] " + base.no_answer("AT&D0"), text)
        self.assertTrue(text.endswith("-- %s: failed\n" % failing.path), text)

    def test_a_folder_that_cannot_take_the_files_is_a_warning_and_the_run_goes_on(self):
        target = os.path.join(self.tmp.name, "target")
        os.mkdir(target)
        link = os.path.join(self.tmp.name, "link")
        os.symlink(target, link)
        plain_file = os.path.join(self.tmp.name, "file")
        open(plain_file, "w").close()
        cases = [(link, "a symbolic link, not followed"),
                 (plain_file, "Not a directory"),
                 (os.path.join(self.tmp.name, "missing"), "No such file or directory")]
        if os.geteuid() == 0:
            theirs = os.path.join(self.tmp.name, "theirs")
            os.mkdir(theirs)
            os.chown(theirs, 65534, 65534)
            cases.append((theirs, "not your own folder (it belongs to uid 65534)"))
        for folder, why in cases:
            with self.subTest(folder=folder):
                sim = self.start_sim()
                run = base.run_cli("--device", sim.path, "--log-dir", folder)
                ctx = self.context(run)
                self.assertEqual(run.status, 0, ctx)
                self.assertEqual(run.out, base.SUCCESS + "\n", ctx)
                self.assertIn("velmo-modem-config: warning: ", run.err, ctx)
                self.assertIn(why, run.err, ctx)
                self.assertIn("no transcript files are written", run.err, ctx)
                self.assertNotRegex(run.raw_err, TRANSCRIPT, ctx)
        self.assertEqual(os.listdir(target), [])

    def test_a_file_that_cannot_be_written_is_a_warning_and_the_run_goes_on(self):
        import resource
        import signal

        def small_files():
            # Writes beyond 200 bytes fail (EFBIG) instead of ending the run.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (200, 200))
        folder = os.path.join(self.tmp.name, "logs")
        os.mkdir(folder)
        sim = self.start_sim()
        proc = subprocess.run([CLI, "--device", sim.path, "--log-dir", folder],
                              capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=base.RUN_TIMEOUT, preexec_fn=small_files)
        err = proc.stderr.decode()
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(proc.stdout.decode(), base.SUCCESS + "\n" + re.search(
            r"^  Done[^\n]*\n", proc.stdout.decode(), re.M).group(0), err)
        self.assertRegex(err, r"velmo-modem-config: warning: the transcript of %s was not "
                         r"written whole: %s/pts_\d+-\d{8}T\d{6}Z\.log: File too large\n"
                         % (re.escape(sim.path), re.escape(folder)))

    def test_a_folder_not_writable_for_an_ordinary_user(self):
        drop = base.as_ordinary_user()
        outer = tempfile.mkdtemp(prefix="velmo-logs-")
        self.addCleanup(shutil.rmtree, outer, True)
        os.chmod(outer, 0o755)
        folder = os.path.join(outer, "logs")
        os.mkdir(folder)
        if drop:
            os.chown(folder, 65534, 65534)
        os.chmod(folder, 0o555)
        self.addCleanup(os.chmod, folder, 0o755)
        sim = self.start_sim()
        if drop:
            os.chmod(sim.path, 0o666)
        proc = subprocess.run([base.program_for(drop), "--device", sim.path, "--log-dir", folder],
                              capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=base.RUN_TIMEOUT, preexec_fn=drop)
        err = proc.stderr.decode()
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn("velmo-modem-config: warning: --log-dir %s: Permission denied; no "
                      "transcript files are written" % folder, err)
        self.assertEqual(os.listdir(folder), [])


ESC = b"\x1b["


def environment(term, no_color):
    env = dict(os.environ)
    for name, value in (("TERM", term), ("NO_COLOR", no_color)):
        env.pop(name, None)
        if value is not None:
            env[name] = value
    return env


def on_terminal(args, env):
    """Runs the tool with stdout and stderr on a new pseudo-terminal;
    returns its exit status and the terminal's bytes."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    proc = subprocess.Popen([CLI, *args], stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                            env=env)
    os.close(slave)
    seen = bytearray()
    try:
        deadline = time.monotonic() + base.RUN_TIMEOUT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if not ready:
                if proc.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen.extend(chunk)
        status = proc.wait(timeout=10)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
    return status, bytes(seen)


class ColourTests(base.CliTestCase):
    def test_escape_bytes_by_terminal_term_no_color_and_choice(self):
        sim = self.start_sim()
        # (on a terminal, TERM, NO_COLOR, options) -> colour
        cases = [
            (True, "xterm", None, [], True),
            (True, "xterm", "", [], True),
            (True, "xterm", "1", [], False),
            (True, "xterm", "1", ["--color=always"], True),
            (True, "xterm", None, ["--color=never"], False),
            (True, "xterm", None, ["--color=auto"], True),
            (True, "dumb", None, [], False),
            (True, None, None, [], False),
            (True, "dumb", None, ["--color"], True),
            (False, "xterm", None, [], False),
            (False, "xterm", None, ["--color=always"], True),
            (False, None, "1", ["--color=always"], True),
        ]
        for terminal, term, no_color, options, coloured in cases:
            with self.subTest(terminal=terminal, term=term, no_color=no_color, options=options):
                args = ["--device", sim.path, *options]
                env = environment(term, no_color)
                if terminal:
                    status, seen = on_terminal(args, env)
                else:
                    proc = subprocess.run([CLI, *args], stdin=subprocess.DEVNULL,
                                          capture_output=True, timeout=base.RUN_TIMEOUT, env=env)
                    status, seen = proc.returncode, proc.stdout + proc.stderr
                self.assertEqual(status, 0, seen)
                self.assertIn(base.SUCCESS.encode(), seen)
                if coloured:
                    self.assertIn(b"\x1b[32m" + base.SUCCESS.encode() + b"\x1b[0m", seen)
                else:
                    self.assertNotIn(ESC, seen)

    def test_under_script_colour_reaches_the_screen_but_never_the_files(self):
        sims = [self.start_sim(), self.start_sim("--no-sim", "ok", "--imei", "356938035643809")]
        report = os.path.join(self.tmp.name, "report.jsonl")
        folder = os.path.join(self.tmp.name, "logs")
        os.mkdir(folder)
        command = " ".join([CLI, "--all", "--check", "--report", report, "--log-dir", folder,
                            *[a for s in sims for a in ("--device", s.path)]])
        proc = subprocess.run(["script", "-q", "-e", "-c", command, "/dev/null"],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=base.RUN_TIMEOUT, env=environment("xterm", None))
        screen = proc.stdout
        self.assertEqual(proc.returncode, 1, screen)
        self.assertIn(b"\x1b[32m== %s: configured ==\x1b[0m" % sims[0].path.encode(), screen)
        self.assertIn(b"\x1b[31m== %s: failed ==\x1b[0m" % sims[1].path.encode(), screen)
        self.assertIn(b"\x1b[32mverdict: ready to be called\x1b[0m", screen)
        self.assertIn(b"\x1b[32m1 configured\x1b[0m, \x1b[31m1 failed\x1b[0m", screen)
        with open(report, "rb") as f:
            self.assertNotIn(ESC, f.read())
        names = os.listdir(folder)
        self.assertEqual(len(names), 2, names)
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                self.assertNotIn(b"\x1b", f.read())
        # The CSV of that report, asked for on a terminal, is plain too.
        status, seen = on_terminal(["--export-csv", report], environment("xterm", None))
        self.assertEqual(status, 0, seen)
        self.assertNotIn(ESC, seen)
        self.assertIn(b"configured", seen)

    def test_inspect_json_on_a_terminal_stays_plain_json(self):
        sim = self.start_sim()
        status, seen = on_terminal(["--inspect", "--device", sim.path, "--json",
                                    "--color=always"], environment("xterm", None))
        self.assertEqual(status, 0, seen)
        line = [l for l in seen.decode().splitlines() if l.startswith("{")]
        self.assertEqual(len(line), 1, seen)
        self.assertEqual(json.loads(line[0])["outcome"], "inspected")
        self.assertNotIn("\x1b", line[0])


class BellTests(base.CliTestCase):
    def bench(self):
        """--all's ports for a modem that is configured and one that fails
        (each a simulator of its own, as a failed one stays as it failed)."""
        sims = [self.start_sim(), self.start_sim("--hangup-at", "AT&D0")]
        return ["--all", *[a for s in sims for a in ("--device", s.path)]]

    def test_one_bel_for_a_modem_configured_two_for_one_failed(self):
        status, seen = on_terminal(self.bench() + ["--bell"], environment("dumb", None))
        self.assertEqual(status, 1, seen)
        self.assertEqual(seen.count(b"\a"), 3, seen)
        # Without --bell, or on a pipe, none.
        status, seen = on_terminal(self.bench(), environment("dumb", None))
        self.assertEqual(status, 1, seen)
        self.assertEqual(seen.count(b"\a"), 0, seen)
        run = base.run_cli(*self.bench(), "--bell")
        self.assertEqual(run.status, 1, self.context(run))
        self.assertNotIn("\a", run.raw_out + run.raw_err)

    def test_bell_belongs_to_the_many_port_modes(self):
        run = base.run_cli("--bell")
        self.assertEqual(run.status, 2, self.context(run))
        self.assertIn("--bell needs --all or --watch", run.err)


class RoughEdgeTests(base.CliTestCase):
    def test_two_answers_to_which_port_are_refused_naming_both(self):
        for args in (("--port", "auto", "--port", "3"), ("--port", "3", "--port", "auto")):
            with self.subTest(args=args):
                run = base.run_cli(*args)
                self.assertEqual(run.status, 2, self.context(run))
                self.assertTrue(run.err.startswith(
                    "velmo-modem-config: --port auto and --port 3 do not go together (give "
                    "--port once)\n"), self.context(run))

    def test_inspect_json_answers_on_stdout_when_no_port_is_chosen(self):
        sims = [self.start_sim(), self.start_sim("--rate", "2400", "--imei", "356938035643809")]
        master, slave = os.openpty()  # nobody answers there
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        devices = [a for s in sims for a in ("--device", s.path)]
        run = base.run_cli("--inspect", "--port", "auto", "--json", *devices)
        ctx = self.context(run)
        self.assertEqual(run.status, 2, ctx)
        lines = run.raw_out.splitlines()
        self.assertEqual(len(lines), 1, ctx)
        answer = json.loads(lines[0])
        self.assertEqual(answer["schema"], 1, ctx)
        self.assertEqual(answer["outcome"], "several_modems", ctx)
        self.assertEqual(answer["message"], "a modem answers on more than one port; name the "
                                            "one to inspect with --device", ctx)
        self.assertEqual(sorted((p["device"], p["found_rate"]) for p in answer["ports"]),
                         sorted([(sims[0].path, 9600), (sims[1].path, 2400)]), ctx)
        # None answering: the same answer, of no modem, and exit status 1.
        run = base.run_cli("--inspect", "--port", "auto", "--json", "--device",
                           os.ttyname(slave))
        ctx = self.context(run)
        self.assertEqual(run.status, 1, ctx)
        answer = json.loads(run.raw_out)
        self.assertEqual(answer["outcome"], "no_modem", ctx)
        self.assertEqual(answer["ports"], [{"device": os.ttyname(slave), "found_rate": None}])
        self.assertNotIn("[", answer["message"][:1], ctx)
        # Without --json stdout stays empty, as before.
        run = base.run_cli("--inspect", "--port", "auto", *devices)
        self.assertEqual((run.status, run.raw_out), (2, ""), self.context(run))

    def test_the_record_holds_the_plain_words_shown_after_the_boxes(self):
        # The advisory has a line of its own before the outcome's.
        cases = [([], 0, 1), (["--amp-s0", "error"], 0, 2), (["--hangup-at", "AT&D0"], 1, 1)]
        for sim_args, status, count in cases:
            with self.subTest(sim=sim_args):
                sim = self.start_sim(*sim_args)
                report = os.path.join(self.tmp.name, "r%d.jsonl" % len(self.sims))
                run = base.run_cli("--device", sim.path, "--report", report)
                ctx = self.context(run)
                self.assertEqual(run.status, status, ctx)
                shown = [line[2:] for line in (run.raw_out + run.raw_err).splitlines()
                         if base.EXPLANATION.match(line + "\n")]
                self.assertEqual(len(shown), count, ctx)
                [record] = read_report(report)
                self.assertEqual(record["explanation"], shown, ctx)


if __name__ == "__main__":
    base.main(sys.modules[__name__])

#!/usr/bin/env python3
"""--all, --watch and --report of velmo-modem-config against simulated
modems on pseudo-terminals.

Real time: durations are checked only against loose bounds. Each test starts
its own simulators and tools and stops exactly those, also when it fails.
The report is read back with a JSON parser; the console texts are checked
only where they are the run's own texts.

Environment: VELMO_CLI (the console program), VELMO_SIM (velmo-modem-sim).

  test_workbench.py --list        prints the test ids, one a line
  test_workbench.py [ID ...]      runs them (all when none is given)
"""

import json
import os
import pty
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli as base  # noqa: E402  (the Sim and Background helpers)

CLI = base.CLI
SUCCESS = base.SUCCESS
NO_SIM = base.NO_SIM
NO_MODEM = base.NO_MODEM
TOOL_VERSION = "1.01"

ISO_UTC = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$"
REPORT_FIELDS = {"time", "tool_version", "device", "adapter", "rate", "found_rate",
                 "outcome", "message", "advisory_code", "steps", "duration_ms"}


def read_report(path):
    """Every line of the report, each parsed on its own: a line that is not
    whole JSON fails the test."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read().decode("utf-8")
    assert data == "" or data.endswith("\n"), "report ends inside a line: %r" % data[-80:]
    return [json.loads(line) for line in data.splitlines()]


def blocks_of(err):
    """stderr cut at the block heads: {port: (title, [lines])}; lines before
    the first head under None."""
    blocks = {}
    current = None
    for line in err.splitlines():
        m = re.match(r"^== (.+): ([a-z0-9 ]+) ==$", line)
        if m:
            current = m.group(1)
            assert current not in blocks, "two blocks for " + current
            blocks[current] = (m.group(2), [])
            continue
        if current is not None:
            blocks[current][1].append(line)
    return blocks


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def commands_heard(sim):
    """The command lines a simulator heard at its own rate, in order."""
    heard = []
    for line in sim.log().splitlines():
        m = re.search(r"\] rx @\d+: (.*)\[CR\]$", line)
        if m and "not understood" not in line:
            heard.append(m.group(1))
    return heard


def after_store(commands):
    """What came after the first AT&W."""
    return commands[commands.index("AT&W") + 1:] if "AT&W" in commands else []


def repoint(link, target):
    """Points the symlink at target in one step: it never goes away."""
    fresh = link + ".new"
    os.symlink(target, fresh)
    os.replace(fresh, link)


class SwitchedOnLater:
    """A pseudo-terminal whose far end stays silent until switch_on(), then
    answers as a modem would: OK to each command line, 001 to ATS0?. Lines
    heard are kept. A thread of this test serves it; stop() ends that."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        self.heard = []  # (switched on?, line)
        self._on = threading.Event()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def switch_on(self):
        self._on.set()

    def _serve(self):
        import select
        pending = b""
        while not self._stop.is_set():
            if not select.select([self.master], [], [], 0.05)[0]:
                continue
            try:
                pending += os.read(self.master, 1024)
            except OSError:
                return
            while b"\r" in pending:
                line, pending = pending.split(b"\r", 1)
                text = line.decode("ascii", "replace").strip()
                if not text:
                    continue
                on = self._on.is_set()
                self.heard.append((on, text))
                if on:
                    answer = "\r\n001\r\n\r\nOK\r\n" if text == "ATS0?" else "\r\nOK\r\n"
                    os.write(self.master, answer.encode())

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)
        os.close(self.master)
        os.close(self.slave)


class WorkbenchTestCase(base.CliTestCase):
    def background(self, *args, preexec_fn=None):
        bg = base.Background(args, preexec_fn)
        self.addCleanup(bg.stop)
        return bg

    def report_path(self):
        return os.path.join(self.tmp.name, "report.jsonl")

    def assertRecord(self, record, device, outcome, found_rate, rate=9600):
        ctx = json.dumps(record, ensure_ascii=False, indent=1)
        self.assertLessEqual(REPORT_FIELDS, set(record), ctx)
        self.assertRegex(record["time"], ISO_UTC, ctx)
        self.assertEqual(record["tool_version"], TOOL_VERSION, ctx)
        self.assertEqual(record["device"], device, ctx)
        self.assertEqual(record["rate"], rate, ctx)
        self.assertEqual(record["found_rate"], found_rate, ctx)
        self.assertEqual(record["outcome"], outcome, ctx)
        self.assertIsInstance(record["duration_ms"], int, ctx)
        self.assertTrue(record["steps"], ctx)
        for step in record["steps"]:
            self.assertEqual(set(step) >= {"command", "answer", "ms"}, True, ctx)
            self.assertIsInstance(step["ms"], int, ctx)
        # The probe walk's "AT" at each rate until the modem answered.
        self.assertEqual(record["steps"][0]["command"], "AT", ctx)
        if outcome != "failed":
            self.assertEqual(record["message"], SUCCESS, ctx)
            self.assertEqual([s["command"] for s in record["steps"] if s["command"] != "AT"],
                             ["AT&F", "AT+IPR=%d" % rate, "ATE0", "AT&D0", "AT&S0",
                              "ATS0=1", "ATS0?", "AT&W"], ctx)


MIXED_RATES = [9600, 19200, 2400, 4800, 300, 600, 1200, 14400]


class AllTests(WorkbenchTestCase):
    def test_sixteen_modems_two_of_them_failing_with_their_own_texts(self):
        sims = []
        for i in range(16):
            args = ["--rate", str(MIXED_RATES[i % len(MIXED_RATES)])]
            if i == 5:
                args += ["--no-sim", "ok"]
            if i == 10:
                args += ["--hangup-at", "AT&D0"]
            sims.append((self.start_sim(*args), int(args[1]), i))
        report = self.report_path()
        devices = [a for sim, _, _ in sims for a in ("--device", sim.path)]
        run = base.run_cli("--all", *devices, "--report", report)
        ctx = self.context(run)
        self.assertEqual(run.status, 1, ctx)

        records = {r["device"]: r for r in read_report(report)}
        self.assertEqual(len(read_report(report)), 16, ctx)
        self.assertEqual(len(records), 16, ctx)
        for sim, rate, i in sims:
            with self.subTest(modem=i, rate=rate):
                record = records[sim.path]
                if i == 5:
                    self.assertRecord(record, sim.path, "failed", rate)
                    self.assertEqual(record["message"], NO_SIM, ctx)
                elif i == 10:
                    self.assertRecord(record, sim.path, "failed", rate)
                    self.assertEqual(record["message"], base.no_answer("AT&D0"), ctx)
                    self.assertEqual(record["failed_command"], "AT&D0", ctx)
                else:
                    self.assertRecord(record, sim.path, "configured", rate)
                    self.assertIsNone(record["advisory_code"], ctx)

        # Each port's lines in its own block, never another port's among them.
        blocks = blocks_of(run.err)
        self.assertEqual(set(blocks), {sim.path for sim, _, _ in sims}, ctx)
        for port, (title, lines) in blocks.items():
            for line in lines:
                for other, _, _ in sims:
                    if other.path != port:
                        self.assertNotRegex(line, re.escape(other.path) + r"\b", ctx)
        self.assertEqual(blocks[sims[5][0].path][0], "failed", ctx)
        self.assertIn("[Ошибка] " + NO_SIM, "\n".join(blocks[sims[5][0].path][1]), ctx)

        # The summary: one row per modem with its rate found and the text.
        rows = [line for line in run.out.splitlines() if line.startswith("/dev/")]
        self.assertEqual(len(rows), 16, ctx)
        for sim, rate, i in sims:
            row = next(r for r in rows if r.split()[0] == sim.path)
            self.assertEqual(row.split()[2], str(rate), ctx)
            text = NO_SIM.split("\n")[0] if i == 5 else (
                base.no_answer("AT&D0") if i == 10 else SUCCESS)
            self.assertTrue(row.endswith(text), row)
        self.assertIn("16 modems: 14 configured, 2 failed", run.out, ctx)
        # All at once: far below sixteen runs one after another.
        self.assertLess(run.elapsed, 60, ctx)

    def test_a_modem_unplugged_mid_run_disturbs_no_other(self):
        victim = self.start_sim("--delay", "100")
        others = [self.start_sim("--rate", str(r)) for r in (9600, 2400)]
        report = self.report_path()
        proc = subprocess.Popen(
            [CLI, "--all", "--device", victim.path, *[a for s in others
                                                      for a in ("--device", s.path)],
             "--report", report],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # Pulled out once its run is under way.
            wait_until(lambda: "AT&D0" in victim.log(), 30, "the run to reach AT&D0")
            victim.proc.kill()
            out, err = proc.communicate(timeout=base.RUN_TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        ctx = "\n" + out.decode() + err.decode()
        self.assertEqual(proc.returncode, 1, ctx)
        records = {r["device"]: r for r in read_report(report)}
        self.assertEqual(set(records), {victim.path, *[s.path for s in others]}, ctx)
        self.assertEqual(records[victim.path]["outcome"], "failed", ctx)
        self.assertRegex(records[victim.path]["message"], "^Ошибка", ctx)
        for sim, rate in zip(others, (9600, 2400)):
            self.assertRecord(records[sim.path], sim.path, "configured", rate)
        self.assertIn("3 modems: 2 configured, 1 failed", out.decode(), ctx)

    def test_each_outcome_in_the_report_with_the_check(self):
        plain = self.start_sim("--sim", "pin")
        # Three modems, each its own IMEI (one IMEI is one modem).
        advisory = self.start_sim("--amp-s0", "error", "--imei", "356938035643809")
        no_sim = self.start_sim("--no-sim", "ok", "--rate", "4800", "--imei", "861234567890125")
        report = self.report_path()
        run = base.run_cli("--all", "--check", "--rate", "4800", "--report", report,
                           "--device", plain.path, "--device", advisory.path,
                           "--device", no_sim.path)
        ctx = self.context(run)
        self.assertEqual(run.status, 1, ctx)
        records = {r["device"]: r for r in read_report(report)}
        self.assertRecord(records[plain.path], plain.path, "configured", 9600, rate=4800)
        self.assertRecord(records[advisory.path], advisory.path, "configured_with_advisory",
                          9600, rate=4800)
        self.assertEqual(records[advisory.path]["advisory_code"], 2, ctx)
        self.assertRecord(records[no_sim.path], no_sim.path, "failed", 4800, rate=4800)
        self.assertEqual(records[no_sim.path]["message"], NO_SIM, ctx)
        # The check follows a success only.
        self.assertEqual(records[plain.path]["check"]["verdict"], "SIM PIN", ctx)
        self.assertEqual(records[advisory.path]["check"]["verdict"], "ready", ctx)
        self.assertNotIn("check", records[no_sim.path], ctx)
        row = next(r for r in run.out.splitlines() if r.startswith(plain.path))
        self.assertIn("  SIM PIN  ", row, ctx)
        row = next(r for r in run.out.splitlines() if r.startswith(advisory.path))
        self.assertIn("  configured, advisory  ", row, ctx)

    def test_ports_left_unprobed_for_want_of_files_make_the_run_incomplete(self):
        # 64 open files and 100 candidates: many cannot even be opened. That
        # is said, counted and given its own exit status; never the no-modem
        # text, under --port auto nothing is configured, and an inspection
        # that has to choose its port inspects nothing.
        import resource
        sim = self.start_sim()
        # Only the far ends are kept open here: a port another process has
        # open is refused before its walk.
        devices = ["--device", sim.path]
        for _ in range(99):
            master, slave = os.openpty()
            self.addCleanup(os.close, master)
            devices += ["--device", os.ttyname(slave)]
            os.close(slave)

        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
        for mode in ("--all", "--port auto", "--inspect --port auto"):
            with self.subTest(mode=mode):
                proc = subprocess.run([CLI, *mode.split(), *devices], stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=base.RUN_TIMEOUT,
                                      preexec_fn=limit)
                err = proc.stderr.decode()
                self.assertEqual(proc.returncode, 3, err[-3000:])
                unprobed = len(re.findall(r"^-- \S+: cannot be opened: .*Too many open files",
                                          err, re.M))
                self.assertGreater(unprobed, 0, err[-3000:])
                self.assertIn("velmo-modem-config: %d of 100 ports could not be probed: Too "
                              "many open files (this process may have 64 files open at once"
                              % unprobed, err)
                self.assertNotIn(NO_MODEM, err)
                if mode == "--port auto":
                    self.assertNotIn("configuring it", err)
                if mode == "--inspect --port auto":
                    self.assertEqual(proc.stdout, b"", err[-3000:])
                if mode != "--all" and "-- %s: modem found" % sim.path in err:
                    self.assertIn("velmo-modem-config: a modem answers on %s, but it may not be "
                                  "the only one; nothing was %s." % (
                                      sim.path, "inspected" if "--inspect" in mode
                                      else "configured"), err)
        # The modem heard no more than one run (--all, when it was among the
        # ports that opened) and never a command from the choosing walks.
        self.assertLessEqual(commands_heard(sim).count("AT&W"), 1, sim.log())

    def test_no_modem_anywhere(self):
        master, slave = os.openpty()  # nobody reads the master: no modem
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        report = self.report_path()
        run = base.run_cli("--all", "--device", os.ttyname(slave),
                           "--device", os.path.join(self.tmp.name, "missing"),
                           "--report", report)
        ctx = self.context(run)
        self.assertEqual(run.status, 1, ctx)
        self.assertEqual(run.out, "", ctx)
        self.assertTrue(run.err.endswith(base.error_box(NO_MODEM)), ctx)
        self.assertIn(os.ttyname(slave) + ": no modem answers", run.err, ctx)
        self.assertEqual(read_report(report), [], ctx)

    def test_a_device_named_twice_is_configured_once(self):
        # A link and the device it leads to are one port: one turn, and no
        # second walk that would find the port locked by the first.
        sim = self.start_sim()
        link = os.path.join(self.tmp.name, "ttyMODEM")
        os.symlink(sim.path, link)
        run = base.run_cli("--all", "--device", sim.path, "--device", link)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        self.assertIn("1 modem: 1 configured", run.out, ctx)
        self.assertEqual(set(blocks_of(run.err)), {sim.path}, ctx)
        self.assertNotIn("cannot be opened", run.err, ctx)

    def test_a_port_number_is_never_silently_ignored(self):
        for args, why in [
                (("--all", "--port", "3", "--device", "/nonexistent/ttyUSB9"),
                 "--port N and --device do not go together with --all or --watch"),
                (("--watch", "--port", "3", "--device", "/nonexistent/ttyUSB9"),
                 "--port N and --device do not go together with --all or --watch"),
                (("--all", "--port", "0"), "--port takes 1 to 255 (or auto)"),
                (("--watch", "--port", "256"), "--port takes 1 to 255 (or auto)")]:
            run = base.run_cli(*args)
            ctx = self.context(run)
            self.assertEqual(run.status, 2, ctx)
            self.assertIn("velmo-modem-config: " + why + "\n", run.err, ctx)

    def test_live_status_lines_on_a_terminal(self):
        sims = [self.start_sim(), self.start_sim("--rate", "2400")]
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        # A terminal that takes cursor control, whatever this one is.
        proc = subprocess.Popen([CLI, "--all", *[a for s in sims for a in ("--device", s.path)]],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=slave, env=dict(os.environ, TERM="xterm"))
        os.close(slave)
        seen = bytearray()

        def drain():
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    return
                if not chunk:
                    return
                seen.extend(chunk)
        reader = threading.Thread(target=drain)
        reader.start()
        try:
            out, _ = proc.communicate(timeout=base.RUN_TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        reader.join(timeout=10)
        err = seen.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, err)
        # Status lines are redrawn in place (cursor up, clear), one per port.
        self.assertIn("\x1b[J", err)
        self.assertRegex(err, re.escape(sims[1].path) + r"  probing at 2400 bit/s")
        self.assertRegex(err, re.escape(sims[0].path) + r"  AT&W")
        self.assertIn("== %s: configured ==" % sims[0].path, err)
        self.assertIn("2 modems: 2 configured, 0 failed", out.decode())


class WatchTests(WorkbenchTestCase):
    def links(self, n):
        # A port given as a link is also locked under the link's name
        # (LCK..<name> in the shared lock folder, as minicom does): names of
        # their own, so that runs of these tests side by side never share one.
        tag = os.path.basename(self.tmp.name).replace("velmo-cli-", "")
        return [os.path.join(self.tmp.name, "modem%d-%s" % (i, tag)) for i in range(n)]

    def test_modems_appearing_one_after_another_are_each_configured_once(self):
        links = self.links(3)
        report = self.report_path()
        watch = self.background("--watch", *[a for l in links for a in ("--device", l)],
                                "--report", report)
        watch.wait_for(r"^-- watching ")
        for n, (link, rate) in enumerate(zip(links, (9600, 4800, 19200)), 1):
            self.start_sim("--link", link, "--rate", str(rate))
            watch.wait_for(r"^== %s: configured ==$" % re.escape(link))
            watch.wait_for(r"^-- %d configured, 0 failed$" % n)
            self.assertEqual(len(read_report(report)), n)
        # Longer than a re-probe pause: nothing is configured twice.
        time.sleep(6)
        watch.proc.send_signal(signal.SIGINT)
        status, out, err = watch.finish()
        self.assertEqual(status, 0, err)
        records = read_report(report)
        self.assertEqual([r["device"] for r in records], links, err)
        for record, link, rate in zip(records, links, (9600, 4800, 19200)):
            self.assertRecord(record, link, "configured", rate)
        self.assertEqual(out.count(SUCCESS), 3 + 3, out)  # blocks and summary rows
        self.assertIn("3 modems: 3 configured, 0 failed", out)
        self.assertIn("interrupted by SIGINT", err)

    def test_a_port_that_goes_and_comes_back_is_run_again(self):
        link, = self.links(1)
        report = self.report_path()
        watch = self.background("--watch", "--device", link, "--report", report)
        first = self.start_sim("--link", link)
        watch.wait_for(r"^== %s: configured ==$" % re.escape(link))
        first.stop()  # the link goes with it
        watch.wait_for(r"^-- %s: gone$" % re.escape(link))
        self.start_sim("--link", link, "--no-sim", "ok")
        watch.wait_for(r"^== %s: failed ==$" % re.escape(link))
        watch.wait_for(r"^-- 1 configured, 1 failed$")
        watch.proc.send_signal(signal.SIGTERM)
        status, out, err = watch.finish()
        self.assertEqual(status, 1, err)
        self.assertEqual([r["outcome"] for r in read_report(report)], ["configured", "failed"])
        self.assertIn("2 modems: 1 configured, 1 failed", out)

    def test_a_modem_switched_off_and_on_behind_a_link_that_stays_is_run_again(self):
        # Without --check no IMEI is read: silent for the settling time and
        # answering again, it is a new modem. The other modem stays and
        # hears nothing after its run but "AT".
        links = self.links(2)
        report = self.report_path()
        watch = self.background("--watch", "--device", links[0], "--device", links[1],
                                "--report", report)
        switched = self.start_sim("--link", links[0])
        stays = self.start_sim("--link", links[1], "--rate", "4800")
        watch.wait_for(r"^-- 2 configured, 0 failed$", timeout=60)
        switched.proc.send_signal(signal.SIGUSR2)  # off
        watch.wait_for(r"^-- %s: the modem no longer answers$" % re.escape(links[0]), timeout=60)
        watch.wait_for(r"^-- %s: no modem answers$" % re.escape(links[0]), timeout=60)
        switched.proc.send_signal(signal.SIGUSR2)  # on again
        watch.wait_for(r"^-- 3 configured, 0 failed$", timeout=60)
        watch.proc.send_signal(signal.SIGINT)
        status, out, err = watch.finish()
        self.assertEqual(status, 0, err)
        devices = [r["device"] for r in read_report(report)]
        self.assertEqual(sorted(devices[:2]) + devices[2:], links + [links[0]], err)
        self.assertIn("3 modems: 3 configured, 0 failed", out)
        self.assertEqual(commands_heard(switched).count("AT&W"), 2, switched.log())
        looks = after_store(commands_heard(stays))
        self.assertGreaterEqual(len(looks), 2, stays.log())
        self.assertEqual(set(looks), {"AT"}, stays.log())

    def test_a_link_re_pointed_at_another_modem_and_back(self):
        # With --check the look reads the IMEI: another one is a new modem
        # at once, with no silence between; the first modem, back again, is
        # known and not written again.
        link, = self.links(1)
        report = self.report_path()
        first = self.start_sim("--link", link)
        second = self.start_sim("--imei", "356938035643809")
        watch = self.background("--watch", "--check", "--device", link, "--report", report)
        watch.wait_for(r"^-- 1 configured, 0 failed$", timeout=60)
        repoint(link, second.path)
        watch.wait_for(r"^-- %s: another modem answers \(IMEI 356938035643809, was "
                       r"490154203237518\)$" % re.escape(link), timeout=60)
        watch.wait_for(r"^-- 2 configured, 0 failed$", timeout=60)
        repoint(link, first.path)
        watch.wait_for(r"^-- %s: the modem with IMEI 490154203237518 was configured earlier "
                       r"in this watch; it is not written again$" % re.escape(link), timeout=60)
        watch.proc.send_signal(signal.SIGTERM)
        status, out, err = watch.finish()
        self.assertEqual(status, 0, err)
        records = read_report(report)
        self.assertEqual([r["check"]["imei"] for r in records],
                         ["490154203237518", "356938035643809"], err)
        self.assertIn("2 modems: 2 configured, 0 failed", out)
        # Each configured once; after that only read-only questions.
        for sim in (first, second):
            heard = commands_heard(sim)
            self.assertEqual(heard.count("AT&W"), 1, sim.log())
            self.assertLessEqual(set(after_store(heard)),
                                 {"AT", "AT+CGSN", "AT+CGMI", "AT+CGMM", "AT+CGMR",
                                  "AT+CPIN?", "AT+CSQ", "AT+CREG?", 'AT+CLCK="SC",2',
                                  "AT+CCID", "AT+CIMI", "AT+CNUM", "AT+COPS?", "AT+CBST?",
                                  "AT+CSNS?"}, sim.log())

    def test_a_modem_whose_imei_reads_differently_each_time_is_written_once(self):
        # Every AT+CGSN reads another IMEI, each with its right check digit:
        # read differently twice in a row, never silent, it is the same
        # modem, said once; the looks after that ask "AT" alone. (The engine's
        # tests show five minutes of it on the virtual clock.)
        link, = self.links(1)
        report = self.report_path()
        sim = self.start_sim("--link", link, "--imei-changes")
        watch = self.background("--watch", "--check", "--device", link, "--report", report)
        watch.wait_for(r"^-- 1 configured, 0 failed$", timeout=60)
        watch.wait_for(r"^-- %s: the modem's IMEI reads differently each time \(was \d{15}, "
                       r"now \d{15}\): the same modem, known by its port from now on$"
                       % re.escape(link), timeout=60)
        time.sleep(11)  # two more looks
        watch.proc.send_signal(signal.SIGINT)
        status, out, err = watch.finish()
        self.assertEqual(status, 0, err)
        self.assertEqual(len(read_report(report)), 1, err)
        self.assertEqual(err.count("reads differently each time"), 1, err)
        self.assertNotIn("another modem answers", err)
        heard = commands_heard(sim)
        self.assertEqual(heard.count("AT&W"), 1, sim.log())
        looks = after_store(heard)
        self.assertEqual(looks[-2:], ["AT", "AT"], sim.log())
        self.assertIn("1 modem: 1 configured", out)

    def test_a_flapping_cable_costs_no_run_and_a_configured_modem_is_not_written_again(self):
        link, = self.links(1)
        sim = self.start_sim()
        stop = threading.Event()

        def flap(seconds):
            end = time.monotonic() + seconds
            while time.monotonic() < end and not stop.is_set():
                if os.path.lexists(link):
                    os.unlink(link)
                else:
                    os.symlink(sim.path, link)
                time.sleep(0.1)
            if not os.path.lexists(link):
                os.symlink(sim.path, link)
        self.addCleanup(stop.set)
        report = self.report_path()
        watch = self.background("--watch", "--device", link, "--report", report)
        watch.wait_for(r"^-- watching ", timeout=60)
        flap(4)
        self.assertNotIn("AT&F", commands_heard(sim), sim.log())
        watch.wait_for(r"^-- 1 configured, 0 failed$", timeout=60)
        flap(4)
        time.sleep(6)  # a look after the flapping
        watch.proc.send_signal(signal.SIGINT)
        status, out, err = watch.finish()
        self.assertEqual(status, 0, err)
        self.assertEqual(len(read_report(report)), 1, err)
        self.assertEqual(commands_heard(sim).count("AT&W"), 1, sim.log())
        self.assertIn("1 modem: 1 configured", out)

    def test_a_modem_switched_on_at_a_port_already_there(self):
        modem = SwitchedOnLater()
        self.addCleanup(modem.stop)
        report = self.report_path()
        watch = self.background("--watch", "--device", modem.path, "--report", report)
        # The first walk finds nothing; the port is probed again later.
        watch.wait_for(r"^-- %s: no modem answers$" % re.escape(modem.path), timeout=40)
        modem.switch_on()
        watch.wait_for(r"^== %s: configured ==$" % re.escape(modem.path), timeout=60)
        watch.proc.send_signal(signal.SIGINT)
        status, out, err = watch.finish()
        self.assertEqual(status, 0, err)
        self.assertEqual([r["outcome"] for r in read_report(report)], ["configured"], err)
        # While it was off, nothing but "AT" reached it.
        self.assertEqual({line for on, line in modem.heard if not on}, {"AT"}, err)
        self.assertIn("AT&W", [line for on, line in modem.heard if on], err)
        # Told once that nothing answers, however often it was probed.
        self.assertEqual(err.count("no modem answers"), 1, err)


class OneModemOnSeveralPortsTests(WorkbenchTestCase):
    """Ports answering with one IMEI are one modem, whatever the bus: written
    once, under each mode. (The grouping by USB device, and udev's roles, are
    in the engine's tests and, for what the port list says, test_ports.py.)"""

    def test_one_imei_on_three_ports_is_written_once(self):
        for mode in ("--port auto", "--all --check", "--watch --check"):
            with self.subTest(mode=mode):
                sims = [self.start_sim() for _ in range(3)]
                devices = [a for sim in sims for a in ("--device", sim.path)]
                if mode.startswith("--watch"):
                    # The ports appear together: they are there at the start.
                    watch = self.background(*mode.split(), *devices)
                    # The other ports read the IMEI before anything is written
                    # and end at once; the tally follows the modem's turn.
                    watch.wait_for(r"^-- 1 configured, 0 failed$", timeout=60)
                    watch.proc.send_signal(signal.SIGTERM)
                    status, out, err = watch.finish()
                else:
                    run = base.run_cli(*mode.split(), *devices)
                    status, out, err = run.status, run.out, run.err
                self.assertEqual(status, 0, err)
                stores = [commands_heard(sim).count("AT&W") for sim in sims]
                self.assertEqual(sum(stores), 1, err)
                if mode == "--port auto":
                    # The lowest name, as no interface tells more.
                    self.assertEqual(stores, [1, 0, 0], err)
                    self.assertIn("-- one modem on 3 ports; using %s, found at 9600 bit/s; "
                                  "configuring it\n" % sims[0].path, err)
                else:
                    self.assertIn("1 modem: 1 configured", out, err)
                    written = sims[stores.index(1)].path
                    for sim in sims:
                        if sim.path != written and mode.startswith("--all"):
                            self.assertIn("-- %s: another port of the modem on %s (IMEI "
                                          "490154203237518); configured once, there\n"
                                          % (sim.path, written), err)
                # The others heard only questions.
                for sim, stored in zip(sims, stores):
                    if not stored:
                        self.assertLessEqual(set(commands_heard(sim)),
                                             {"AT", "AT+CGSN"}, sim.log())
                for sim in sims:
                    sim.stop()

    def test_two_imeis_stay_two_modems(self):
        sims = [self.start_sim(), self.start_sim("--imei", "356938035643809"), self.start_sim()]
        devices = [a for sim in sims for a in ("--device", sim.path)]
        run = base.run_cli("--all", "--check", *devices)
        self.assertEqual(run.status, 0, self.context(run))
        self.assertIn("2 modems: 2 configured", run.out, self.context(run))
        stores = [commands_heard(sim).count("AT&W") for sim in sims]
        self.assertEqual(stores[1], 1, self.context(run))
        self.assertEqual(stores[0] + stores[2], 1, self.context(run))
        # --port auto: two modems, named, nothing written.
        before = [commands_heard(sim).count("AT&W") for sim in sims]
        run = base.run_cli("--port", "auto", *devices)
        self.assertEqual(run.status, 2, self.context(run))
        self.assertIn("    the same modem answers on %s\n" % sims[2].path, run.err,
                      self.context(run))
        self.assertEqual([commands_heard(sim).count("AT&W") for sim in sims], before)


class InterruptTests(WorkbenchTestCase):
    def test_a_signal_mid_run_leaves_the_port_usable_and_no_partial_record(self):
        # As an ordinary user where possible: root passes the exclusive mode
        # a port left behind would still have.
        drop = base.as_ordinary_user()
        if drop:
            os.chmod(self.tmp.name, 0o777)
        for mode, status in (("--all", 128 + signal.SIGINT), ("--watch", 0)):
            with self.subTest(mode=mode):
                # A good modem configured first, so the report is not empty.
                done = self.start_sim()
                slow = self.start_sim("--delay", "200")
                if drop:
                    os.chmod(done.path, 0o666)
                    os.chmod(slow.path, 0o666)
                report = os.path.join(self.tmp.name, "report%s.jsonl" % mode)
                tool = self.background(mode, "--device", done.path, "--device", slow.path,
                                       "--report", report, preexec_fn=drop)
                wait_until(lambda: len(read_report(report)) == 1, 30, "the first record")
                wait_until(lambda: "AT&D0" in slow.log(), 30, "the slow run to reach AT&D0")
                tool.proc.send_signal(signal.SIGINT)
                code, out, err = tool.finish()
                self.assertEqual(code, status, err)
                self.assertIn("== %s: interrupted ==" % slow.path, out + err, err)
                self.assertIn("interrupted during AT&", err)
                records = read_report(report)
                self.assertEqual([r["device"] for r in records], [done.path], err)
                self.assertRegex(out, re.escape(slow.path) + r" .* interrupted ")
                again = subprocess.run([base.program_for(drop), "--device", slow.path],
                                       capture_output=True, stdin=subprocess.DEVNULL,
                                       timeout=base.RUN_TIMEOUT, preexec_fn=drop)
                self.assertEqual(again.returncode, 0, again.stderr.decode())


if __name__ == "__main__":
    base.main(sys.modules[__name__])

#!/usr/bin/env python3
"""--verify, --verify=reset and --verify=power of velmo-modem-config against
simulated modems of different families on pseudo-terminals: each way a
profile is lost, the modem that keeps it, the modem that cannot say; after
each --verify=reset a power cut of the simulator and a plain --inspect that
must agree with the verdict; --all --verify=reset over sixteen modems of
mixed behaviours, and --watch; the boot wait; --verify=power with a switch
of the tests' own (power_switch.py).

Real time: durations are checked only against loose bounds. Each test
starts its own simulators and stops exactly those, also when it fails.

Environment: VELMO_CLI (the console program), VELMO_SIM (velmo-modem-sim).

  test_verify.py --list        prints the test ids, one a line
  test_verify.py [ID ...]      runs them (all when none is given)
"""

import json
import os
import re
import shlex
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli as base  # noqa: E402

SUCCESS = base.SUCCESS
CONFIGURE = ["AT", "AT&F", "AT+IPR=9600", "ATE0", "AT&D0", "AT&S0", "ATS0=1", "ATS0?", "AT&W"]
READS = ["AT", "ATS0?", "AT+IPR?", "AT&V"]
BOOT_MS = "300"  # the simulators' restart, kept short

KEPT = "profile: kept"
NOT_KEPT_RATE = "profile: not kept (line rate)"
NOT_KEPT_S0 = "profile: not kept (S0)"
NOT_KEPT_DTR = "profile: not kept (DTR (&D))"
UNKNOWN_QUERIES = "profile: unknown (S0, line rate could not be read)"
NOT_BACK = "profile: unknown (the modem did not come back)"

# (name, simulator options, the verdict line of --verify, of --verify=reset)
CASES = [
    ("keeps_everything", [], KEPT, KEPT),
    ("rate_not_stored", ["--rate", "115200", "--rate-stored", "never"],
     NOT_KEPT_RATE, NOT_KEPT_RATE),
    # ATZ leaves the rate in use: only the restart shows it.
    ("rate_not_stored_atz_keeps_it",
     ["--rate", "19200", "--rate-stored", "never", "--atz-rate", "keep"], KEPT, NOT_KEPT_RATE),
    # Stored, and back after a power cut; lost to a metering computer's ATZ.
    ("rate_reset_by_atz", ["--rate", "57600", "--atz-rate", "factory"], NOT_KEPT_RATE, KEPT),
    ("rate_stored_at_once", ["--rate", "38400", "--rate-stored", "at-once"], KEPT, KEPT),
    ("s0_not_kept", ["--s0-not-stored"], NOT_KEPT_S0, NOT_KEPT_S0),
    ("autobaud", ["--autobaud", "--rate-stored", "never"], NOT_KEPT_RATE, NOT_KEPT_RATE),
    ("at_f_back_to_autobaud", ["--autobaud", "--amp-f-rate", "factory"], KEPT, KEPT),
    ("sysstart_several_profiles", ["--boot", "sysstart", "--amp-v", "several"], KEPT, KEPT),
    ("no_announcement_no_amp_v", ["--boot", "none", "--amp-v", "none"], KEPT, KEPT),
    # Lines separated by a single CR LF: AT&V is read whole, &D2 with it.
    ("single_crlf_keeps_everything", ["--tight-framing", "--amp-v", "several"], KEPT, KEPT),
    ("single_crlf_amp_d_not_stored", ["--tight-framing", "--amp-d-not-stored"],
     NOT_KEPT_DTR, NOT_KEPT_DTR),
]

# Every line of some verifications, after the success text.
LINES = {
    ("keeps_everything", "reset"): [
        re.compile(r"^after AT\+CFUN=1,1: back after \d+ ms \(RDY\)$"),
        "echo (AT): off, as expected",
        "S0 (ATS0?): 1, as expected",
        "line rate (AT+IPR?): 9600 bit/s, as expected",
        "DTR (&D) (AT&V): 0, as expected",
        "DSR (&S) (AT&V): 0, as expected",
        KEPT],
    ("keeps_everything", "soft"): [
        "after ATZ: the stored profile is in use",
        "echo (AT): off, as expected",
        "S0 (ATS0?): 1, as expected",
        "line rate (AT+IPR?): 9600 bit/s, as expected",
        "DTR (&D) (AT&V): 0, as expected",
        "DSR (&S) (AT&V): 0, as expected",
        KEPT],
    ("rate_not_stored", "reset"): [
        "after AT+CFUN=1,1: not back at the target rate within 30 s; the probe walk "
        "finds it at 115200 bit/s",
        "echo (AT): not read, expected off",
        "S0 (ATS0?): not read, expected 1",
        "line rate (probe walk): answers at 115200 bit/s, expected 9600 bit/s",
        NOT_KEPT_RATE],
    ("autobaud", "soft"): [
        "after ATZ: the stored profile is in use",
        "echo (AT): off, as expected",
        "S0 (ATS0?): 1, as expected",
        "line rate (AT+IPR?): 0 (the modem detects the rate), expected 9600 bit/s",
        "DTR (&D) (AT&V): 0, as expected",
        "DSR (&S) (AT&V): 0, as expected",
        NOT_KEPT_RATE],
    ("s0_not_kept", "soft"): [
        "after ATZ: the stored profile is in use",
        "echo (AT): off, as expected",
        "S0 (ATS0?): 0, expected 1",
        "line rate (AT+IPR?): 9600 bit/s, as expected",
        "DTR (&D) (AT&V): 0, as expected",
        "DSR (&S) (AT&V): 0, as expected",
        NOT_KEPT_S0],
    ("no_announcement_no_amp_v", "reset"): [
        re.compile(r"^after AT\+CFUN=1,1: back after \d+ ms \(answers AT\)$"),
        "echo (AT): off, as expected",
        "S0 (ATS0?): 1, as expected",
        "line rate (AT+IPR?): 9600 bit/s, as expected",
        KEPT],
}


def summary_word(verdict):
    """The summary's column for a verdict line: "kept", "not kept: S0"."""
    word = verdict[len("profile: "):]
    m = re.match(r"^not kept \((.*)\)$", word)
    return "not kept: " + m.group(1) if m else word.split(" (")[0]


def heard_commands(sim):
    """The command lines the modem understood (not those at another rate,
    nor those while it booted)."""
    return re.findall(r"\] rx @\d+: (.*?)\[CR\]$", sim.log(), re.M)


def verify_lines(out):
    """stdout after the success text: the verification's lines."""
    lines = out.splitlines()
    assert lines and lines[0] == SUCCESS, out
    return lines[1:]


def read_report(path):
    with open(path, "rb") as f:
        return [json.loads(line) for line in f.read().decode("utf-8").splitlines()]


class VerifyTestCase(base.CliTestCase):
    def verify(self, sim_args, method, *extra):
        sim = self.start_sim("--boot-ms", BOOT_MS, *sim_args)
        option = "--verify" if method == "soft" else "--verify=reset"
        run = base.run_cli("--device", sim.path, option, *extra)
        return sim, run


class VerifyTests(VerifyTestCase):
    def check_case(self, name, sim_args, method, verdict):
        sim, run = self.verify(sim_args, method)
        ctx = self.context(run)
        lines = verify_lines(run.out)
        self.assertEqual(lines[-1], verdict, ctx)
        # "not kept" is a failure of the whole; "kept" leaves the run's 0.
        self.assertEqual(run.status, 1 if "not kept" in verdict else 0, ctx)
        self.assertNotIn("[Ошибка]", run.err, ctx)
        # The run as ever, then only the reload or restart, "AT" and the reads.
        heard = heard_commands(sim)
        self.assertEqual(heard[:len(CONFIGURE)], CONFIGURE, ctx)
        reload = "ATZ" if method == "soft" else "AT+CFUN=1,1"
        after = heard[len(CONFIGURE):]
        self.assertEqual(after[0], reload, ctx)
        self.assertLessEqual(set(after[1:]), set(READS), ctx)
        wanted = LINES.get((name, method))
        if wanted is None:
            self.assertTrue(lines[0].startswith("after " + reload + ": "), ctx)
        else:
            self.assertEqual(len(lines), len(wanted), ctx)
            for line, want in zip(lines, wanted):
                if isinstance(want, str):
                    self.assertEqual(line, want, ctx)
                else:
                    self.assertRegex(line, want, ctx)
        if method == "reset":
            self.power_cut_agrees(sim, run, verdict)

    def power_cut_agrees(self, sim, run, verdict):
        """The simulator's power is cut; a plain --inspect then sees what a
        metering computer would meet, and agrees with the restart's verdict."""
        cut = subprocess.run([base.SIM, "--power-cycle", str(sim.proc.pid)],
                             capture_output=True, timeout=10)
        self.assertEqual(cut.returncode, 0, cut.stderr)
        time.sleep(int(BOOT_MS) / 1000 + 0.3)
        inspect = base.run_cli("--device", sim.path, "--inspect")
        ctx = self.context(run) + self.context(inspect)
        self.assertEqual(inspect.status, 0, ctx)
        self.assertIn("power cut: booting from the stored profile", sim.log(), ctx)
        looks_kept = ("answers at 9600 bit/s" in inspect.out
                      and "line rate (AT+IPR?): 9600 bit/s\n" in inspect.out
                      and "rings before answering (ATS0?): 1\n" in inspect.out
                      and self.dtr_shown_kept(inspect.out))
        self.assertEqual(looks_kept, verdict == KEPT, ctx)

    @staticmethod
    def dtr_shown_kept(inspect_out):
        """Whether the active profile of AT&V, where the modem shows one,
        has &D0 in its first line."""
        m = re.search(r"ACTIVE PROFILE:\n\s*(.*)\n", inspect_out)
        return m is None or "&D0" in m.group(1)

    def test_never_back(self):
        # Silent throughout: not back, which shows no setting lost.
        sim, run = self.verify(["--boot-ms", "3600000"], "reset")
        lines = verify_lines(run.out)
        self.assertEqual(lines[-1], NOT_BACK, self.context(run))
        self.assertEqual(lines[-2], "line rate (probe walk): silent at every rate, "
                         "expected 9600 bit/s", self.context(run))
        self.assertEqual(run.status, 0, self.context(run))
        # The wait of 30 s, then one walk of twelve rates.
        self.assertGreater(run.elapsed, 30 + 11, self.context(run))
        self.assertLess(run.elapsed, 75, self.context(run))

    def test_boot_wait_for_a_slow_modem(self):
        # A boot of 3 s: a wait of 1 s sees nothing (the walk neither, at
        # the other rates by then), one of 6 s sees it back.
        for wait, verdict, first in [
                ("1", NOT_BACK, "after AT+CFUN=1,1: not back at the target rate within 1 s; "
                                "the probe walk finds it at no rate"),
                ("6", KEPT, re.compile(r"^after AT\+CFUN=1,1: back after 3\d\d\d ms \(RDY\)$"))]:
            with self.subTest(wait=wait):
                sim = self.start_sim("--boot-ms", "3000")
                run = base.run_cli("--device", sim.path, "--verify=reset", "--boot-wait", wait)
                ctx = self.context(run)
                lines = verify_lines(run.out)
                self.assertEqual(lines[-1], verdict, ctx)
                if isinstance(first, str):
                    self.assertEqual(lines[0], first, ctx)
                else:
                    self.assertRegex(lines[0], first, ctx)
                self.assertEqual(run.status, 0, ctx)
                self.assertNotIn("[Ошибка]", run.err, ctx)

    def test_error_or_no_answer_is_unknown(self):
        # The run reads S0 itself, so only what comes after it can fail.
        for args, method, verdict in [
                (["--error-at", "ATZ"], "soft", "profile: unknown (ATZ refused)"),
                (["--error-at", "AT+CFUN=1,1"], "reset",
                 "profile: unknown (AT+CFUN=1,1 refused)"),
                (["--error-at", "AT+IPR?", "--error-at", "AT&V"], "reset",
                 "profile: unknown (line rate could not be read)"),
                (["--silent-at", "AT+IPR?"], "soft",
                 "profile: unknown (line rate could not be read)")]:
            with self.subTest(args=args, method=method):
                sim, run = self.verify(args, method)
                self.assertEqual(verify_lines(run.out)[-1], verdict, self.context(run))
                self.assertEqual(run.status, 0, self.context(run))

    def test_the_run_that_fails_is_not_verified(self):
        sim, run = self.verify(["--no-sim", "ok"], "reset")
        self.assertOutcome(run, 1, "", base.error_box(base.NO_SIM))
        self.assertNotIn("AT+CFUN=1,1", heard_commands(sim), self.context(run))

    def test_with_check_and_report(self):
        report = os.path.join(self.tmp.name, "report.jsonl")
        sim, run = self.verify(["--s0-not-stored"], "reset", "--check", "--report", report)
        ctx = self.context(run)
        self.assertEqual(run.status, 1, ctx)
        lines = run.out.splitlines()
        # The run's text, the check's findings, then the verification's.
        self.assertEqual(lines[0], SUCCESS, ctx)
        self.assertTrue(lines[15].startswith("verdict: "), ctx)
        self.assertTrue(lines[16].startswith("after AT+CFUN=1,1: "), ctx)
        self.assertEqual(lines[-1], NOT_KEPT_S0, ctx)
        [record] = read_report(report)
        self.assertEqual(record["outcome"], "configured", ctx)
        verify = record["verify"]
        self.assertEqual(verify["method"], "reset", ctx)
        self.assertEqual(verify["verdict"], "not kept", ctx)
        self.assertEqual(verify["came_back_rate"], 9600, ctx)
        self.assertIsInstance(verify["duration_ms"], int, ctx)
        settings = {s["name"]: s for s in verify["settings"]}
        self.assertEqual(settings["s0"], {"name": "s0", "command": "ATS0?", "expected": "1",
                                          "read": "0", "reading": "differs"}, ctx)
        self.assertEqual(settings["rate"]["read"], "9600", ctx)
        self.assertEqual(settings["echo"]["reading"], "as expected", ctx)


def _add_case_tests():
    for name, args, soft, reset in CASES:
        for method, verdict in (("soft", soft), ("reset", reset)):
            def test(self, name=name, args=args, method=method, verdict=verdict):
                self.check_case(name, args, method, verdict)
            setattr(VerifyTests, "test_%s_%s" % (method, name), test)


_add_case_tests()


class VerifyWatchTests(VerifyTestCase):
    def test_each_modem_verified_as_it_comes(self):
        links = [os.path.join(self.tmp.name, "modem%d" % i) for i in range(2)]
        report = os.path.join(self.tmp.name, "report.jsonl")
        watch = base.Background(("--watch", "--verify=reset", "--device", links[0],
                                 "--device", links[1], "--report", report))
        self.addCleanup(watch.stop)
        watch.wait_for(r"^-- watching ")
        # Generous waits: a port found busy (its pseudo-terminal's number
        # still locked by another test's tool) is only walked again later.
        self.start_sim("--link", links[0], "--boot-ms", BOOT_MS)
        watch.wait_for(r"^-- 1 configured, 0 failed, 0 not kept$", timeout=90)
        self.start_sim("--link", links[1], "--boot-ms", BOOT_MS, "--s0-not-stored")
        watch.wait_for(r"^-- 2 configured, 0 failed, 1 not kept$", timeout=90)
        watch.proc.send_signal(signal.SIGTERM)
        status, out, err = watch.finish()
        self.assertEqual(status, 1, err)  # a profile was not kept
        self.assertEqual([r["verify"]["verdict"] for r in read_report(report)],
                         ["kept", "not kept"], err)
        rows = {line.split()[0]: line for line in out.splitlines()
                if line.startswith(self.tmp.name)}
        self.assertIn("  kept  ", rows[links[0]], out)
        self.assertIn("  not kept: S0  ", rows[links[1]], out)
        self.assertIn("2 modems: 2 configured, 0 failed, 1 not kept", out)


POWER_SWITCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "power_switch.py")
KEPT_POWER = "profile: kept after a power cut"


class VerifyPowerTests(VerifyTestCase):
    """--verify=power with a switch of the test's own (power_switch.py) that
    cuts the simulator's power by its signal, the simulator's pid in a file
    the test owns."""

    def power(self, sim_args, *extra, fail=None, words=("{port}",)):
        sim = self.start_sim(*sim_args)
        pid_file = os.path.join(self.tmp.name, "sim.pid")
        with open(pid_file, "w") as f:
            f.write(str(sim.proc.pid))
        self.switch_log = os.path.join(self.tmp.name, "switch.json")
        if os.path.exists(self.switch_log):
            os.unlink(self.switch_log)
        command = [sys.executable, POWER_SWITCH, pid_file, self.switch_log]
        if fail:
            command += ["--fail", fail]
        command = " ".join(shlex.quote(w) for w in command) + " " + " ".join(words)
        run = base.run_cli("--device", sim.path, "--verify=power", "--power-command", command,
                           *extra)
        return sim, run

    def switch_saw(self):
        [call] = self.switch_calls()
        return call

    def switch_calls(self):
        with open(self.switch_log) as f:
            return [json.loads(line) for line in f]

    def test_verdicts_after_a_power_cut(self):
        # A short wait: the modem back at another rate is found by the walk
        # after it.
        for name, sim_args, verdict, status in [
                ("keeps everything", ["--boot-ms", BOOT_MS], KEPT_POWER, 0),
                ("rate not stored", ["--boot-ms", BOOT_MS, "--rate", "115200",
                                     "--rate-stored", "never"],
                 "profile: not kept after a power cut (line rate)", 1),
                ("S0 not stored", ["--boot-ms", BOOT_MS, "--s0-not-stored"],
                 "profile: not kept after a power cut (S0)", 1)]:
            with self.subTest(name):
                sim, run = self.power(sim_args, "--boot-wait", "2")
                ctx = self.context(run)
                lines = verify_lines(run.out)
                self.assertEqual(lines[-1], verdict, ctx)
                self.assertEqual(run.status, status, ctx)
                self.assertIn("power cut: booting from the stored profile", sim.log(), ctx)
                # Nothing sent after the run but AT and the reads: the power
                # cut is the switch's, not a command's.
                heard = heard_commands(sim)
                self.assertEqual(heard[:len(CONFIGURE)], CONFIGURE, ctx)
                self.assertLessEqual(set(heard[len(CONFIGURE):]), set(READS), ctx)
                if status == 0:
                    self.assertRegex(lines[0], r"^after a power cut: back after \d+ ms \(RDY\)$",
                                     ctx)

    def test_what_reaches_the_command(self):
        report = os.path.join(self.tmp.name, "report.jsonl")
        sim, run = self.power(["--boot-ms", BOOT_MS], "--check", "--report", report,
                              words=("--port={port}", "{imei}", "'a b'", '""'))
        ctx = self.context(run)
        self.assertEqual(verify_lines(run.out)[-1], KEPT_POWER, ctx)
        imei = re.search(r"^IMEI: (\d+)$", run.out, re.M)
        self.assertIsNotNone(imei, ctx)
        saw = self.switch_saw()
        # Each value inside its own word; the quoted words as they were.
        self.assertEqual(saw["args"], ["--port=" + sim.path, imei.group(1), "a b", ""], ctx)
        # Its standard streams, and nothing of the tool's: not the port,
        # not its lock, no pipe of ours.
        fds = saw["fds"]
        self.assertEqual(fds.get("0"), "/dev/null", ctx)
        self.assertEqual(fds.get("1"), "/dev/null", ctx)
        self.assertTrue(fds.get("2", "").startswith("pipe:"), ctx)
        for fd, target in fds.items():
            self.assertNotIn("/dev/pts/", target, (fd, target, ctx))
            self.assertNotIn("LCK..", target, (fd, target, ctx))
        [record] = read_report(report)
        verify = record["verify"]
        self.assertEqual(verify["method"], "power", ctx)
        self.assertEqual(verify["verdict"], "kept", ctx)
        self.assertEqual(verify["reload"]["command"], "power cut", ctx)
        self.assertEqual(verify["power_cut"], {"done": True, "failure": None, "stderr": None},
                         ctx)
        self.assertEqual(verify["boot_wait_ms"], 30000, ctx)

    def test_a_command_that_fails(self):
        report = os.path.join(self.tmp.name, "report.jsonl")
        sim, run = self.power(["--boot-ms", BOOT_MS], "--report", report,
                              fail="no relay board on /dev/hidraw0")
        ctx = self.context(run)
        lines = verify_lines(run.out)
        self.assertEqual(lines, [
            "after a power cut: the power command failed (exit status 2: no relay board on "
            "/dev/hidraw0)",
            "profile: unknown after a power cut (the power command failed)"], ctx)
        self.assertEqual(run.status, 0, ctx)
        self.assertNotIn("power cut: booting", sim.log(), ctx)
        self.assertEqual(heard_commands(sim), CONFIGURE, ctx)
        [record] = read_report(report)
        self.assertEqual(record["verify"]["power_cut"],
                         {"done": False, "failure": "exit status 2",
                          "stderr": "no relay board on /dev/hidraw0"}, ctx)
        self.assertEqual(record["verify"]["verdict"], "unknown", ctx)

    def test_a_command_that_cannot_be_run(self):
        sim = self.start_sim("--boot-ms", BOOT_MS)
        for words, first in [
                ("velmo-no-such-switch {port}", "after a power cut: the power command failed "
                                                "(not started (No such file or directory))"),
                # No --check, no IMEI read: nothing is run for {imei}.
                ("true {imei}", "after a power cut: the power command failed (not run: {imei} "
                                "stands for the modem's IMEI, which was not read)")]:
            with self.subTest(words):
                run = base.run_cli("--device", sim.path, "--verify=power", "--power-command",
                                   words)
                ctx = self.context(run)
                self.assertEqual(verify_lines(run.out)[0], first, ctx)
                self.assertEqual(verify_lines(run.out)[-1],
                                 "profile: unknown after a power cut (the power command failed)",
                                 ctx)
                self.assertEqual(run.status, 0, ctx)

    def test_a_boot_longer_than_the_wait(self):
        # A boot of 3 s: a wait of 1 s is not enough (unknown, never "not
        # kept"), one of 6 s is.
        for wait, verdict in [("1", "profile: unknown after a power cut (the modem did not "
                                    "come back)"),
                              ("6", KEPT_POWER)]:
            with self.subTest(wait=wait):
                sim, run = self.power(["--boot-ms", "3000"], "--boot-wait", wait)
                ctx = self.context(run)
                self.assertEqual(verify_lines(run.out)[-1], verdict, ctx)
                self.assertEqual(run.status, 0, ctx)


class VerifyPowerAllTests(VerifyTestCase):
    def test_each_modem_its_own_power_cut(self):
        # Three modems at once, each switch call told its own port.
        families = [([], KEPT_POWER), (["--rate", "115200", "--rate-stored", "never"],
                                       "profile: not kept after a power cut (line rate)"),
                    (["--s0-not-stored"], "profile: not kept after a power cut (S0)")]
        sims = [(self.start_sim("--boot-ms", BOOT_MS, *args), verdict)
                for args, verdict in families]
        pid_file = os.path.join(self.tmp.name, "sims.json")
        with open(pid_file, "w") as f:
            json.dump({sim.path: sim.proc.pid for sim, _ in sims}, f)
        log = os.path.join(self.tmp.name, "switch.jsonl")
        command = " ".join(shlex.quote(w) for w in [sys.executable, POWER_SWITCH, pid_file, log])
        report = os.path.join(self.tmp.name, "report.jsonl")
        devices = [a for sim, _ in sims for a in ("--device", sim.path)]
        run = base.run_cli("--all", "--verify=power", "--power-command", command + " {port}",
                           "--boot-wait", "2", "--report", report, *devices)
        ctx = self.context(run)
        self.assertEqual(run.status, 1, ctx)  # two are not kept
        with open(log) as f:
            called = sorted(json.loads(line)["args"][0] for line in f)
        self.assertEqual(called, sorted(sim.path for sim, _ in sims), ctx)
        records = {r["device"]: r for r in read_report(report)}
        rows = {line.split()[0]: line for line in run.out.splitlines()
                if line.startswith("/dev/")}
        for sim, verdict in sims:
            with self.subTest(sim.path):
                self.assertIn("power cut: booting from the stored profile", sim.log(), ctx)
                self.assertEqual(records[sim.path]["verify"]["method"], "power", ctx)
                word = summary_word(verdict.replace(" after a power cut", ""))
                self.assertEqual(records[sim.path]["verify"]["verdict"], word.split(":")[0], ctx)
                self.assertIn("  " + word + "  ", rows[sim.path], ctx)


class WineVerifyPowerTests(base.WineMixin, base.CliTestCase):
    def test_refused_on_windows(self):
        for args, why in [
                (["--verify=power", "--power-command", "relay"],
                 "--verify=power is not available on Windows (no power command runs there)"),
                (["--power-command", "relay"],
                 "--power-command is not available on Windows (no power command runs there)")]:
            with self.subTest(args=args):
                run = self.wine(*args)
                ctx = self.context(run)
                self.assertEqual(run.status, 2, ctx)
                self.assertIn(why, run.err, ctx)
                self.assertEqual(run.out, "", ctx)


class VerifyUsageTests(base.CliTestCase):
    def test_bad_command_lines(self):
        for args, why in [
                (["--verify=hard"], 'bad value "hard" for --verify (soft, reset or power)'),
                (["--verify="], "--verify= needs a value"),
                (["--verify", "reset"], "unexpected argument reset"),
                (["--inspect", "--verify"], "--verify does not go with --inspect"),
                (["--list-ports", "--verify=reset"], "--verify does not go with --list-ports"),
                (["--verify=reset", "--boot-wait", "0"],
                 'bad value "0" for --boot-wait (seconds, 1 to 600)'),
                (["--verify=reset", "--boot-wait", "601"],
                 'bad value "601" for --boot-wait (seconds, 1 to 600)'),
                (["--verify=reset", "--boot-wait", "1.5"],
                 'bad value "1.5" for --boot-wait (seconds, 1 to 600)'),
                (["--verify=reset", "--boot-wait", "99999999999999999999"],
                 'bad value "99999999999999999999" for --boot-wait (seconds, 1 to 600)'),
                (["--verify=reset", "--boot-wait"], "--boot-wait needs a value"),
                (["--verify", "--boot-wait", "40"], "--boot-wait needs --verify=reset or --verify=power"),
                (["--boot-wait", "40"], "--boot-wait needs --verify=reset or --verify=power"),
                (["--verify=reset", "--boot-wait", "40", "--boot-wait", "50"],
                 "--boot-wait given more than once"),
                (["--inspect", "--boot-wait", "40"],
                 "--boot-wait does not go with --inspect"),
                (["--verify=power"], "--verify=power needs --power-command CMD"),
                (["--verify=power", "--power-command", "relay 'on"],
                 "bad value for --power-command: an unterminated single quote"),
                (["--verify=power", "--power-command", "relay on | tee log"],
                 'bad value for --power-command: "|" outside quotes (quote it: no shell '
                 'reads the command)'),
                (["--verify=reset", "--power-command", "relay"],
                 "--power-command needs --verify=power")]:
            with self.subTest(args=args):
                run = base.run_cli(*args)
                ctx = self.context(run)
                self.assertEqual(run.status, 2, ctx)
                self.assertEqual(run.out, "", ctx)
                self.assertIn(why, run.err, ctx)
                self.assertIn("usage: velmo-modem-config", run.err, ctx)


class VerifyAllTests(VerifyTestCase):
    def test_sixteen_modems_of_mixed_families(self):
        families = [(args, reset) for _, args, _, reset in CASES]
        sims = []
        for i in range(16):
            args, verdict = families[i % len(families)]
            sims.append((self.start_sim("--boot-ms", BOOT_MS, *args), verdict))
        report = os.path.join(self.tmp.name, "report.jsonl")
        devices = [a for sim, _ in sims for a in ("--device", sim.path)]
        run = base.run_cli("--all", "--verify=reset", *devices, "--report", report)
        ctx = self.context(run)
        self.assertEqual(run.status, 1, ctx)  # some are not kept
        records = {r["device"]: r for r in read_report(report)}
        self.assertEqual(len(records), 16, ctx)
        rows = {line.split()[0]: line for line in run.out.splitlines()
                if line.startswith("/dev/")}
        head = next(line for line in run.out.splitlines() if line.startswith("port "))
        self.assertIn(" verify ", head, ctx)
        for sim, verdict in sims:
            with self.subTest(sim.path):
                record = records[sim.path]
                self.assertEqual(record["outcome"], "configured", ctx)
                self.assertEqual(record["verify"]["verdict"],
                                 summary_word(verdict).split(":")[0], ctx)
                self.assertIn("  " + summary_word(verdict) + "  ", rows[sim.path], ctx)
        self.assertLess(run.elapsed, 75, ctx)


if __name__ == "__main__":
    base.main(sys.modules[__name__])

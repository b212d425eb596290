#!/usr/bin/env python3
"""The SIM card made ready, end to end over pseudo-terminals: a card that
asks for its PIN configured with --pin-file and --disable-pin, ready after a
power cut without any PIN; --all and --watch over a batch of four cards with
one wrong PIN (sent exactly once, the card never blocked); the PIN files
refused before anything is sent. Every test that handles a PIN checks that
its digits appear nowhere in what the tool writes.

Environment: as test_cli.py (VELMO_CLI, VELMO_SIM).

  test_sim.py --list        prints the test ids, one a line
  test_sim.py [ID ...]      runs them (all when none is given)
"""

import json
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli  # noqa: E402
import test_workbench  # noqa: E402
from test_cli import SUCCESS, run_cli  # noqa: E402
from test_workbench import commands_heard, read_report  # noqa: E402

# Digits that occur nowhere else in a run's output (no rate, IMEI, ICCID
# or time has them in a row).
RIGHT = ["7391", "6148", "5027", "8352"]
WRONG = "4963"
ICCIDS = ["8949020000%010d" % (1122334455 + i) for i in range(4)]


def pin_commands(sim):
    return [c for c in commands_heard(sim) if c.startswith("AT+CPIN=") or
            c.startswith('AT+CLCK="SC",0') or c.startswith('AT+CLCK="SC",1')]


def card_state(path):
    with open(path) as f:
        return dict(l.strip().split("=", 1) for l in f if l.startswith("sim_"))


class SimCardTestCase(test_workbench.WorkbenchTestCase):
    def pin_file(self, text, mode=0o600, name="pins"):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def assertNoPin(self, *texts, pins=RIGHT + [WRONG]):
        for text in texts:
            for pin in pins:
                self.assertNotIn(pin, text)


class PinCardTests(SimCardTestCase):
    def test_card_asking_for_its_pin_is_configured_and_ready_after_a_power_cut(self):
        state = os.path.join(self.tmp.name, "state")
        sim = self.start_sim("--sim", "pin", "--pin", RIGHT[0], "--s0-needs-pin",
                             "--iccid", ICCIDS[0], "--state", state)
        pins = self.pin_file("# the site's card\n%s %s\n" % (ICCIDS[0], RIGHT[0]))
        report = self.report_path()
        run = run_cli("--device", sim.path, "--pin-file", pins, "--disable-pin", "--check",
                      "--verbose", "--report", report)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        self.assertIn(SUCCESS, run.out, ctx)
        self.assertIn("PIN request switched off, read back as off", run.out, ctx)
        self.assertIn("PIN request: off", run.out, ctx)
        self.assertIn("verdict: ready to be called", run.out, ctx)
        self.assertIn('AT+CPIN="****"', run.raw_err, ctx)
        with open(report) as f:
            raw_report = f.read()
        self.assertNoPin(run.raw_out, run.raw_err, raw_report)
        record, = read_report(report)
        self.assertEqual(record["outcome"], "configured", ctx)
        self.assertEqual(record["sim"], {
            "state_before": "SIM PIN", "state_after": "READY", "pin_entered": True,
            "pin_request": "off", "attempts_left": 3, "iccid": ICCIDS[0],
            "imsi": "262019876543210", "number": None}, ctx)
        self.assertEqual(record["check"]["access"], "GSM", ctx)
        self.assertEqual(card_state(state)["sim_pin_request"], "0", ctx)

        # The power cut: the card comes up ready, and a plain --check says so.
        os.kill(sim.proc.pid, signal.SIGUSR1)
        time.sleep(3)
        again = run_cli("--device", sim.path, "--check")
        self.assertEqual(again.status, 0, self.context(again))
        self.assertIn("verdict: ready to be called", again.out, self.context(again))
        self.assertEqual(len(pin_commands(sim)), 2, sim.log())  # AT+CPIN, AT+CLCK: once each

    def test_without_the_new_options_the_card_is_left_as_it_was(self):
        # The run of old: ATS0=1 refused while the card waits ends in the
        # no-SIM text, and nothing touches the card.
        sim = self.start_sim("--sim", "pin", "--s0-needs-pin")
        run = run_cli("--device", sim.path)
        self.assertEqual(run.status, 1, self.context(run))
        self.assertIn(test_cli.NO_SIM, run.err, self.context(run))
        self.assertEqual(pin_commands(sim), [], sim.log())
        self.assertFalse([c for c in commands_heard(sim) if "CCID" in c or "CLCK" in c])

    def test_refused_pin_files_send_nothing(self):
        sim = self.start_sim("--sim", "pin", "--pin", RIGHT[0])
        good = self.pin_file(RIGHT[0] + "\n", name="good")
        other_owner = self.pin_file(RIGHT[0] + "\n", name="theirs")
        if os.geteuid() == 0:
            os.chown(other_owner, 65534, 65534)
            theirs = "belongs to another user (uid 65534)"
        else:
            other_owner = "/etc/hostname"
            theirs = "belongs to another user"
        link = os.path.join(self.tmp.name, "link")
        os.symlink(other_owner, link)
        cases = [
            (self.pin_file(RIGHT[0] + "\n", 0o644, "open"),
             "can be read or changed by others than you (mode 0644)"),
            (link, "is a symbolic link; name the file itself"),
            (other_owner, theirs),
            (self.pin_file("%s %s\nbad line here\n" % (ICCIDS[0], RIGHT[0]), name="bad"),
             "line 2: more than an ICCID and a PIN"),
            (self.pin_file("%s %s\n%s\n" % (ICCIDS[0], RIGHT[0], WRONG), name="mixed"),
             "line 2: a PIN without an ICCID among lines of ICCID and PIN"),
        ]
        for path, said in cases:
            for mode in ([], ["--all"]):
                run = run_cli(*mode, "--device", sim.path, "--pin-file", path)
                ctx = self.context(run)
                self.assertEqual(run.status, 2, ctx)
                self.assertEqual(run.out, "", ctx)
                self.assertRegex(run.err, r"^velmo-modem-config: --pin-file %s: .*%s" % (
                    re.escape(path), re.escape(said)), ctx)
                self.assertNoPin(run.raw_out, run.raw_err)
        self.assertEqual(commands_heard(sim), [], sim.log())
        ok = run_cli("--device", sim.path, "--pin-file", good)
        self.assertEqual(ok.status, 0, self.context(ok))


class PinBatchTests(SimCardTestCase):
    """Four cards, one PIN file; the third card's line has a wrong PIN."""

    def batch(self, links=None):
        self.states = [os.path.join(self.tmp.name, "state%d" % i) for i in range(4)]
        self.cards = []
        for i in range(4):
            args = ["--sim", "pin", "--pin", RIGHT[i], "--iccid", ICCIDS[i],
                    "--imei", "49015420323751%d" % i, "--state", self.states[i]]
            if links:
                args += ["--link", links[i]]
            self.cards.append(self.start_sim(*args))
        lines = ["%s %s" % (ICCIDS[i], WRONG if i == 2 else RIGHT[i]) for i in range(4)]
        return self.pin_file("# batch\n" + "\n".join(lines) + "\n")

    def assertBatch(self, out, err, report):
        ctx = out + err
        for i, sim in enumerate(self.cards):
            heard = commands_heard(sim)
            if i == 2:
                self.assertEqual(len(pin_commands(sim)), 1, sim.log())
                self.assertNotIn("AT&W", heard, sim.log())
                self.assertEqual(card_state(self.states[i])["sim_attempts"], "2", sim.log())
            else:
                self.assertEqual(heard.count("AT&W"), 1, sim.log())
                self.assertEqual(card_state(self.states[i])["sim_pin_request"], "0", sim.log())
        with open(report) as f:
            self.assertNoPin(out, err, f.read())
        records = read_report(report)
        configured = {r["sim"]["iccid"] for r in records if r["outcome"] == "configured"}
        self.assertEqual(configured, {ICCIDS[0], ICCIDS[1], ICCIDS[3]}, ctx)
        refused = [r for r in records if r["sim"]["iccid"] == ICCIDS[2]]
        self.assertTrue(refused, ctx)
        self.assertEqual(refused[0]["sim"]["attempts_left"], 2, ctx)
        self.assertFalse(any(r["sim"]["pin_entered"] for r in refused), ctx)
        # The summary names each card beside its modem.
        for i in (0, 1, 3):
            self.assertRegex(out, r"49015420323751%d\s+%s" % (i, ICCIDS[i]), ctx)

    def test_all_over_four_cards_with_one_wrong_pin(self):
        pins = self.batch()
        report = self.report_path()
        args = ["--all", "--pin-file", pins, "--disable-pin", "--report", report]
        for sim in self.cards:
            args += ["--device", sim.path]
        run = run_cli(*args)
        self.assertEqual(run.status, 1, self.context(run))
        self.assertIn("4 modems: 3 configured, 1 failed", run.out, self.context(run))
        self.assertIn("the PIN was refused by the SIM card %s (2 attempts left)" % ICCIDS[2],
                      run.err, self.context(run))
        self.assertBatch(run.raw_out, run.raw_err, report)

    def test_watch_over_four_cards_on_a_flapping_port(self):
        tag = os.path.basename(self.tmp.name).replace("velmo-cli-", "")
        links = [os.path.join(self.tmp.name, "card%d-%s" % (i, tag)) for i in range(4)]
        pins = self.batch(links)
        report = self.report_path()
        args = ["--watch", "--pin-file", pins, "--disable-pin", "--report", report]
        for link in links:
            args += ["--device", link]
        watch = self.background(*args)
        watch.wait_for(r"^-- 3 configured, 1 failed$", timeout=90)
        # The wrong card's port goes and comes back, twice: a new port each
        # time, run again, and its card is not sent the PIN again.
        target = os.readlink(links[2])
        for n in (2, 3):
            os.unlink(links[2])
            watch.wait_for(r"^-- %s: gone$" % re.escape(links[2]), timeout=30)
            time.sleep(2.5)
            os.symlink(target, links[2])
            watch.wait_for(r"^-- 3 configured, %d failed$" % n, timeout=60)
        watch.proc.send_signal(signal.SIGTERM)
        status, out, err = watch.finish()
        self.assertEqual(status, 1, err)
        self.assertIn("not accepted: it is not sent again", err)
        self.assertBatch(out, err, report)


class CardWithoutPinTests(SimCardTestCase):
    """No PIN source: the check reads each card all the same, and the
    summaries of --all and --watch name it beside its modem."""

    def cards(self, links=None):
        sims = []
        for i in range(2):
            args = ["--iccid", ICCIDS[i], "--imei", "49015420323751%d" % i]
            if links:
                args += ["--link", links[i]]
            sims.append(self.start_sim(*args))
        return sims

    def assertSummary(self, out, sims):
        self.assertRegex(out, r"port\s+adapter\s+IMEI\s+ICCID", out)
        for i in range(len(sims)):
            self.assertRegex(out, r"49015420323751%d\s+%s" % (i, ICCIDS[i]), out)
        for sim in sims:
            self.assertEqual(pin_commands(sim), [], sim.log())

    def test_all_with_check(self):
        sims = self.cards()
        run = run_cli("--all", "--check", *[a for s in sims for a in ("--device", s.path)])
        self.assertEqual(run.status, 0, self.context(run))
        self.assertIn("2 modems: 2 configured, 0 failed", run.out, self.context(run))
        self.assertSummary(run.out, sims)
        # Without the check nothing reads the card: no such columns.
        plain = run_cli("--all", *[a for s in sims for a in ("--device", s.path)])
        self.assertEqual(plain.status, 0, self.context(plain))
        self.assertNotRegex(plain.out, r"ICCID", self.context(plain))

    def test_watch_with_check(self):
        tag = os.path.basename(self.tmp.name).replace("velmo-cli-", "")
        links = [os.path.join(self.tmp.name, "card%d-%s" % (i, tag)) for i in range(2)]
        sims = self.cards(links)
        watch = self.background("--watch", "--check", "--device", links[0], "--device", links[1])
        watch.wait_for(r"^-- 2 configured, 0 failed$", timeout=60)
        watch.proc.send_signal(signal.SIGTERM)
        status, out, err = watch.finish()
        self.assertEqual(status, 0, err)
        self.assertSummary(out, sims)


if __name__ == "__main__":
    test_cli.main(sys.modules[__name__])

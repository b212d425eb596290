#!/usr/bin/env python3
"""--profile, --plan and --if-needed of velmo-modem-config against simulated
modems on pseudo-terminals: a profile's settings sent after the S0 check and
before AT&W and read back by --verify; the plan of a factory modem, with
nothing written; a second run that finds everything as wanted and writes
nothing, also under --watch; a modem that does not store the data-call
settings, which the plan sees; each malformed profile refused before any
byte reaches the modem.

Each test starts its own simulators and stops exactly those, also when it
fails.

Environment: VELMO_CLI (the console program), VELMO_SIM (velmo-modem-sim).

  test_profile.py --list        prints the test ids, one a line
  test_profile.py [ID ...]      runs them (all when none is given)
"""

import json
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli as base  # noqa: E402

SUCCESS = base.SUCCESS
AS_WANTED = "already as wanted; nothing written"
FIXED = ["AT&F", "AT+IPR=9600", "ATE0", "AT&D0", "AT&S0", "ATS0=1", "ATS0?"]
PROFILE = """\
rate = 9600
bearer = "71,0,1"
single_numbering = 4
flow_control = "0,0"

[[extra]]   # framing, as a vendor's command would be given
set = "AT+ICF=3,0"
query = "AT+ICF?"
expect = "+ICF: 3,0"
"""
SETTINGS = ["AT+CBST=71,0,1", "AT+CBST?", "AT+CSNS=4", "AT+CSNS?", "AT+IFC=0,0", "AT+IFC?",
            "AT+ICF=3,0", "AT+ICF?"]
FACTORY_PLAN = [
    "rate: as wanted",
    "echo: on -> off",
    "&D: 2 -> 0",
    "&S: as wanted",
    "S0: 0 -> 1",
    "bearer: 7,0,1 -> 71,0,1",
    "single_numbering: 0 -> 4",
    "flow_control: 2,2 -> 0,0",
    "extra 1: +ICF: 3,3 -> +ICF: 3,0",
]
ALL_AS_WANTED = [line.split(":")[0] + ": as wanted" if not line.startswith("extra")
                 else "extra 1: as wanted" for line in FACTORY_PLAN]


def heard(sim):
    """The command lines the modem understood."""
    return re.findall(r"\] rx @\d+: (.*?)\[CR\]$", sim.log(), re.M)


def writes(commands):
    """The commands among them that change a setting or the stored profile:
    all but AT, the queries (?, =?), AT&V and AT+CGSN."""
    return [c for c in commands
            if c not in ("AT", "AT&V", "AT+CGSN") and not c.endswith("?")]


def run_until_free(*args, tries=30):
    """A run, again while the port is found in use: another test's tool on
    this machine may still hold the lock of the pseudo-terminal's number
    the simulator was given."""
    for _ in range(tries):
        run = base.run_cli(*args)
        if run.status != 1 or "is in use by another program" not in run.err:
            return run
        time.sleep(1)
    return run


def read_report(path):
    with open(path, "rb") as f:
        return [json.loads(line) for line in f.read().decode("utf-8").splitlines()]


class ProfileTestCase(base.CliTestCase):
    def profile(self, text, name="site.toml"):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path


class ProfileRunTests(ProfileTestCase):
    def test_settings_go_before_amp_w_and_verify_reads_them(self):
        sim = self.start_sim()
        report = os.path.join(self.tmp.name, "r.jsonl")
        run = base.run_cli("--device", sim.path, "--profile", self.profile(PROFILE), "--verify",
                           "--report", report)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        commands = heard(sim)
        # The walk, the fixed sequence to its S0 check, the settings each
        # set and read back, AT&W; then the verification's reads.
        self.assertEqual(commands[:1 + len(FIXED) + len(SETTINGS) + 1],
                         ["AT"] + FIXED + SETTINGS + ["AT&W"], ctx)
        after = commands[1 + len(FIXED) + len(SETTINGS) + 1:]
        self.assertEqual(after, ["ATZ", "AT", "ATS0?", "AT+IPR?", "AT+CBST?", "AT+CSNS?",
                                 "AT+IFC?", "AT+ICF?", "AT&V"], ctx)
        lines = run.out.splitlines()
        for line in ["bearer (AT+CBST?): +CBST: 71,0,1, as expected",
                     "single_numbering (AT+CSNS?): +CSNS: 4, as expected",
                     "extra 1 (AT+ICF?): +ICF: 3,0, as expected",
                     "profile: kept"]:
            self.assertIn(line, lines, ctx)
        record = read_report(report)[0]
        names = [s["name"] for s in record["verify"]["settings"]]
        self.assertIn("flow_control", names, ctx)
        # No plan was asked for: the record has none.
        self.assertNotIn("changed", record, ctx)
        self.assertNotIn("plan", record, ctx)

    def test_a_setting_the_modem_refuses_fails_the_run_before_amp_w(self):
        # The modem's ERROR to a setting fails the run at that command, and
        # nothing is stored.
        sim = self.start_sim("--error-at", "AT+CSNS=4")
        run = base.run_cli("--device", sim.path, "--profile", self.profile(PROFILE))
        ctx = self.context(run)
        self.assertEqual(run.status, 1, ctx)
        self.assertIn("AT+CSNS=4", run.err, ctx)
        self.assertNotIn("AT&W", heard(sim), ctx)

    def test_a_run_without_the_new_options_sends_the_fixed_sequence_alone(self):
        sim = self.start_sim()
        report = os.path.join(self.tmp.name, "r.jsonl")
        run = base.run_cli("--device", sim.path, "--report", report)
        ctx = self.context(run)
        self.assertEqual((run.status, run.out), (0, SUCCESS + "\n"), ctx)
        self.assertEqual(heard(sim), ["AT"] + FIXED + ["AT&W"], ctx)
        record = read_report(report)[0]
        self.assertNotIn("changed", record, ctx)
        self.assertNotIn("plan", record, ctx)


class PlanTests(ProfileTestCase):
    def test_a_factory_modem_has_everything_to_change_and_hears_no_write(self):
        sim = self.start_sim()
        profile = self.profile(PROFILE)
        run = base.run_cli("--plan", "--device", sim.path, "--profile", profile)
        ctx = self.context(run)
        self.assertEqual(run.status, 4, ctx)
        self.assertEqual(run.out.splitlines(), FACTORY_PLAN, ctx)
        json_run = base.run_cli("--plan", "--json", "--device", sim.path, "--profile", profile)
        self.assertEqual(json_run.status, 4, self.context(json_run))
        answer = json.loads(json_run.out)
        self.assertTrue(answer["changed"], ctx)
        self.assertEqual(answer["plan"][1], {"setting": "echo", "current": "on",
                                             "wanted": "off"}, ctx)
        self.assertEqual(answer["device"], sim.path, ctx)
        self.assertEqual(writes(heard(sim)), [], ctx)
        self.assertNotIn("AT&W", sim.log(), ctx)

    def test_read_only_options_only(self):
        for args, why in [
                (["--check"], "--check does not go with --plan"),
                (["--verify"], "--verify does not go with --plan"),
                (["--if-needed"], "--if-needed does not go with --plan"),
                (["--report", "r.jsonl"], "--report does not go with --plan")]:
            with self.subTest(args=args):
                run = base.run_cli("--plan", "--device", "/dev/null", *args)
                self.assertEqual(run.status, 2, self.context(run))
                self.assertIn(why, run.err, self.context(run))

    def test_no_modem_is_a_failure_not_a_plan(self):
        sim = self.start_sim("--silent-at", "AT")
        run = base.run_cli("--plan", "--device", sim.path)
        ctx = self.context(run)
        self.assertEqual((run.status, run.out), (1, ""), ctx)


class IfNeededTests(ProfileTestCase):
    def test_right_after_a_run_nothing_is_written(self):
        sim = self.start_sim()
        profile = self.profile(PROFILE)
        report = os.path.join(self.tmp.name, "r.jsonl")
        first = base.run_cli("--device", sim.path, "--profile", profile, "--if-needed",
                             "--report", report)
        self.assertEqual((first.status, first.out), (0, SUCCESS + "\n"), self.context(first))
        second = base.run_cli("--device", sim.path, "--profile", profile, "--if-needed",
                              "--report", report, "--verify")
        ctx = self.context(second)
        self.assertEqual(second.status, 0, ctx)
        self.assertEqual(second.out.splitlines()[0], AS_WANTED, ctx)
        # Its plain words say so, not that settings were stored now.
        self.assertEqual(second.raw_out.splitlines()[1][:17], "  Nothing to do: ", ctx)
        self.assertIn("profile: kept", second.out.splitlines(), ctx)
        self.assertEqual(heard(sim).count("AT&W"), 1, ctx)
        self.assertEqual(heard(sim).count("AT&F"), 1, ctx)
        records = read_report(report)
        self.assertEqual([r["changed"] for r in records], [True, False], ctx)
        self.assertEqual(records[1]["message"], AS_WANTED, ctx)
        self.assertEqual({e["setting"]: e["current"] for e in records[0]["plan"]}["S0"], "0",
                         ctx)
        plan = base.run_cli("--plan", "--device", sim.path, "--profile", profile)
        self.assertEqual((plan.status, plan.out.splitlines()), (0, ALL_AS_WANTED),
                         self.context(plan))

    def test_settings_in_use_but_not_stored_are_written_again(self):
        # The modem keeps the data-call settings only until its next power-on:
        # in use they read as wanted, stored they do not.
        sim = self.start_sim("--data-not-stored")
        profile = self.profile(PROFILE)
        for _ in range(2):
            run = base.run_cli("--device", sim.path, "--profile", profile, "--if-needed")
            self.assertEqual((run.status, run.out), (0, SUCCESS + "\n"), self.context(run))
        self.assertEqual(heard(sim).count("AT&W"), 2, self.context(run))
        plan = base.run_cli("--plan", "--device", sim.path, "--profile", profile)
        ctx = self.context(plan)
        self.assertEqual(plan.status, 4, ctx)
        self.assertIn("bearer: 71,0,1, stored 7,0,1 -> 71,0,1", plan.out.splitlines(), ctx)
        self.assertIn("S0: as wanted", plan.out.splitlines(), ctx)

    def test_watch_leaves_a_modem_as_wanted_unwritten(self):
        link = os.path.join(self.tmp.name, "modem")
        sim = self.start_sim("--link", link)
        done = run_until_free("--device", link)
        self.assertEqual(done.status, 0, self.context(done))
        report = os.path.join(self.tmp.name, "r.jsonl")
        watch = base.Background(("--watch", "--if-needed", "--device", link, "--report",
                                 report))
        self.addCleanup(watch.stop)
        # Generous: a port found busy is only walked again later.
        watch.wait_for(r"^-- 1 configured, 0 failed", timeout=90)
        watch.proc.send_signal(signal.SIGTERM)
        status, out, err = watch.finish()
        self.assertEqual(status, 0, err)
        self.assertEqual(heard(sim).count("AT&W"), 1, err + sim.log())
        self.assertEqual([r["changed"] for r in read_report(report)], [False], err)


class ProfileRefusalTests(ProfileTestCase):
    # (name, the file's text, where and what the refusal says)
    CASES = [
        ("bad_toml", 'bearer = "71,0,1\n', r":1:\d+: "),
        ("unknown_key", 'rate = 9600\nbaud = 2400\n', r':2:1: unknown key "baud"'),
        ("out_of_range", 'single_numbering = 9\n', r":1:20: single_numbering must be"),
        ("not_at", '[[extra]]\nset = "+CBST=71"\nquery = "AT+CBST?"\nexpect = "x"\n',
         r":2:7: extra's set does not start with AT"),
        ("control_character",
         '[[extra]]\nset = "AT+X=1\\rAT&W"\nquery = "AT+X?"\nexpect = "x"\n',
         r":2:7: extra's set holds a control character"),
        ("too_long", '[[extra]]\nset = "AT+%s"\nquery = "AT+X?"\nexpect = "x"\n' % ("Y" * 300),
         r":2:7: extra's set is longer than a modem's command line"),
    ]

    def test_each_malformed_profile_is_refused_and_nothing_sent(self):
        sim = self.start_sim()
        for name, text, says in self.CASES:
            path = self.profile(text, name + ".toml")
            for mode in ([], ["--plan"], ["--if-needed"]):
                with self.subTest(name=name, mode=mode):
                    run = base.run_cli(*mode, "--device", sim.path, "--profile", path)
                    ctx = self.context(run)
                    self.assertEqual((run.status, run.out), (2, ""), ctx)
                    self.assertRegex(run.err, r"^velmo-modem-config: --profile " +
                                     re.escape(path) + says, ctx)
                    self.assertEqual(run.err.count("\n"), 1, ctx)
        self.assertEqual(heard(sim), [], sim.log())

    def test_a_profile_whose_rate_differs_from_rate(self):
        path = self.profile("rate = 2400\n")
        run = base.run_cli("--device", "/dev/null", "--rate", "9600", "--profile", path)
        self.assertEqual(run.status, 2, self.context(run))
        self.assertIn("--rate and the rate of --profile", run.err, self.context(run))


if __name__ == "__main__":
    base.main(sys.modules[__name__])

#!/usr/bin/env python3
"""--call-test of velmo-modem-config over pseudo-terminals: simulated modems
on one network (velmo-modem-sim --network), the modem under test configured
and then called by a second simulator as the bench's caller. The verdicts a
subscription, a modem and a network give (answered; no data service, the
voice line; S0 not in effect; no coverage, bounded), --all with one caller and
each card's own number, the caller behind ser2net, and the command lines the
options refuse.

The callee's simulator transcript shows what reached it: from the dial to
its own CONNECT nothing, and nothing but data and AT after it.

Real time: durations are checked only against loose bounds. Each test
starts its own simulators (and ser2net) and stops exactly those, also when it
fails.

Environment: VELMO_CLI (the console program), VELMO_SIM (velmo-modem-sim).

  test_call.py --list        prints the test ids, one a line
  test_call.py [ID ...]      runs them (all when none is given)
"""

import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "rfc2217"))
import test_cli as base  # noqa: E402
from network_peers import Ser2net  # noqa: E402

CALLEE_NUMBER = "+49170222"
# The caller's network gives up an unanswered call after 5 s, and rings come
# every 400 ms: the tests stay short.
CALLER = ["--no-answer-after", "5000"]
CALLEE = ["--ring-period", "400"]

ANSWERED = re.compile(r"^call: answered \(CONNECT 9600 after \d+\.\d s\)$", re.M)

# (name, the callee's simulator options, exit status, the verdict line, the
# report's verdict and reason)
CASES = [
    ("answered", [], 0, ANSWERED, "answered", None),
    ("no_data_service", ["--no-data-service"], 1,
     "call: not answered (the call came as a voice call: the subscription's data service "
     "or the numbering scheme)", "not answered", "voice_call"),
    ("s0_not_in_effect", ["--s0-ignored"], 1,
     "call: not answered (it rang but did not answer: auto-answer is not in effect)",
     "not answered", "rang_no_answer"),
    ("no_coverage", ["--no-coverage"], 1,
     "call: not answered (no ring at all: check the number, the network and the "
     "subscription)", "not answered", "no_ring"),
]


class CallTestCase(base.CliTestCase):
    def setUp(self):
        super().setUp()
        self.net = os.path.join(self.tmp.name, "net")
        os.mkdir(self.net)

    def on_network(self, number, *args):
        return self.start_sim("--network", self.net, "--number", number, *args)

    def report(self, path):
        with open(path) as f:
            return [json.loads(line) for line in f]

    def assertOnlyListenedTo(self, callee):
        """From the offered call on, the callee heard no command until the
        call was over: the pattern (data) while connected, and AT and
        AT+CRC=0 once it had reported NO CARRIER or the rings stopped."""
        log = callee.log()
        offered = log.find("call offered from")
        self.assertNotEqual(offered, -1, log)
        heard = re.findall(r"^\[ *\d+ ms\] rx @\d+: (.*)$", log[offered:], re.M)
        allowed = re.compile(r"^(VELMO-CALL<fedcba9876543210)?(AT|AT\+CRC=0)?(\[CR\])?$")
        for line in heard:
            self.assertRegex(line, allowed, log)
        connect = log.find("CONNECT", offered)
        if connect != -1:
            self.assertNotRegex(log[offered:connect], r"\] rx @", log)
            self.assertTrue(any(line.startswith("VELMO-CALL<") for line in heard), log)


class CallTests(CallTestCase):
    def call_case(self, name, callee_args, status, verdict_line, verdict, reason):
        caller = self.on_network("111", *CALLER)
        callee = self.on_network(CALLEE_NUMBER, *CALLEE, *callee_args)
        report = os.path.join(self.tmp.name, name + ".jsonl")
        run = base.run_cli("--device", callee.path, "--call-test", "--caller", caller.path,
                           "--number", CALLEE_NUMBER, "--report", report)
        context = self.context(run)
        self.assertEqual(run.status, status, context)
        self.assertIn(base.SUCCESS, run.out, context)
        if isinstance(verdict_line, str):
            self.assertIn(verdict_line + "\n", run.out, context)
        else:
            self.assertRegex(run.out, verdict_line, context)
        self.assertLess(run.elapsed, 40, context)  # every wait bounded, whatever comes
        [record] = self.report(report)
        call = record["call_test"]
        self.assertEqual(call["verdict"], verdict, context)
        self.assertEqual(call["reason"], reason, context)
        self.assertEqual(call["number"], CALLEE_NUMBER)
        self.assertEqual(call["caller"], caller.path)
        if verdict == "answered":
            self.assertEqual(call["connect_rate"], 9600)
            self.assertIs(call["data_both_ways"], True)
            self.assertIs(call["callee_no_carrier"], True)
            self.assertIs(call["callee_answers_at"], True)
            self.assertEqual(call["callee_lines"][0], "+CRING: REL ASYNC", context)
        if reason != "no_ring":
            self.assertOnlyListenedTo(callee)
        # The call is over on both: each answers AT, as a metering computer
        # would find it.
        for sim in (caller, callee):
            port = base.run_cli("--inspect", "--device", sim.path)
            self.assertEqual(port.status, 0, self.context(port))


for _case in CASES:
    setattr(CallTests, "test_" + _case[0],
            lambda self, c=_case: self.call_case(*c))


class CallWorkbenchTests(CallTestCase):
    def test_all_calls_each_modem_by_its_own_number_with_one_caller(self):
        caller = self.on_network("111", *CALLER)
        # Two modems, each its own IMEI: one IMEI on two ports is one modem.
        callees = [self.on_network(number, *CALLEE, "--imei", imei, *extra)
                   for number, imei, extra in (("222", "490154203237518", []),
                                               ("333", "356938035643809", ["--s0-ignored"]))]
        pins = os.path.join(self.tmp.name, "pins")
        with open(pins, "w") as f:
            f.write("2580\n")
        os.chmod(pins, 0o600)
        report = os.path.join(self.tmp.name, "all.jsonl")
        devices = []
        for sim in [*callees, caller]:  # the caller among them is left out
            devices += ["--device", sim.path]
        run = base.run_cli("--all", *devices, "--check", "--pin-file", pins, "--call-test",
                           "--caller", caller.path, "--report", report)
        context = self.context(run)
        self.assertEqual(run.status, 1, context)
        records = {r["device"]: r for r in self.report(report)}
        self.assertEqual(sorted(records), sorted(s.path for s in callees), context)
        answered, ignored = (records[s.path]["call_test"] for s in callees)
        self.assertEqual((answered["verdict"], answered["number"]), ("answered", "222"))
        self.assertEqual((ignored["verdict"], ignored["reason"], ignored["number"]),
                         ("not answered", "rang_no_answer", "333"))
        header = next(line for line in run.out.splitlines() if line.startswith("port "))
        self.assertIn(" call ", header, context)
        self.assertRegex(run.out, r"(?m)^%s .* answered 9600 " % re.escape(callees[0].path))
        self.assertRegex(run.out, r"(?m)^%s .* not answered: rang no answer "
                         % re.escape(callees[1].path))

    def test_caller_behind_ser2net(self):
        caller = self.on_network("111", *CALLER)
        callee = self.on_network(CALLEE_NUMBER, *CALLEE)
        server = Ser2net([caller.path])
        self.addCleanup(server.stop)
        run = base.run_cli("--device", callee.path, "--call-test", "--caller", server.url,
                           "--number", CALLEE_NUMBER)
        self.assertEqual(run.status, 0, self.context(run))
        self.assertRegex(run.out, ANSWERED, self.context(run))

    def test_a_caller_without_a_modem_is_unknown(self):
        callee = self.on_network(CALLEE_NUMBER, *CALLEE)
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        run = base.run_cli("--device", callee.path, "--call-test", "--caller",
                           os.ttyname(slave), "--number", CALLEE_NUMBER)
        context = self.context(run)
        self.assertEqual(run.status, 0, context)  # no evidence against the modem
        self.assertRegex(run.out, r"(?m)^call: unknown \(the caller failed: no modem answers "
                         r"on the caller's port ", context)
        self.assertNotIn("call offered", callee.log())

    def test_command_lines_the_options_refuse(self):
        sim = self.start_sim()
        for args, error in [
                (["--call-test"], "--call-test needs --caller"),
                (["--caller", "/dev/null"], "--caller needs --call-test"),
                (["--number", "123"], "--number needs --call-test"),
                (["--call-test", "--caller", sim.path, "--number", "12a"],
                 'bad value "12a" for --number'),
                (["--call-test", "--caller", sim.path, "--number", "+"],
                 'bad value "+" for --number'),
                (["--call-test", "--caller", sim.path], "names the port of the modem under test"),
        ]:
            run = base.run_cli("--device", sim.path, *args)
            self.assertEqual(run.status, 2, self.context(run))
            self.assertIn(error, run.err, self.context(run))
        self.assertNotIn("rx @", sim.log())  # nothing was run


if __name__ == "__main__":
    base.main(sys.modules[__name__])

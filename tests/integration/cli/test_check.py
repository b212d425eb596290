#!/usr/bin/env python3
"""Looking at the modem, end to end over pseudo-terminals: --check after a
run, --inspect without one, and the check in the --report record.

Real time: durations are checked only against loose bounds. Each test stops
exactly the simulators it started, also when it fails.

Environment: as test_cli.py (VELMO_CLI, VELMO_SIM).

  test_check.py --list        prints the test ids, one a line
  test_check.py [ID ...]      runs them (all when none is given)
"""

import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli  # noqa: E402
from test_cli import CLI, NO_MODEM, SIM, SUCCESS, CliTestCase, error_box, run_cli  # noqa: E402

IDENTITY = ["manufacturer: Velmo Sim", "model: VSM-900", "revision: VSM900R01A01",
            "IMEI: 490154203237518"]
SCALE = ("signal scale: no signal up to -111 dBm, weak up to -95 dBm, fair up to -85 dBm, "
         "good up to -75 dBm, excellent from -73 dBm")
READY = IDENTITY + ["SIM card: ready", "signal: -73 dBm (rssi 20), excellent", SCALE,
                    "network: registered, home network", "verdict: ready to be called"]
ALL_UNKNOWN = ["manufacturer: unknown", "model: unknown", "revision: unknown", "IMEI: unknown",
               "SIM card: unknown", "signal: unknown", "network: unknown",
               "verdict: cannot tell whether the modem can be called: its network "
               "registration is unknown"]
NOT_INSERTED_NO_NETWORK = "verdict: not ready to be called: no SIM card; not registered with a network"

CONFIGURE = ["AT&F", "AT+IPR=9600", "ATE0", "AT&D0", "AT&S0", "ATS0=1", "ATS0?", "AT&W"]
CHECK_QUERIES = ["AT+CGMI", "AT+CGMM", "AT+CGMR", "AT+CGSN", "AT+CPIN?", "AT+CSQ", "AT+CREG?"]
# What --inspect may send: the probe's "AT", the check's queries and the
# reads of the settings. Nothing else, above all nothing that sets or stores.
INSPECT_COMMANDS = {"AT", *CHECK_QUERIES, "AT+IPR?", "ATS0?", "AT&V"}


def heard_commands(sim):
    return re.findall(r"\] rx @\d+: (.*?)\[CR\]", sim.log())


# (name, simulator options, the check's lines on stdout after the success
# text: the whole list, or a dict of line prefix -> whole line for those
# that differ from a ready modem).
CHECK_CASES = [
    ("ready", [], READY),
    ("sim_wants_pin", ["--sim", "pin"],
     {"SIM card:": "SIM card: wants its PIN",
      "network:": "network: not registered",
      "verdict:": "verdict: not ready to be called: the SIM card wants its PIN; "
                  "not registered with a network"}),
    ("sim_wants_puk", ["--sim", "puk", "--creg", "1"],
     {"SIM card:": "SIM card: wants its PUK",
      "verdict:": "verdict: not ready to be called: the SIM card wants its PUK"}),
    ("no_sim_numeric_cme", ["--sim", "absent", "--cme-style", "numeric"],
     {"SIM card:": "SIM card: not inserted", "network:": "network: not registered",
      "verdict:": NOT_INSERTED_NO_NETWORK}),
    ("no_sim_verbose_cme", ["--sim", "absent", "--cme-style", "verbose"],
     {"SIM card:": "SIM card: not inserted", "network:": "network: not registered",
      "verdict:": NOT_INSERTED_NO_NETWORK}),
    ("no_sim_plain_error", ["--sim", "absent", "--cme-style", "plain"],
     {"SIM card:": "SIM card: not inserted (the modem answered ERROR to AT+CPIN?)",
      "network:": "network: not registered", "verdict:": NOT_INSERTED_NO_NETWORK}),
    # rssi 99: not known. Registered all the same, the modem can be called.
    ("signal_not_known_but_registered", ["--csq", "99"],
     {"signal:": "signal: unknown (rssi 99: not known or not detectable)",
      "signal scale:": None}),
    ("no_signal_searching", ["--csq", "99", "--creg", "2"],
     {"signal:": "signal: unknown (rssi 99: not known or not detectable)",
      "signal scale:": None, "network:": "network: not registered, searching",
      "verdict:": "verdict: not ready to be called: still searching for a network"}),
    ("signal_zero", ["--csq", "0"],
     {"signal:": "signal: -113 dBm (rssi 0), no signal",
      "verdict:": "verdict: not ready to be called: no signal"}),
    ("roaming", ["--creg", "5"], {"network:": "network: registered, roaming"}),
    ("denied", ["--creg", "3"],
     {"network:": "network: registration denied",
      "verdict:": "verdict: not ready to be called: the network denied registration"}),
    ("prefixed_answers_and_bad_imei", ["--prefixed-answers", "--imei", "490154203237519",
                                       "--csq", "31,0"],
     {"IMEI:": "IMEI: 490154203237519 (fails the Luhn check)",
      "signal:": "signal: -51 dBm (rssi 31), excellent"}),
    ("every_query_answers_error", ["--query-error"], ALL_UNKNOWN),
]


def expected_lines(wanted):
    if isinstance(wanted, list):
        return wanted
    lines = []
    for line in READY:
        prefix = next((p for p in wanted if line.startswith(p)), None)
        if prefix is None:
            lines.append(line)
        elif wanted[prefix] is not None:
            lines.append(wanted[prefix])
    return lines


class CheckTests(CliTestCase):
    def check_case(self, sim_args, wanted):
        sim = self.start_sim(*sim_args)
        run = run_cli("--device", sim.path, "--check")
        ctx = self.context(run)
        # The check never changes the run's outcome or its exit status.
        self.assertEqual(run.status, 0, ctx)
        self.assertEqual(run.out, SUCCESS + "\n" + "".join(l + "\n" for l in expected_lines(wanted)),
                         ctx)
        self.assertNotIn("[Ошибка]", run.err, ctx)
        # The run, then only queries, each at most twice (two attempts).
        heard = heard_commands(sim)
        self.assertEqual(heard[:len(CONFIGURE) + 1], ["AT"] + CONFIGURE, ctx)
        after = heard[len(CONFIGURE) + 1:]
        self.assertEqual(sorted(set(after)), sorted(CHECK_QUERIES), ctx)
        for query in CHECK_QUERIES:
            self.assertIn(after.count(query), (1, 2), query)
        self.assertFalse(any("CMEE" in c.upper() for c in heard), ctx)

    def test_report_record_holds_the_check(self):
        for sim_args, wanted in [
                ([], {"manufacturer": "Velmo Sim", "model": "VSM-900",
                      "revision": "VSM900R01A01", "imei": "490154203237518",
                      "imei_valid": True, "sim": "ready", "rssi": 20, "signal_dbm": -73,
                      "registration": "home", "verdict": "ready"}),
                (["--sim", "pin", "--csq", "5", "--creg", "5", "--imei", "490154203237519"],
                 {"imei": "490154203237519", "imei_valid": False, "sim": "PIN wanted", "rssi": 5,
                  "signal_dbm": -103, "registration": "roaming", "verdict": "SIM PIN"}),
                (["--query-error"],
                 {"manufacturer": None, "model": None, "revision": None, "imei": None,
                  "sim": "unknown", "rssi": None, "signal_dbm": None,
                  "registration": "unknown", "verdict": "unknown"})]:
            with self.subTest(sim=sim_args):
                sim = self.start_sim(*sim_args)
                report = os.path.join(self.tmp.name, "report-%d.jsonl" % len(self.sims))
                run = run_cli("--device", sim.path, "--check", "--report", report)
                self.assertEqual(run.status, 0, self.context(run))
                with open(report, encoding="utf-8") as f:
                    records = [json.loads(line) for line in f]
                self.assertEqual(len(records), 1, records)
                record = records[0]
                self.assertEqual((record["outcome"], record["device"]), ("configured", sim.path))
                check = record["check"]
                for key, value in wanted.items():
                    self.assertEqual(check[key], value, key)
                self.assertIn(check["verdict_text"], run.out)

    def test_report_without_check_has_no_findings(self):
        sim = self.start_sim()
        report = os.path.join(self.tmp.name, "report.jsonl")
        run = run_cli("--device", sim.path, "--report", report)
        self.assertEqual((run.status, run.out), (0, SUCCESS + "\n"), self.context(run))
        with open(report, encoding="utf-8") as f:
            record = json.loads(f.readline())
        self.assertIsNone(record.get("check"), record)
        self.assertNotIn("AT+CGMI", heard_commands(sim))

    def test_failed_run_is_not_checked(self):
        sim = self.start_sim("--no-sim", "ok")
        run = run_cli("--device", sim.path, "--check")
        ctx = self.context(run)
        self.assertEqual((run.status, run.out), (1, ""), ctx)
        self.assertNotIn("AT+CPIN?", heard_commands(sim), ctx)


for _name, *_case in CHECK_CASES:
    setattr(CheckTests, "test_" + _name, lambda self, c=tuple(_case): self.check_case(*c))


# A stored profile unlike the factory's, so that a change would show.
STORED_PROFILE = b"# written by the test\nrate=19200\necho=0\nverbose=1\ns0=2\namp_d=1\namp_s=1\n"


class InspectTests(CliTestCase):
    def stored_profile(self):
        path = os.path.join(self.tmp.name, "profile")
        with open(path, "wb") as f:
            f.write(STORED_PROFILE)
        return path

    def assert_untouched(self, state, before):
        with open(state, "rb") as f:
            self.assertEqual(f.read(), STORED_PROFILE)
        self.assertEqual(os.stat(state).st_mtime_ns, before)

    def test_inspect_changes_nothing(self):
        state = self.stored_profile()
        before = os.stat(state).st_mtime_ns
        sim = self.start_sim("--state", state, "--csq", "12", "--creg", "5")
        run = run_cli("--inspect", "--device", sim.path)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        self.assertNotIn("[Ошибка]", run.err, ctx)
        lines = run.out.splitlines()
        self.assertEqual(lines[0], "modem on %s answers at 19200 bit/s" % sim.path, ctx)
        for line in IDENTITY + ["SIM card: ready", "signal: -89 dBm (rssi 12), fair",
                                "network: registered, roaming",
                                "verdict: ready to be called",
                                "line rate (AT+IPR?): 19200 bit/s",
                                "rings before answering (ATS0?): 2",
                                "profile (AT&V):", "  STORED PROFILE 0:"]:
            self.assertIn(line, lines, ctx)
        self.assertEqual(lines.count("  E0 V1 &D1 &S1 S0:002 +IPR:19200 +CBST:7,0,1 +CSNS:0 +IFC:2,2 +ICF:3,3"), 2, ctx)
        heard = heard_commands(sim)
        self.assertLessEqual(set(heard), INSPECT_COMMANDS, ctx)
        self.assertEqual(heard[-len(INSPECT_COMMANDS) + 1:],
                         CHECK_QUERIES + ["AT+IPR?", "ATS0?", "AT&V"], ctx)
        sim.stop()
        self.assert_untouched(state, before)

    def test_inspect_with_port_auto_finds_the_modem_first(self):
        state = self.stored_profile()
        before = os.stat(state).st_mtime_ns
        silent = self.start_sim("--silent-at", "AT")
        sim = self.start_sim("--state", state)
        run = run_cli("--inspect", "--port", "auto", "--device", silent.path,
                      "--device", sim.path)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        self.assertIn("-- %s: modem found at 19200 bit/s" % sim.path, run.err, ctx)
        self.assertIn("-- %s: no modem answers" % silent.path, run.err, ctx)
        self.assertIn("line rate (AT+IPR?): 19200 bit/s", run.out.splitlines(), ctx)
        self.assertLessEqual(set(heard_commands(sim)), INSPECT_COMMANDS, ctx)
        self.assertEqual(set(heard_commands(silent)), {"AT"}, ctx)
        sim.stop()
        self.assert_untouched(state, before)

    def test_inspect_of_a_modem_that_answers_error_to_every_query(self):
        sim = self.start_sim("--query-error")
        run = run_cli("--inspect", "--device", sim.path)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        lines = run.out.splitlines()
        for line in ALL_UNKNOWN:
            self.assertIn(line, lines, ctx)
        # +IPR? and S0? still answer; AT&V does not.
        self.assertIn("line rate (AT+IPR?): 9600 bit/s", lines, ctx)
        self.assertIn("profile (AT&V): not answered", lines, ctx)

    def test_inspect_without_a_modem(self):
        sim = self.start_sim("--silent-at", "AT")
        run = run_cli("--inspect", "--device", sim.path)
        ctx = self.context(run)
        self.assertEqual((run.status, run.out), (1, ""), ctx)
        self.assertTrue(run.err.endswith(error_box(NO_MODEM)), ctx)
        self.assertEqual(set(heard_commands(sim)), {"AT"}, ctx)


class JsonTests(CliTestCase):
    """--inspect --json and --inspect --report: one object of what was
    found, the same on stdout and in the report."""

    def inspect(self, *sim_args):
        sim = self.start_sim(*sim_args)
        report = os.path.join(self.tmp.name, "report.jsonl")
        run = run_cli("--inspect", "--device", sim.path, "--json", "--report", report)
        with open(report, encoding="utf-8") as f:
            records = [json.loads(line) for line in f]
        return sim, run, records

    def test_inspect_answers_in_json_and_records_the_same(self):
        sim, run, records = self.inspect("--rate", "19200", "--csq", "12", "--creg", "5")
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        self.assertEqual(len(run.out.splitlines()), 1, ctx)  # stdout holds the JSON alone
        found = json.loads(run.out)
        self.assertEqual(records, [found], ctx)
        self.assertEqual({k: found[k] for k in ("schema", "device", "outcome", "found_rate",
                                                "rate", "message", "failed_command")},
                         {"schema": 1, "device": sim.path, "outcome": "inspected",
                          "found_rate": 19200, "rate": None, "message": None,
                          "failed_command": None}, ctx)
        self.assertEqual({k: found["check"][k] for k in ("model", "rssi", "registration",
                                                         "verdict")},
                         {"model": "VSM-900", "rssi": 12, "registration": "roaming",
                          "verdict": "ready"}, ctx)
        settings = found["settings"]
        self.assertEqual((settings["rate"], settings["s0"]), (19200, 0), ctx)
        self.assertIn("STORED PROFILE 0:", settings["profile"], ctx)
        self.assertEqual(found["steps"][-1]["command"], "AT", ctx)
        self.assertTrue(found["steps"][-1]["ok"], ctx)
        self.assertLessEqual(set(heard_commands(sim)), INSPECT_COMMANDS, ctx)

    def test_inspect_without_a_modem_records_the_failure(self):
        _, run, records = self.inspect("--silent-at", "AT")
        ctx = self.context(run)
        self.assertEqual(run.status, 1, ctx)
        self.assertTrue(run.err.endswith(error_box(NO_MODEM)), ctx)
        found = json.loads(run.out)
        self.assertEqual(records, [found], ctx)
        self.assertEqual((found["outcome"], found["message"], found["found_rate"],
                          found["failed_command"]), ("failed", NO_MODEM, None, "AT"), ctx)
        self.assertNotIn("check", found, ctx)
        self.assertNotIn("settings", found, ctx)

    def test_failed_command_names_a_refused_ats0_1(self):
        # ATS0=1 answered with ERROR, then S0 read back as 000: the message
        # names the SIM card, the record the command that failed.
        sim = self.start_sim("--no-sim", "error")
        report = os.path.join(self.tmp.name, "report.jsonl")
        run = run_cli("--device", sim.path, "--report", report)
        self.assertEqual(run.status, 1, self.context(run))
        with open(report, encoding="utf-8") as f:
            record = json.loads(f.readline())
        self.assertEqual((record["schema"], record["outcome"], record["failed_command"]),
                         (1, "failed", "ATS0=1"), record)
        self.assertFalse(next(s for s in record["steps"] if s["command"] == "ATS0=1")["ok"])


if __name__ == "__main__":
    test_cli.main(sys.modules[__name__])

#!/usr/bin/env python3
"""Text the tool did not write itself, on the engineer's terminal: what a
modem answers, what a process calls itself, what a link is named. Control bytes arrive escaped as
the --verbose transcript writes them ([1B], [07], [CR]); the JSON report
keeps the text as it came (JSON escapes it).

Environment and entry point: as test_cli.py.
"""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli  # noqa: E402
from test_cli import CliTestCase, run_cli  # noqa: E402
from test_ports import Holder  # noqa: E402

CONTROL = re.compile(r"[\x00-\x09\x0b-\x1f\x7f]")
# What a modem may answer to +CGMI and +CGMM: clear the screen, retitle the
# window, ring the bell, back over a character.
MANUFACTURER = "\x1b[2J\x1b[HAcme\x07"
MODEL = "\x1b]0;owned\x07M\x08X-1"


class OutsideTextTests(CliTestCase):
    def test_modem_answers_in_check_and_inspect(self):
        sim = self.start_sim("--manufacturer", MANUFACTURER, "--model", MODEL)
        report = os.path.join(self.tmp.name, "report.jsonl")
        for args in (["--inspect"], ["--check", "--report", report]):
            with self.subTest(args=args):
                run = run_cli(*args, "--device", sim.path)
                ctx = self.context(run)
                self.assertEqual(run.status, 0, ctx)
                self.assertNotRegex(run.out + run.err, CONTROL, ctx)
                lines = run.out.splitlines()
                self.assertIn("manufacturer: [1B][2J[1B][HAcme[07]", lines, ctx)
                self.assertIn("model: [1B]]0;owned[07]M[08]X-1", lines, ctx)
        with open(report) as f:
            record = json.loads(f.readline())
        self.assertEqual(record["check"]["manufacturer"], MANUFACTURER)
        self.assertEqual(record["check"]["model"], MODEL)

    def test_holder_that_names_itself_with_control_bytes(self):
        sim = self.start_sim()
        # The holder renames itself with prctl(PR_SET_NAME): comm may hold
        # any byte but NUL.
        holder = Holder(sim.path, name=b"\x1b[2J\x1b[31mok\r")
        self.addCleanup(holder.stop)
        run = run_cli("--device", sim.path)
        ctx = self.context(run)
        self.assertEqual(run.status, 1, ctx)
        self.assertNotRegex(run.err, CONTROL, ctx)
        self.assertIn("PID %d ([1B][2J[1B][31mok[CR])" % holder.pid, run.err, ctx)

    def test_port_named_by_a_link_with_control_bytes(self):
        # Anyone can make a link in /tmp; its name reaches the progress
        # lines, the transcript and each open-failure line.
        link = os.path.join(self.tmp.name, "m\x1b[2Jx")
        shown = os.path.join(self.tmp.name, "m[1B][2Jx")
        sim = self.start_sim("--link", link)
        run = run_cli("--device", link, "--verbose")
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        self.assertNotRegex(run.out + run.err, CONTROL, ctx)
        self.assertIn("-- looking for the modem on %s at 9600 bit/s\n" % shown, run.err, ctx)
        self.assertRegex(run.err, r"(?m)^\[ *\d+ ms\] open " + re.escape(shown) + "$", ctx)

        holder = Holder(sim.path)
        self.addCleanup(holder.stop)
        busy = run_cli("--device", link)
        ctx = self.context(busy)
        self.assertEqual(busy.status, 1, ctx)
        self.assertNotRegex(busy.err, CONTROL, ctx)
        self.assertIn(shown + " is in use by another program", busy.err, ctx)

        missing = run_cli("--device", link + "-gone")
        ctx = self.context(missing)
        self.assertNotRegex(missing.err, CONTROL, ctx)
        self.assertIn(shown + "-gone does not exist", missing.err, ctx)


if __name__ == "__main__":
    test_cli.main(sys.modules[__name__])

#!/usr/bin/env python3
"""The Ansible collection velmo.modem, with Debian's ansible-core and local
connections: the module configure over a stand-in for the tool that plays
back a table of answers (the command line it is given, how its answers
become the task's result), then the example playbooks against simulated
modems on pseudo-terminals (a run that changes, one that does not, check
mode, a failing modem, four benches with four forks), ansible-lint on the
examples and the module's documentation against its arguments.

Each test starts its own simulators and stops exactly those, also when it
fails; Ansible's own folders are made in the test's temporary folder.

Environment: VELMO_CLI (the console program), VELMO_SIM (velmo-modem-sim).

  test_ansible.py --list        prints the test ids, one a line
  test_ansible.py [ID ...]      runs them (all when none is given)
"""

import ast
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
sys.path.insert(0, os.path.join(HERE, "..", "rfc2217"))
import test_cli  # noqa: E402  (Sim, main)
from network_peers import Ser2net  # noqa: E402
from test_workbench import commands_heard  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
ANSIBLE_DIR = os.path.join(ROOT, "ansible")
MODULE = os.path.join(ANSIBLE_DIR, "ansible_collections", "velmo", "modem", "plugins",
                      "modules", "configure.py")
CASES_PLAYBOOK = os.path.join(HERE, "module_cases.yml")
BENCHES = os.path.join(ANSIBLE_DIR, "playbooks", "benches.yml")
SITES = os.path.join(ANSIBLE_DIR, "playbooks", "sites.yml")

PLAYBOOK_TIMEOUT = 240  # s; far above the slowest, only so a hang cannot last

# What writes to a modem's settings, its stored profile or its card; and
# what puts the stored profile back in use (the verification's).
WRITES = ("AT&F", "AT&W", "ATE", "AT&D", "AT&S", "ATS0=", "AT+IPR=", "AT+CBST=", "AT+CSNS=",
          "AT+IFC=", "AT+ICF=", "AT+CLCK=", "AT+CPIN=")
RELOADS = ("ATZ", "AT+CFUN=")


def is_write(command, also=()):
    # AT+CLCK="SC",2 only reads the card's lock; the other modes set it.
    if command.startswith("AT+CLCK=") and command.endswith(",2"):
        return False
    return command.startswith(WRITES + also)


def writes_heard(sim, also=()):
    return [c for c in commands_heard(sim) if is_write(c, also)]


class Playbook:
    """A finished ansible-playbook run with the json callback: the results
    of each task by host, and the totals."""

    def __init__(self, proc, elapsed):
        self.status = proc.returncode
        self.out = proc.stdout.decode("utf-8", "replace")
        self.err = proc.stderr.decode("utf-8", "replace")
        self.elapsed = elapsed
        try:
            self.data = json.loads(self.out[self.out.index("{"):])
        except ValueError:
            self.data = {"plays": [], "stats": {}}

    def results(self, task_name):
        """{host: result} of the task of that name."""
        for play in self.data["plays"]:
            for task in play["tasks"]:
                if task["task"]["name"] == task_name:
                    return task["hosts"]
        raise AssertionError("no task %r in:\n%s" % (task_name, self.context()))

    def stats(self):
        return self.data["stats"]

    def context(self):
        return "\n--- exit status %s after %.2f s\n--- stdout\n%s--- stderr\n%s" % (
            self.status, self.elapsed, self.out, self.err)


class AnsibleTestCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        for tool in ("ansible-playbook", "ansible-lint", "ansible-doc"):
            if not shutil.which(tool):
                self.fail(tool + " is missing: scripts/install-deps.sh installs ansible-core "
                          "and ansible-lint")
        self.tmp = tempfile.TemporaryDirectory(prefix="velmo-ansible-")
        self.addCleanup(self.tmp.cleanup)
        self.sims = []

    def start_sim(self, *args):
        sim = test_cli.Sim(self.tmp.name, args)
        self.addCleanup(sim.stop)
        self.sims.append(sim)
        return sim

    def env(self, **more):
        home = os.path.join(self.tmp.name, "ansible-home")
        env = dict(os.environ,
                   ANSIBLE_CONFIG=os.path.join(ANSIBLE_DIR, "ansible.cfg"),
                   ANSIBLE_HOME=home,
                   ANSIBLE_LOCAL_TEMP=os.path.join(home, "tmp"),
                   ANSIBLE_REMOTE_TEMP=os.path.join(home, "remote"),
                   ANSIBLE_STDOUT_CALLBACK="json",
                   ANSIBLE_NOCOLOR="1",
                   ANSIBLE_RETRY_FILES_ENABLED="0",
                   XDG_CACHE_HOME=os.path.join(self.tmp.name, "cache"))
        env.update(more)
        return env

    def inventory(self, group, hosts, **group_vars):
        """A YAML inventory (JSON is YAML) of local hosts in one group."""
        path = os.path.join(self.tmp.name, "inventory-%d.yml" % time.monotonic_ns())
        common = {"ansible_connection": "local",
                  "ansible_python_interpreter": "{{ ansible_playbook_python }}"}
        common.update(group_vars)
        with open(path, "w") as f:
            json.dump({group: {"hosts": hosts, "vars": common}}, f)
        return path

    def playbook(self, playbook, inventory, *args, env=None):
        start = time.monotonic()
        proc = subprocess.run(["ansible-playbook", "-i", inventory, *args, playbook],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=PLAYBOOK_TIMEOUT, env=env or self.env(), cwd=self.tmp.name)
        return Playbook(proc, time.monotonic() - start)

    def context(self, run):
        text = run.context()
        for sim in self.sims:
            text += "--- simulator\n" + sim.log()
        return text


# A stand-in for the tool: it notes how it was called (its arguments, and
# the mode of the folder of the report it is given) and answers as its
# case's file says: exit status, stdout, stderr, and a record appended to
# the report.
STAND_IN = r'''
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "answer.json")) as f:
    answer = json.load(f)
argv = sys.argv[1:]
note = {"argv": argv}
if "--report" in argv:
    report = argv[argv.index("--report") + 1]
    note["report"] = report
    note["report_folder_mode"] = os.stat(os.path.dirname(report)).st_mode & 0o7777
    if answer.get("record") is not None:
        with open(report, "a") as f:
            f.write(json.dumps(answer["record"]) + "\n")
with open(os.path.join(here, "calls.jsonl"), "a") as f:
    f.write(json.dumps(note) + "\n")
sys.stdout.write(answer.get("stdout", ""))
sys.stderr.write(answer.get("stderr", ""))
sys.exit(answer.get("rc", 0))
'''

PIN = "73915027"  # looked for as a number of its own, as below

# Device and file names that a shell or an expansion of ~ and $ would change.
ODD_DEVICE = "/dev/serial/by-id/usb-FTDI bench $HOME ~x; rm -rf x"
ODD_PROFILE = "/etc/velmo/site profile; x.toml"  # a path option expands ~ and $ as Ansible has it


def record(**fields):
    r = {"schema": 1, "device": ODD_DEVICE, "rate": 9600, "found_rate": 115200,
         "outcome": "configured", "check": {"imei": "490154203237518", "verdict": "ready"},
         "verify": None, "changed": True,
         "plan": [{"setting": "S0", "current": "0", "wanted": "1"},
                  {"setting": "echo", "current": "on", "wanted": "off"},
                  {"setting": "bearer", "current": "71,0,1", "wanted": "71,0,1"}]}
    r.update(fields)
    return r


PROGRESS = "-- looking for the modem on %s at 9600 bit/s\n-- AT&F\n" % ODD_DEVICE
FAILED_LINES = ("[Ошибка] Ошибка приема ответа на команду AT&W\n"
                "  AT&W (store the profile) was not confirmed: nothing came back.\n")
PLAN = [{"setting": "S0", "current": "0", "wanted": "1"},
        {"setting": "echo", "current": "off", "wanted": "off"},
        {"setting": "bearer", "current": "unread", "wanted": "71,0,1"},
        {"setting": "single_numbering", "current": "4, stored unread", "wanted": "4"}]


def plan_answer(changed, plan):
    return json.dumps({"schema": 1, "device": "/dev/ttyUSB0", "found_rate": 115200,
                       "changed": changed, "plan": plan}) + "\n"

# (case, module arguments, check mode, the tool's answer, what the task must be)
MODULE_CASES = [
    ("written",
     {"device": ODD_DEVICE, "rate": 4800, "profile": ODD_PROFILE, "pin_file": "PINFILE",
      "disable_pin": True, "verify": "reset"}, False,
     {"rc": 0, "stdout": "Настройка модема успешно завершена!\n", "stderr": PROGRESS,
      "record": record(verify={"method": "reset", "verdict": "kept"})},
     {"failed": False, "changed": True, "outcome": "configured", "imei": "490154203237518",
      "found_rate": 115200, "verify": {"method": "reset", "verdict": "kept"},
      "msg": "Настройка модема успешно завершена!",
      "diff": {"before": "S0: 0\necho: on\nbearer: 71,0,1\n",
               "after": "S0: 1\necho: off\nbearer: 71,0,1\n"},
      "argv": ["--device", ODD_DEVICE, "--rate", "4800", "--profile", ODD_PROFILE,
               "--pin-file", "PINFILE", "--disable-pin", "--check", "--verify=reset",
               "--if-needed", "--report", "REPORT"]}),
    ("already_as_wanted",
     {"device": "/dev/ttyUSB0", "check": False}, False,
     {"rc": 0, "stdout": "already as wanted; nothing written\n",
      "record": record(changed=False, check=None,
                       plan=[{"setting": "S0", "current": "1", "wanted": "1"}])},
     {"failed": False, "changed": False, "imei": None,
      "plan": [{"setting": "S0", "current": "1", "wanted": "1"}],
      "argv": ["--device", "/dev/ttyUSB0", "--if-needed", "--report", "REPORT"]}),
    ("failed_at_a_step",
     {"device": "/dev/ttyUSB0"}, False,
     {"rc": 1, "stderr": PROGRESS + FAILED_LINES,
      "record": record(outcome="failed", check=None)},
     {"failed": True, "changed": True, "outcome": "failed", "rc": 1,
      "msg": FAILED_LINES.rstrip("\n")}),
    ("usage_error_no_record",
     {"device": "/dev/ttyUSB0"}, False,
     {"rc": 2, "stderr": "velmo-modem-config: --profile x.toml: line 3, column 1: unknown key\n"},
     {"failed": True, "changed": False, "rc": 2, "outcome": "failed",
      "msg": "velmo-modem-config: --profile x.toml: line 3, column 1: unknown key"}),
    ("success_without_a_record",
     {"device": "/dev/ttyUSB0"}, False,
     {"rc": 0, "stdout": "Настройка модема успешно завершена!\n"},
     {"failed": True, "changed": False,
      "msg_has": "wrote no record"}),
    ("plan_would_change",
     {"device": ODD_DEVICE, "rate": 2400, "profile": ODD_PROFILE, "disable_pin": True,
      "pin_file": "PINFILE", "verify": "soft"}, True,
     {"rc": 4, "stdout": plan_answer(True, PLAN), "stderr": PROGRESS},
     {"failed": False, "changed": True, "outcome": "planned", "plan": PLAN, "found_rate": 115200,
      "msg": "would change S0 (0 -> 1), bearer (unread -> 71,0,1), "
             "single_numbering (4, stored unread -> 4)",
      "argv": ["--device", ODD_DEVICE, "--rate", "2400", "--profile", ODD_PROFILE,
               "--plan", "--json"],
      "diff": {"before": "S0: 0\necho: off\nbearer: unread\nsingle_numbering: 4, stored unread\n",
               "after": "S0: 1\necho: off\nbearer: 71,0,1\nsingle_numbering: 4\n"}}),
    ("plan_as_wanted",
     {"device": "/dev/ttyUSB0"}, True,
     {"rc": 0, "stdout": plan_answer(False, PLAN[1:2])},
     {"failed": False, "changed": False, "plan": PLAN[1:2],
      "msg": "every setting as wanted; nothing would be written",
      "diff": {"before": "echo: off\n", "after": "echo: off\n"},
      "argv": ["--device", "/dev/ttyUSB0", "--plan", "--json"]}),
    ("plan_not_json",
     {"device": "/dev/ttyUSB0"}, True,
     {"rc": 4, "stdout": "S0: 0 -> 1\n"},
     {"failed": True, "changed": False, "msg_has": "the plan came without its settings"}),
    ("plan_failed",
     {"device": "/dev/ttyUSB0"}, True,
     {"rc": 1, "stderr": "[Ошибка] Ошибка обмена данными с модемом!\n"},
     {"failed": True, "changed": False, "rc": 1,
      "msg": "[Ошибка] Ошибка обмена данными с модемом!"}),
    ("plan_signal",
     {"device": "/dev/ttyUSB0"}, True,
     {"rc": 143, "stderr": "interrupted by SIGTERM while probing at 9600 bit/s\n"},
     {"failed": True, "changed": False, "rc": 143}),
    ("no_tool_installed",
     {"device": "/dev/ttyUSB0", "executable": "/nonexistent/velmo-modem-config"}, False,
     None,
     {"failed": True, "changed": False, "msg_has": "/nonexistent/velmo-modem-config is not "
                                                   "an executable file"}),
    ("disable_pin_without_pin_file",
     {"device": "/dev/ttyUSB0", "disable_pin": True}, False,
     None,
     {"failed": True, "msg_has": "pin_file"}),
    ("rate_not_one_of_the_list",
     {"device": "/dev/ttyUSB0", "rate": 115200}, False,
     None,
     {"failed": True, "msg_has": "2400, 4800, 9600"}),
]


SUCCESS = test_cli.SUCCESS
SIM_IMEI = "490154203237518"
CONFIGURE_TASK = "Configure each modem where it is not already as wanted"


class PlaybookTestCase(AnsibleTestCase):
    def benches(self, sims, **more):
        """An inventory of the example's shape: a bench a simulator."""
        hosts = {"bench%d" % (i + 1): {"velmo_devices": [sim.path]} for i, sim in enumerate(sims)}
        return self.inventory("benches", hosts, velmo_executable=test_cli.CLI, **more)

    def items(self, run, host):
        """The configure task's results of one host, a modem each."""
        return run.results(CONFIGURE_TASK)[host]["results"]

    def assertRun(self, run, status, changed):
        """The playbook's exit status and, by host, how many tasks changed."""
        ctx = self.context(run)
        self.assertEqual(run.status, status, ctx)
        self.assertEqual({h: s["changed"] for h, s in run.stats().items()}, changed, ctx)


class BenchTests(PlaybookTestCase):
    def test_first_run_writes_the_second_writes_nothing(self):
        sim = self.start_sim()
        inventory = self.benches([sim], velmo_rate=4800, velmo_verify="soft")
        first = self.playbook(BENCHES, inventory)
        self.assertRun(first, 0, {"bench1": 1})
        item, = self.items(first, "bench1")
        ctx = self.context(first)
        self.assertEqual((item["changed"], item["outcome"], item["imei"], item["rate"],
                          item["found_rate"]), (True, "configured", SIM_IMEI, 4800, 9600), ctx)
        self.assertEqual(item["verify"]["verdict"], "kept", ctx)
        self.assertEqual(item["check"]["verdict"], "ready", ctx)
        self.assertIn(SUCCESS, item["msg"], ctx)
        self.assertEqual({s["setting"]: s["current"] != s["wanted"] for s in item["plan"]},
                         {"rate": True, "echo": True, "&D": True, "&S": False, "S0": True},
                         ctx)
        said = run_debug_lines(first, "bench1")
        self.assertEqual(said, ["%s: configured, IMEI %s, written" % (sim.path, SIM_IMEI)], ctx)
        heard = len(commands_heard(sim))

        second = self.playbook(BENCHES, inventory)
        self.assertRun(second, 0, {"bench1": 0})
        item, = self.items(second, "bench1")
        ctx = self.context(second)
        self.assertEqual((item["changed"], item["outcome"], item["imei"]),
                         (False, "configured", SIM_IMEI), ctx)
        self.assertIn("already as wanted; nothing written", item["msg"], ctx)
        self.assertEqual(item["verify"]["verdict"], "kept", ctx)
        self.assertTrue(all(s["current"] == s["wanted"] for s in item["plan"]), ctx)
        self.assertEqual(run_debug_lines(second, "bench1"),
                         ["%s: configured, IMEI %s, already as wanted, nothing written"
                          % (sim.path, SIM_IMEI)], ctx)
        # Only the first run wrote: one AT&W, and after it nothing but
        # queries and the verification's reload.
        self.assertEqual(commands_heard(sim).count("AT&W"), 1, ctx)
        self.assertEqual([c for c in commands_heard(sim)[heard:] if is_write(c)], [],
                         ctx)

    def test_check_mode_writes_nothing_and_shows_the_plan(self):
        sim = self.start_sim("--rate", "19200")
        inventory = self.benches([sim], velmo_pin_file="/nonexistent", velmo_verify="reset")
        planned = self.playbook(BENCHES, inventory, "--check", "--diff")
        self.assertRun(planned, 0, {"bench1": 1})
        item, = self.items(planned, "bench1")
        ctx = self.context(planned)
        self.assertEqual((item["changed"], item["outcome"], item["found_rate"]),
                         (True, "planned", 19200), ctx)
        self.assertEqual(writes_heard(sim, RELOADS), [], ctx)
        diff = item["diff"]
        self.assertIn("echo: on\n", diff["before"], ctx)
        self.assertIn("echo: off\n", diff["after"], ctx)
        self.assertIn("rate: 19200", diff["before"], ctx)
        self.assertIn("rate: 9600\n", diff["after"], ctx)
        self.assertRegex(item["msg"], r"^would change .*echo \(on -> off\)", ctx)
        # It is the plan of the real run: that one writes what it said.
        run = self.playbook(BENCHES, self.benches([sim]))
        self.assertRun(run, 0, {"bench1": 1})
        self.assertEqual(commands_heard(sim).count("AT&W"), 1, self.context(run))
        again = self.playbook(BENCHES, inventory, "--check")
        self.assertRun(again, 0, {"bench1": 0})
        self.assertEqual(commands_heard(sim).count("AT&W"), 1, self.context(again))

    def test_a_failing_modem_fails_its_task_with_the_tools_text(self):
        # bench1's modem never confirms AT&W, bench3's loses S0 when its
        # stored profile is put back; bench2's and bench1's second modem
        # are configured all the same.
        bad = self.start_sim("--silent-at", "AT&W")
        good = self.start_sim()
        other = self.start_sim()
        forgetful = self.start_sim("--s0-not-stored")
        inventory = self.inventory("benches", {
            "bench1": {"velmo_devices": [bad.path, other.path]},
            "bench2": {"velmo_devices": [good.path]},
            "bench3": {"velmo_devices": [forgetful.path], "velmo_verify": "soft"}},
            velmo_executable=test_cli.CLI)
        run = self.playbook(BENCHES, inventory)
        ctx = self.context(run)
        self.assertEqual(run.status, 2, ctx)
        self.assertEqual({h: s["failures"] for h, s in run.stats().items()},
                         {"bench1": 1, "bench2": 0, "bench3": 1}, ctx)
        lost, = self.items(run, "bench3")
        self.assertTrue(lost["failed"], ctx)
        self.assertEqual((lost["rc"], lost["outcome"], lost["verify"]["verdict"]),
                         (1, "configured", "not kept"), ctx)
        self.assertIn("profile: not kept (S0)", lost["msg"].splitlines(), ctx)
        failed, configured = self.items(run, "bench1")
        self.assertTrue(failed["failed"], ctx)
        self.assertEqual((failed["rc"], failed["outcome"]), (1, "failed"), ctx)
        self.assertTrue(failed["msg"].startswith(
            "[Ошибка] Ошибка приема ответа на команду AT&W\n  AT&W (store the profile) was not "
            "confirmed"), ctx)
        self.assertNotIn("\n-- ", failed["msg"], ctx)
        self.assertEqual(failed["record"]["failed_command"], "AT&W", ctx)
        self.assertTrue(failed["changed"], ctx)  # AT&F and the rest went out before
        self.assertFalse(configured.get("failed"), ctx)
        self.assertEqual(configured["outcome"], "configured", ctx)
        item, = self.items(run, "bench2")
        self.assertEqual(item["outcome"], "configured", ctx)
        for sim in (good, other):
            self.assertEqual(commands_heard(sim).count("AT&W"), 1, ctx)

    def test_a_profile_copied_to_the_bench_is_sent_and_a_bad_one_sends_nothing(self):
        sim = self.start_sim()
        site = os.path.join(self.tmp.name, "site.toml")
        with open(site, "w") as f:
            f.write('bearer = "71,0,1"\nsingle_numbering = 4\n')
        on_bench = os.path.join(self.tmp.name, "bench", "site.toml")
        os.mkdir(os.path.dirname(on_bench))
        run = self.playbook(BENCHES, self.benches([sim], velmo_profile_src=site,
                                                  velmo_profile=on_bench))
        self.assertRun(run, 0, {"bench1": 2})  # the copy, the modem
        item, = self.items(run, "bench1")
        ctx = self.context(run)
        self.assertEqual(item["outcome"], "configured", ctx)
        self.assertEqual({s["setting"]: s["wanted"] for s in item["plan"]}["bearer"], "71,0,1", ctx)
        heard = commands_heard(sim)
        store = heard.index("AT&W")
        for command in ("AT+CBST=71,0,1", "AT+CSNS=4"):
            self.assertLess(heard.index(command), store, ctx)
        # Stored with the rest: the profile as it stands on the bench is
        # as wanted the next time, and nothing is copied or written.
        again = self.playbook(BENCHES, self.benches([sim], velmo_profile_src=site,
                                                    velmo_profile=on_bench))
        self.assertRun(again, 0, {"bench1": 0})
        self.assertEqual(commands_heard(sim).count("AT&W"), 1, self.context(again))

        fresh = self.start_sim()
        with open(site, "w") as f:
            f.write('bearer = "71,0,1"\nspeed = 3\n')
        bad = self.playbook(BENCHES, self.benches([fresh], velmo_profile_src=site,
                                                  velmo_profile=on_bench))
        ctx = self.context(bad)
        self.assertEqual(bad.status, 2, ctx)
        item, = self.items(bad, "bench1")
        self.assertTrue(item["failed"], ctx)
        self.assertEqual(item["rc"], 2, ctx)
        self.assertIn("--profile %s:2:1: unknown key" % on_bench, item["msg"], ctx)
        self.assertEqual(commands_heard(fresh), [], ctx)

    def test_pin_batch_copied_without_a_trace(self):
        # Eight digits, looked for as a number of their own: the output's
        # own numbers (times, process ids, temporary names) are no PIN.
        pin = "61483927"
        alone = re.compile(r"(?<!\d)%s(?!\d)" % pin)
        iccid = "89490200001122334455"
        sim = self.start_sim("--sim", "pin", "--pin", pin, "--iccid", iccid, "--s0-needs-pin")
        pin_file = os.path.join(self.tmp.name, "bench-pins")
        inventory = self.benches([sim], velmo_pins="%s %s\n" % (iccid, pin),
                                 velmo_pin_file=pin_file, velmo_disable_pin=True)
        # --diff would show the PIN file's content but for no_log.
        run = self.playbook(BENCHES, inventory, "-vvv", "--diff")
        self.assertRun(run, 0, {"bench1": 2})  # the PIN file, the modem
        item, = self.items(run, "bench1")
        ctx = self.context(run)
        self.assertEqual((item["outcome"], item["record"]["sim"]["pin_request"]),
                         ("configured", "off"), ctx)
        self.assertEqual(stat_mode(pin_file), 0o600, ctx)
        for text in (run.out, run.err, json.dumps(run.data), " ".join(item["cmd"])):
            self.assertNotRegex(text, alone, ctx)


def stat_mode(path):
    return os.stat(path).st_mode & 0o7777


def run_debug_lines(run, host):
    return [r["msg"] for r in run.results("Say what each modem came to")[host]["results"]]


class FanOutTests(PlaybookTestCase):
    def test_four_benches_with_four_forks_in_little_more_than_one(self):
        one = self.playbook(BENCHES, self.benches([self.start_sim()]), "--forks", "4")
        self.assertRun(one, 0, {"bench1": 1})
        sims = [self.start_sim() for _ in range(4)]
        four = self.playbook(BENCHES, self.benches(sims), "--forks", "4")
        self.assertRun(four, 0, {"bench%d" % i: 1 for i in range(1, 5)})
        for sim in sims:
            self.assertEqual(commands_heard(sim).count("AT&W"), 1, self.context(four))
        ratio = four.elapsed / one.elapsed
        print("one bench %.2f s, four benches %.2f s: %.2f" % (one.elapsed, four.elapsed, ratio))
        self.assertLessEqual(ratio, 1.5, "%s\n%s" % (one.context(), four.context()))


class SiteTests(PlaybookTestCase):
    def test_sites_behind_ser2net_from_the_control_machine(self):
        sims = [self.start_sim(), self.start_sim("--rate", "2400")]
        server = Ser2net([sim.path for sim in sims])
        self.addCleanup(server.stop)
        # Two sites: one with its two ports on one server, one reached by
        # a name the tool must refuse.
        inventory = os.path.join(self.tmp.name, "sites.json")
        with open(inventory, "w") as f:
            json.dump({"sites": {"hosts": {
                "north": {"velmo_devices": server.urls},
                "south": {"velmo_devices": ["rfc2217://127.0.0.1:0"]}},
                "vars": {"ansible_connection": "local",
                         "ansible_python_interpreter": "{{ ansible_playbook_python }}",
                         "velmo_executable": test_cli.CLI}}}, f)
        run = self.playbook(SITES, inventory)
        ctx = self.context(run)
        self.assertEqual(run.status, 2, ctx)
        north = self.items(run, "north")
        self.assertEqual([(i["changed"], i["outcome"], i["device"]) for i in north],
                         [(True, "configured", url) for url in server.urls], ctx)
        self.assertEqual(north[1]["found_rate"], 2400, ctx)
        self.assertEqual(north[0]["record"]["adapter"], "ser2net", ctx)
        south, = self.items(run, "south")
        self.assertTrue(south["failed"], ctx)
        self.assertEqual(south["rc"], 2, ctx)
        self.assertIn("rfc2217://127.0.0.1:0", south["msg"], ctx)
        for sim in sims:
            self.assertEqual(commands_heard(sim).count("AT&W"), 1, ctx)
        again = self.playbook(SITES, inventory, "--limit", "north")
        self.assertRun(again, 0, {"north": 0})



class ModuleTests(AnsibleTestCase):
    """The module over a stand-in for the tool, every case a host of one
    inventory, all in one run of the playbook."""

    def test_cases_of_the_tools_answers(self):
        hosts = {}
        folders = {}
        pin_file = os.path.join(self.tmp.name, "pins")
        with open(pin_file, "w") as f:
            f.write(PIN + "\n")
        os.chmod(pin_file, 0o600)
        for name, args, check_mode, answer, _ in MODULE_CASES:
            folder = os.path.join(self.tmp.name, name)
            os.mkdir(folder)
            folders[name] = folder
            tool = os.path.join(folder, "velmo-modem-config")
            with open(tool, "w") as f:
                f.write("#!%s\n%s" % (sys.executable, STAND_IN))
            os.chmod(tool, 0o755)
            with open(os.path.join(folder, "answer.json"), "w") as f:
                json.dump(answer or {}, f)
            args = dict(args)
            args.setdefault("executable", tool)
            if args.get("pin_file") == "PINFILE":
                args["pin_file"] = pin_file
            hosts[name] = {"module_args": args, "plan": check_mode}
        run = self.playbook(CASES_PLAYBOOK, self.inventory("cases", hosts), "-vvv")
        results = run.results("configure")
        alone = re.compile(r"(?<!\d)%s(?!\d)" % PIN)
        self.assertNotRegex(run.out + run.err, alone, run.context())

        for name, args, check_mode, answer, want in MODULE_CASES:
            with self.subTest(case=name):
                ctx = "%s\n%s" % (json.dumps(results.get(name), ensure_ascii=False, indent=1),
                                  run.context())
                result = results[name]
                calls_path = os.path.join(folders[name], "calls.jsonl")
                calls = []
                if os.path.exists(calls_path):
                    with open(calls_path) as f:
                        calls = [json.loads(line) for line in f]
                self.assertEqual(len(calls), 1 if answer is not None else 0, ctx)
                self.assertEqual(bool(result.get("failed")), want["failed"], ctx)
                for key in ("changed", "outcome", "imei", "found_rate", "verify", "plan", "rc",
                            "msg"):
                    if key in want:
                        self.assertEqual(result.get(key), want[key], "%s\n%s" % (key, ctx))
                if "msg_has" in want:
                    self.assertIn(want["msg_has"], result.get("msg", ""), ctx)
                if "diff" in want:
                    diff = result.get("diff", {})
                    self.assertEqual({k: diff.get(k) for k in ("before", "after")},
                                     want["diff"], ctx)
                if not calls:
                    continue
                call = calls[0]
                argv = call["argv"]
                if "argv" in want:
                    expected = [pin_file if a == "PINFILE" else a for a in want["argv"]]
                    expected = [call.get("report") if a == "REPORT" else a for a in expected]
                    self.assertEqual(argv, expected, ctx)
                    self.assertEqual(result.get("cmd"), [args.get("executable") or
                                                         os.path.join(folders[name],
                                                                      "velmo-modem-config")]
                                     + argv, ctx)
                if "report" in call:
                    # A folder of the module's own that nobody else may look
                    # into, gone once the task is done.
                    self.assertEqual(call["report_folder_mode"], 0o700, ctx)
                    self.assertFalse(os.path.exists(call["report"]), ctx)
                    self.assertFalse(os.path.exists(os.path.dirname(call["report"])), ctx)
                    if answer.get("record"):
                        self.assertEqual(result.get("record"), answer["record"], ctx)
                self.assertNotRegex(json.dumps(argv), alone, ctx)


class DocumentationTests(AnsibleTestCase):
    def argument_spec(self):
        """The module's argument_spec, read from its source without running it."""
        with open(MODULE) as f:
            tree = ast.parse(f.read())
        for node in ast.walk(tree):
            if isinstance(node, ast.keyword) and node.arg == "argument_spec":
                declared = {}
                for key in node.value.keywords:
                    declared[key.arg] = {k.arg: ast.literal_eval(k.value)
                                         for k in key.value.keywords}
                return declared
        self.fail("no argument_spec in " + MODULE)

    def test_ansible_doc_shows_every_option_as_the_module_takes_it(self):
        proc = subprocess.run(["ansible-doc", "--json", "velmo.modem.configure"],
                              capture_output=True, env=self.env(), timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        doc = json.loads(proc.stdout)["velmo.modem.configure"]
        for block in ("doc", "examples", "return"):
            self.assertTrue(doc.get(block), block)
        options = doc["doc"]["options"]
        declared = self.argument_spec()
        self.assertEqual(sorted(options), sorted(declared))
        for name, arg in declared.items():
            with self.subTest(option=name):
                documented = options[name]
                self.assertEqual(documented["type"], arg.get("type", "str"))
                self.assertEqual(documented.get("default"), arg.get("default"))
                self.assertEqual(documented.get("choices"), arg.get("choices"))
                self.assertEqual(bool(documented.get("required")), bool(arg.get("required")))

    def test_the_collection_builds_and_installs_offline(self):
        out = os.path.join(self.tmp.name, "built")
        collection = os.path.join(ANSIBLE_DIR, "ansible_collections", "velmo", "modem")
        env = self.env()
        built = subprocess.run(["ansible-galaxy", "collection", "build", collection,
                                "--output-path", out], capture_output=True, env=env, timeout=60)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        archive, = os.listdir(out)
        installed = os.path.join(self.tmp.name, "installed")
        proc = subprocess.run(["ansible-galaxy", "collection", "install", "--offline",
                               os.path.join(out, archive), "-p", installed],
                              capture_output=True, env=env, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        env.pop("ANSIBLE_CONFIG")
        listed = subprocess.run(["ansible-doc", "-l", "velmo.modem"], capture_output=True,
                                env=dict(env, ANSIBLE_COLLECTIONS_PATH=installed), timeout=60)
        self.assertRegex(listed.stdout.decode(), r"^velmo\.modem\.configure ", listed.stderr)

    def lint(self, folder, *files):
        """ansible-lint in a folder laid out as ansible/ is, offline: the
        proxy variables lead nowhere, so a download attempt fails the lint
        instead of passing unnoticed."""
        env = self.env(ANSIBLE_CONFIG=os.path.join(folder, "ansible.cfg"),
                       http_proxy="http://127.0.0.1:9", https_proxy="http://127.0.0.1:9",
                       HTTP_PROXY="http://127.0.0.1:9", HTTPS_PROXY="http://127.0.0.1:9")
        env.pop("ANSIBLE_STDOUT_CALLBACK")
        proc = subprocess.run(["ansible-lint", "--nocolor", *files], capture_output=True,
                              env=env, cwd=folder, timeout=120)
        return proc.returncode, proc.stdout.decode() + proc.stderr.decode()

    def copy_of_the_examples(self):
        """A copy of ansible/ with the module's EXAMPLES as one more
        playbook, playbooks/examples.yml."""
        copy = os.path.join(self.tmp.name, "ansible")
        shutil.copytree(ANSIBLE_DIR, copy, symlinks=True)
        proc = subprocess.run(["ansible-doc", "--json", "velmo.modem.configure"],
                              capture_output=True, env=self.env(), timeout=60)
        examples = json.loads(proc.stdout)["velmo.modem.configure"]["examples"]
        with open(os.path.join(copy, "playbooks", "examples.yml"), "w") as f:
            f.write("---\n- name: The module's examples\n  hosts: localhost\n"
                    "  gather_facts: false\n  tasks:\n")
            f.write("".join("    " + line + "\n" for line in examples.splitlines()
                            if line.strip()))
        return copy

    def test_ansible_lint_passes_the_examples_and_the_modules_own(self):
        status, text = self.lint(ANSIBLE_DIR, "playbooks/benches.yml", "playbooks/sites.yml")
        self.assertEqual(status, 0, text)
        self.assertIn("0 failure(s), 0 warning(s)", text)
        # The module's own: the options they give are the module's, their
        # values of its types and choices.
        status, text = self.lint(self.copy_of_the_examples(), "playbooks/examples.yml")
        self.assertEqual(status, 0, text)
        self.assertIn("0 failure(s), 0 warning(s)", text)

    def test_ansible_lint_finds_each_fault_in_a_copy_of_an_example(self):
        # The lint that passes the examples is one that fails them when
        # they go wrong. (Options given by a template are not checked
        # against the module's by ansible-lint; the module's examples give
        # theirs as they are.)
        faults = [
            ("a misspelt module", "tasks/modems.yml",
             "velmo.modem.configure:", "velmo.modem.confgure:", "syntax-check"),
            ("the PIN file without its mode", "tasks/modems.yml",
             '    mode: "0600"\n  no_log: true', "  no_log: true", "risky-file-permissions"),
            ("an option the module does not take", "examples.yml",
             "    disable_pin: true", "    disable_pins: true", "args[module]"),
            ("a rate the module does not take", "examples.yml",
             "    rate: 4800", "    rate: 4801", "args[module]"),
        ]
        copy = self.copy_of_the_examples()
        for what, name, old, new, rule in faults:
            with self.subTest(fault=what):
                path = os.path.join(copy, "playbooks", name)
                with open(path) as f:
                    good = f.read()
                self.assertIn(old, good)
                with open(path, "w") as f:
                    f.write(good.replace(old, new, 1))
                playbook = "playbooks/benches.yml" if name.startswith("tasks/") else \
                    "playbooks/" + name
                status, text = self.lint(copy, playbook)
                with open(path, "w") as f:
                    f.write(good)
                self.assertNotEqual(status, 0, text)
                self.assertIn(rule, text)


if __name__ == "__main__":
    test_cli.main(sys.modules[__name__])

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
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
import test_cli  # noqa: E402  (Sim, main)
from test_workbench import commands_heard  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
ANSIBLE_DIR = os.path.join(ROOT, "ansible")
MODULE = os.path.join(ANSIBLE_DIR, "ansible_collections", "velmo", "modem", "plugins",
                      "modules", "configure.py")
CASES_PLAYBOOK = os.path.join(HERE, "module_cases.yml")
BENCHES = os.path.join(ANSIBLE_DIR, "playbooks", "benches.yml")
SITES = os.path.join(ANSIBLE_DIR, "playbooks", "sites.yml")

PLAYBOOK_TIMEOUT = 240  # s; far above the slowest, only so a hang cannot last

# What writes to a modem's settings or its stored profile.
WRITES = ("AT&F", "AT&W", "ATE0", "AT&D0", "AT&S0", "ATS0=1", "AT+IPR=", "ATZ", "AT+CFUN=",
          "AT+CBST=", "AT+CSNS=", "AT+IFC=", "AT+ICF=", "AT+CLCK=", "AT+CPIN=")


def writes_heard(sim):
    return [c for c in commands_heard(sim) if c.startswith(WRITES)]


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

PIN = "7391"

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
PLAN_LINES = "S0: 0 -> 1\necho: as wanted\nbearer: unreadable -> 71,0,1\n"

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
     {"rc": 4, "stdout": PLAN_LINES, "stderr": PROGRESS},
     {"failed": False, "changed": True, "outcome": "planned",
      "argv": ["--device", ODD_DEVICE, "--rate", "2400", "--profile", ODD_PROFILE,
               "--pin-file", "PINFILE", "--plan"],
      "diff": {"before": "S0: 0\nbearer: unreadable\n", "after": "S0: 1\nbearer: 71,0,1\n"}}),
    ("plan_as_wanted",
     {"device": "/dev/ttyUSB0"}, True,
     {"rc": 0, "stdout": "S0: as wanted\necho: as wanted\n"},
     {"failed": False, "changed": False,
      "diff": {"before": "", "after": ""},
      "argv": ["--device", "/dev/ttyUSB0", "--plan"]}),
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
        self.assertNotIn(PIN, run.out + run.err, run.context())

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
                self.assertNotIn(PIN, json.dumps(argv), ctx)


class DocumentationTests(AnsibleTestCase):
    def argument_spec(self):
        """The module's argument_spec, read from its source without running it."""
        with open(MODULE) as f:
            tree = ast.parse(f.read())
        for node in ast.walk(tree):
            if isinstance(node, ast.keyword) and node.arg == "argument_spec":
                spec = {}
                for key in node.value.keywords:
                    spec[key.arg] = {k.arg: ast.literal_eval(k.value)
                                     for k in key.value.keywords}
                return spec
        self.fail("no argument_spec in " + MODULE)

    def test_ansible_doc_shows_every_option_as_the_module_takes_it(self):
        proc = subprocess.run(["ansible-doc", "--json", "velmo.modem.configure"],
                              capture_output=True, env=self.env(), timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        doc = json.loads(proc.stdout)["velmo.modem.configure"]
        for block in ("doc", "examples", "return"):
            self.assertTrue(doc.get(block), block)
        options = doc["doc"]["options"]
        spec = self.argument_spec()
        self.assertEqual(sorted(options), sorted(spec))
        for name, arg in spec.items():
            with self.subTest(option=name):
                documented = options[name]
                self.assertEqual(documented["type"], arg.get("type", "str"))
                self.assertEqual(documented.get("default"), arg.get("default"))
                self.assertEqual(documented.get("choices"), arg.get("choices"))
                self.assertEqual(bool(documented.get("required")), bool(arg.get("required")))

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

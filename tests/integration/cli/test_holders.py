#!/usr/bin/env python3
"""Other programs on the port, looked for before every run: a holder refuses
the run (also as root, which TIOCEXCL does not stop), unless --force; a
holder an ordinary user cannot see into is named as one that may hold it;
ModemManager, on a private bus of the test's own (python3-dbusmock), is
asked to let go of its modem for the run and has it back at the end.

Every process a test starts (simulators, holders, dbus-daemon, the mock) is
stopped by the test, by its pid, also when it fails.

Environment and entry point: as test_cli.py.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli  # noqa: E402
from test_cli import (CLI, OPEN_FAILED, RUN_TIMEOUT, SUCCESS, Run,  # noqa: E402
                      as_ordinary_user, run_cli)
from test_ports import (TREE_DATA, PortsTestCase, SilentPort, heard_commands,  # noqa: E402
                        hint_after, verdicts)

# A program that holds a port the way ModemManager does: open, and TIOCEXCL
# (which root passes); no lock file, no flock.
EXCL_HOLDER = textwrap.dedent("""
    import ctypes, fcntl, os, sys, termios
    ctypes.CDLL(None).prctl(15, b"port-holder", 0, 0, 0)  # PR_SET_NAME
    fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    fcntl.ioctl(fd, termios.TIOCEXCL)
    print("ready", flush=True)
    sys.stdin.read()  # until the test closes our stdin (or dies)
""")
WARNING = "velmo-modem-config: warning: "


class ExclusiveHolder:
    def __init__(self, path):
        self.proc = subprocess.Popen([sys.executable, "-c", EXCL_HOLDER, path],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if self.proc.stdout.readline().strip() != b"ready":
            self.stop()
            raise RuntimeError("the holder did not take " + path)
        self.pid = self.proc.pid
        self.text = "PID %d (port-holder)" % self.pid

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


class HolderTestCase(PortsTestCase):
    def exclusive_holder(self, path):
        holder = ExclusiveHolder(path)
        self.addCleanup(holder.stop)
        return holder

    def link_to(self, path, name="usb-Velmo_Adapter-if00-port0"):
        link = os.path.join(self.tmp.name, name)
        os.symlink(path, link)
        return link


class HolderTests(HolderTestCase):
    def test_a_holder_refuses_the_run_unless_forced(self):
        sim = self.start_sim()
        link = self.link_to(sim.path)
        # The holder and the run may name the port differently.
        for held, given in ((sim.path, sim.path), (link, sim.path), (sim.path, link)):
            with self.subTest(held=held, given=given):
                holder = self.exclusive_holder(held)
                hint = hint_after(self, run_cli("--device", given), OPEN_FAILED)
                self.assertEqual(hint, "%s is in use by another program: %s; close that program "
                                       "and try again." % (given, holder.text))
                self.assertEqual(heard_commands(sim), [])
                holder.stop()
        holder = self.exclusive_holder(link)
        run = run_cli("--device", sim.path, "--force")
        ctx = self.context(run)
        if os.geteuid() != 0:
            return  # TIOCEXCL keeps an ordinary user out whatever --force says
        self.assertEqual((run.status, run.out), (0, SUCCESS + "\n"), ctx)
        self.assertTrue(run.err.startswith(
            WARNING + "%s is held by %s; going on as --force says, though both programs now "
                      "read and write the port\n" % (sim.path, holder.text)), ctx)
        self.assertIn("AT&W", heard_commands(sim), ctx)

    def test_port_auto_refuses_a_named_port_that_is_held(self):
        held = self.start_sim()
        sim = self.start_sim()
        holder = self.exclusive_holder(held.path)
        run = run_cli("--port", "auto", "--device", held.path, "--device", sim.path)
        ctx = self.context(run)
        self.assertEqual((run.status, run.out), (0, SUCCESS + "\n"), ctx)
        self.assertEqual(verdicts(run)[held.path],
                         "cannot be opened: %s is in use by another program: %s; close that "
                         "program and try again." % (held.path, holder.text), ctx)
        self.assertEqual(heard_commands(held), [], ctx)  # not even "AT"

    def test_ordinary_user_is_told_who_may_hold_it(self):
        drop = as_ordinary_user()
        if drop is None:
            self.skipTest("needs root to hold the port as another user")
        sim = self.start_sim()
        os.chmod(sim.path, 0o666)
        holder = self.exclusive_holder(sim.path)  # root's; it names the port
        # A lock folder the user may reach and write.
        locks = tempfile.mkdtemp(prefix="velmo-locks-")
        self.addCleanup(shutil.rmtree, locks, True)
        os.chmod(locks, 0o1777)
        proc = subprocess.run([test_cli.program_for(drop), "--device", sim.path],
                              capture_output=True, stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT,
                              preexec_fn=drop, env=dict(os.environ, VELMO_LOCK_DIR=locks))
        run = Run(proc, 0)
        ctx = self.context(run)
        may = ("it may be held by %s (`sudo fuser -v %s` shows it); close that program and "
               "try again." % (holder.text, sim.path))
        self.assertTrue(run.err.startswith(
            WARNING + "%s may be in use by a program this user cannot look into; " % sim.path
            + may + "\n"), ctx)
        # TIOCEXCL keeps it out; the open's own line names the holder too.
        hint = hint_after(self, Run(subprocess.CompletedProcess(
            proc.args, proc.returncode, proc.stdout,
            proc.stderr.split(b"\n", 1)[1]), 0), OPEN_FAILED)
        self.assertEqual(hint, "%s is in use by another program, which this user cannot look "
                               "into; %s" % (sim.path, may))


def mock_python():
    """An interpreter with python3-dbusmock (Debian's, whatever runs us)."""
    for python in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([python, "-c", "import dbusmock"], capture_output=True).returncode == 0:
            return python
    return None


class PrivateBus:
    """A dbus-daemon of the test's own, standing in for the system bus, and
    ModemManager on it (the dbusmock template), each stopped by its pid."""

    def __init__(self, folder):
        self.address = "unix:path=" + os.path.join(folder, "bus")
        self.log = os.path.join(folder, "mm.log")
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + os.path.join(TREE_DATA, "private_bus.conf"),
             "--address=" + self.address, "--nofork"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.mock = None
        if not self._wait(lambda: self._call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId")):
            self.stop()
            raise RuntimeError("the private bus did not come up")

    def env(self):
        return dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)

    def _call(self, *args):
        return subprocess.run(["busctl", "--address=" + self.address, "call", *args],
                              capture_output=True, text=True).stdout

    @staticmethod
    def _wait(done, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if done():
                return True
            time.sleep(0.05)
        return False

    def start_modem_manager(self, python, parameters):
        import json
        self.mock = subprocess.Popen(
            [python, "-m", "dbusmock", "-t", os.path.join(TREE_DATA, "modem_manager_mock.py"),
             "-l", self.log, "-p", json.dumps(parameters)], env=self.env(),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not self._wait(lambda: "true" in self._call(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", "s", "org.freedesktop.ModemManager1")):
            raise RuntimeError("the ModemManager mock did not come up")

    def inhibits(self):
        """(time, uid, True/False) of each InhibitDevice call, in order."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [(float(t), uid, flag == "True") for t, uid, flag in
                    re.findall(r'^(\S+) InhibitDevice "([^"]*)" (True|False)$', f.read(), re.M)]

    def connections_of(self, pid):
        """The unique names on the bus that process `pid` holds."""
        out = subprocess.run(["busctl", "--address=" + self.address, "list", "--no-legend",
                              "--no-pager"], capture_output=True, text=True).stdout
        return [line.split()[0] for line in out.splitlines()
                if line.startswith(":") and len(line.split()) > 1 and line.split()[1] == str(pid)]

    def stop(self):
        for proc in (self.mock, self.daemon):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


class TimedPort(SilentPort):
    """A silent port that notes when the tool's first and last bytes came."""

    def __init__(self):
        self.first = self.last = None
        super().__init__()

    def received(self):
        data = super().received()
        if data:
            now = time.time()
            self.first = self.first or now
            self.last = now
        return data


UID = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2"


class ModemManagerTests(HolderTestCase):
    def setUp(self):
        super().setUp()
        self.python = mock_python()
        if not (self.python and shutil.which("dbus-daemon") and shutil.which("busctl")):
            self.skipTest("needs dbus-daemon, busctl and python3-dbusmock")
        self.bus = PrivateBus(self.tmp.name)
        self.addCleanup(self.bus.stop)

    @staticmethod
    def modem(uid, *ports):
        return {"uid": uid, "primary": ports[0], "ports": [[p, 3] for p in ports]}

    def test_let_go_before_the_first_byte_and_given_back_at_the_end(self):
        port = TimedPort()
        self.addCleanup(port.close)
        kernel = port.path[len("/dev/"):]  # "pts/N"
        self.bus.start_modem_manager(self.python, {"modems": [
            self.modem("/sys/devices/usb1/1-9", "ttyUSB7"), self.modem(UID, "ttyUSB9", kernel)]})
        tool = subprocess.Popen([CLI, "--device", port.path], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.bus.env())
        self.addCleanup(lambda: tool.poll() is None and (tool.kill(), tool.wait()))
        deadline = time.monotonic() + 10
        while not port.received() and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(port.received(), "nothing reached the port")
        during = self.bus.inhibits()
        connections = self.bus.connections_of(tool.pid)
        out, err = tool.communicate(timeout=RUN_TIMEOUT)
        port.received()
        # The modem is given back without waiting for the answer: the mock
        # logs it moments later.
        PrivateBus._wait(lambda: len(self.bus.inhibits()) >= 2, seconds=5)
        after = self.bus.inhibits()
        ctx = "stderr:\n" + err.decode(errors="replace") + "calls: %r" % after
        self.assertEqual([(uid, flag) for _, uid, flag in during], [(UID, True)], ctx)
        self.assertLessEqual(during[0][0], port.first, ctx)
        self.assertEqual(len(connections), 1, ctx)  # the run's connection, held
        self.assertEqual([(uid, flag) for _, uid, flag in after], [(UID, True), (UID, False)], ctx)
        self.assertGreaterEqual(after[1][0], port.last - 0.05, ctx)
        self.assertEqual(self.bus.connections_of(tool.pid), [], ctx)
        self.assertNotIn(b"ModemManager", err, ctx)

    def test_not_its_modem_or_no_modem_manager_goes_on_silently(self):
        sim = self.start_sim()
        for what in ("not its modem", "no ModemManager", "no bus"):
            with self.subTest(what=what):
                env = self.bus.env()
                if what == "not its modem":
                    self.bus.start_modem_manager(self.python, {"modems": [
                        self.modem(UID, "ttyUSB0", sim.path[len("/dev/"):] + "0")]})
                elif what == "no ModemManager":
                    self.bus.mock.terminate()
                    self.bus.mock.wait()
                else:
                    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.tmp.name,
                                                                                 "no-bus")
                run = run_cli("--device", sim.path, env=env)
                ctx = self.context(run)
                self.assertEqual((run.status, run.out), (0, SUCCESS + "\n"), ctx)
                self.assertNotIn("ModemManager", run.err, ctx)
                self.assertNotIn("warning", run.err, ctx)
                self.assertEqual(self.bus.inhibits(), [], ctx)

    def test_refused_by_modem_manager(self):
        sim = self.start_sim()
        kernel = sim.path[len("/dev/"):]
        self.bus.start_modem_manager(self.python, {
            "inhibit": "org.freedesktop.DBus.Error.AccessDenied",
            "modems": [self.modem(UID, kernel)]})
        run = run_cli("--device", sim.path, env=self.bus.env())
        hint = hint_after(self, run, OPEN_FAILED)
        self.assertEqual(
            hint, "%s belongs to a modem that ModemManager manages, and ModemManager would not "
                  "let go of it for this user (org.freedesktop.DBus.Error.AccessDenied: not "
                  "allowed for this user): run the tool with `sudo`, or, to make ModemManager "
                  "leave this port alone, add the line KERNEL==\"%s\", "
                  "ENV{ID_MM_DEVICE_IGNORE}=\"1\" to /etc/udev/rules.d/99-velmo-modem.rules, run "
                  "`sudo udevadm control --reload-rules && sudo udevadm trigger` and plug the "
                  "adapter in again (or stop it for now: `sudo systemctl stop ModemManager`)."
                  % (sim.path, kernel))
        self.assertEqual(heard_commands(sim), [])
        self.assertEqual([(uid, flag) for _, uid, flag in self.bus.inhibits()], [(UID, True)])

    def restart_modem_manager(self, parameters):
        if self.bus.mock is not None and self.bus.mock.poll() is None:
            self.bus.mock.terminate()
            self.bus.mock.wait()
        if os.path.exists(self.bus.log):
            os.unlink(self.bus.log)
        self.bus.start_modem_manager(self.python, parameters)

    def test_a_refusal_line_stays_one_short_line_whatever_the_bus_says(self):
        sim = self.start_sim()
        kernel = sim.path[len("/dev/"):]
        messages = [
            ("long", "policy says no " + "x" * 5000),
            ("lines", "policy says no\nsecond line\r\nthird line"),
            ("terminal controls", "policy says no \x1b[2J\x1b]0;owned\x07\x08\x08done"),
            ("long and wide", "policy says no " + "\u00fc\u4e2d" * 3000),
        ]
        for what, message in messages:
            with self.subTest(what=what):
                self.restart_modem_manager({
                    "inhibit": "org.freedesktop.DBus.Error.AccessDenied", "message": message,
                    "modems": [self.modem(UID, kernel)]})
                run = run_cli("--device", sim.path, env=self.bus.env())
                hint = hint_after(self, run, OPEN_FAILED)
                ctx = self.context(run)
                self.assertTrue(hint.startswith("%s belongs to a modem that ModemManager manages, "
                                                "and ModemManager would not let go of it for "
                                                "this user (org.freedesktop.DBus.Error."
                                                "AccessDenied: policy says no" % sim.path), ctx)
                # The rest of the line is the tool's own advice, whole.
                self.assertTrue(hint.endswith("`sudo systemctl stop ModemManager`)."), ctx)
                self.assertLess(len(hint.encode()), 1200, ctx)
                self.assertFalse(re.search(r"[\x00-\x1f\x7f]", hint), ctx)
                self.assertNotIn("second line", run.err.split(hint)[1], ctx)
                self.assertEqual(heard_commands(sim), [], ctx)

    def test_a_signal_ends_a_wait_for_a_bus_service_that_never_answers(self):
        # Each wait is bounded by seconds of its own; a signal ends it within
        # one, with the run's clean-up: the port's lock given back (the next
        # run takes the port at once), nothing sent to the modem.
        sim = self.start_sim()
        kernel = sim.path[len("/dev/"):]
        for what, parameters, call in [
                ("InhibitDevice", {"inhibit": "hang", "modems": [self.modem(UID, kernel)]},
                 "InhibitDevice"),
                ("GetManagedObjects", {"objects": "hang", "modems": [self.modem(UID, kernel)]},
                 "GetManagedObjects")]:
            with self.subTest(unanswered=what):
                self.restart_modem_manager(parameters)
                tool = subprocess.Popen([CLI, "--device", sim.path], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=self.bus.env())
                self.addCleanup(lambda t=tool: t.poll() is None and (t.kill(), t.wait()))

                def asked():
                    if not os.path.exists(self.bus.log):
                        return False
                    with open(self.bus.log) as f:
                        return call in f.read()
                self.assertTrue(PrivateBus._wait(asked, seconds=10), "%s never asked" % call)
                time.sleep(0.3)  # well inside the tool's wait
                self.assertIsNone(tool.poll(), "the tool did not wait")
                sent = time.monotonic()
                tool.send_signal(signal.SIGINT)
                out, err = tool.communicate(timeout=RUN_TIMEOUT)
                took = time.monotonic() - sent
                ctx = "stderr:\n" + err.decode(errors="replace")
                self.assertEqual(tool.returncode, 128 + signal.SIGINT, ctx)
                self.assertLess(took, 1.0, ctx)
                self.assertEqual(out, b"", ctx)
                self.assertIn(b"interrupted by SIGINT", err, ctx)
                self.assertEqual(heard_commands(sim), [], ctx)
                self.assertEqual(self.bus.connections_of(tool.pid), [], ctx)
        # The port is free: with ModemManager gone the run takes it at once.
        self.bus.mock.terminate()
        self.bus.mock.wait()
        run = run_cli("--device", sim.path, env=self.bus.env())
        self.assertEqual((run.status, run.out), (0, SUCCESS + "\n"), self.context(run))


if __name__ == "__main__":
    test_cli.main(sys.modules[__name__])

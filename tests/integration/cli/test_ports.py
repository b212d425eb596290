#!/usr/bin/env python3
"""Finding the modem's port, end to end: --port auto over pseudo-terminals,
the line that says why a port could not be opened, --list-ports on a fake
device tree (umockdev), and the Windows console build under Wine.

Real time: durations are checked only against loose bounds. Every process a
test starts (simulators, silent peers, holders, umockdev-run) is stopped by
the test itself, also when it fails.

Environment: as test_cli.py (VELMO_CLI, VELMO_SIM; for the Wine tests
VELMO_CLI_EXE, VELMO_WINEPREFIX, VELMO_SCRIPTS).

  test_ports.py --list        prints the test ids, one a line
  test_ports.py [ID ...]      runs them (all when none is given)
"""

import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
import threading
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli  # noqa: E402
from test_cli import (CLI, NO_MODEM, OPEN_FAILED, READ_DCB_FAILED, RUN_TIMEOUT,  # noqa: E402
                      SIM, SUCCESS, CliTestCase, Run, as_ordinary_user, error_box,
                      run_cli)

PROBE_RATES = 12
# What a port with no modem gets from the probe walk: two "AT" per rate.
SILENT_PORT_BYTES = b"AT\r" * (2 * PROBE_RATES)
# One full walk with no answer: 12 x 920 ms of pauses and time-outs.
NO_MODEM_WALK_S = 12 * 0.92


class SilentPort:
    """A pseudo-terminal on which nothing answers; it records every byte the
    tool writes. Its own slave descriptor stays open so that the tool's
    closes between probe rates never hang the line up."""

    def __init__(self):
        self.master, self._slave = os.openpty()
        tty.setraw(self._slave)
        self.path = os.ttyname(self._slave)
        self._bytes = bytearray()
        self._lock = threading.Lock()
        self._stop_r, self._stop_w = os.pipe()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        import select
        while True:
            ready, _, _ = select.select([self.master, self._stop_r], [], [])
            if self._stop_r in ready:
                return
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            with self._lock:
                self._bytes += data

    def received(self):
        with self._lock:
            return bytes(self._bytes)

    def close(self):
        os.write(self._stop_w, b"x")
        self._thread.join(timeout=5)
        for fd in (self.master, self._slave, self._stop_r, self._stop_w):
            os.close(fd)


HOLDER_NAME = "port-holder"
HOLDER_CODE = textwrap.dedent("""
    import ctypes, fcntl, os, sys
    ctypes.CDLL(None).prctl(15, b"%s", 0, 0, 0)  # PR_SET_NAME
    fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    print("ready", flush=True)
    sys.stdin.read()  # until the test closes our stdin (or dies)
""" % HOLDER_NAME)


class Holder:
    """Another program holding a port open and locked: its pid and name are
    what the tool must name."""

    def __init__(self, path, command_prefix=()):
        self.proc = subprocess.Popen([*command_prefix, sys.executable, "-c", HOLDER_CODE, path],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline()
        if line.strip() != b"ready":
            self.stop()
            raise RuntimeError("the holder did not take " + path)
        self.pid = self.proc.pid

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def verdicts(run):
    """{port: verdict} from the progress lines of an auto run."""
    return dict(re.findall(r"^-- (\S+): (modem found at \d+ bit/s|no modem answers|"
                           r"cannot be opened.*)$", run.err, re.M))


def heard_commands(sim):
    """The command lines the simulator received, in order."""
    return re.findall(r"\] rx @\d+: (.*?)\[CR\]", sim.log())


class PortsTestCase(CliTestCase):
    def silent_port(self):
        port = SilentPort()
        self.addCleanup(port.close)
        return port

    def holder(self, path, command_prefix=()):
        h = Holder(path, command_prefix)
        self.addCleanup(h.stop)
        return h


class AutoTests(PortsTestCase):
    def test_modem_found_among_silent_ports(self):
        silent = [self.silent_port() for _ in range(3)]
        sim = self.start_sim()
        devices = [silent[0].path, silent[1].path, sim.path, silent[2].path]
        run = run_cli("--port", "auto", *sum((["--device", d] for d in devices), []))
        ctx = self.context(run)
        self.assertEqual((run.status, run.out), (0, SUCCESS + "\n"), ctx)
        self.assertIn("-- probing " + " ".join(devices) + "\n", run.err, ctx)
        expected = {d: "no modem answers" for d in devices}
        expected[sim.path] = "modem found at 9600 bit/s"
        self.assertEqual(verdicts(run), expected, ctx)
        self.assertIn("-- the modem is on %s, found at 9600 bit/s; configuring it\n" % sim.path,
                      run.err, ctx)
        # The ports that did not answer got nothing but "AT", and each the
        # whole walk.
        for port in silent:
            self.assertEqual(port.received(), SILENT_PORT_BYTES, port.path)
        # The modem: "AT" until chosen, then the run from its own first "AT".
        self.assertEqual(heard_commands(sim),
                         ["AT", "AT", "AT&F", "AT+IPR=9600", "ATE0", "AT&D0", "AT&S0",
                          "ATS0=1", "ATS0?", "AT&W"], ctx)
        # Every verdict is waited for: the silent ports' whole walk first.
        self.assertGreaterEqual(run.elapsed, NO_MODEM_WALK_S, ctx)
        self.assertNotIn("[Ошибка]", run.err, ctx)

    def test_found_at_115200_while_others_are_silent(self):
        silent = [self.silent_port(), self.silent_port()]
        sim = self.start_sim("--rate", "115200")
        run = run_cli("--port", "auto", "--rate", "4800", "--device", silent[0].path,
                      "--device", sim.path, "--device", silent[1].path)
        ctx = self.context(run)
        self.assertEqual((run.status, run.out), (0, SUCCESS + "\n"), ctx)
        self.assertEqual(verdicts(run)[sim.path], "modem found at 115200 bit/s", ctx)
        self.assertIn("-- the modem is on %s, found at 115200 bit/s" % sim.path, run.err, ctx)
        for port in silent:
            self.assertEqual(port.received(), SILENT_PORT_BYTES, port.path)
        heard = heard_commands(sim)
        self.assertIn("AT+IPR=4800", heard, ctx)
        self.assertEqual(set(heard[:heard.index("AT&F")]), {"AT"}, ctx)

    def test_two_modems_exit_2_and_neither_is_configured(self):
        states = [os.path.join(self.tmp.name, "profile-%d" % i) for i in (1, 2)]
        first = self.start_sim("--state", states[0])
        second = self.start_sim("--state", states[1], "--rate", "19200")
        silent = self.silent_port()
        run = run_cli("--port", "auto", "--device", first.path, "--device", silent.path,
                      "--device", second.path)
        ctx = self.context(run)
        self.assertEqual((run.status, run.out), (2, ""), ctx)
        self.assertIn("more than one port; nothing was configured", run.err, ctx)
        self.assertIn("--device", run.err.split("more than one port", 1)[1], ctx)
        listed = re.findall(r"^  (\S+)\s.*found at (\d+) bit/s$", run.err, re.M)
        self.assertEqual(listed, [(first.path, "9600"), (second.path, "19200")], ctx)
        self.assertNotIn("[Ошибка]", run.err, ctx)
        for sim, state in ((first, states[0]), (second, states[1])):
            self.assertEqual(set(heard_commands(sim)), {"AT"}, ctx)
            self.assertFalse(os.path.exists(state), state)
        self.assertEqual(silent.received(), SILENT_PORT_BYTES)

    def test_busy_candidate_is_named_and_the_modem_found_elsewhere(self):
        taken = self.start_sim()
        holder = self.holder(taken.path)
        sim = self.start_sim()
        run = run_cli("--port", "auto", "--device", taken.path, "--device", sim.path)
        ctx = self.context(run)
        self.assertEqual((run.status, run.out), (0, SUCCESS + "\n"), ctx)
        line = verdicts(run)[taken.path]
        self.assertRegex(line, r"^cannot be opened: .* is in use by another program", ctx)
        self.assertIn("PID %d (%s)" % (holder.pid, HOLDER_NAME), line, ctx)
        self.assertEqual(heard_commands(taken), [], ctx)  # not even "AT"
        self.assertEqual(verdicts(run)[sim.path], "modem found at 9600 bit/s", ctx)

    def test_no_modem_anywhere(self):
        silent = [self.silent_port() for _ in range(3)]
        run = run_cli("--port", "auto", *sum((["--device", p.path] for p in silent), []))
        ctx = self.context(run)
        self.assertEqual((run.status, run.out), (1, ""), ctx)
        self.assertTrue(run.err.endswith(error_box(NO_MODEM)), ctx)
        self.assertEqual(set(verdicts(run).values()), {"no modem answers"}, ctx)
        self.assertEqual(len(verdicts(run)), 3, ctx)
        for port in silent:
            self.assertEqual(port.received(), SILENT_PORT_BYTES, port.path)
        # One walk for all of them, not one after another.
        self.assertGreaterEqual(run.elapsed, NO_MODEM_WALK_S, ctx)
        self.assertLess(run.elapsed, 2 * NO_MODEM_WALK_S, ctx)


def hint_after(test, run, box):
    """The line after the error box, which says why."""
    ctx = test.context(run)
    test.assertEqual((run.status, run.out), (1, ""), ctx)
    err = re.sub(r"^-- .*\n", "", run.err, flags=re.M)
    test.assertTrue(err.startswith(error_box(box)), ctx)
    rest = err[len(error_box(box)):]
    test.assertEqual(rest.count("\n"), 1, ctx)
    return rest.rstrip("\n")


class OpenFailureTests(PortsTestCase):
    def test_missing_path_names_the_ports_that_exist(self):
        missing = os.path.join(self.tmp.name, "ttyUSB7")
        listed = re.findall(r"^(\S+)", run_cli("--list-ports").out, re.M)
        run = run_cli("--device", missing)
        hint = hint_after(self, run, OPEN_FAILED)
        self.assertTrue(hint.startswith(missing + " does not exist"), hint)
        if listed:
            for name in listed:
                self.assertIn(name, hint)
        else:
            self.assertIn("no serial port is present", hint)

    def test_permission_denied_as_an_ordinary_user(self):
        drop = as_ordinary_user()
        if drop is None:
            self.skipTest("needs root to give the pseudo-terminal away")
        sim = self.start_sim()
        os.chown(sim.path, 0, 20)  # root:dialout, as udev leaves a USB adapter
        for mode, wanted in [
                (0o660, r"belongs to group dialout and you are not in it; run "
                        r"`sudo usermod -aG dialout \$USER`, then log out and in again"),
                (0o600, r"open to its owner only \(group dialout, mode 0600\); give it a "
                        r"group with a udev rule")]:
            with self.subTest(mode=oct(mode)):
                os.chmod(sim.path, mode)
                proc = subprocess.run([test_cli.program_for(drop), "--device", sim.path],
                                      capture_output=True, stdin=subprocess.DEVNULL,
                                      timeout=RUN_TIMEOUT, preexec_fn=drop)
                run = Run(proc, 0)
                hint = hint_after(self, run, OPEN_FAILED)
                self.assertTrue(hint.startswith("Permission denied on " + sim.path), hint)
                self.assertRegex(hint, wanted)
        self.assertEqual(heard_commands(sim), [])

    def test_busy_names_the_holder(self):
        sim = self.start_sim()
        holder = self.holder(sim.path)
        run = run_cli("--device", sim.path)
        hint = hint_after(self, run, OPEN_FAILED)
        self.assertTrue(hint.startswith(sim.path + " is in use by another program: "), hint)
        self.assertIn("PID %d (%s)" % (holder.pid, HOLDER_NAME), hint)
        self.assertTrue(hint.endswith("close that program and try again."), hint)
        self.assertEqual(heard_commands(sim), [])

    def test_not_a_serial_port(self):
        regular = os.path.join(self.tmp.name, "modem.log")
        with open(regular, "wb") as f:
            f.write(b"AT\r")
        folder = os.path.join(self.tmp.name, "folder")
        os.mkdir(folder)
        for path, box, what in [(regular, READ_DCB_FAILED, "a regular file"),
                                (folder, OPEN_FAILED, "a folder"),
                                ("/dev/null", READ_DCB_FAILED, "not a terminal device")]:
            with self.subTest(path=path):
                hint = hint_after(self, run_cli("--device", path), box)
                self.assertTrue(hint.startswith("%s is not a serial port (%s); give the tty "
                                                "of the adapter" % (path, what)), hint)
        with open(regular, "rb") as f:
            self.assertEqual(f.read(), b"AT\r")  # nothing was written to it


# A fake machine for umockdev: an FTDI adapter with a serial number and
# by-id and by-path links, a CDC-ACM modem, the 8250 driver's ttyS0 with no
# UART (type 0) and ttyS1 with one (type 4), and a virtual console.
FAKE_TREE = """\
P: /devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB0/tty/ttyUSB0
N: ttyUSB0
S: serial/by-id/usb-FTDI_FT232R_USB_UART_AB0LX2Q9-if00-port0
S: serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0
E: DEVNAME=/dev/ttyUSB0
E: SUBSYSTEM=tty
E: MAJOR=188
E: MINOR=0
L: device=../../../ttyUSB0

P: /devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB0
E: DRIVER=ftdi_sio
E: SUBSYSTEM=usb-serial
L: driver=../../../../../../../../bus/usb-serial/drivers/ftdi_sio

P: /devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0
E: DEVTYPE=usb_interface
E: DRIVER=ftdi_sio
E: SUBSYSTEM=usb
L: driver=../../../../../../bus/usb/drivers/ftdi_sio

P: /devices/pci0000:00/0000:00:14.0/usb1/1-3
N: bus/usb/001/004
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=0403
A: idProduct=6001
A: manufacturer=FTDI
A: product=FT232R USB UART
A: serial=AB0LX2Q9

P: /devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.2/tty/ttyACM0
N: ttyACM0
E: DEVNAME=/dev/ttyACM0
E: SUBSYSTEM=tty
E: MAJOR=166
E: MINOR=0
L: device=../../../1-4:1.2

P: /devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.2
E: DEVTYPE=usb_interface
E: DRIVER=cdc_acm
E: SUBSYSTEM=usb
L: driver=../../../../../../bus/usb/drivers/cdc_acm

P: /devices/pci0000:00/0000:00:14.0/usb1/1-4
N: bus/usb/001/005
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: idVendor=1E0E
A: idProduct=9001
A: manufacturer=SimTech, Incorporated
A: product=SimTech SIM7600

P: /devices/platform/serial8250/tty/ttyS0
N: ttyS0
E: DEVNAME=/dev/ttyS0
E: SUBSYSTEM=tty
A: type=0
L: device=../../../serial8250

P: /devices/platform/serial8250/tty/ttyS1
N: ttyS1
E: DEVNAME=/dev/ttyS1
E: SUBSYSTEM=tty
A: type=4
L: device=../../../serial8250

P: /devices/platform/serial8250
E: DRIVER=serial8250
E: SUBSYSTEM=platform
L: driver=../../../bus/platform/drivers/serial8250

P: /devices/virtual/tty/tty1
N: tty1
E: DEVNAME=/dev/tty1
E: SUBSYSTEM=tty
"""

FTDI_LINE = ("/dev/ttyUSB0 {state} kernel=ttyUSB0 driver=ftdi_sio usb=0403:6001 "
             "manufacturer=FTDI product=\"FT232R USB UART\" serial=AB0LX2Q9 location=1-3 "
             "by-id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_AB0LX2Q9-if00-port0 "
             "by-path=/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0")
ACM_LINE = ("/dev/ttyACM0 free kernel=ttyACM0 driver=cdc_acm usb=1e0e:9001 "
            "manufacturer=\"SimTech, Incorporated\" product=\"SimTech SIM7600\" location=1-4")
TTYS1_LINE = "/dev/ttyS1 free kernel=ttyS1 driver=serial8250"


class ListPortsTests(PortsTestCase):
    """The console tool under umockdev-run: libudev and the plain file calls
    read the fake tree instead of this machine's /sys and /dev."""

    def setUp(self):
        super().setUp()
        self.umockdev = shutil.which("umockdev-run")
        if not self.umockdev:
            self.skipTest("umockdev-run is not installed")

    def under_tree(self, tree, *command):
        path = os.path.join(self.tmp.name, "machine.umockdev")
        with open(path, "w") as f:
            f.write(tree)
        return run_cli(*command, command=[self.umockdev, "-d", path, "--"])

    def test_the_ports_of_the_fake_machine(self):
        run = self.under_tree(FAKE_TREE, CLI, "--list-ports")
        self.assertEqual(run.status, 0, self.context(run))
        # USB ports first, then the legacy ones; ttyS0 (no UART) and the
        # virtual console are left out.
        self.assertEqual(run.out, "\n".join([ACM_LINE, FTDI_LINE.format(state="free"),
                                             TTYS1_LINE]) + "\n", self.context(run))
        self.assertEqual(run.err, "")

    def test_no_ports(self):
        run = self.under_tree("", CLI, "--list-ports")
        self.assertEqual((run.status, run.out, run.err), (0, "No serial ports found.\n", ""),
                         self.context(run))
        run = self.under_tree("", CLI, "--list-ports", "--json")
        self.assertEqual((run.status, run.out, run.err), (0, "", ""), self.context(run))

    def test_the_ports_of_the_fake_machine_as_json(self):
        run = self.under_tree(FAKE_TREE, CLI, "--list-ports", "--json")
        ctx = self.context(run)
        self.assertEqual((run.status, run.err), (0, ""), ctx)
        ports = [json.loads(line) for line in run.out.splitlines()]
        none = {"schema": 1, "state": "free", "holders": [], "description": None, "usb": None,
                "manufacturer": None, "product": None, "serial": None, "location": None,
                "by_id": [], "by_path": [], "links": []}
        # The same ports, in the same order and with the same fields, as the
        # line form.
        self.assertEqual(ports, [
            dict(none, device="/dev/ttyACM0", kernel="ttyACM0", driver="cdc_acm",
                 usb="1e0e:9001", manufacturer="SimTech, Incorporated",
                 product="SimTech SIM7600", location="1-4"),
            dict(none, device="/dev/ttyUSB0", kernel="ttyUSB0", driver="ftdi_sio",
                 usb="0403:6001", manufacturer="FTDI", product="FT232R USB UART",
                 serial="AB0LX2Q9", location="1-3",
                 by_id=["/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_AB0LX2Q9-if00-port0"],
                 by_path=["/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0"]),
            dict(none, device="/dev/ttyS1", kernel="ttyS1", driver="serial8250"),
        ], ctx)

    def test_busy_port_listed_with_its_holder_and_left_out_by_auto(self):
        # The holder and the tool in one umockdev session: the holder opens
        # the fake /dev/ttyUSB0; it ends when its stdin (a pipe to us) does.
        script = textwrap.dedent("""
            {py} -c '{code}' /dev/ttyUSB0 > "$1/ready" < "$1/hold" &
            holder=$!
            while ! grep -q ready "$1/ready" 2>/dev/null; do sleep 0.05; done
            echo "holder $holder"
            echo "== list"; "$2" --list-ports
            echo "== auto"; "$2" --port auto 2>&1; echo "status $?"
            kill $holder
        """).format(py=sys.executable, code=HOLDER_CODE.replace("'", "'\\''"))
        fifo = os.path.join(self.tmp.name, "hold")
        os.mkfifo(fifo)
        # Keep the fifo's writer open for the life of the session.
        keeper = os.open(fifo, os.O_RDWR)
        self.addCleanup(os.close, keeper)
        run = self.under_tree(FAKE_TREE, "bash", "-c", script, "bash", self.tmp.name, CLI)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        pid = re.search(r"^holder (\d+)$", run.out, re.M).group(1)
        listing = run.out.split("== list\n", 1)[1].split("== auto\n", 1)[0]
        self.assertIn(FTDI_LINE.format(state="busy (held by %s %s)" % (pid, HOLDER_NAME)) + "\n",
                      listing, ctx)
        auto = run.out.split("== auto\n", 1)[1]
        self.assertIn("-- /dev/ttyUSB0: busy (held by %s %s), left out\n" % (pid, HOLDER_NAME),
                      auto, ctx)
        self.assertIn("-- probing /dev/ttyACM0 /dev/ttyS1\n", auto, ctx)
        self.assertIn(error_box(NO_MODEM), auto, ctx)
        self.assertIn("status 1\n", auto, ctx)

    def test_missing_port_names_those_of_the_machine(self):
        run = self.under_tree(FAKE_TREE, CLI, "--device", "/dev/ttyUSB1")
        hint = hint_after(self, run, OPEN_FAILED)
        self.assertEqual(hint, "/dev/ttyUSB1 does not exist; the serial ports present are "
                               "/dev/ttyACM0, /dev/ttyUSB0, /dev/ttyS1: give one of them "
                               "(--list-ports says what each is).")

    def test_auto_with_a_stable_name_of_a_listed_port(self):
        # --device by its by-id link: matched to the listed port by the file
        # it leads to, and probed under the name given.
        by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_AB0LX2Q9-if00-port0"
        run = self.under_tree(FAKE_TREE, CLI, "--port", "auto", "--device", by_id)
        ctx = self.context(run)
        self.assertEqual((run.status, run.out), (1, ""), ctx)
        self.assertIn("-- probing " + by_id + "\n", run.err, ctx)
        self.assertTrue(run.err.endswith(error_box(NO_MODEM)), ctx)


class WinePortTests(test_cli.WineMixin, PortsTestCase):
    """The Windows console build under Wine."""

    def link(self, name, path):
        subprocess.run([self.prefix_script, "link", self.prefix, name, path], check=True)
        self.addCleanup(subprocess.run, [self.prefix_script, "unlink", self.prefix, name])

    def test_list_ports_shows_what_wine_registers(self):
        if not os.path.exists("/dev/ttyS0"):
            self.skipTest("no /dev/ttyS0 on this machine: Wine registers no COM1")
        run = self.wine("--list-ports")
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        self.assertRegex(run.out, r"(?m)^COM1\b.* kernel=\\Device\\Serial0\b", ctx)

    def test_missing_com_port_names_those_present(self):
        run = self.wine("--device", "COM9")
        hint = hint_after(self, run, OPEN_FAILED)
        present = re.findall(r"^(COM\d+)", self.wine("--list-ports").out, re.M)
        if not present:
            self.assertEqual(hint, "COM9 does not exist, and no COM port is present: plug the "
                                   "adapter in and look in Device Manager under \"Ports (COM & "
                                   "LPT)\" for the number it gets.")
        elif len(present) == 1:
            self.assertEqual(hint, "COM9 does not exist; the only serial port present is %s "
                                   "(--list-ports says what it is)." % present[0])
        else:
            self.assertTrue(hint.startswith("COM9 does not exist; the serial ports present are "
                                            + ", ".join(present)), hint)

    def test_auto_over_hand_made_com_links(self):
        # Wine does not list links made by hand; --device COM names them.
        silent = self.silent_port()
        sim = self.start_sim()
        self.link("com7", silent.path)
        self.link("com8", sim.path)
        run = self.wine("--port", "auto", "--device", "COM7", "--device", "COM8")
        ctx = self.context(run)
        self.assertEqual((run.status, run.out), (0, SUCCESS + "\n"), ctx)
        self.assertEqual(verdicts(run), {"COM7": "no modem answers",
                                         "COM8": "modem found at 9600 bit/s"}, ctx)
        self.assertIn("-- the modem is on COM8, found at 9600 bit/s; configuring it", run.err,
                      ctx)
        self.assertEqual(silent.received(), SILENT_PORT_BYTES)
        self.assertIn("AT&W", heard_commands(sim), ctx)


if __name__ == "__main__":
    test_cli.main(sys.modules[__name__])

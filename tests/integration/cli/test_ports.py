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
    ctypes.CDLL(None).prctl(15, os.fsencode(sys.argv[2]), 0, 0, 0)  # PR_SET_NAME
    fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    print("ready", flush=True)
    sys.stdin.read()  # until the test closes our stdin (or dies)
""")


class Holder:
    """Another program holding a port open and locked: its pid and name are
    what the tool must name."""

    def __init__(self, path, command_prefix=(), name=HOLDER_NAME.encode()):
        self.proc = subprocess.Popen([*command_prefix, sys.executable, "-c", HOLDER_CODE, path,
                                      os.fsdecode(name)],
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


def tried(run):
    """The ports a run tried: every port with a verdict or a block."""
    return set(re.findall(r"^(?:-- |== )(/\S+?):? (?!the kernel's console)", run.err, re.M))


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
        # The modem: the "AT" it answered, then nothing until the run goes
        # on from AT&F on the same connection, once every port has its
        # verdict.
        self.assertEqual(heard_commands(sim),
                         ["AT", "AT&F", "AT+IPR=9600", "ATE0", "AT&D0", "AT&S0",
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
        # One walk: of what reaches it at its own rate, the modem hears the
        # "AT" it answers at 115200 and then AT&F, not a second walk.
        understood = re.findall(r"\] rx @115200: (.*?)\[CR\]$", sim.log(), re.M)
        self.assertEqual(understood[:2], ["AT", "AT&F"], ctx)
        self.assertLess(run.elapsed, 2 * NO_MODEM_WALK_S, ctx)

    def test_two_modems_exit_2_and_neither_is_configured(self):
        states = [os.path.join(self.tmp.name, "profile-%d" % i) for i in (1, 2)]
        # Two modems by their IMEIs: one IMEI on two ports would be one modem.
        first = self.start_sim("--state", states[0])
        second = self.start_sim("--state", states[1], "--rate", "19200",
                                "--imei", "356938035643809")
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
        # Only the walk's "AT" and the IMEI's query: nothing written.
        for sim, state in ((first, states[0]), (second, states[1])):
            self.assertEqual(set(heard_commands(sim)), {"AT", "AT+CGSN"}, ctx)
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


# The fake machine for umockdev, shared with the C++ tests of the port list
# (src/ports/tests/port_list_tree_test.cpp): an FTDI adapter with a serial
# number and by-id and by-path links, a CDC-ACM modem, the 8250 driver's
# ttyS0 with no UART (type 0), ttyS2 (the kernel's console) and ttyS10 with
# one (type 4), ttyS1 on a PnP UART, a virtual console, the pty master and
# /dev/console. machine.consoles is its /proc/consoles.
TREE_DATA = os.environ.get("VELMO_PORTS_TEST_DATA") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src", "ports", "tests", "data")
FAKE_TREE = os.path.join(TREE_DATA, "machine.umockdev")
FAKE_CONSOLES = os.path.join(TREE_DATA, "machine.consoles")

BY_ID = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQB-if00-port0"
FTDI_LINE = ("/dev/ttyUSB0 {state} kernel=ttyUSB0 driver=ftdi_sio usb=0403:6001 "
             "manufacturer=FTDI product=\"FT232R USB UART\" serial=A10K3ZQB location=1-1.4 "
             "by-id=" + BY_ID + " by-path=/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0")
ACM_LINE = ("/dev/ttyACM0 free kernel=ttyACM0 driver=cdc_acm usb=1e0e:9001 "
            "manufacturer=\"SimTech, Incorporated\" product=\"SimTech SIM7600\" location=1-2 "
            "by-path=/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0")
LEGACY_LINES = ["/dev/ttyS1 free kernel=ttyS1 driver=serial",
                "/dev/ttyS2 console kernel=ttyS2 driver=serial8250",
                "/dev/ttyS10 free kernel=ttyS10 driver=serial8250"]
CONSOLE_LEFT_OUT = "-- /dev/ttyS2: the kernel's console, left out\n"



def machine_with(*ttys):
    """The fake machine's tree with only the tty class devices named (and
    every other record). umockdev's preload library keeps the paths it
    rewrites in static buffers: two threads that reach /dev or /sys at once
    can break each other's calls, so a test whose ports are probed (one
    thread each) keeps to one port that is probed."""
    with open(FAKE_TREE) as f:
        records = f.read().strip("\n").split("\n\n")

    def wanted(record):
        path = record.split("\n", 1)[0]
        return ("E: SUBSYSTEM=tty\n" not in record + "\n" or "/virtual/" in path
                or path.rsplit("/", 1)[1] in ttys)
    kept = [r for r in records if wanted(r)]
    return "\n\n".join(kept) + "\n"


# Run inside the umockdev session: the machine's /proc/consoles in place of
# this host's, then the command.
WITH_CONSOLES = ('mkdir -p "$UMOCKDEV_DIR/proc" && cp "$0" "$UMOCKDEV_DIR/proc/consoles" && '
                 'exec "$@"')


def modem_tree(bus_port, first_tty, roles, usb="2c7c:0125"):
    """A USB modem on bus_port with one ttyUSB per interface, ttyUSB<first_tty>
    on; roles[i] is udev's ModemManager tag of interface i ("PRIMARY",
    "SECONDARY" or None)."""
    device = "/devices/pci0000:00/0000:00:14.0/usb1/" + bus_port
    records = []
    for i, role in enumerate(roles):
        tty = "ttyUSB%d" % (first_tty + i)
        interface = "%s/%s:1.%d" % (device, bus_port, i)
        tag = "E: ID_MM_PORT_TYPE_AT_%s=1\n" % role if role else ""
        records += ["P: %s/%s/tty/%s\nN: %s\nE: DEVNAME=/dev/%s\nE: SUBSYSTEM=tty\n%s"
                    "L: device=../../../%s" % (interface, tty, tty, tty, tty, tag, tty),
                    "P: %s/%s\nE: DRIVER=option1\nE: SUBSYSTEM=usb-serial" % (interface, tty),
                    "P: %s\nE: DEVTYPE=usb_interface\nE: DRIVER=option\nE: SUBSYSTEM=usb\n"
                    "A: bInterfaceNumber=%02x" % (interface, i)]
    vendor, product = usb.split(":")
    records.append("P: %s\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nA: idVendor=%s\n"
                   "A: idProduct=%s\nA: product=LTE modem" % (device, vendor, product))
    return "\n\n".join(records) + "\n"


# Modems with four ports each: one with udev's ModemManager tags (ttyUSB6 the
# primary AT port, ttyUSB7 the secondary), one without (ttyUSB8..11).
TAGGED_MODEM = modem_tree("1-3", 4, [None, None, "PRIMARY", "SECONDARY"])
PLAIN_MODEM = modem_tree("1-4", 8, [None, None, None, None], usb="1e0e:9001")


class ListPortsTests(PortsTestCase):
    """The console tool under umockdev-run: libudev and the plain file calls
    read the fake tree (and its /proc/consoles) instead of this machine's
    /sys, /dev and /proc/consoles."""

    def setUp(self):
        super().setUp()
        self.umockdev = shutil.which("umockdev-run")
        if not self.umockdev:
            self.skipTest("umockdev-run is not installed")
        # The fake ports' lock files stay with the test: the names are this
        # host's too, and other tests use the same fake machine at once.
        locks = os.path.join(self.tmp.name, "locks")
        os.mkdir(locks)
        self.env = dict(os.environ, VELMO_LOCK_DIR=locks)

    def under_tree(self, *command, extra="", tree=None):
        """The command on the fake machine (or on `tree`); `extra` adds
        records to it."""
        path = os.path.join(self.tmp.name, "machine.umockdev")
        if tree is None:
            with open(FAKE_TREE) as f:
                tree = f.read()
        with open(path, "w") as f:
            f.write(tree.rstrip("\n") + "\n\n" + extra if extra else tree)
        return run_cli(*command, command=[self.umockdev, "-d", path, "--", "sh", "-c",
                                          WITH_CONSOLES, FAKE_CONSOLES], env=self.env)

    def test_the_ports_of_the_fake_machine(self):
        run = self.under_tree(CLI, "--list-ports")
        self.assertEqual(run.status, 0, self.context(run))
        # USB ports first, then the legacy ones; ttyS0 (no UART) and the
        # ttys with nothing behind them are left out; the console says so.
        self.assertEqual(run.out, "\n".join([ACM_LINE, FTDI_LINE.format(state="free"),
                                             *LEGACY_LINES]) + "\n", self.context(run))
        self.assertEqual(run.err, "")

    def test_no_ports(self):
        empty = os.path.join(self.tmp.name, "empty.umockdev")
        open(empty, "w").close()
        run = run_cli(CLI, "--list-ports", command=[self.umockdev, "-d", empty, "--", "sh", "-c",
                                                    WITH_CONSOLES, FAKE_CONSOLES], env=self.env)
        self.assertEqual((run.status, run.out, run.err), (0, "No serial ports found.\n", ""),
                         self.context(run))
        run = self.under_tree(CLI, "--list-ports", "--json", tree="")
        self.assertEqual((run.status, run.out, run.err), (0, "", ""), self.context(run))

    def test_the_ports_of_the_fake_machine_as_json(self):
        run = self.under_tree(CLI, "--list-ports", "--json")
        ctx = self.context(run)
        self.assertEqual((run.status, run.err), (0, ""), ctx)
        ports = [json.loads(line) for line in run.out.splitlines()]
        none = {"schema": 1, "state": "free", "holders": [], "possible_holders": [],
                "description": None, "usb": None, "manufacturer": None, "product": None,
                "serial": None, "location": None, "by_id": [], "by_path": [], "links": [],
                "device_ports": [], "interface": None, "at_port": None}
        # The same ports, in the same order and with the same fields, as the
        # line form.
        self.assertEqual(ports, [
            dict(none, device="/dev/ttyACM0", kernel="ttyACM0", driver="cdc_acm",
                 usb="1e0e:9001", manufacturer="SimTech, Incorporated",
                 product="SimTech SIM7600", location="1-2",
                 by_path=["/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"]),
            dict(none, device="/dev/ttyUSB0", kernel="ttyUSB0", driver="ftdi_sio",
                 usb="0403:6001", manufacturer="FTDI", product="FT232R USB UART",
                 serial="A10K3ZQB", location="1-1.4", by_id=[BY_ID],
                 by_path=["/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0-port0"]),
            dict(none, device="/dev/ttyS1", kernel="ttyS1", driver="serial"),
            dict(none, device="/dev/ttyS2", kernel="ttyS2", driver="serial8250", state="console"),
            dict(none, device="/dev/ttyS10", kernel="ttyS10", driver="serial8250"),
        ], ctx)

    def test_hostile_strings_of_a_device_stay_in_their_line(self):
        # A second adapter whose strings carry a newline (a forged port
        # line), ESC, BEL, CR and backspace.
        evil = textwrap.dedent("""\
            P: /devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/ttyUSB1/tty/ttyUSB1
            N: ttyUSB1
            E: DEVNAME=/dev/ttyUSB1
            E: SUBSYSTEM=tty
            L: device=../../../ttyUSB1

            P: /devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/ttyUSB1
            E: DRIVER=pl2303
            E: SUBSYSTEM=usb-serial

            P: /devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0
            E: DEVTYPE=usb_interface
            E: SUBSYSTEM=usb

            P: /devices/pci0000:00/0000:00:14.0/usb1/1-5
            E: DEVTYPE=usb_device
            E: SUBSYSTEM=usb
            A: idVendor=067b
            A: idProduct=2303
            H: product=%s
            H: manufacturer=%s
            """) % (b"UART\n/dev/ttyS9 free".hex(), b"\x1b[2J\x07P\rro\x08lific".hex())
        run = self.under_tree(CLI, "--list-ports", extra=evil)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        lines = run.out.split("\n")[:-1]
        self.assertEqual(len(lines), 6, ctx)
        self.assertNotRegex(run.out, r"[\x00-\x09\x0b-\x1f\x7f]", ctx)
        self.assertIn("/dev/ttyUSB1 free kernel=ttyUSB1 usb=067b:2303 "
                      "manufacturer=[1B][2J[07]P[CR]ro[08]lific "
                      "product=\"UART[LF]/dev/ttyS9 free\" location=1-5", lines, ctx)

    def test_console_is_probed_only_when_named(self):
        # The fake nodes are no terminals: each port tried says at once that
        # it cannot be opened; which ports were tried is what counts here.
        tree = machine_with("ttyS2", "ttyS10")
        auto = self.under_tree(CLI, "--port", "auto", tree=tree)
        named = self.under_tree(CLI, "--port", "auto", "--device", "/dev/ttyS2", tree=tree)
        for run, probing in ((auto, "/dev/ttyS10"), (named, "/dev/ttyS2")):
            ctx = self.context(run)
            self.assertEqual((run.status, run.out), (1, ""), ctx)
            self.assertIn("-- probing %s\n" % probing, run.err, ctx)
            self.assertEqual(tried(run), {probing}, ctx)
            self.assertTrue(run.err.endswith(error_box(NO_MODEM)), ctx)
        self.assertIn(CONSOLE_LEFT_OUT, auto.err, self.context(auto))

    def test_all_and_watch_leave_the_console_out(self):
        # --watch tries every present port at once; SIGINT ends it.
        for mode, args in (("--all", [CLI, "--all"]),
                           ("--watch", ["timeout", "--preserve-status", "-s", "INT", "3", CLI,
                                        "--watch"])):
            with self.subTest(mode=mode):
                run = self.under_tree(*args, tree=machine_with("ttyS2", "ttyS10"))
                ctx = self.context(run)
                self.assertEqual((run.status, run.out), (1, ""), ctx)
                self.assertEqual(tried(run), {"/dev/ttyS10"}, ctx)

    def test_busy_port_listed_with_its_holder_and_left_out_by_auto(self):
        # The holder and the tool in one umockdev session: the holder opens
        # the fake /dev/ttyUSB0; it ends when its stdin (a pipe to us) does.
        script = textwrap.dedent("""
            {py} -c '{code}' /dev/ttyUSB0 {name} > "$1/ready" < "$1/hold" &
            holder=$!
            while ! grep -q ready "$1/ready" 2>/dev/null; do sleep 0.05; done
            echo "holder $holder"
            echo "== list"; "$2" --list-ports
            echo "== auto"; "$2" --port auto 2>&1; echo "status $?"
            kill $holder
        """).format(py=sys.executable, code=HOLDER_CODE.replace("'", "'\\''"),
                    name=HOLDER_NAME)
        fifo = os.path.join(self.tmp.name, "hold")
        os.mkfifo(fifo)
        # Keep the fifo's writer open for the life of the session.
        keeper = os.open(fifo, os.O_RDWR)
        self.addCleanup(os.close, keeper)
        run = self.under_tree("bash", "-c", script, "bash", self.tmp.name, CLI,
                              tree=machine_with("ttyUSB0", "ttyS2", "ttyS10"))
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        pid = re.search(r"^holder (\d+)$", run.out, re.M).group(1)
        holder = "PID %s (%s)" % (pid, HOLDER_NAME)
        listing = run.out.split("== list\n", 1)[1].split("== auto\n", 1)[0]
        self.assertEqual(listing, "\n".join([FTDI_LINE.format(state="busy (held by %s)" % holder),
                                             *LEGACY_LINES[1:]]) + "\n", ctx)
        auto = run.out.split("== auto\n", 1)[1]
        self.assertIn("-- /dev/ttyUSB0: busy (held by %s), left out\n" % holder, auto, ctx)
        self.assertIn(CONSOLE_LEFT_OUT, auto, ctx)
        self.assertIn("-- probing /dev/ttyS10\n", auto, ctx)
        self.assertIn(error_box(NO_MODEM), auto, ctx)
        self.assertIn("status 1\n", auto, ctx)

    def test_missing_port_names_those_of_the_machine(self):
        run = self.under_tree(CLI, "--device", "/dev/ttyUSB1")
        hint = hint_after(self, run, OPEN_FAILED)
        # ttyS2, the kernel's console in this tree, is not offered.
        self.assertEqual(hint, "/dev/ttyUSB1 does not exist; the serial ports present are "
                               "/dev/ttyACM0, /dev/ttyUSB0, /dev/ttyS1, "
                               "/dev/ttyS10: give one of them (--list-ports says what each is).")

    def test_auto_with_a_stable_name_of_a_listed_port(self):
        # --device by its by-id link: matched to the listed port by the file
        # it leads to, and probed under the name given.
        run = self.under_tree(CLI, "--port", "auto", "--device", BY_ID)
        ctx = self.context(run)
        self.assertEqual((run.status, run.out), (1, ""), ctx)
        self.assertIn("-- probing " + BY_ID + "\n", run.err, ctx)
        self.assertTrue(run.err.endswith(error_box(NO_MODEM)), ctx)

    def test_the_ports_of_a_modem_are_listed_as_one_device(self):
        run = self.under_tree(CLI, "--list-ports", tree=TAGGED_MODEM + "\n" + PLAIN_MODEM)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        tagged = ",".join("/dev/ttyUSB%d" % i for i in range(4, 8))
        plain = ",".join("/dev/ttyUSB%d" % i for i in range(8, 12))
        roles = {6: " at-port=primary", 7: " at-port=secondary"}
        expected = ["/dev/ttyUSB%d free kernel=ttyUSB%d usb=%s product=\"LTE modem\" location=%s "
                    "device-ports=%s interface=%d%s" % (
                        i, i, "2c7c:0125" if i < 8 else "1e0e:9001", "1-3" if i < 8 else "1-4",
                        tagged if i < 8 else plain, (i - 4) % 4, roles.get(i, ""))
                    for i in range(4, 12)]
        self.assertEqual(run.out.splitlines(), expected, ctx)
        run = self.under_tree(CLI, "--list-ports", "--json", tree=TAGGED_MODEM)
        ports = [json.loads(line) for line in run.out.splitlines()]
        self.assertEqual([(p["device_ports"], p["interface"], p["at_port"]) for p in ports],
                         [(tagged.split(","), i, role) for i, role in
                          enumerate([None, None, "primary", "secondary"])], self.context(run))
        # A lone adapter has no device of ports.
        run = self.under_tree(CLI, "--list-ports", "--json", tree=machine_with("ttyUSB0"))
        ftdi = json.loads(run.out.splitlines()[0])
        self.assertEqual((ftdi["device_ports"], ftdi["interface"], ftdi["at_port"]),
                         ([], None, None), self.context(run))

    def test_all_tries_a_modems_ports_one_after_another_command_port_first(self):
        # The fake nodes are no terminals: each port tried fails to open at
        # once, and the next port of the modem is tried after it, in the
        # order the command port is looked for in. One modem a run: its
        # ports are then tried on one thread.
        for tree, order in ((TAGGED_MODEM, [6, 7, 4, 5]), (PLAIN_MODEM, [8, 9, 10, 11])):
            with self.subTest(order=order):
                run = self.under_tree(CLI, "--all", tree=tree)
                ctx = self.context(run)
                self.assertEqual(run.status, 1, ctx)
                tried_in_order = re.findall(r"^-- /dev/ttyUSB(\d+): cannot be opened", run.err,
                                            re.M)
                self.assertEqual([int(n) for n in tried_in_order], order, ctx)

    def test_a_single_runs_record_names_the_listed_adapter(self):
        # The fake node is no terminal: the run fails to open it, and its
        # record says which adapter that was, under either of its names.
        for device in ("/dev/ttyUSB0", BY_ID):
            with self.subTest(device=device):
                report = os.path.join(self.tmp.name, "report-%d.jsonl" % len(device))
                run = self.under_tree(CLI, "--device", device, "--report", report,
                                      tree=machine_with("ttyUSB0"))
                ctx = self.context(run)
                self.assertEqual(run.status, 1, ctx)
                with open(report) as f:
                    record, = [json.loads(line) for line in f]
                self.assertEqual((record["device"], record["adapter"]),
                                 (device, "0403:6001 A10K3ZQB"), ctx)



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

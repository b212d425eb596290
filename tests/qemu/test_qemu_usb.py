#!/usr/bin/env python3
"""velmo-modem-config on a real USB-serial driver: the guest's ftdi_sio drives
QEMU's usb-serial (an FT232 emulation) on a qemu-xhci controller, and the far
end of each adapter is a simulated modem on the host.

Adapters are plugged and pulled out over QMP while the guest runs: each is a
socket chardev (chardev-add; QEMU connects to a socket this bench listens on)
and a usb-serial device on it (device_add, device_del). A relay here carries
the bytes between that socket and the simulator's pseudo-terminal, and sets
the simulator's line to the rate the guest programmed into the FT232, read
from QEMU's trace (usb_serial_set_baud). The FT232's divisor makes most rates
slightly off (115200 arrives as 115384): a rate within 3 % of a standard one
is taken as that rate, as a real modem's UART would.

The guest (usb_guest_init.sh) runs the shell lines the host sends on its
virtio console, so that a test can run the tool, start it in the background,
and look at the guest's /dev and /var/lock between plugs.

Each test boots its own guest (KVM where the host can run it, else TCG;
VELMO_QEMU_ACCEL=tcg or kvm chooses) and stops exactly the QEMU and
the simulators it started (by pid), also when it fails.

Environment: VELMO_SIM (velmo-modem-sim), VELMO_QEMU_USB_GUEST (the folder
prepare_guest.sh filled for the usb kind: vmlinuz, initramfs.gz).

  test_qemu_usb.py --list        prints the test ids, one a line
  test_qemu_usb.py [ID ...]      runs them (all when none is given)
"""

import json
import os
import re
import select
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_qemu_serial import PROBE_ORDER, SUCCESS, raw_pty_slave, set_exact_rate  # noqa: E402

SIM = os.environ.get("VELMO_SIM", "")
GUEST = os.environ.get("VELMO_QEMU_USB_GUEST", "")


def default_accel():
    """KVM where it can run a guest: /dev/kvm alone is not enough (a host
    whose processor shows no virtualisation flags, as in a nested machine,
    can have the node and hang the guest at its first instructions)."""
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return "tcg"
    try:
        with open("/proc/cpuinfo") as f:
            flags = f.read()
    except OSError:
        return "tcg"
    return "kvm" if re.search(r"\b(vmx|svm)\b", flags) else "tcg"


ACCEL = os.environ.get("VELMO_QEMU_ACCEL") or default_accel()

BOOT_TIMEOUT = 90     # s; the guest is ready in 8 s under TCG, more on a loaded machine
COMMAND_TIMEOUT = 90  # s for one shell line in the guest; only so a hang cannot last

TOOL = "velmo-modem-config --report /tmp/report.jsonl"

BAUD = re.compile(r"usb_serial_set_baud .*?(\d+)\s*$")


def nearest_rate(rate):
    """The standard rate within 3 % of what the FT232 was set to, else the
    rate itself."""
    best = min(PROBE_ORDER, key=lambda r: abs(r - rate))
    return best if abs(best - rate) <= best * 0.03 else rate


class GuestError(AssertionError):
    pass


class Adapter:
    """One plugged usb-serial and the simulated modem at its far end."""

    def __init__(self, bench, name, sim_args):
        self.bench = bench
        self.name = name
        self.state_path = os.path.join(bench.workdir, name + "-state.txt")
        self.rates = []        # the rate set for each run of bytes sent, in order
        self.sent = b""        # every byte the guest sent, at any rate
        self.cut_at = None     # bytes: pull the adapter out as the guest sends them
        self.cut_at_rate = None  # bit/s: pull it out as the guest sets this rate
        self.gone = False
        self.sock = None
        self._rate = None
        self.sim_log_path = os.path.join(bench.workdir, name + "-sim.log")
        with open(self.sim_log_path, "wb") as log:
            self.sim = subprocess.Popen(
                [SIM, "--state", self.state_path, "--exit-on-stdin-eof", *sim_args],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
        bench.procs.append(self.sim)
        path = self.sim.stdout.readline().decode().strip()
        if not path:
            raise RuntimeError("the simulator printed no path")
        self.modem = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        bench.fds.append(self.modem)
        raw_pty_slave(self.modem)
        set_exact_rate(self.modem, 9600)

    def set_rate(self, rate):
        rate = nearest_rate(rate)
        self._rate = rate
        set_exact_rate(self.modem, rate)
        if self.cut_at_rate == rate:
            self.bench.pull_out(self)

    def from_guest(self, data):
        if self.gone:
            return
        if not self.rates or self.rates[-1] != self._rate:
            self.rates.append(self._rate)
        self.sent += data
        if self.cut_at is not None and self.cut_at in self.sent:
            # The bytes before the cut reach the modem; the rest never do.
            keep = len(data) - (len(self.sent) - self.sent.index(self.cut_at))
            if keep > 0:
                os.write(self.modem, data[:keep])
            self.bench.pull_out(self)
            return
        os.write(self.modem, data)

    def stored_profile(self):
        if not os.path.exists(self.state_path):
            return {}
        with open(self.state_path) as f:
            return dict(line.strip().split("=", 1) for line in f if "=" in line)

    def sim_log(self):
        with open(self.sim_log_path, "rb") as f:
            return f.read().decode(errors="replace")


class UsbBench:
    """One guest with a qemu-xhci controller, QMP to plug adapters into it,
    and the shell on its console."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.procs = []
        self.fds = []
        self.adapters = {}
        self.console = []       # every line the guest wrote on its console
        self.qemu_messages = []  # QEMU's own lines on stderr, the trace left out
        self._pending = []      # console lines of the command under way
        self._qmp_buffer = b""
        self._qmp_replies = []
        self._awaiting = []      # (command, whether its caller waits) per answer due
        self._async_errors = []
        self._greeted = False
        self._events = []
        self._buffers = {}
        self.started = time.monotonic()
        self.boot_seconds = None

    # --- starting and stopping

    def start(self):
        qmp_path = os.path.join(self.workdir, "qmp.sock")
        command = ["qemu-system-x86_64", "-accel", ACCEL, "-smp", "1", "-m", "512",
                   "-nic", "none", "-nodefaults", "-no-user-config", "-display", "none",
                   "-no-reboot",
                   "-kernel", os.path.join(GUEST, "vmlinuz"),
                   "-initrd", os.path.join(GUEST, "initramfs.gz"),
                   "-append", "console=hvc0 quiet panic=-1",
                   "-device", "virtio-serial-pci",
                   "-chardev", "stdio,id=con,signal=off",
                   "-device", "virtconsole,chardev=con",
                   "-device", "qemu-xhci,id=xhci",
                   "-qmp", "unix:%s,server=on,wait=off" % qmp_path,
                   "-msg", "timestamp=on",
                   "-trace", "enable=usb_serial_set_baud"]
        self.qemu = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.procs.append(self.qemu)
        for pipe in (self.qemu.stdout, self.qemu.stderr):
            os.set_blocking(pipe.fileno(), False)
            self._buffers[pipe.fileno()] = b""
        deadline = time.monotonic() + 10
        self.qmp = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        while True:
            try:
                self.qmp.connect(qmp_path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > deadline or self.qemu.poll() is not None:
                    self.qemu.wait()
                    err = self.qemu.stderr.read().decode(errors="replace")
                    raise GuestError("QEMU took no QMP connection:\n" + err + self.context())
                time.sleep(0.05)
        self._pump_until(lambda: self._greeted, 10, "QMP's greeting")
        self.qmp_command("qmp_capabilities")
        self._pump_until(lambda: "VELMO-READY" in self.console, BOOT_TIMEOUT, "the guest's boot")
        self.boot_seconds = time.monotonic() - self.started

    def close(self):
        for adapter in self.adapters.values():
            if adapter.sock is not None:
                adapter.sock.close()
                adapter.sock = None
        if getattr(self, "qmp", None) is not None:
            self.qmp.close()
            self.qmp = None
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.kill()  # by its pid: only what this bench started
            proc.wait()
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream:
                    stream.close()
        self.procs = []
        for fd in self.fds:
            os.close(fd)
        self.fds = []

    def context(self):
        sims = "".join("\n--- simulator of %s (sent at %s)\n%s" % (a.name, a.rates, a.sim_log())
                       for a in self.adapters.values())
        qemu = "\n--- QEMU\n" + "\n".join(self.qemu_messages) if self.qemu_messages else ""
        return "\n--- %.1f s; guest console\n%s%s%s" % (
            time.monotonic() - self.started, "\n".join(self.console), qemu, sims)

    # --- the loop that carries everything

    def _pump(self, timeout):
        fds = [self.qemu.stdout.fileno(), self.qemu.stderr.fileno(), self.qmp.fileno()]
        for adapter in self.adapters.values():
            if adapter.sock is not None:
                fds.append(adapter.sock.fileno())
            fds.append(adapter.modem)
        ready, _, _ = select.select(fds, [], [], timeout)
        # The trace first: a new rate is on the modem's line before the bytes
        # sent at it are passed on.
        ready.sort(key=lambda f: f != self.qemu.stderr.fileno())
        for fd in ready:
            if fd in self._buffers:
                self._read_qemu(fd)
            elif fd == self.qmp.fileno():
                chunk = self.qmp.recv(65536)
                if not chunk:
                    raise GuestError("QEMU closed QMP" + self.context())
                self._qmp_buffer += chunk
                self._take_qmp_lines()
            else:
                self._relay(fd)

    def _read_qemu(self, fd):
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            return
        if not chunk:
            raise GuestError("QEMU ended" + self.context())
        self._buffers[fd] += chunk
        *lines, self._buffers[fd] = self._buffers[fd].split(b"\n")
        for line in lines:
            text = line.decode("utf-8", "replace").rstrip("\r")
            if fd == self.qemu.stdout.fileno():
                self.console.append(text)
                self._pending.append(text)
                continue
            m = BAUD.search(text)
            if not m:
                self.qemu_messages.append(text)
            else:
                # One adapter is plugged at a time: the rate is its.
                for adapter in list(self.adapters.values()):
                    if not adapter.gone:
                        adapter.set_rate(int(m.group(1)))

    def _relay(self, fd):
        for adapter in list(self.adapters.values()):
            if adapter.sock is not None and fd == adapter.sock.fileno():
                try:
                    data = adapter.sock.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    adapter.sock.close()
                    adapter.sock = None
                    return
                adapter.from_guest(data)
                return
            if fd == adapter.modem:
                try:
                    data = os.read(fd, 4096)
                except (BlockingIOError, OSError):
                    return
                if adapter.sock is not None and not adapter.gone:
                    adapter.sock.sendall(data)
                return

    def _pump_until(self, done, timeout, what):
        deadline = time.monotonic() + timeout
        while not done():
            left = deadline - time.monotonic()
            if left <= 0:
                raise GuestError("%s did not end within %d s%s" % (what, timeout, self.context()))
            self._pump(min(left, 0.5))

    # --- QMP

    def _take_qmp_lines(self):
        *lines, self._qmp_buffer = self._qmp_buffer.split(b"\n")
        for line in lines:
            if not line.strip():
                continue
            message = json.loads(line)
            if "QMP" in message:
                self._greeted = True
            elif "event" in message:
                self._events.append(message)
            else:
                # Answers come in the order of the commands.
                name, waited = self._awaiting.pop(0)
                if waited:
                    self._qmp_replies.append(message)
                elif "error" in message:
                    self._async_errors.append((name, message["error"]))

    def qmp_send(self, name, waited=False, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self._awaiting.append((name, waited))
        self.qmp.sendall(json.dumps(message).encode() + b"\n")

    def qmp_command(self, name, **arguments):
        self.qmp_send(name, waited=True, **arguments)
        self._pump_until(lambda: self._qmp_replies, 10, "QMP's %s" % name)
        reply = self._qmp_replies.pop(0)
        if "error" in reply:
            raise GuestError("QMP's %s: %s%s" % (name, reply["error"], self.context()))
        return reply["return"]

    # --- adapters

    def plug(self, name, sim_args=(), serial=None):
        """A new adapter, with a modem behind it: its chardev, then the
        usb-serial on it (`serial`: the USB serial number it reports)."""
        adapter = Adapter(self, name, sim_args)
        self.adapters[name] = adapter
        path = os.path.join(self.workdir, name + ".sock")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(1)
        self.qmp_command("chardev-add", id=name, backend={
            "type": "socket",
            "data": {"addr": {"type": "unix", "data": {"path": path}}, "server": False}})
        listener.settimeout(10)
        adapter.sock, _ = listener.accept()
        listener.close()
        adapter.sock.setblocking(True)
        # Plugged while the device is there, not while the chardev is open.
        extra = {"always-plugged": True}
        if serial:
            extra["serial"] = serial
        self.qmp_command("device_add", driver="usb-serial", id=name, chardev=name,
                         bus="xhci.0", **extra)
        return adapter

    def pull_out(self, adapter):
        """The adapter gone from the bus at once, as when pulled out: from
        the relay, so it asks and does not wait (unplug waits)."""
        if adapter.gone:
            return
        adapter.gone = True
        self.qmp_send("device_del", id=adapter.name)

    def unplug(self, adapter):
        """Pulls the adapter out (if not yet) and waits until QEMU has it
        gone, then its chardev."""
        if not adapter.gone:
            adapter.gone = True
            self.qmp_command("device_del", id=adapter.name)
        if self._async_errors:
            raise GuestError("QMP: %s%s" % (self._async_errors, self.context()))
        self._pump_until(lambda: any(e["event"] == "DEVICE_DELETED" and
                                     e.get("data", {}).get("device") == adapter.name
                                     for e in self._events), 20, "the unplug")
        if adapter.sock is not None:
            adapter.sock.close()
            adapter.sock = None
        self.qmp_command("chardev-remove", id=adapter.name)

    # --- the guest's shell

    def shell(self, line, timeout=COMMAND_TIMEOUT):
        """Runs one shell line in the guest: (exit status, its lines)."""
        self._pending = []
        self.qemu.stdin.write(line.encode() + b"\n")
        self.qemu.stdin.flush()
        self._pump_until(lambda: any(l.startswith("VELMO-EXIT ") for l in self._pending),
                         timeout, "the guest's %r" % line)
        status = next(int(l.split()[1]) for l in self._pending if l.startswith("VELMO-EXIT "))
        out = [l[len("VELMO-OUT "):] for l in self._pending if l.startswith("VELMO-OUT ")]
        return status, out

    def check_shell(self, line, timeout=COMMAND_TIMEOUT):
        status, out = self.shell(line, timeout)
        if status != 0:
            raise GuestError("the guest's %r: exit %d\n%s%s" % (
                line, status, "\n".join(out), self.context()))
        return out

    def tool(self, *args, timeout=COMMAND_TIMEOUT):
        """The tool run once in the guest, with a report: (exit status, its
        lines, the report's records, seconds)."""
        self.shell("rm -f /tmp/report.jsonl")
        start = time.monotonic()
        status, out = self.shell(TOOL + " " + " ".join(shlex.quote(a) for a in args), timeout)
        seconds = time.monotonic() - start
        return status, out, self.report(), seconds

    def report(self):
        _, lines = self.shell("cat /tmp/report.jsonl 2>/dev/null")
        return [json.loads(l) for l in lines if l.startswith("{")]

    def list_ports(self, *args):
        return self.check_shell("velmo-modem-config --list-ports " + " ".join(args))

    def locks(self):
        return self.check_shell("ls /var/lock")

    def wait_node(self, node, present=True, seconds=20):
        test = "[ -e %s ]" % node if present else "[ ! -e %s ]" % node
        self.wait_for(test, seconds)

    def wait_for(self, test, seconds=60):
        """Until the shell code `test` succeeds in the guest, for at most
        `seconds`."""
        self.check_shell("waitfor %d %s" % (seconds, shlex.quote(test)), seconds + 10)


class UsbTestCase(unittest.TestCase):
    maxDiff = None

    def boot(self):
        if not SIM or not GUEST:
            self.fail("VELMO_SIM and VELMO_QEMU_USB_GUEST are to name the simulator and "
                      "the folder prepare_guest.sh filled (CTest sets both)")
        tmp = tempfile.TemporaryDirectory(prefix="velmo-qemu-usb-")
        self.addCleanup(tmp.cleanup)
        bench = UsbBench(tmp.name)
        self.addCleanup(bench.close)
        bench.start()
        return bench

    def plugged(self, bench, sim_args, name="adapter1", serial=None):
        adapter = bench.plug(name, sim_args, serial)
        bench.wait_node("/dev/ttyUSB0")
        return adapter


class QemuUsbRunTests(UsbTestCase):
    def test_run_configures_the_modem_through_the_ftdi_driver(self):
        bench = self.boot()
        adapter = self.plugged(bench, ["--rate", "9600"])
        status, out, records, _ = bench.tool("--device", "/dev/ttyUSB0", "--rate", "4800")
        ctx = "\n".join(out) + bench.context()
        self.assertEqual(status, 0, ctx)
        self.assertIn(SUCCESS, out, ctx)
        self.assertEqual([(r["outcome"], r["found_rate"], r["rate"]) for r in records],
                         [("configured", 9600, 4800)], ctx)
        # The rate switch went through the FT232's divisor to the line.
        self.assertEqual(adapter.rates, [9600, 4800], ctx)
        self.assertEqual(adapter.stored_profile().get("rate"), "4800", ctx)
        self.assertEqual(bench.locks(), [], ctx)

    def test_walk_finds_the_modem_through_the_ftdi_driver(self):
        # The eleventh rate: every divisor of the walk before it is set on
        # the FT232 in turn (14400 and 28800 too, which have no termios
        # constant), then the metering computer's rate.
        bench = self.boot()
        adapter = self.plugged(bench, ["--rate", "57600"])
        status, out, records, _ = bench.tool("--device", "/dev/ttyUSB0")
        ctx = "\n".join(out) + bench.context()
        self.assertEqual(status, 0, ctx)
        self.assertEqual([(r["outcome"], r["found_rate"]) for r in records],
                         [("configured", 57600)], ctx)
        self.assertEqual(adapter.rates, PROBE_ORDER[:PROBE_ORDER.index(57600) + 1] + [9600], ctx)
        self.assertEqual(adapter.stored_profile().get("rate"), "9600", ctx)


class QemuUsbListTests(UsbTestCase):
    def test_list_ports_describes_the_adapter_while_it_is_plugged(self):
        bench = self.boot()
        self.assertEqual(bench.list_ports(), ["No serial ports found."], bench.context())
        adapter = self.plugged(bench, [], serial="VB0001")
        text = bench.list_ports()
        ctx = "\n".join(text) + bench.context()
        self.assertEqual(len(text), 1, ctx)
        for field in ("/dev/ttyUSB0 ", " driver=ftdi_sio ", " usb=0403:6001 ", " serial=VB0001 ",
                      " location=1-1"):
            self.assertIn(field, text[0] + " ", ctx)
        listed = [json.loads(l) for l in bench.list_ports("--json") if l.startswith("{")]
        self.assertEqual([{k: port[k] for k in ("device", "driver", "usb", "serial", "location",
                                                "manufacturer", "state")}
                          for port in listed],
                         [{"device": "/dev/ttyUSB0", "driver": "ftdi_sio", "usb": "0403:6001",
                           "serial": "VB0001", "location": "1-1", "manufacturer": "QEMU",
                           "state": "free"}], ctx)
        bench.unplug(adapter)
        bench.wait_node("/dev/ttyUSB0", present=False)
        self.assertEqual(bench.list_ports(), ["No serial ports found."], bench.context())


# How long a run with its adapter pulled out may take in all: the guest's
# runs end in 2 to 3 s under TCG; a wait on a port that is gone would not.
UNPLUGGED_RUN_SECONDS = 30

# Each case: the modem's options, where the adapter goes, and what the
# record says then: the command that failed, the open failure, and the
# cause the explanation gives.
UNPLUG_CASES = {
    # The modem is at 115200, so the walk is still going when the adapter
    # goes with the third rate: the next open finds no device.
    "during_the_walk": dict(sim=["--rate", "115200"], cut={"cut_at_rate": 2400},
                            failed_command=None, open_failure="not_found",
                            cause="the adapter was pulled out or lost power"),
    # AT&W never reaches the modem: its profile is not stored.
    "at_amp_w": dict(sim=["--rate", "9600"], cut={"cut_at": b"AT&W"},
                     failed_command="AT&W", open_failure=None,
                     cause="the adapter was pulled out or lost power"),
}


class QemuUsbUnplugTests(UsbTestCase):
    def check_unplug(self, case):
        expected = UNPLUG_CASES[case]
        bench = self.boot()
        adapter = self.plugged(bench, expected["sim"])
        for name, value in expected["cut"].items():
            setattr(adapter, name, value)
        status, out, records, seconds = bench.tool("--device", "/dev/ttyUSB0")
        ctx = "%s\n--- %.1f s\n%s" % (case, seconds, "\n".join(out)) + bench.context()
        self.assertTrue(adapter.gone, "the cut never came\n" + ctx)
        self.assertEqual(status, 1, ctx)
        self.assertLess(seconds, UNPLUGGED_RUN_SECONDS, ctx)
        self.assertEqual([(r["outcome"], r["failed_command"], r["open_failure"]) for r in records],
                         [("failed", expected["failed_command"], expected["open_failure"])], ctx)
        # Where the sentence starts with it, it starts with a capital.
        explanation = " ".join(records[0]["explanation"]).lower()
        self.assertIn(expected["cause"], explanation, ctx)
        # Not taken for a rate the adapter refuses.
        self.assertNotIn("may not take that rate", explanation, ctx)
        self.assertEqual(bench.locks(), [], ctx)
        self.assertEqual(adapter.stored_profile(), {}, ctx)
        bench.unplug(adapter)


for _case in UNPLUG_CASES:
    setattr(QemuUsbUnplugTests, "test_unplug_%s_gives_the_cause_and_leaves_no_lock" % _case,
            lambda self, c=_case: self.check_unplug(c))


class QemuUsbWatchTests(UsbTestCase):
    def test_watch_configures_each_adapter_plugged_and_tells_the_one_pulled_out(self):
        # No udevd in the guest: the watch sees the ports come and go in
        # the kernel's own view.
        bench = self.boot()
        bench.check_shell(TOOL + " --watch >/tmp/watch.txt 2>&1 & echo $! >/tmp/watch.pid")
        records = "$(grep -c '\"outcome\":\"configured\"' /tmp/report.jsonl 2>/dev/null)"
        first = bench.plug("adapter1", ["--rate", "9600"], serial="VB0001")
        bench.wait_for("[ %s = 1 ]" % records)
        bench.unplug(first)
        bench.wait_for("grep -q '/dev/ttyUSB0: gone' /tmp/watch.txt")
        second = bench.plug("adapter2", ["--rate", "2400"], serial="VB0002")
        bench.wait_for("[ %s = 2 ]" % records)
        ended = bench.check_shell("kill -TERM $(cat /tmp/watch.pid); wait $(cat /tmp/watch.pid);"
                                  " echo $?")
        out = bench.check_shell("cat /tmp/watch.txt")
        ctx = "\n".join(out) + bench.context()
        self.assertEqual(ended, ["0"], ctx)
        self.assertEqual([(r["outcome"], r["adapter"], r["found_rate"]) for r in bench.report()],
                         [("configured", "0403:6001 VB0001", 9600),
                          ("configured", "0403:6001 VB0002", 2400)], ctx)
        self.assertEqual([l for l in out if l.startswith("== ") or l.endswith(": gone")],
                         ["== /dev/ttyUSB0: configured ==", "-- /dev/ttyUSB0: gone",
                          "== /dev/ttyUSB0: configured =="], ctx)
        self.assertIn("2 modems: 2 configured, 0 failed", out, ctx)
        self.assertEqual(first.stored_profile().get("rate"), "9600", ctx)
        self.assertEqual(second.stored_profile().get("rate"), "9600", ctx)
        self.assertEqual(bench.locks(), [], ctx)


TEST_CASES = (QemuUsbRunTests, QemuUsbListTests, QemuUsbUnplugTests, QemuUsbWatchTests)


def test_ids():
    loader = unittest.TestLoader()
    for case in TEST_CASES:
        for name in loader.getTestCaseNames(case):
            yield "%s.%s" % (case.__name__, name)


def main(argv):
    if argv[1:] == ["--list"]:
        print("\n".join(test_ids()))
        return 0
    # A test stopped by CTest's time-out still stops its QEMU and simulators.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    ids = argv[1:] or list(test_ids())
    suite = unittest.TestLoader().loadTestsFromNames(ids, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

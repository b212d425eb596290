#!/usr/bin/env python3
"""velmo-modem-config on a real Linux serial driver: the 8250 driver of a
small QEMU guest (one CPU, TCG, no network) drives the emulated 16550A on the
guest's ttyS0, whose far end is the simulated modem on the host.

The guest's ttyS0 reaches the host as a pseudo-terminal. QEMU sets a standard
rate there, rounded (14400 arrives as 19200, 28800 as 38400), so the modem is
not put straight on it: a relay here carries the bytes between QEMU's
pseudo-terminal and the simulator's, and sets the simulator's line to the
exact rate the guest programmed, read from QEMU's trace of the UART
(serial_update_parameters: 115200 over the divisor). The same trace holds
every register write of the guest (serial_write), from which the tests read
the modem-control register (offset 4, bit 0 DTR) and the bytes sent.

Each test boots its own guest, runs the tool once there, and stops exactly
the QEMU and the simulator it started (by pid), also when it fails.

Environment: VELMO_SIM (velmo-modem-sim), VELMO_QEMU_GUEST (the folder
prepare_guest.sh filled: vmlinuz, initramfs.gz).

  test_qemu_serial.py --list        prints the test ids, one a line
  test_qemu_serial.py [ID ...]      runs them (all when none is given)
"""

import fcntl
import json
import os
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import tty
import unittest

SIM = os.environ.get("VELMO_SIM", "")
GUEST = os.environ.get("VELMO_QEMU_GUEST", "")

BOOT_AND_RUN_TIMEOUT = 150  # s; a run takes 10 to 30 s: only so a hang cannot last

SUCCESS = "Настройка модема успешно завершена!"
PROBE_ORDER = [9600, 19200, 2400, 4800, 300, 600, 1200, 14400, 28800, 38400,
               57600, 115200]

# 16550 registers the tests read from the trace (offsets from the base).
THR_OR_DLL, LCR, MCR = 0, 3, 4
LCR_DLAB = 0x80
MCR_DTR = 0x01

# termios2 on x86-64: four flags, the line discipline, 19 control
# characters, input and output rate.
TERMIOS2 = struct.Struct("=IIIIB19sII")
TCGETS2 = 0x802C542A
TCSETS2 = 0x402C542B
CBAUD = 0o010017
BOTHER = 0o010000
CIBAUD = CBAUD << 16


def set_exact_rate(fd, rate):
    iflag, oflag, cflag, lflag, line, cc, _, _ = TERMIOS2.unpack(
        fcntl.ioctl(fd, TCGETS2, bytes(TERMIOS2.size)))
    cflag = (cflag & ~(CBAUD | CIBAUD)) | BOTHER
    fcntl.ioctl(fd, TCSETS2, TERMIOS2.pack(iflag, oflag, cflag, lflag, line, cc, rate, rate))


def raw_pty_slave(fd):
    tty.setraw(fd)
    attrs = tty.tcgetattr(fd)
    attrs[1] = 0  # no output processing at all, whatever QEMU turns on later
    tty.tcsetattr(fd, tty.TCSANOW, attrs)


class Trace:
    """QEMU's trace of the guest's UART, in order: ("write", offset, value,
    seconds) and ("rate", bit/s, seconds)."""

    WRITE = re.compile(r"(?:\d+@(\d+\.\d+):)?serial_write write addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")
    RATE = re.compile(r"(?:\d+@(\d+\.\d+):)?serial_update_parameters baudrate=(\d+)")

    def __init__(self):
        self.events = []

    def feed(self, line):
        """The event of one line of QEMU's stderr; None for other lines."""
        m = self.WRITE.search(line)
        if m:
            event = ("write", int(m.group(2), 16), int(m.group(3), 16), float(m.group(1) or 0))
        else:
            m = self.RATE.search(line)
            if not m:
                return None
            event = ("rate", int(m.group(2)), float(m.group(1) or 0))
        self.events.append(event)
        return event

    def sent(self):
        """(rate, byte, seconds) of every byte the guest wrote to the
        transmitter, with the rate the UART was set to then."""
        lcr, rate, out = 0, 0, []
        for e in self.events:
            if e[0] == "rate":
                rate = e[1]
            elif e[1] == LCR:
                lcr = e[2]
            elif e[1] == THR_OR_DLL and not lcr & LCR_DLAB:
                out.append((rate, e[2], e[3]))
        return out

    def rates_sent_at(self):
        """The rates at which bytes went out, each run of equal rates once."""
        rates = []
        for rate, _, _ in self.sent():
            if not rates or rates[-1] != rate:
                rates.append(rate)
        return rates

    def dtr_changes(self):
        """(index, DTR after, seconds) for each write of the modem-control
        register that changed DTR; DTR is low at reset."""
        dtr, changes = 0, []
        for i, e in enumerate(self.events):
            if e[0] == "write" and e[1] == MCR and (e[2] & MCR_DTR) != dtr:
                dtr = e[2] & MCR_DTR
                changes.append((i, dtr, e[3]))
        return changes

    def dtr_drops_while_sending(self):
        """DTR drops between the raise before the first byte sent and the last
        byte sent, each as the seconds it stayed low (None: not raised again)."""
        lcr, data = 0, []
        for i, e in enumerate(self.events):
            if e[0] == "write" and e[1] == LCR:
                lcr = e[2]
            elif e[0] == "write" and e[1] == THR_OR_DLL and not lcr & LCR_DLAB:
                data.append(i)
        if not data:
            return []
        first, last = data[0], data[-1]
        changes = self.dtr_changes()
        raised = [c for c in changes if c[0] < first and c[1] == 1]
        start = raised[-1][0] if raised else first
        drops = []
        for n, (i, dtr, at) in enumerate(changes):
            if start < i < last and dtr == 0:
                back = next((c for c in changes[n + 1:] if c[1] == 1), None)
                drops.append(round(back[2] - at, 3) if back else None)
        return drops


class GuestRun:
    def __init__(self, console, trace, sim_log, elapsed):
        self.console = console
        self.trace = trace
        self.elapsed = elapsed
        self.sim_log = sim_log
        # The run's own texts: the plain-words lines under them (indented
        # by two spaces) are left aside.
        self.out = "".join(line[len("VELMO-OUT "):] + "\n" for line in console
                           if line.startswith("VELMO-OUT ")
                           and not line.startswith("VELMO-OUT   "))
        self.status = next((int(line.split()[1]) for line in console
                            if line.startswith("VELMO-EXIT ")), None)
        self.reports = [json.loads(line[len("VELMO-REPORT "):]) for line in console
                        if line.startswith("VELMO-REPORT ")]
        self.stty = next((line[len("VELMO-STTY "):] for line in console
                          if line.startswith("VELMO-STTY ")), "")

    def context(self):
        return "\n--- %.1f s; guest console\n%s\n--- simulator\n%s" % (
            self.elapsed, "\n".join(self.console), self.sim_log)


class Bench:
    """One guest boot against one simulated modem, with the relay between
    them. run() returns when the guest has powered off."""

    def __init__(self, workdir, sim_args, tool_args, stty_args=()):
        self.workdir = workdir
        self.sim_args = list(sim_args)
        self.tool_args = list(tool_args)
        self.stty_args = list(stty_args)
        self.state_path = os.path.join(workdir, "modem-state.txt")
        self.procs = []
        self.fds = []

    def close(self):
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

    def _start_sim(self):
        self.sim_log_path = os.path.join(self.workdir, "sim.log")
        with open(self.sim_log_path, "wb") as log:
            sim = subprocess.Popen([SIM, "--state", self.state_path, "--exit-on-stdin-eof",
                                    *self.sim_args],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
        self.procs.append(sim)
        path = sim.stdout.readline().decode().strip()
        if not path:
            raise RuntimeError("the simulator printed no path")
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.fds.append(fd)
        raw_pty_slave(fd)
        return fd

    def _qemu_command(self, pty_path):
        append = ["console=hvc0", "quiet", "panic=-1"]
        if self.tool_args:
            append.append("velmo_args=" + ",".join(self.tool_args))
        if self.stty_args:
            append.append("velmo_stty=" + ",".join(self.stty_args))
        return ["qemu-system-x86_64", "-accel", "tcg", "-smp", "1", "-m", "256",
                "-nic", "none", "-nodefaults", "-no-user-config", "-display", "none",
                "-no-reboot",
                "-kernel", os.path.join(GUEST, "vmlinuz"),
                "-initrd", os.path.join(GUEST, "initramfs.gz"),
                "-append", " ".join(append),
                "-device", "virtio-serial-pci",
                "-chardev", "stdio,id=con,signal=off",
                "-device", "virtconsole,chardev=con",
                "-chardev", "serial,id=s0,path=" + pty_path,
                "-device", "isa-serial,chardev=s0",
                "-msg", "timestamp=on",
                "-trace", "enable=serial_write",
                "-trace", "enable=serial_update_parameters"]

    def run(self):
        start = time.monotonic()
        modem = self._start_sim()
        set_exact_rate(modem, 9600)
        # QEMU's end of the guest's ttyS0. The slave stays open here too, so
        # that the master reads no hang-up before QEMU opens it.
        uart, uart_slave = os.openpty()
        self.fds += [uart, uart_slave]
        raw_pty_slave(uart_slave)
        os.set_blocking(uart, False)
        qemu = subprocess.Popen(self._qemu_command(os.ttyname(uart_slave)),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        self.procs.append(qemu)
        trace, console = Trace(), []
        buffers = {qemu.stdout.fileno(): b"", qemu.stderr.fileno(): b""}
        open_pipes = set(buffers)
        deadline = start + BOOT_AND_RUN_TIMEOUT
        while open_pipes and time.monotonic() < deadline:
            ready, _, _ = select.select([*open_pipes, uart, modem], [], [], 0.5)
            # The trace first: a new rate is on the modem's line before the
            # bytes sent at it are passed on.
            for fd in sorted(ready, key=lambda f: f != qemu.stderr.fileno()):
                if fd in buffers:
                    chunk = os.read(fd, 65536)
                    if not chunk:
                        open_pipes.discard(fd)
                        continue
                    buffers[fd] += chunk
                    *lines, buffers[fd] = buffers[fd].split(b"\n")
                    for line in lines:
                        text = line.decode("utf-8", "replace").rstrip("\r")
                        if fd == qemu.stdout.fileno():
                            console.append(text)
                            continue
                        event = trace.feed(text)
                        if event and event[0] == "rate":
                            set_exact_rate(modem, event[1])
                else:
                    try:
                        data = os.read(fd, 4096)
                    except (BlockingIOError, OSError):
                        continue
                    os.write(modem if fd == uart else uart, data)
        if open_pipes:
            console.append("--- the guest did not power off within %d s" % BOOT_AND_RUN_TIMEOUT)
        self.close()
        with open(self.sim_log_path, "rb") as f:
            sim_log = f.read().decode(errors="replace")
        return GuestRun(console, trace, sim_log, time.monotonic() - start)

    def stored_profile(self):
        with open(self.state_path) as f:
            return dict(line.strip().split("=", 1) for line in f if "=" in line)


class QemuTestCase(unittest.TestCase):
    maxDiff = None

    def boot(self, sim_args, tool_args=(), stty_args=()):
        tmp = tempfile.TemporaryDirectory(prefix="velmo-qemu-")
        self.addCleanup(tmp.cleanup)
        bench = Bench(tmp.name, sim_args, tool_args, stty_args)
        self.addCleanup(bench.close)
        run = bench.run()
        self.assertEqual(run.status, 0, run.context())
        return bench, run


class QemuRunTests(QemuTestCase):
    def test_run_configures_the_modem_and_puts_the_line_back(self):
        # The port's own settings before the run: not ours in any respect.
        bench, run = self.boot(["--rate", "9600"], ["--rate", "4800"],
                               ["19200", "cstopb", "hupcl", "ixon", "icanon"])
        ctx = run.context()
        self.assertEqual(run.out.splitlines()[-1:], [SUCCESS], ctx)
        self.assertEqual(len(run.reports), 1, ctx)
        self.assertEqual(run.reports[0]["outcome"], "configured", ctx)
        self.assertEqual(run.reports[0]["found_rate"], 9600, ctx)
        self.assertEqual(bench.stored_profile()["rate"], "4800", ctx)
        # The rate switch reached the UART: found at 9600, stored at 4800.
        self.assertEqual(run.trace.rates_sent_at(), [9600, 4800], ctx)
        for setting in ("speed 19200 baud", " cstopb", " hupcl", " ixon", " icanon"):
            self.assertIn(setting, " " + run.stty, ctx)


class QemuDtrTests(QemuTestCase):
    def test_dtr_stays_up_from_first_open_to_last_close(self):
        # Found at the third rate, so the walk closes and reopens the port
        # twice, and the switch to 9600 after AT+IPR once more.
        bench, run = self.boot(["--rate", "2400"])
        ctx = run.context()
        self.assertEqual(run.reports[0]["found_rate"], 2400, ctx)
        self.assertEqual(run.trace.rates_sent_at(), [9600, 19200, 2400, 9600], ctx)
        self.assertEqual(run.trace.dtr_drops_while_sending(), [],
                         "DTR dropped (seconds low)\n" + ctx)
        # The port's own hang-up on close is back once the run is over.
        changes = run.trace.dtr_changes()
        self.assertTrue(changes and changes[-1][1] == 0, ctx)
        self.assertIn(" hupcl", " " + run.stty, ctx)


class QemuWalkTests(QemuTestCase):
    def check_walk(self, rate):
        bench, run = self.boot(["--rate", str(rate)])
        ctx = run.context()
        self.assertEqual(run.out.splitlines()[-1:], [SUCCESS], ctx)
        self.assertEqual(run.reports[0]["found_rate"], rate, ctx)
        # Each rate in turn up to the modem's, the exact divisor of each on
        # the UART (14400 is 115200 / 8, not a rounded 19200), then the
        # metering computer's.
        walked = PROBE_ORDER[:PROBE_ORDER.index(rate) + 1]
        self.assertEqual(run.trace.rates_sent_at(), walked + [9600], ctx)
        self.assertEqual(bench.stored_profile()["rate"], "9600", ctx)


for _rate in (57600, 14400, 28800):
    setattr(QemuWalkTests, "test_walk_finds_the_modem_at_%d" % _rate,
            lambda self, r=_rate: self.check_walk(r))


def test_ids():
    loader = unittest.TestLoader()
    for case in (QemuRunTests, QemuDtrTests, QemuWalkTests):
        for name in loader.getTestCaseNames(case):
            yield "%s.%s" % (case.__name__, name)


def main(argv):
    if argv[1:] == ["--list"]:
        print("\n".join(test_ids()))
        return 0
    # A test stopped by CTest's time-out still stops its QEMU and simulator.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    ids = argv[1:] or list(test_ids())
    suite = unittest.TestLoader().loadTestsFromNames(ids, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

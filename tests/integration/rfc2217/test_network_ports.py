#!/usr/bin/env python3
"""velmo-modem-config on rfc2217:// ports, against network serial servers on
127.0.0.1: ser2net with the simulated modem on the pseudo-terminal behind it
(the simulator reads the rate ser2net sets there, so the probe walk and the
rate switch are remote rate changes), sredird behind socat, and our own
server with faults (rfc2217_server.py). Every server has a configuration of
its own, and each test stops exactly the processes it started.

Environment as for tests/integration/cli (VELMO_CLI, VELMO_SIM; for the
Wine test VELMO_CLI_EXE, VELMO_WINEPREFIX, VELMO_SCRIPTS).

  test_network_ports.py --list        the test ids, one a line
  test_network_ports.py [ID ...]      runs them (all when none is given)
"""

import json
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "cli"))
from network_peers import FaultServer, Ser2net, Sredird, free_port  # noqa: E402
from test_cli import (CLI, OPEN_FAILED, RUN_TIMEOUT, SUCCESS, CliTestCase,  # noqa: E402
                      WineMixin, error_box, main, no_answer, run_cli)

WRITE_DCB_FAILED = "Ошибка записи DCB-структуры COM-порта"
NO_MODEM = ("Ошибка обмена данными с модемом!\n"
            "Убедитесь в том, что модем включен и подключен к заданному COM-порту.")

CLOSED_AT_ONCE = r"closed the connection at once; another client may be using the port$"
CLOSED_DURING = r"closed the connection during the run \(it was stopped, or the network between"


class NetworkTestCase(CliTestCase):
    def start_peer(self, peer):
        self.addCleanup(peer.stop)
        return peer

    def silent_tty(self):
        """A pseudo-terminal nobody answers on: a port without a modem."""
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        return os.ttyname(slave)

    def records(self, path):
        with open(path) as f:
            return [json.loads(line) for line in f]

    def assertCause(self, run, box, cause):
        """The run's error box, then one line: the name as given and why."""
        self.assertOutcome(run, 1, "", error_box(box), cause)


class Ser2netTests(NetworkTestCase):
    def test_whole_run_with_remote_rate_changes(self):
        # The modem at 57600: the walk sets eleven rates through ser2net
        # before it answers; the run then switches it to 9600, on the same
        # connection, and stores that.
        state = os.path.join(self.tmp.name, "profile")
        sim = self.start_sim("--rate", "57600", "--state", state)
        server = self.start_peer(Ser2net([sim.path]))
        report = os.path.join(self.tmp.name, "report.jsonl")
        run = run_cli("--device", server.url, "--rate", "9600", "--report", report)
        self.assertOutcome(run, 0, SUCCESS + "\n")
        ctx = self.context(run)
        self.assertEqual(run.probed_rates()[-1], 57600, ctx)
        log = sim.log()
        # What the modem heard, at the rate ser2net had set on its line.
        self.assertIn("rx @57600: AT+IPR=9600[CR]", log, ctx)
        self.assertIn("rx @9600: AT&W[CR]", log, ctx)
        for rate in (9600, 19200, 2400, 38400):
            self.assertIn("rx @%d: AT[CR] (modem at 57600: not understood)" % rate, log, ctx)
        with open(state) as f:
            self.assertIn("9600", f.read(), ctx)
        [record] = self.records(report)
        self.assertEqual(record["device"], server.url)
        self.assertEqual(record["adapter"], "ser2net")
        self.assertEqual((record["found_rate"], record["rate"]), (57600, 9600))
        self.assertEqual([s["rate"] for s in record["steps"] if s["command"] == "ATE0"], [9600])

    def test_check_and_inspect(self):
        sim = self.start_sim("--rate", "19200")
        server = self.start_peer(Ser2net([sim.path]))
        run = run_cli("--device", server.url, "--check")
        self.assertEqual(run.status, 0, self.context(run))
        self.assertTrue(run.out.startswith(SUCCESS + "\n"), self.context(run))
        self.assertIn("verdict: ready to be called", run.out, self.context(run))

        run = run_cli("--inspect", "--device", server.url)
        self.assertEqual(run.status, 0, self.context(run))
        self.assertIn("line rate (AT+IPR?): 9600 bit/s", run.out, self.context(run))
        self.assertIn("modem on %s answers at 9600 bit/s" % server.url, run.out,
                      self.context(run))

    def test_a_signal_ends_a_network_run_at_once(self):
        sim = self.start_sim("--rate", "115200")
        server = self.start_peer(Ser2net([sim.path]))
        proc = subprocess.Popen([CLI, "--device", server.url], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 30
            while "rx @2400" not in sim.log() and time.monotonic() < deadline:
                time.sleep(0.05)
            sent = time.monotonic()
            proc.send_signal(signal.SIGINT)
            _, err = proc.communicate(timeout=RUN_TIMEOUT)
            ended = time.monotonic() - sent
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 128 + signal.SIGINT, err.decode())
        self.assertIn("interrupted by SIGINT", err.decode())
        self.assertLess(ended, 1.5, err.decode())


    def test_a_device_ser2net_cannot_open_is_told_in_its_words(self):
        missing = os.path.join(self.tmp.name, "no-such-tty")
        server = self.start_peer(Ser2net([missing]))
        report = os.path.join(self.tmp.name, "report.jsonl")
        run = run_cli("--device", server.url, "--report", report)
        ctx = self.context(run)
        self.assertEqual(run.status, 1, ctx)
        self.assertRegex(run.err, r"(?m)^" + re.escape(server.url) +
                         r': the server closed the connection at once, saying "Device open '
                         r'failure: [^"\n]+"$', ctx)
        self.assertNotIn("another client", run.err, ctx)
        [record] = self.records(report)
        self.assertEqual(record["open_failure"], "other", record)


    def test_a_plain_tcp_port_with_an_echoing_modem_is_no_rfc2217(self):
        # The modem echoes the tool's own telnet negotiation: that is the
        # sign of a port that is not telnet at all, not of a rate refused.
        sim = self.start_sim()
        server = self.start_peer(Ser2net([sim.path], raw=True))
        run = run_cli("--device", server.url)
        self.assertCause(run, OPEN_FAILED,
                         r"sent back the telnet negotiation the tool sent: it is a plain TCP "
                         r"port with a modem behind it that echoes, and speaks no RFC 2217 "
                         r"\(on ser2net, give the port an accepter of telnet\(rfc2217\),tcp,"
                         r"%d\)$" % server.ports[0])
        self.assertNotIn("did not confirm the line rate", run.err, self.context(run))


class Ser2netManyPortsTests(NetworkTestCase):
    """Eight rfc2217:// ports on one ser2net, some with modems."""

    def eight_ports(self, modem_rates):
        ttys, sims = [], {}
        for i in range(8):
            if i in modem_rates:
                sim = self.start_sim("--rate", str(modem_rates[i]))
                sims[i] = sim
                ttys.append(sim.path)
            else:
                ttys.append(self.silent_tty())
        return self.start_peer(Ser2net(ttys)), sims

    def test_port_auto_finds_the_one_modem(self):
        server, sims = self.eight_ports({5: 2400})
        args = [a for url in server.urls for a in ("--device", url)]
        run = run_cli("--port", "auto", "--rate", "4800", *args)
        self.assertOutcome(run, 0, SUCCESS + "\n")
        ctx = self.context(run)
        self.assertIn("-- %s: modem found at 2400 bit/s" % server.urls[5], run.err, ctx)
        for i, url in enumerate(server.urls):
            if i != 5:
                self.assertIn("-- %s: no modem answers" % url, run.err, ctx)
        self.assertIn("rx @4800: AT&W[CR]", sims[5].log(), ctx)
        # The walks go on at the same time: about one no-modem walk, then the run.
        self.assertLess(run.elapsed, 40, ctx)

    def test_all_configures_every_modem(self):
        server, sims = self.eight_ports({0: 9600, 3: 19200, 7: 57600})
        report = os.path.join(self.tmp.name, "report.jsonl")
        args = [a for url in server.urls for a in ("--device", url)]
        run = run_cli("--all", "--report", report, *args)
        ctx = self.context(run)
        self.assertEqual(run.status, 0, ctx)
        self.assertIn("3 modems: 3 configured", run.out, ctx)
        for i in (0, 3, 7):
            self.assertIn("rx @9600: AT&W[CR]", sims[i].log(), ctx)
        records = self.records(report)
        self.assertEqual(sorted(r["device"] for r in records),
                         sorted(server.urls[i] for i in (0, 3, 7)), ctx)
        self.assertEqual({r["adapter"] for r in records}, {"ser2net"}, ctx)
        self.assertLess(run.elapsed, 40, ctx)


class Ser2netWatchTests(NetworkTestCase):
    def test_watch_configures_a_server_that_comes_later(self):
        # Nothing listens at first; the port counts as there once the server
        # accepts a connection, looked at every 5 s, and is run once.
        sim = self.start_sim()
        port = free_port()
        url = "rfc2217://127.0.0.1:%d" % port
        proc = subprocess.Popen([CLI, "--watch", "--device", url], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            time.sleep(1.5)
            self.assertNotIn("rx @", sim.log())
            self.start_peer(Ser2net([sim.path], ports=[port]))
            deadline = time.monotonic() + 30
            while "rx @9600: AT&W" not in sim.log() and time.monotonic() < deadline:
                time.sleep(0.1)
            # Looked at again meanwhile, it is not run again.
            time.sleep(6)
            proc.send_signal(signal.SIGTERM)
            out, err = proc.communicate(timeout=RUN_TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        out, err = out.decode(), err.decode()
        self.assertEqual(proc.returncode, 0, err)
        self.assertIn("1 modem: 1 configured", out, err)
        self.assertEqual(sim.log().count("rx @9600: AT&W"), 1, err)


class SredirdTests(NetworkTestCase):
    def test_whole_run_through_sredird(self):
        # Another server, whose rate replies carry more than the rate.
        sim = self.start_sim("--rate", "2400")
        server = self.start_peer(Sredird(sim.path))
        report = os.path.join(self.tmp.name, "report.jsonl")
        run = run_cli("--device", server.url, "--rate", "9600", "--report", report)
        self.assertOutcome(run, 0, SUCCESS + "\n")
        self.assertEqual(run.probed_rates(), [9600, 19200, 2400], self.context(run))
        self.assertIn("rx @2400: AT+IPR=9600[CR]", sim.log(), self.context(run))
        self.assertIn("rx @9600: AT&W[CR]", sim.log(), self.context(run))
        [record] = self.records(report)
        self.assertTrue(record["adapter"].startswith("SRedird"), record)

    def test_the_walk_goes_past_the_rates_sredird_cannot_set(self):
        # sredird sets standard rates only: asked for 14400 it keeps 9600
        # and says so. The walk passes over that rate (and 28800) to find a
        # modem at 57600, and says which it passed over.
        sim = self.start_sim("--rate", "57600")
        server = self.start_peer(Sredird(sim.path))
        report = os.path.join(self.tmp.name, "report.jsonl")
        run = run_cli("--device", server.url, "--report", report)
        ctx = self.context(run)
        self.assertOutcome(run, 0, SUCCESS + "\n")
        self.assertNotIn("rx @14400", sim.log(), ctx)
        self.assertNotIn("rx @28800", sim.log(), ctx)
        self.assertIn("rx @57600: AT+IPR=9600[CR]", sim.log(), ctx)
        self.assertIn("rx @9600: AT&W[CR]", sim.log(), ctx)
        self.assertRegex(run.raw_out,
                         r"\(it was found at 57600 bit/s\)[^\n]* The search passed over "
                         r"14400 bit/s and 28800 bit/s, which the server could not set\.", ctx)
        [record] = self.records(report)
        self.assertEqual(record["found_rate"], 57600, record)


# Our own server, each fault a test: (name, server options, the run's error
# box or None for success, the cause line's pattern, most seconds). The
# canned modem answers at 9600, the target is 4800, the reply time-out 0.5 s.
FAULTS = [
    ("no_reply_to_the_first_rate", ["--no-rate-reply-from", "1"], WRITE_DCB_FAILED,
     r"did not confirm the line rate 9600 within 0\.5 s$", 5),
    ("no_reply_to_the_rate_switch", ["--no-rate-reply-from", "2"], WRITE_DCB_FAILED,
     r"did not confirm the line rate 4800 within 0\.5 s$", 6),
    ("rate_refused", ["--refuse-rate", "4800"], WRITE_DCB_FAILED,
     r"refused the line rate 4800 \(it set 9600\)$", 5),
    ("no_com_port_option", ["--refuse-comport"], OPEN_FAILED,
     r"refused the COM-PORT-OPTION \(RFC 2217\), so it cannot set the line rate; on ser2net, "
     r"give the port an accepter of telnet\(rfc2217\),tcp,\d+$", 3),
    ("accepts_and_says_nothing", ["--silent"], OPEN_FAILED,
     r"accepted the connection but answered no telnet negotiation within 0\.5 s: it speaks "
     r"no RFC 2217 \(on ser2net, give the port an accepter of telnet\(rfc2217\),tcp,\d+\)$", 4),
    ("another_client_on_it", ["--busy"], OPEN_FAILED, CLOSED_AT_ONCE, 3),
    ("no_reply_to_control_or_purge", ["--no-control-reply", "--no-purge-reply"], None, None, 8),
    ("binary_refused", ["--refuse-binary"], None, None, 8),
    ("banner_before_negotiation", ["--banner", "OK\r\n\r\nOK"], None, None, 8),
    ("ff_in_the_modems_data", ["--ff-noise"], None, None, 8),
    ("rate_replies_longer_than_the_rate", ["--extra-rate-bytes", "3"], None, None, 8),
    # The connection dropped at every step of the run.
    ("closed_saying_why", ["--banner", "Device open failure: Permission denied",
                           "--drop-at", "negotiation"], OPEN_FAILED,
     r'closed the connection at once, saying "Device open failure: Permission denied"$', 3),
    ("dropped_at_accept", ["--drop-at", "accept"], OPEN_FAILED, CLOSED_AT_ONCE, 3),
    ("dropped_in_negotiation", ["--drop-at", "negotiation"], OPEN_FAILED, CLOSED_AT_ONCE, 3),
    ("dropped_at_the_first_rate", ["--drop-at", "rate:1"], WRITE_DCB_FAILED, CLOSED_AT_ONCE, 3),
    ("dropped_at_the_probe", ["--drop-at", "cmd:AT"], OPEN_FAILED, CLOSED_DURING, 4),
    ("dropped_at_at_f", ["--drop-at", "cmd:AT&F"], no_answer("AT&F"), CLOSED_DURING, 4),
    ("dropped_at_at_ipr", ["--drop-at", "cmd:AT+IPR=4800"], no_answer("AT+IPR=4800"),
     CLOSED_DURING, 4),
    ("dropped_at_the_rate_switch", ["--drop-at", "rate:2"], WRITE_DCB_FAILED, CLOSED_DURING, 4),
    ("dropped_at_ate0", ["--drop-at", "cmd:ATE0"], no_answer("ATE0"), CLOSED_DURING, 5),
    ("dropped_at_at_d0", ["--drop-at", "cmd:AT&D0"], no_answer("AT&D0"), CLOSED_DURING, 5),
    ("dropped_at_at_s0", ["--drop-at", "cmd:AT&S0"], no_answer("AT&S0"), CLOSED_DURING, 5),
    # ATS0=1 unconfirmed is recovered from; the read-back then fails.
    ("dropped_at_ats0_1", ["--drop-at", "cmd:ATS0=1"], no_answer("ATS0?"), CLOSED_DURING, 7),
    ("dropped_at_ats0_query", ["--drop-at", "cmd:ATS0?"], no_answer("ATS0?"), CLOSED_DURING, 6),
    # Success only once the modem has confirmed AT&W.
    ("dropped_at_at_w", ["--drop-at", "cmd:AT&W"], no_answer("AT&W"), CLOSED_DURING, 8),
    ("dropped_after_at_w_was_confirmed", ["--drop-at", "after:AT&W"], None, None, 8),
]


class FaultServerTests(NetworkTestCase):
    def check_fault(self, server_args, box, cause, most_seconds):
        server = self.start_peer(FaultServer("--modem-rate", "9600", *server_args))
        url = server.url + "?timeout=0.5"
        run = run_cli("--device", url, "--rate", "4800")
        ctx = self.context(run) + "\n--- server\n" + "\n".join(map(str, server.events()))
        if box is None:
            self.assertOutcome(run, 0, SUCCESS + "\n")
            self.assertEqual(len(server.events("stored")), 1, ctx)
            self.assertEqual(server.events("nvt_violation"), [], ctx)
            # One connection for the whole run, the rate switch included.
            self.assertEqual(len(server.events("connect")), 1, ctx)
            self.assertEqual([e["asked"] for e in server.events("rate")][-1], 4800, ctx)
        else:
            self.assertCause(run, box, "^" + re.escape(url) + ": .*" + cause)
            self.assertEqual(server.events("stored"), [], ctx)
        self.assertLess(run.elapsed, most_seconds, ctx)


for _name, *_case in FAULTS:
    setattr(FaultServerTests, "test_" + _name,
            lambda self, c=tuple(_case): self.check_fault(*c))


def run_measured(args, command=None, interrupt_after=None, limit=150):
    """Runs the tool to its end: (status, stderr, seconds, peak memory in KB
    as the kernel kept it for the child), SIGINT sent after
    `interrupt_after` s when given; seconds are then those from the signal."""
    proc = subprocess.Popen((command or [CLI]) + list(args), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    start = time.monotonic()
    try:
        if interrupt_after is not None:
            time.sleep(interrupt_after)
            os.kill(proc.pid, signal.SIGINT)  # not reaped yet: wait4 below does it
            start = time.monotonic()
        err = b""
        while time.monotonic() - start < limit:
            chunk = os.read(proc.stderr.fileno(), 65536)
            if not chunk:
                break
            err += chunk
        if time.monotonic() - start >= limit:
            proc.kill()
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
    finally:
        if proc.returncode is None:
            proc.kill()
            proc.wait()
        proc.stderr.close()
    return proc.returncode, err.decode("utf-8", "replace"), elapsed, usage.ru_maxrss


# Servers that flood: (name, server options, the cause line's pattern). Each
# fails the port at once with a line of its own, in little memory.
FLOODS = [
    ("data_after_the_first_rate", ["--flood", "data:after-rate"],
     r"sent more than 64 KB of data that nothing had asked for"),
    ("data_from_the_start", ["--flood", "data"], r"sent more than 64 KB of"),
    ("telnet_no_ops", ["--flood", "nop"], r"64 KB of telnet negotiation and no data or reply"),
    ("option_requests_never_reading", ["--flood", "do", "--no-read"],
     r"64 KB of telnet negotiation|stopped reading"),
]
PEAK_KB = 32 * 1024


class HostileServerTests(NetworkTestCase):
    def check_flood(self, server_args, cause):
        server = self.start_peer(FaultServer("--modem-rate", "9600", *server_args))
        url = server.url + "?timeout=10"
        status, err, elapsed, peak = run_measured(["--device", url, "--rate", "4800"])
        ctx = "--- exit %s after %.2f s, peak %d KB\n%s" % (status, elapsed, peak, err)
        self.assertEqual(status, 1, ctx)
        self.assertRegex(err.rstrip("\n").splitlines()[-1],
                         "^" + re.escape(url) + ": .*(" + cause + ")", ctx)
        self.assertNotIn("adapter or its driver", err, ctx)
        self.assertLess(elapsed, 5, ctx)
        self.assertLess(peak, PEAK_KB, ctx)

    def test_late_and_trickling_replies_end_within_the_runs_bound(self):
        # Every rate reply 9.5 s late with a reply time-out of 10 s, the
        # modem at the walk's last rate: each wait is within its own bound,
        # all of them together are not. And a server whose every byte takes
        # a second, with a time-out of 60 s.
        for server_args, options in [(["--modem-rate", "115200", "--late-rate-reply", "9.5"],
                                      "?timeout=10"),
                                     (["--trickle", "1"], "?timeout=60")]:
            with self.subTest(server=server_args):
                server = FaultServer(*server_args)
                try:
                    status, err, elapsed, peak = run_measured(
                        ["--device", server.url + options, "--rate", "4800"])
                finally:
                    server.stop()
                ctx = "--- exit %s after %.2f s, peak %d KB\n%s" % (status, elapsed, peak, err)
                self.assertEqual(status, 1, ctx)
                self.assertLess(elapsed, 110 + 2, ctx)
                self.assertLess(peak, PEAK_KB, ctx)
                self.assertEqual(server.events("stored"), [], ctx)

    def test_sigint_ends_every_wait_on_a_hostile_server_at_once(self):
        cases = [
            ("a rate reply awaited", ["--late-rate-reply", "60"], "?timeout=60"),
            ("negotiation trickling", ["--trickle", "1"], "?timeout=60"),
            ("a server that reads nothing", ["--no-read"], "?timeout=60"),
            # Under every limit a while: a data byte among the no-ops keeps
            # the session from calling it negotiation only.
            ("a flood of no-ops and data", ["--flood", "mixed:after-rate"], "?timeout=60"),
        ]
        for name, server_args, options in cases:
            with self.subTest(name):
                server = FaultServer(*server_args)
                try:
                    status, err, elapsed, peak = run_measured(
                        ["--device", server.url + options], interrupt_after=1.5)
                finally:
                    server.stop()
                ctx = "--- exit %s %.2f s after SIGINT, peak %d KB\n%s" % (
                    status, elapsed, peak, err)
                self.assertEqual(status, 128 + signal.SIGINT, ctx)
                self.assertIn("interrupted by SIGINT", err, ctx)
                self.assertLess(elapsed, 1.0, ctx)
                self.assertLess(peak, PEAK_KB, ctx)


for _name, *_case in FLOODS:
    setattr(HostileServerTests, "test_a_flood_of_" + _name,
            lambda self, c=tuple(_case): self.check_flood(*c))


class NetworkNameTests(NetworkTestCase):
    def test_nothing_listening_and_malformed_names(self):
        server = FaultServer()
        url = server.url
        server.stop()  # its port is free now: nothing listens there
        run = run_cli("--device", url)
        self.assertCause(run, OPEN_FAILED,
                         r"^" + re.escape(url) + r": nothing accepts connections on "
                         r"127\.0\.0\.1:\d+ \(connection refused\)")
        self.assertLess(run.elapsed, 3, self.context(run))
        for name, says in [("rfc2217://127.0.0.1", "names no TCP port after the host"),
                           ("rfc2217://::1:2000", "without brackets"),
                           ("rfc2217://h:1?speed=9600", "do not know, \"speed=9600\"")]:
            with self.subTest(name=name):
                run = run_cli("--device", name)
                self.assertEqual(run.status, 2, self.context(run))
                self.assertIn("velmo-modem-config: --device ", run.err, self.context(run))
                self.assertIn(says, run.err, self.context(run))


class OneServerManyNamesTests(NetworkTestCase):
    """One server under the names that reach it: its address, localhost,
    the address mapped into IPv6. Each way of running many ports sees
    one port, the first name, and runs it once."""

    def names(self, server):
        return [server.url, "rfc2217://localhost:%d" % server.port,
                "rfc2217://[::ffff:127.0.0.1]:%d" % server.port,
                "RFC2217://127.0.0.1:%d/?timeout=3" % server.port]

    def test_all_and_port_auto_run_one_server_once(self):
        for way in (["--all"], ["--port", "auto"]):
            with self.subTest(way=way):
                server = FaultServer("--modem-rate", "9600")
                try:
                    args = [a for name in self.names(server) for a in ("--device", name)]
                    run = run_cli(*way, "--rate", "9600", *args)
                    events = server.events()
                finally:
                    server.stop()
                ctx = self.context(run) + "\n--- server\n" + "\n".join(map(str, events))
                self.assertEqual(run.status, 0, ctx)
                self.assertEqual(len([e for e in events if e["event"] == "stored"]), 1, ctx)
                self.assertEqual(len([e for e in events if e["event"] == "connect"]), 1, ctx)
                for other in self.names(server)[1:]:
                    self.assertNotIn(other, run.err, ctx)
                if way == ["--all"]:
                    self.assertIn("1 modem: 1 configured", run.out, ctx)


class WineNetworkTests(WineMixin, NetworkTestCase):
    """The Windows console build under Wine, on Winsock, against ser2net."""

    def test_whole_run_through_ser2net(self):
        sim = self.start_sim("--rate", "19200")
        server = self.start_peer(Ser2net([sim.path]))
        run = self.wine("--device", server.url, "--rate", "4800")
        self.assertOutcome(run, 0, SUCCESS + "\n")
        ctx = self.context(run)
        self.assertIn("rx @19200: AT+IPR=4800[CR]", sim.log(), ctx)
        self.assertIn("rx @4800: AT&W[CR]", sim.log(), ctx)

    def test_a_flooding_server_fails_the_port_at_once(self):
        server = self.start_peer(FaultServer("--flood", "data:after-rate"))
        url = server.url + "?timeout=10"
        status, err, elapsed, peak = run_measured(["--device", url, "--rate", "4800"],
                                                  command=[self.run_script, self.exe])
        ctx = "--- exit %s after %.2f s\n%s" % (status, elapsed, err)
        self.assertEqual(status, 1, ctx)
        self.assertRegex(err, re.escape(url) + r": the server sent more than 64 KB of data", ctx)
        self.assertLess(elapsed, 20, ctx)  # Wine's own start included

    def test_a_refused_rate_says_why(self):
        server = self.start_peer(FaultServer("--refuse-rate", "4800"))
        run = self.wine("--device", server.url, "--rate", "4800")
        self.assertCause(run, WRITE_DCB_FAILED,
                         r"refused the line rate 4800 \(it set 9600\)$")


if __name__ == "__main__":
    main(sys.modules[__name__])

"""Network serial servers on 127.0.0.1 for the tests, each started with a
configuration of its own and stopped by the test, also when it fails:

  Ser2net(ttys)        ser2net 4 (Debian): one RFC 2217 accepter per tty
  Sredird(tty)         sredird behind socat, one connection at a time
  FaultServer(*args)   rfc2217_server.py, our own server with faults

Each has .urls (or .url), .stop() and works as a context manager. A port is
taken as ready once the kernel lists it as listening, so that no probe
connection reaches a server that lets one client in at a time.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "rfc2217_server.py")


def find(program):
    for path in (shutil.which(program), "/usr/sbin/" + program, "/usr/bin/" + program):
        if path and os.access(path, os.X_OK):
            return path
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """127.0.0.1:port is in the LISTEN state (from /proc/net/tcp)."""
    want = "0100007F:%04X" % port
    try:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1] == want and fields[3] == "0A":
                    return True
    except OSError:
        pass
    return False


def wait_listening(ports, process, what, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if all(listening(p) for p in ports):
            return
        if process.poll() is not None:
            raise RuntimeError("%s ended at once: %s" % (what, process.stderr.read()
                                                          if process.stderr else ""))
        time.sleep(0.02)
    raise RuntimeError("%s does not listen on %s" % (what, ports))


def stop_process(process):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class _Peer:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Ser2net(_Peer):
    """ser2net in the foreground, one accepter telnet(rfc2217) per tty (a
    plain tcp one with raw), with the settings README recommends (chardelay
    off)."""

    def __init__(self, ttys, chardelay=False, ports=None, raw=False):
        program = find("ser2net")
        if not program:
            raise RuntimeError("ser2net is not installed (scripts/install-deps.sh)")
        self.dir = tempfile.mkdtemp(prefix="velmo-ser2net-")
        self.ports = list(ports) if ports else [free_port() for _ in ttys]
        lines = []
        for i, (tty, port) in enumerate(zip(ttys, self.ports)):
            lines += ["connection: &port%d" % i,
                      "  accepter: %stcp,127.0.0.1,%d" % ("" if raw else "telnet(rfc2217),",
                                                        port),
                      "  connector: serialdev,%s,9600n81,local" % tty]
            if not chardelay:
                lines += ["  options:", "    chardelay: false"]
        self.config = os.path.join(self.dir, "ser2net.yaml")
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.process = subprocess.Popen(
            [program, "-n", "-u", "-c", self.config, "-P", os.path.join(self.dir, "pid")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True)
        try:
            wait_listening(self.ports, self.process, "ser2net")
        except Exception:
            self.stop()
            raise
        self.urls = ["rfc2217://127.0.0.1:%d" % p for p in self.ports]
        self.url = self.urls[0]

    def stop(self):
        stop_process(self.process)
        shutil.rmtree(self.dir, ignore_errors=True)


class Sredird(_Peer):
    """sredird on the tty, behind socat on 127.0.0.1: a new sredird for
    each connection, one connection at a time."""

    def __init__(self, tty):
        socat, sredird = find("socat"), find("sredird")
        if not socat or not sredird:
            raise RuntimeError("socat and sredird are needed (scripts/install-deps.sh)")
        self.dir = tempfile.mkdtemp(prefix="velmo-sredird-")
        self.port = free_port()
        lock = os.path.join(self.dir, "LCK..modem")
        self.process = subprocess.Popen(
            [socat, "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % self.port,
             "EXEC:%s 2 %s %s" % (sredird, tty, lock)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True, start_new_session=True)
        try:
            wait_listening([self.port], self.process, "socat")
        except Exception:
            self.stop()
            raise
        self.url = "rfc2217://127.0.0.1:%d" % self.port
        self.urls = [self.url]

    def stop(self):
        # socat and the sredird it started for a connection are one process
        # group of their own: it is ended as a whole, and nothing else.
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, 15)
            except ProcessLookupError:
                pass
        stop_process(self.process)
        shutil.rmtree(self.dir, ignore_errors=True)


class FaultServer(_Peer):
    """rfc2217_server.py with the given options (see its --help)."""

    def __init__(self, *args):
        self.dir = tempfile.mkdtemp(prefix="velmo-rfc2217-server-")
        self.log = os.path.join(self.dir, "log")
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--log", self.log, "--exit-on-stdin-eof"] + list(args),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            err = self.process.stderr.read() if self.process.poll() is not None else ""
            self.stop()
            raise RuntimeError("rfc2217_server.py did not start: " + line + err)
        self.port = int(line.split()[1])
        self.url = "rfc2217://127.0.0.1:%d" % self.port
        self.urls = [self.url]

    def events(self, kind=None):
        import json
        try:
            with open(self.log) as f:
                found = [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []
        return [e for e in found if kind is None or e["event"] == kind]

    def stop(self):
        if self.process.stdin and not self.process.stdin.closed:
            try:
                self.process.stdin.close()
            except OSError:
                pass
        stop_process(self.process)
        shutil.rmtree(self.dir, ignore_errors=True)

#!/usr/bin/env python3
"""The Linux end of the Windows serial tests.

Usage: serial_peer.py --prefix-tool wine-prefix.sh --wine-run wine-run.sh
                      [--timeout SECONDS] PROGRAM.exe [ARGS...]

Makes one pseudo-terminal for each of COM1 and COM10, links them into the
Wine prefix VELMO_WINEPREFIX, runs PROGRAM under Wine and answers its
requests until it ends, then removes the links and closes the terminals.
Only the program it started is ever stopped, and only when it overruns.

Requests, one per line "@velmo REQUEST" on the program's stdout; the answer
goes to its stdin as "ok [DATA]" or "fail WHY". PORT is com1 or com10, bytes
are hexadecimal:
  reset                      fresh lines on every port (see Line.preset)
  line PORT                  "ok RATE FLAG..." as termios shows the line
  send PORT HEX              the bytes, as the modem sending them
  answer PORT HEXCMD HEXREP  from now on, send HEXREP whenever HEXCMD arrives
  received PORT              "ok HEX": the bytes that arrived since the last reset
  hangup PORT MS             close the far end MS milliseconds from now

Exit status: the program's; 1 when the peer itself failed.
"""
import argparse
import os
import pty
import re
import selectors
import subprocess
import sys
import termios
import time

PORTS = ("com1", "com10")

# termios speed constants by name, mapped to bit/s.
SPEEDS = {getattr(termios, name): int(name[1:])
          for name in dir(termios) if re.fullmatch(r"B\d+", name)}


class PeerError(Exception):
    pass


class Line:
    """The far end of one COM port: a pseudo-terminal master.

    The slave stays open here too, so that its settings outlive each close
    on the Windows side (Linux resets a pseudo-terminal when its last user
    closes it) and the preset of reset() is what the next open finds."""

    def __init__(self, name, link):
        self.name = name
        self.link = link
        self.master = self.slave = None
        self.open()

    def open(self):
        self.master, self.slave = pty.openpty()
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.preset = self.preset_settings()
        self.link(self.name, self.path)
        self.hangup_at = None
        self.clear()

    def preset_settings(self):
        # As another program might have left the port: 38400 bit/s, two
        # stop bits, RTS/CTS and XON/XOFF flow control.
        attrs = termios.tcgetattr(self.slave)
        attrs[0] |= termios.IXON | termios.IXOFF
        attrs[2] |= termios.CRTSCTS | termios.CSTOPB
        attrs[4] = attrs[5] = termios.B38400
        return attrs

    def clear(self):
        self.received = bytearray()
        self.unanswered = bytearray()
        self.answers = []

    @property
    def alive(self):
        return self.master is not None

    def reset(self):
        if not self.alive:
            self.open()
            return
        self.drain()
        termios.tcsetattr(self.slave, termios.TCSANOW, self.preset)
        termios.tcflush(self.slave, termios.TCIOFLUSH)
        self.drain()
        self.hangup_at = None
        self.clear()

    def hang_up(self):
        os.close(self.master)
        os.close(self.slave)
        self.master = self.slave = None
        self.hangup_at = None

    def close(self):
        if self.alive:
            self.hang_up()

    def drain(self):
        """Takes what the Windows side has written; answers commands."""
        while self.alive:
            try:
                data = os.read(self.master, 4096)
            except BlockingIOError:
                return
            if not data:
                return
            self.received += data
            self.unanswered += data
            self.answer()

    def answer(self):
        found = True
        while found:
            found = False
            for command, reply in self.answers:
                at = self.unanswered.find(command)
                if at >= 0:
                    del self.unanswered[:at + len(command)]
                    self.write(reply)
                    found = True

    def write(self, data):
        view = memoryview(data)
        while view:
            try:
                view = view[os.write(self.master, view):]
            except BlockingIOError:
                time.sleep(0.001)

    def settings(self):
        iflag, _, cflag, _, _, ospeed, _ = termios.tcgetattr(self.master)
        words = [str(SPEEDS.get(ospeed, "custom"))]
        for size in ("CS5", "CS6", "CS7", "CS8"):
            if cflag & termios.CSIZE == getattr(termios, size):
                words.append(size)
        words += [f for f in ("PARENB", "CSTOPB", "CRTSCTS")
                  if cflag & getattr(termios, f)]
        words += [f for f in ("IXON", "IXOFF") if iflag & getattr(termios, f)]
        return " ".join(words)


class Peer:
    def __init__(self, args):
        self.args = args
        self.prefix = os.environ.get("VELMO_WINEPREFIX", "")
        if not self.prefix:
            raise PeerError("VELMO_WINEPREFIX is not set")
        for what, path in (("prefix tool", args.prefix_tool),
                           ("wine-run", args.wine_run),
                           ("program", args.program)):
            if not os.path.isfile(path):
                raise PeerError("%s not found: %s" % (what, path))
        self.selector = selectors.DefaultSelector()
        self.lines = {}
        self.proc = None

    # -- ports -------------------------------------------------------------
    def tool(self, *words):
        done = subprocess.run(["bash", self.args.prefix_tool] + list(words),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=60)
        if done.returncode != 0:
            raise PeerError("wine-prefix.sh %s: %s"
                            % (" ".join(words), done.stdout.decode().strip()))

    def link(self, name, path):
        self.tool("link", self.prefix, name, path)

    def make_lines(self):
        for name in PORTS:
            self.lines[name] = Line(name, self.link)
            self.watch(self.lines[name])

    def watch(self, line):
        self.selector.register(line.master, selectors.EVENT_READ, line)

    def close_lines(self):
        for name, line in self.lines.items():
            if line.alive:
                self.selector.unregister(line.master)
            line.close()
            try:
                self.tool("unlink", self.prefix, name)
            except (PeerError, subprocess.TimeoutExpired) as e:
                print("serial_peer: %s" % e, file=sys.stderr)

    def hang_up(self, line):
        self.selector.unregister(line.master)
        line.hang_up()

    # -- requests ----------------------------------------------------------
    def port(self, words, count):
        if len(words) != count or words[1] not in self.lines:
            raise PeerError("bad request")
        line = self.lines[words[1]]
        if not line.alive:
            raise PeerError(words[1] + " is hung up")
        return line

    def handle(self, request):
        words = request.split()
        if not words:
            raise PeerError("empty request")
        for line in self.lines.values():
            line.drain()
        verb = words[0]
        if verb == "reset" and len(words) == 1:
            for line in self.lines.values():
                was_alive = line.alive
                line.reset()
                if not was_alive:
                    self.watch(line)
            return "ok"
        if verb == "line":
            return "ok " + self.port(words, 2).settings()
        if verb == "send":
            self.port(words, 3).write(bytes.fromhex(words[2]))
            return "ok"
        if verb == "answer":
            line = self.port(words, 4)
            line.answers.append((bytes.fromhex(words[2]), bytes.fromhex(words[3])))
            line.answer()
            return "ok"
        if verb == "received":
            return "ok " + self.port(words, 2).received.hex()
        if verb == "hangup":
            line = self.port(words, 3)
            line.hangup_at = time.monotonic() + int(words[2]) / 1000.0
            return "ok"
        raise PeerError("unknown request")

    # -- the program -------------------------------------------------------
    def run(self):
        self.make_lines()
        env = dict(os.environ, VELMO_SERIAL_PEER="1",
                   VELMO_WINE_TIMEOUT=str(self.args.timeout))
        self.proc = subprocess.Popen(
            ["bash", self.args.wine_run, self.args.program] + self.args.program_args,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        out = self.proc.stdout.fileno()
        self.selector.register(out, selectors.EVENT_READ, None)
        deadline = time.monotonic() + self.args.timeout + 10
        pending = b""
        while True:
            now = time.monotonic()
            if now > deadline:
                raise PeerError("the program did not end in %d s" % self.args.timeout)
            due = [l.hangup_at for l in self.lines.values() if l.hangup_at]
            wait = min([deadline - now] + [max(0.0, t - now) for t in due])
            for key, _ in self.selector.select(wait):
                if key.data is not None:
                    key.data.drain()
                    continue
                chunk = os.read(out, 65536)
                if not chunk:
                    self.selector.unregister(out)
                    return self.proc.wait()
                pending += chunk
                *complete, pending = pending.split(b"\n")
                for raw in complete:
                    self.line_from_program(raw.rstrip(b"\r"))
            for line in self.lines.values():
                if line.hangup_at and time.monotonic() >= line.hangup_at:
                    self.hang_up(line)

    def line_from_program(self, raw):
        if not raw.startswith(b"@velmo "):
            sys.stdout.buffer.write(raw + b"\n")
            sys.stdout.flush()
            return
        request = raw[len(b"@velmo "):].decode("ascii", "replace")
        try:
            answer = self.handle(request)
        except (PeerError, ValueError, OSError) as e:
            answer = "fail %s: %s" % (request, e)
        print("  peer: %s -> %s" % (request, answer[:120]), flush=True)
        try:
            self.proc.stdin.write(answer.encode() + b"\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()   # wine-run.sh passes it on to the program
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.close_lines()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--prefix-tool", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--timeout", type=int, default=120)
    parser.add_argument("program")
    parser.add_argument("program_args", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    peer = None
    try:
        peer = Peer(args)
        status = peer.run()
    except (PeerError, OSError, subprocess.SubprocessError) as e:
        print("serial_peer: %s" % e, file=sys.stderr)
        status = 1
    finally:
        if peer:
            peer.stop()
    return status


if __name__ == "__main__":
    sys.exit(main())

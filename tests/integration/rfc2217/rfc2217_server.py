#!/usr/bin/env python3
"""A network serial server of our own, with a canned modem and faults.

It speaks telnet with the COM-PORT-OPTION on 127.0.0.1 and puts a small
modem of its own behind it, so that the console tool can be tried against
server behaviour that ser2net and sredird never show. It shares nothing
with velmo-modem-sim. One client at a time; another one is told the port
is busy and disconnected, as ser2net does.

The canned modem starts at --modem-rate, hears only what arrives while the
client's line rate equals its own (a real modem at another rate hears
noise) and answers AT, AT&F, AT+IPR=n (OK at the old rate, then the new
one), ATE0/ATE1, AT&D0, AT&S0, ATS0=n, ATS0?, AT&W and ATI; anything else
gets ERROR. With --loopback there is no modem: every data byte comes back.

Faults:
  --banner TEXT          TEXT (with \\r\\n) sent as data before negotiating
  --refuse-binary        WONT/DONT BINARY; both ways are then a network
                         virtual terminal (CR NUL), checked on what comes in
  --refuse-comport       DONT COM-PORT-OPTION
  --silent               accepts the connection and never says anything
  --raw-echo             no telnet at all: every byte that comes in goes back,
                         as from a plain TCP port with an echoing modem behind
  --busy                 every client is told the port is busy and dropped
  --no-rate-reply-from K no reply to the K-th SET-BAUDRATE and all later ones
  --refuse-rate R        asked for R, keeps the current rate and says so
  --no-control-reply     no reply to SET-CONTROL
  --no-purge-reply       no reply to PURGE-DATA
  --extra-rate-bytes N   N zero bytes after the rate in each rate reply
  --ff-noise             the modem sends bytes 0xFF 0xFE 0xFF before each
                         answer (0xFF doubled on the wire, as data)
  --drop-at STEP         closes the connection at STEP: "accept" (at once),
                         "negotiation" (on the first bytes), "rate:K" (on the
                         K-th SET-BAUDRATE, unanswered), "cmd:X" (on hearing
                         command X, unanswered), "after:X" (right after the
                         answer to X)
  --signature TEXT       the answer to a signature request (default:
                         "velmo test server")
  --flood KIND[:after-rate]
                         sends without end, from the connection on (or
                         from the first rate reply on): "data" (modem data),
                         "nop" (IAC NOP), "do" (IAC DO 99, an option the
                         client refuses, each asking for an answer),
                         "mixed" (no-ops with a data byte among every 4 KB)
  --no-read              reads nothing the client sends after the connection
  --late-rate-reply S    each rate reply S seconds late
  --trickle S            everything the server sends (negotiation, replies,
                         the modem's answers) one byte every S seconds

It listens on --host (127.0.0.1 or ::1) and prints "PORT n" on stdout once
it does (--port 0: a free port), logs
one JSON object a line to --log (connect, rate, control, purge, command,
stored, nvt_violation, disconnect) and ends on SIGTERM, SIGINT or, with
--exit-on-stdin-eof, at the end of stdin.
"""

import argparse
import json
import os
import select
import signal
import socket
import sys
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, COMPORT = 0, 1, 3, 44
RATES = (300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200)


class Log:
    def __init__(self, path):
        self.file = open(path, "a", buffering=1) if path else None

    def __call__(self, event, **fields):
        if self.file:
            fields["event"] = event
            fields["t"] = round(time.monotonic(), 3)
            self.file.write(json.dumps(fields) + "\n")


class CannedModem:
    """Answers command lines; returns (bytes to send, rate after sending)."""

    def __init__(self, rate, ff_noise):
        self.rate = rate
        self.echo = True
        self.s0 = 0
        self.line = b""
        self.ff_noise = ff_noise

    def hear(self, data, line_rate):
        """Bytes at the client's rate; yields (command, output, new_rate)."""
        if line_rate != self.rate:
            return []
        out = []
        for b in data:
            c = bytes([b])
            if self.echo:
                out.append((None, c, self.rate))
            if b == 13:
                command = self.line.decode("latin-1").strip()
                self.line = b""
                if command.upper().startswith("AT"):
                    out.append((command,) + self.answer(command))
            elif b != 10:
                self.line += c
        return out

    def answer(self, command):
        c = command.upper().replace(" ", "")
        ok = b"\r\nOK\r\n"
        noise = b"\xff\xfe\xff" if self.ff_noise else b""
        new_rate = self.rate
        text = ok
        if c in ("AT", "AT&D0", "AT&S0", "AT&W"):
            pass
        elif c == "AT&F":
            self.echo, self.s0 = True, 0
        elif c in ("ATE0", "ATE1"):
            self.echo = c == "ATE1"
        elif c.startswith("AT+IPR="):
            try:
                rate = int(c[7:])
            except ValueError:
                rate = 0
            if rate in RATES:
                new_rate = rate
            else:
                text = b"\r\nERROR\r\n"
        elif c.startswith("ATS0="):
            try:
                self.s0 = int(c[5:])
            except ValueError:
                text = b"\r\nERROR\r\n"
        elif c == "ATS0?":
            text = b"\r\n%03d\r\n" % self.s0 + ok
        elif c == "ATI":
            text = b"\r\nvelmo canned modem\r\n" + ok
        else:
            text = b"\r\nERROR\r\n"
        return noise + text, new_rate


class Client:
    def __init__(self, server, sock):
        self.s = server
        self.sock = sock
        self.state = "data"
        self.sb = bytearray()
        self.rate = 9600
        self.rate_requests = 0
        self.binary_in = False   # client -> server binary agreed
        self.binary_out = False  # server -> client binary agreed
        self.prev_cr = False
        self.got_any = False
        self.modem = CannedModem(server.args.modem_rate, server.args.ff_noise)
        self.drop_after = None
        self.closed = False
        self.later = []      # (when, bytes) to send in time order
        self.flooding = False

    # -- output
    def send_at(self, when, data):
        self.later.append((when, data))
        self.later.sort(key=lambda item: item[0])

    def send_due(self):
        now = time.monotonic()
        while self.later and self.later[0][0] <= now and not self.closed:
            self.send(self.later.pop(0)[1], due=True)

    def flood_some(self):
        kind = self.s.args.flood.partition(":")[0]
        chunk = {"data": b"A" * 4096, "nop": bytes([IAC, 241]) * 2048,
                 "do": bytes([IAC, DO, 99]) * 1365,
                 "mixed": (bytes([IAC, 241]) * 2047 + b"A") * 4}[kind]
        try:
            self.sock.send(chunk, socket.MSG_DONTWAIT)
        except BlockingIOError:
            pass
        except OSError:
            self.close()

    def send(self, data, due=False):
        step = self.s.args.trickle
        if step and not due:
            start = max([time.monotonic()] + [w for w, _ in self.later])
            for i in range(len(data)):
                self.send_at(start + (i + 1) * step, data[i:i + 1])
            return
        if not self.closed:
            try:
                self.sock.sendall(data)
            except OSError:
                self.close()

    def send_data(self, data):
        out = bytearray()
        for i, b in enumerate(data):
            out.append(b)
            if b == IAC:
                out.append(IAC)
            elif b == 13 and not self.binary_out:
                nxt = data[i + 1] if i + 1 < len(data) else None
                if nxt != 10:
                    out.append(0)
        self.send(bytes(out))

    def reply(self, code, value):
        body = bytearray([IAC, SB, COMPORT, code + 100])
        for b in value:
            body.append(b)
            if b == IAC:
                body.append(IAC)
        body += bytes([IAC, SE])
        self.send(bytes(body))

    def close(self):
        if not self.closed:
            self.closed = True
            self.s.log("disconnect")
            try:
                self.sock.close()
            except OSError:
                pass

    # -- input
    def feed(self, data):
        a = self.s.args
        if not self.got_any:
            self.got_any = True
            if a.drop_at == "negotiation":
                return self.close()
        if a.silent:
            return
        if a.raw_echo:
            return self.send(bytes(data))
        data_run = bytearray()
        for b in data:
            if self.closed:
                return
            st = self.state
            if st == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    data_run.append(b)
            elif st == "iac":
                if b == IAC:
                    data_run.append(b)
                    self.state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    self.verb = b
                    self.state = "verb"
                elif b == SB:
                    self.sb = bytearray()
                    self.state = "sb"
                else:
                    self.state = "data"
            elif st == "verb":
                self.state = "data"
                self.on_data(data_run)
                data_run = bytearray()
                self.on_verb(self.verb, b)
            elif st == "sb":
                if b == IAC:
                    self.state = "sbiac"
                else:
                    self.sb.append(b)
            elif st == "sbiac":
                if b == IAC:
                    self.sb.append(b)
                    self.state = "sb"
                else:
                    self.state = "data"
                    self.on_data(data_run)
                    data_run = bytearray()
                    self.on_sb(bytes(self.sb))
        self.on_data(data_run)

    def on_verb(self, verb, option):
        a = self.s.args
        if verb == WILL:  # the client offers to do something
            if option == BINARY and not a.refuse_binary:
                self.binary_in = True
                self.send(bytes([IAC, DO, option]))
            elif option == COMPORT and not a.refuse_comport:
                self.send(bytes([IAC, DO, option]))
            elif option == SGA:
                self.send(bytes([IAC, DO, option]))
            else:
                self.send(bytes([IAC, DONT, option]))
        elif verb == DO:  # the client asks us to do something
            if option == BINARY and not a.refuse_binary:
                self.binary_out = True
                self.send(bytes([IAC, WILL, option]))
            elif option == SGA:
                self.send(bytes([IAC, WILL, option]))
            else:
                self.send(bytes([IAC, WONT, option]))

    def on_sb(self, sb):
        a = self.s.args
        if len(sb) < 2 or sb[0] != COMPORT:
            return
        code, value = sb[1], sb[2:]
        if code == 0:
            self.reply(0, a.signature.encode())
        elif code == 1:
            self.rate_requests += 1
            asked = int.from_bytes(value[:4], "big")
            if a.drop_at == "rate:%d" % self.rate_requests:
                self.s.log("rate", asked=asked, reply=None)
                return self.close()
            if a.no_rate_reply_from and self.rate_requests >= a.no_rate_reply_from:
                self.s.log("rate", asked=asked, reply=None)
                return
            if asked != 0 and asked != a.refuse_rate:
                self.rate = asked
            self.s.log("rate", asked=asked, reply=self.rate)
            if a.late_rate_reply:
                value = self.rate.to_bytes(4, "big").replace(b"\xff", b"\xff\xff")
                self.send_at(time.monotonic() + a.late_rate_reply,
                             bytes([IAC, SB, COMPORT, 101]) + value + bytes([IAC, SE]))
            else:
                self.reply(1, self.rate.to_bytes(4, "big") + bytes(a.extra_rate_bytes))
            if a.flood and a.flood.endswith(":after-rate"):
                self.flooding = True
        elif code in (2, 3, 4):
            self.reply(code, value[:1])
        elif code == 5:
            self.s.log("control", value=value[0] if value else None)
            if not a.no_control_reply:
                self.reply(5, value[:1])
        elif code == 12:
            self.s.log("purge", value=value[0] if value else None)
            if not a.no_purge_reply:
                self.reply(12, value[:1])
        elif code in (10, 11):
            self.reply(code, value[:1])

    def on_data(self, data):
        if not data or self.closed:
            return
        if not self.binary_in:
            # Network virtual terminal: CR is always followed by NUL or LF.
            clean = bytearray()
            for b in data:
                if self.prev_cr:
                    self.prev_cr = False
                    if b == 0:
                        continue
                    if b != 10:
                        self.s.log("nvt_violation")
                clean.append(b)
                if b == 13:
                    self.prev_cr = True
            data = bytes(clean)
        if self.s.args.loopback:
            return self.send_data(data)
        for command, out, new_rate in self.modem.hear(data, self.rate):
            if command is not None:
                self.s.log("command", text=command, rate=self.modem.rate)
                if self.s.args.drop_at == "cmd:" + command.upper():
                    return self.close()
                if command.upper() == "AT&W":
                    self.s.log("stored")
            self.send_data(out)
            self.modem.rate = new_rate
            if command is not None and self.s.args.drop_at == "after:" + command.upper():
                return self.close()


class Server:
    def __init__(self, args):
        self.args = args
        self.log = Log(args.log)
        family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((args.host, args.port))
        self.listener.listen(8)
        self.client = None
        self.stopping = False

    def accept(self):
        sock, _ = self.listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        a = self.args
        if a.busy or (self.client and not self.client.closed):
            try:
                sock.sendall(b"Port already in use\r\n")
            finally:
                sock.close()
            self.log("busy")
            return
        self.log("connect")
        self.client = Client(self, sock)
        if a.flood and not a.flood.endswith(":after-rate"):
            self.client.flooding = True
        if a.drop_at == "accept":
            return self.client.close()
        if a.banner and not a.silent:
            self.client.send((a.banner + "\r\n").encode())

    def run(self):
        print("PORT %d" % self.listener.getsockname()[1], flush=True)
        while not self.stopping:
            watch = [self.listener]
            writing = []
            timeout = 0.5
            client = self.client if self.client and not self.client.closed else None
            if client:
                if not (self.args.no_read and client.got_any):
                    watch.append(client.sock)
                if client.flooding:
                    writing.append(client.sock)
                if client.later:
                    timeout = max(0.0, min(timeout, client.later[0][0] - time.monotonic()))
            if self.args.exit_on_stdin_eof:
                watch.append(sys.stdin)
            try:
                ready, can_write, _ = select.select(watch, writing, [], timeout)
            except InterruptedError:
                continue
            if client:
                client.send_due()
                if can_write and not client.closed:
                    client.flood_some()
            for r in ready:
                if r is self.listener:
                    self.accept()
                elif r is sys.stdin:
                    if not os.read(sys.stdin.fileno(), 4096):
                        self.stopping = True
                else:
                    try:
                        data = r.recv(65536)
                    except OSError:
                        data = b""
                    if not data:
                        self.client.close()
                    else:
                        self.client.feed(data)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--modem-rate", type=int, default=9600)
    p.add_argument("--loopback", action="store_true")
    p.add_argument("--log")
    p.add_argument("--banner")
    p.add_argument("--refuse-binary", action="store_true")
    p.add_argument("--refuse-comport", action="store_true")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--raw-echo", action="store_true")
    p.add_argument("--busy", action="store_true")
    p.add_argument("--no-rate-reply-from", type=int, default=0)
    p.add_argument("--refuse-rate", type=int, default=-1)
    p.add_argument("--no-control-reply", action="store_true")
    p.add_argument("--no-purge-reply", action="store_true")
    p.add_argument("--extra-rate-bytes", type=int, default=0)
    p.add_argument("--ff-noise", action="store_true")
    p.add_argument("--drop-at")
    p.add_argument("--signature", default="velmo test server")
    p.add_argument("--exit-on-stdin-eof", action="store_true")
    p.add_argument("--flood")
    p.add_argument("--no-read", action="store_true")
    p.add_argument("--late-rate-reply", type=float, default=0.0)
    p.add_argument("--trickle", type=float, default=0.0)
    args = p.parse_args()
    if args.drop_at:
        kind, _, what = args.drop_at.partition(":")
        args.drop_at = kind.lower() + (":" + what.upper() if what else "")
    server = Server(args)

    def stop(*_):
        server.stopping = True
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.run()


if __name__ == "__main__":
    main()

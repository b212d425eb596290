#!/usr/bin/env python3
"""A modem of our own that misbehaves on purpose, on a pseudo-terminal.

It shares nothing with velmo-modem-sim: a separate, deliberately small
peer, so that the console tool is tried against behaviour its simulator's
author did not think of. It ignores line rates (it answers at any rate)
and answers each command line it hears according to a behaviour:

  honest       OK to everything, 001 for ATS0?, ERROR to nothing
  slow BYTE_MS every byte of every answer BYTE_MS ms after the last
  late MS      every answer MS ms late
  stall        each answer stops after its first text byte for 1.1 s
  vanish CMD   closes the line when it hears CMD
  refuse CMD   ERROR to CMD, OK to the rest
  late-final MS CMD   information lines at once, the final OK MS ms later,
               and ERROR to CMD

Run as a module: `Adversary(behaviour, *args)` starts a thread; `.path` is
the slave's path, `.heard` the command lines heard, `.stop()` ends it.
"""

import os
import select
import threading
import time
import tty


class Adversary:
    def __init__(self, behaviour, *args):
        self.behaviour = behaviour
        self.args = args
        self.master, slave = os.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        self._slave = slave  # kept open so the line survives the tool's closes
        self.heard = []
        self._stop = threading.Event()
        self._closed = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)
        for fd in (self.master, self._slave):
            try:
                os.close(fd)
            except OSError:
                pass

    # The answer to one command line, as (delay before it, bytes, gap
    # between bytes) pieces.
    def _answer(self, command):
        b, a = self.behaviour, self.args
        info = "\r\n001\r\n" if command.upper() == "ATS0?" else ""
        final = "\r\nOK\r\n"
        if b == "refuse" and command.upper() == a[0].upper():
            return [(0.02, "\r\nERROR\r\n", 0)]
        if b == "late-final":
            if command.upper() == a[1].upper():
                return [(0.02, "\r\nERROR\r\n", 0)]
            if info:
                return [(0.02, info, 0), (int(a[0]) / 1000, final, 0)]
        text = info + final
        if b == "slow":
            return [(0.02, text, int(a[0]) / 1000)]
        if b == "late":
            return [(int(a[0]) / 1000, text, 0)]
        if b == "stall":
            return [(0.02, text[:3], 0), (1.1, text[3:], 0)]
        return [(0.02, text, 0)]

    def _send(self, pieces):
        for delay, data, gap in pieces:
            if self._stop.wait(delay):
                return
            for ch in data:
                try:
                    os.write(self.master, ch.encode("latin-1"))
                except OSError:
                    return
                if gap and self._stop.wait(gap):
                    return

    def _run(self):
        line = ""
        while not self._stop.is_set() and not self._closed:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.master, 256).decode("latin-1")
            except OSError:
                time.sleep(0.05)  # nobody has the slave open just now
                continue
            for ch in data:
                if ch != "\r":
                    line += ch
                    continue
                command, line = line.strip(), ""
                if not command.upper().startswith("AT"):
                    continue
                self.heard.append(command)
                if self.behaviour == "vanish" and command.upper() == self.args[0].upper():
                    # The far end goes away: the tool sees a hang-up.
                    os.close(self._slave)
                    os.close(self.master)
                    self._closed = True
                    return
                self._send(self._answer(command))

#!/usr/bin/env python3
"""A power switch for the tests of --verify=power: cuts the power of the
simulated modem whose process id is in PIDFILE (a file the test owns), by
the simulator's own signal for it, and notes in LOG its arguments and the
descriptors it was given, so that the test sees what reached it.

  power_switch.py PIDFILE LOG [--fail TEXT] [ARG ...]

PIDFILE holds the simulator's process id, or a JSON object from port names
to process ids: then the first ARG names the port whose power is cut.
LOG gets one JSON line per call (calls may come at once, from --all).
--fail TEXT: cut nothing, TEXT on stderr, exit status 2.
Standard library only.
"""

import json
import os
import signal
import sys


def main(argv):
    pid_file, log = argv[1], argv[2]
    rest = argv[3:]
    fds = {}
    for fd in os.listdir("/proc/self/fd"):
        try:
            fds[fd] = os.readlink("/proc/self/fd/" + fd)
        except OSError:
            pass  # the listing's own descriptor, gone by now
    line = (json.dumps({"args": rest, "fds": fds}) + "\n").encode()
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    try:
        os.write(fd, line)  # one write: whole, beside another call's
    finally:
        os.close(fd)
    if rest[:1] == ["--fail"]:
        sys.stderr.write("power switch: looking for the board\n" + rest[1] + "\n")
        return 2
    with open(pid_file) as f:
        pids = json.load(f)
    pid = pids[rest[0]] if isinstance(pids, dict) else pids
    os.kill(int(pid), signal.SIGUSR1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""A minimal modem on a pseudo-terminal, for the GUI tests.

Answers AT command lines (ended by CR) with "\\r\\nOK\\r\\n" and knows two
faults, named as the project's simulator names them: --amp-s0 error|lowercase
answers AT&S0 with ERROR or ok, --refuse-ipr answers AT+IPR=... with ERROR.
ATS0? reads 001. No echo, and deaf to nothing: it ignores the line rate. It prints the pty path and, with
--link PATH, makes PATH a symlink to it. It runs until killed.
"""
import argparse
import os
import sys
import tty


def answer(line, args):
    if args.amp_s0 and line == "AT&S0":
        return "ERROR" if args.amp_s0 == "error" else "ok"
    if args.refuse_ipr and line.startswith("AT+IPR="):
        return "ERROR"
    if line == "ATS0?":
        return "001"
    if line.upper().startswith("AT"):
        return "OK"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--amp-s0", choices=("error", "lowercase"))
    parser.add_argument("--refuse-ipr", action="store_true")
    parser.add_argument("--link")
    args = parser.parse_args()

    master, slave = os.openpty()
    # Keep our own handle on the slave side: without one, reads on the
    # master fail whenever the program has the port closed.
    tty.setraw(slave)
    path = os.ttyname(slave)
    if args.link:
        if os.path.lexists(args.link):
            os.unlink(args.link)
        os.symlink(path, args.link)
    print(path, flush=True)

    pending = b""
    while True:
        data = os.read(master, 256)
        if not data:
            break
        pending += data
        while b"\r" in pending:
            raw, pending = pending.split(b"\r", 1)
            line = raw.strip(b"\n").decode("ascii", "replace")
            reply = answer(line, args)
            if reply is not None:
                os.write(master, b"\r\n" + reply.encode() + b"\r\n")


if __name__ == "__main__":
    sys.exit(main())

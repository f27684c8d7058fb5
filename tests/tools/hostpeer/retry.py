#!/usr/bin/env python3
"""Runs a test against host peers; once more only when a peer of its own
did not start (status PEER_DOWN), which says nothing about the board.
Any other failure, of what crossed the link above all, stands as it is.

A retry is written to LOG as "retried: NAME, first failure: WHY" (WHY
the first run's last line); test.sh prints LOG after the suite and
counts its lines.

usage: retry.py LOG NAME COMMAND [ARG...]
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from hostpeer import PEER_DOWN  # noqa: E402


def run(cmd):
    """The command's status and its last line, its output passed on."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    last = ""
    for line in p.stdout:
        sys.stdout.buffer.write(line)
        sys.stdout.flush()
        text = line.decode(errors="replace").strip()
        if text:
            last = text
    return p.wait(), last


def main():
    log, name, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
    r, why = run(cmd)
    if r == PEER_DOWN:
        with open(log, "a") as f:
            f.write("retried: %s, first failure: %s\n" % (name, why))
        print("a peer did not start (%s); once more" % why, flush=True)
        r, why = run(cmd)
        if r == PEER_DOWN:
            r = 1
    sys.exit(r)


if __name__ == "__main__":
    main()

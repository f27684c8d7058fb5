#!/usr/bin/env python3
"""Alarms due while a program spins in user mode, on the booted board:
the first program of a root image (tools/mkrootimg.sh) arms one-shot
real-time alarms of 20 to 65 ms and spins without a system call until
each handler runs; each signal must come as soon as the tick that ends
its timer returns to the program (the clock's soft interrupt runs on the
way back to user mode), not a tick or more later at the next switch.

    alarm_spin_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "pipe", "host"))
import board_lines  # noqa: E402

WANT = [
    ("sigaction", 0),
    ("alarms lost", 0),
    ("alarms more than 16 ms late", 0),
]


def main():
    build, program, mkroot, images = sys.argv[1:5]
    out = board_lines.boot(build, program, mkroot, images, timeout=60)
    return board_lines.compare(out, WANT, "alarmspin: done, worst ")


if __name__ == "__main__":
    sys.exit(main())

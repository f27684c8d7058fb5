#!/usr/bin/env python3
"""A process that takes the same fault over and over, its signal blocked,
on the booted board: the first program of a root image
(tools/mkrootimg.sh) forks a child per fault, sleeps a second, kills the
child and prints its wait status. The clock must go on while the child
loops, or the sleep never ends and the board stops.

    trapkill_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "pipe", "host"))
import board_lines  # noqa: E402

SIGILL, SIGKILL = 4, 9

# The wait status: killed by that signal (no core: the root stays
# read-only).
WANT = [
    ("data abort, SIGSEGV blocked", SIGKILL),
    ("undefined instruction, SIGILL blocked", SIGKILL),
    # A trap's signal nobody catches takes its default action even when
    # ignored, so this child never loops.
    ("undefined instruction, SIGILL ignored", SIGILL),
    ("prefetch abort, SIGSEGV blocked", SIGKILL),
]


def main():
    build, program, mkroot, images = sys.argv[1:5]
    out = board_lines.boot(build, program, mkroot, images, timeout=60)
    return board_lines.compare(out, WANT, "trapkill: done\n")


if __name__ == "__main__":
    sys.exit(main())

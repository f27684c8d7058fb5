#!/usr/bin/env python3
"""Asynchronous I/O on the booted board: the first program of a root image
(tools/mkrootimg.sh) prints one "name: value" line per answer.

    aio_boot_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import sys

import board_lines

EBADF, EINVAL, EAGAIN, EINPROGRESS, EIO, EBUSY, ECANCELED = 9, 22, 35, 36, 5, 16, 87
ESRCH, EDEADLK = 3, 11

WANT = [
    ("error before use", -EINVAL), ("null buffer", -EINVAL), ("write", 0),
    ("suspend on write", 0), ("write error", 0), ("write return", 5), ("second return", -EINVAL),
    ("read back", 5), ("read queued", 0), ("resubmit", -EINVAL), ("second read queued", 0),
    ("in progress", EINPROGRESS), ("cancel queued", 1), ("cancelled error", ECANCELED),
    ("cancel running", 2), ("suspend zero timeout", -EAGAIN), ("suspend on read", 0),
    ("suspend done", 0), ("read return", 4), ("cancel all done", 3),
    ("fsync bad op", -EINVAL), ("fsync", 0), ("fsync error", 0),
    ("list wait", 0), ("list errors", 0), ("list bytes", 6), ("list one bad", -EIO),
    ("list good bytes", 4), ("list 513", -EINVAL), ("list 512", 0), ("list 0", -EINVAL),
    ("suspend 513", -EAGAIN), ("suspend 0", -EAGAIN), ("suspend 512 last done", 0),
    ("signals", 1), ("signal code", -3), ("signal value", 55),
    ("child exit", 9), ("child wrote", 2),
    ("lwp exit child status", 0), ("lwp exit child wrote", 1),
    ("suspend the last thread", -EDEADLK), ("suspend the worker", -ESRCH),
    ("signal the worker", -ESRCH), ("suspending child status", 5 << 8),
    ("suspending child wrote", 1),
    ("file read at 1", 3), ("file bytes at 1", 1), ("file read past the end", 5),
    ("file read at the end", 0), ("file read beyond the end", 0),
    ("file write on a read-only descriptor", EBADF),
    ("unload in use", -EBUSY),
]


def main():
    return board_lines.run(sys.argv, WANT, "aio: done\n")


if __name__ == "__main__":
    sys.exit(main())

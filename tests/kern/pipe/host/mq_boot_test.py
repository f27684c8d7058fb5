#!/usr/bin/env python3
"""Message queues on the booted board: the first program of a root image
(tools/mkrootimg.sh) prints one "name: value" line per answer.

    mq_boot_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import sys

import board_lines

ENOENT, EINTR, EBUSY, EEXIST, EINVAL, EAGAIN, ETIMEDOUT, ENOSYS, EMSGSIZE = (
    2, 4, 16, 17, 22, 35, 60, 78, 40)

WANT = [
    ("open", 1), ("maxmsg", 32), ("msgsize", 1004),
    ("received", ord("b") * 100 + 20), ("received", ord("a") * 100 + 5),
    ("received", ord("c") * 100 + 5),
    ("send 0 bytes", -EMSGSIZE), ("receive short buffer", -EMSGSIZE), ("priority 32", -EINVAL),
    ("send 1005", -EMSGSIZE), ("sent 1004 x", 32), ("full nonblocking", -EAGAIN),
    ("full timed out", -ETIMEDOUT), ("curmsgs", 32), ("empty nonblocking", -EAGAIN),
    ("open excl", -EEXIST), ("open missing", -ENOENT), ("open and close 600", 600),
    ("notify", 0), ("second notifier", -EBUSY), ("signals", 1), ("signal code", -4),
    ("signal value", 77), ("signals after", 1),
    ("unlink", 0), ("waiting receiver", -EINTR), ("open unlinked", -ENOENT),
    ("still usable", 0), ("unload in use", -EBUSY), ("unload unused", 0),
    ("after unload", -ENOSYS),
]


def main():
    return board_lines.run(sys.argv, WANT, "mqueue: done\n")


if __name__ == "__main__":
    sys.exit(main())

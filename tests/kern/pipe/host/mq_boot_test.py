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
    ("open", 1), ("new queue atime is its birth", 1), ("new queue mtime is its birth", 1),
    ("new queue birth is its change time", 1),
    ("maxmsg", 32), ("msgsize", 1004),
    ("received", ord("b") * 100 + 20), ("received", ord("a") * 100 + 5),
    ("received", ord("c") * 100 + 5),
    ("send 0 bytes", -EMSGSIZE), ("receive short buffer", -EMSGSIZE), ("priority 32", -EINVAL),
    ("send 1005", -EMSGSIZE), ("sent 1004 x", 32), ("full nonblocking", -EAGAIN),
    ("full timed out", -ETIMEDOUT), ("curmsgs", 32), ("empty nonblocking", -EAGAIN),
    ("open excl", -EEXIST), ("open missing", -ENOENT), ("open longer name", -ENOENT), ("open shorter name", -ENOENT),
    ("attr maxmsg 512", 0), ("attr maxmsg 513", -EINVAL), ("attr maxmsg 0", -EINVAL),
    ("attr msgsize 16384", 0), ("attr msgsize 16385", -EINVAL), ("attr msgsize 0", -EINVAL),
    ("small maxmsg", 3), ("small msgsize", 7), ("send 7 into 7", 0),
    ("send 8 into 7", -EMSGSIZE), ("priority 31", 0), ("priority 30", 0),
    ("fourth into 3", -EAGAIN), ("receive 6 of 7", -EMSGSIZE),
    ("small received", 10000 + ord("h") * 100 + 31),
    ("small received", 10000 + ord("m") * 100 + 30),
    ("small received", 70000 + ord("1") * 100 + 0),
    ("open and close 600", 600),
    ("notify signal", -EINVAL), ("notify signal", 0), ("notify signal", 0),
    ("notify signal", -EINVAL),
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

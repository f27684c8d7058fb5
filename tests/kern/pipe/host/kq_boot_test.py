#!/usr/bin/env python3
"""kqueue on the booted board: the first program of a root image
(tools/mkrootimg.sh) prints one "name: value" line per answer.

    kq_boot_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import sys

import board_lines

EPERM, ENOENT, EBADF, ENOMEM, EACCES, EINVAL, ENOTTY = 1, 2, 9, 12, 13, 22, 25

WANT = [
    ("kqueue", 1), ("not a kqueue", -EBADF), ("aio no slots", -EINVAL),
    ("filter 6", 0), ("filter 7", -EINVAL), ("filter -1", -EINVAL), ("filter max", -EINVAL),
   
    ("bad and good, one slot", 1), ("error record flags", 0x4000),
    ("error record data", EINVAL), ("nothing yet", 0),
    ("level 1", 1), ("level data", 5), ("level udata", 0x1234), ("level 2", 1),
    ("poll kqueue", 1), ("kqueue mode", 0x1000), ("kqueue blksize", 28),
    ("F_SETFL", -ENOTTY), ("re-add as clear", 0),
    # Re-adding keeps the note and its flags: still level-triggered.
    ("re-added 1", 1), ("re-added 2", 1),
    ("clear 1", 1), ("clear 2", 0), ("clear after write", 1), ("clear data", 6),
    ("delete", 0), ("delete again", -ENOENT), ("oneshot 1", 1), ("oneshot 2", 0),
    ("write note", 1), ("write data", 16384 - 6),
    ("two ready, room for one", 1), ("two ready, room for 16", 2),
    ("kqueue1 cloexec", 1), ("watch kqueue", 0), ("watched", 1), ("watched count", 1),
    ("watch kqueue write", -EPERM),
    ("closed slot delete", -EBADF), ("write after reader gone", 1), ("write eof", 1),
    ("write note no reader", -EBADF), ("read eof", 1),
    ("timer 0 ms", -EINVAL), ("timer 1 ms", 0), ("timer fired", 1), ("timer ticks", 1),
    ("timer 40 ms waited", 1), ("timer 40 ms not before", 1), ("timer 40 ms not later", 1),
    ("timer 40 ms count", 1), ("timer 40 ms periods in 200 ms at least 4", 1),
    ("timer 40 ms periods in 200 ms at most 6", 1),
    ("timer 131072 ms after 1 s", 0),
   
    ("timers", 4095), ("timer 4096", -ENOMEM), ("timer after close", 0),
    ("proc note", 0), ("fork reported", 1), ("child note with parent pid", 1),
    ("child exit", 1), ("exit reported", 1), ("nothing after exit", 0),
    ("signal note", 0), ("signal events", 1), ("signal count", 2), ("signal cleared", 0),
    ("watch own process", 0), ("watch own set-id process", -EACCES),
    ("watch root's process", -EACCES),
    ("rnd remount", 0), ("urandom read note", 0), ("urandom read ready", 1),
    ("urandom read data positive", 1), ("urandom poll", 1 | 4),
    ("urandom write note", 0), ("urandom write ready", 1), ("urandom write delete", 0),
    ("urandom closed", -EBADF),
    ("random read note", 0), ("random read agrees with poll", 1), ("random read data", 512),
    ("random read delete", 0), ("random write note", 0), ("random write ready", 1),
    ("random write delete", 0), ("random closed", -EBADF), ("nothing left", 0),
]


def main():
    return board_lines.run(sys.argv, WANT, "kqueue: done\n")


if __name__ == "__main__":
    sys.exit(main())

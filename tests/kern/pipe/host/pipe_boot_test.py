#!/usr/bin/env python3
"""Pipes, select and poll on the booted board: the first program of a root
image (tools/mkrootimg.sh) prints one "name: value" line per answer, the
select and poll rounds once with kern.direct_select 0 and once with 1.

    pipe_boot_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import sys

import board_lines

EINTR, EBADF, EPIPE, EINVAL, EAGAIN = 4, 9, 32, 22, 35

PIPE = [
    ("poll table+1000", 0), ("poll table+1001", -EINVAL),
    ("pipe2 flags 8", -EINVAL), ("pipe2", 0), ("write 10", 10),
    ("fstat mode", 0x1180), ("fstat size", 10), ("fstat blksize write end", 16384),
    ("FIONREAD", 10), ("FIONSPACE", 16374),
    ("read 100", 10), ("FIONSPACE peer closed", 0), ("write no reader", -EPIPE),
    ("SIGPIPE pending", 1), ("poll write end reader gone", 1), ("revents", 0x14),
    ("close", 0), ("owner of a new write end", 0), ("owner of a new read end", 0),
    ("fill", 16384 - 511), ("write 512 into 511", -EAGAIN), ("write 513 into 511", 511),
    ("write full", -EAGAIN), ("read end", 0), ("read all", 16384),
    ("poll read end writer gone", 1), ("revents", 0x11),
    ("write 512 into 512", 512), ("read 100 of 7 writer gone", 7), ("short read bytes", 1),
    ("read after short", 0),
    ("grown", 32), ("33rd write", 16384),
]

POLL = [
    ("poll mixed", 2), ("negative revents", 0), ("closed revents", 1), ("write revents", 4),
    ("poll empty 0", 0), ("select write ready", 1), ("select out bit", 1),
    ("select in bit", 0), ("select closed", -EBADF), ("pselect", 0),
    ("pselect mask restored", 1), ("pollts bad time", -EINVAL), 
    ("select nd at fd", 0), ("select nd fd+1", 1),
    ("poll 100 ms", 0), ("poll 100 ms not before", 1), ("poll 100 ms not later", 1),
    ("select 250 ms", 0), ("select 250 ms not before", 1), ("select 250 ms not later", 1),
    ("pollts 1005 ms", 0), ("pollts 1005 ms not before", 1), ("pollts 1005 ms not later", 1),
    ("poll signal", -EINTR),
    ("select signal", -EINTR), ("poller 1", 0x23), ("poller 2", 0x23),
    ("select read and except", 1), ("select woken", 0x11),
]


def main():
    want = list(PIPE)
    for d in (0, 1):
        want.append(("direct_select", d))
        want += POLL
    return board_lines.run(sys.argv, want, "pipe: done\n", skip=("alarms",))


if __name__ == "__main__":
    sys.exit(main())

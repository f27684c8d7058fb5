#!/usr/bin/env python3
"""poll and kqueue on a pseudo-terminal pair, the clone device and the log
device, from the first program of a root image (tools/mkrootimg.sh): one
"what: value" line per answer.

    ttykq_boot_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import sys

import board_lines

EINVAL = 22
POLLIN = 1

WANT = [
    ("remount", 0), ("ptm get", 0), ("clone note", 0), ("clone ready", 1),
    ("master poll empty", 0), ("master note", 0), ("master nothing", 0),
    ("master ready", 1), ("master data", 4), ("master poll", POLLIN),
    ("master drained", 0),
    ("slave note", 0), ("slave write note", 0), ("slave writable", 1),
    ("slave writable filter", 1), ("slave partial line", 0), ("slave line", 1),
    ("slave data", 3), ("master write note", 0), ("master writable", 1),
    ("vnode filter on a terminal", -EINVAL),
    ("slave poll woken", POLLIN), ("master poll woken", POLLIN),
    ("log note", 0), ("log ready", 1), ("log data positive", 1),
    ("log write filter", -EINVAL), ("log drained", 0), ("log poll drained", 0),
]


def main():
    return board_lines.run(sys.argv, WANT, "ttykq: done\n")


if __name__ == "__main__":
    sys.exit(main())

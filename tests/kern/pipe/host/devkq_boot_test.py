#!/usr/bin/env python3
"""kevent on devices that are always ready (/dev/gpio0, /dev/clockctl,
/dev/iic0) from the first program of a root image (tools/mkrootimg.sh):
read and write notes fire at once, another filter is refused, and the
board goes on after each.

    devkq_boot_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import sys

import board_lines

EINVAL = 22

WANT = [("remount", 0)]
for dev in ("gpio", "clockctl", "iic"):
    WANT += [(dev + " open", 0), (dev + " read", 1), (dev + " write", 1),
             (dev + " vnode", -EINVAL)]


def main():
    build, program, mkroot, images = sys.argv[1:5]
    out = board_lines.boot(build, program, mkroot, images, timeout=60)
    return board_lines.compare(out, WANT, "devkq: done\n")


if __name__ == "__main__":
    sys.exit(main())

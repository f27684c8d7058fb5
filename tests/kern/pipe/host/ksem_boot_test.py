#!/usr/bin/env python3
"""Semaphores on the booted board: the first program of a root image
(tools/mkrootimg.sh) prints one "name: value" line per answer.

    ksem_boot_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import sys

import board_lines

ENOENT, EBADF, EBUSY, EEXIST, ENFILE, EINVAL, EAGAIN, ENAMETOOLONG, ENOSYS, EOVERFLOW = (
    2, 9, 16, 17, 23, 22, 35, 63, 78, 84)

WANT = [
    ("open no slash", -EINVAL), ("open slash alone", -EINVAL), ("open two slashes", -EINVAL),
    ("open 14", 0), ("open 15", -ENAMETOOLONG), ("open missing", -ENOENT),
    ("open s", 0), ("open s again", 0), ("two descriptors", 1), ("open s excl", -EEXIST),
    ("post a", 0), ("trywait b", 0), ("trywait b empty", -EAGAIN),
    ("destroy named", -EINVAL), ("unlink s", 0), ("post after unlink", 0),
    ("value after unlink", 1), ("open s new", 0), ("new value", 0),
    ("init max", 0), ("post at max", -EOVERFLOW), ("max value", 1),
    ("destroy with waiters", -EBUSY), ("unload in use", -EBUSY), ("waiter", 7), ("waiter", 7),
    ("value after waiters", 0), ("destroy", 0), ("destroy again", -EBADF),
    ("close a pipe", -EINVAL), ("pipe still open", 1), ("post a pipe", -EBADF),
    ("named", 128), ("named 129", -ENFILE), ("unload with named", -EBUSY),
    ("unload unused", 0), ("after unload", -ENOSYS),
]


def main():
    return board_lines.run(sys.argv, WANT, "ksem: done\n")


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Asynchronous I/O on the booted board: the first program of a root image
(tools/mkrootimg.sh) prints one "name: value" line per answer.

    aio_boot_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import subprocess
import sys

EBADF, EINVAL, EAGAIN, EINPROGRESS, EIO, EBUSY, ECANCELED = 9, 22, 35, 36, 5, 16, 87

WANT = [
    ("error before use", -EINVAL), ("null buffer", -EINVAL), ("write", 0),
    ("suspend on write", 0), ("write error", 0), ("write return", 5), ("second return", -EINVAL),
    ("read back", 5), ("read queued", 0), ("resubmit", -EINVAL), ("second read queued", 0),
    ("in progress", EINPROGRESS), ("cancel queued", 1), ("cancelled error", ECANCELED),
    ("cancel running", 2), ("suspend zero timeout", -EAGAIN), ("suspend on read", 0),
    ("suspend done", 0), ("read return", 4), ("cancel all done", 3),
    ("fsync bad op", -EINVAL), ("fsync", 0), ("fsync error", 0),
    ("list wait", 0), ("list errors", 0), ("list bytes", 6), ("list one bad", -EIO),
    ("list good bytes", 4), ("list 513", -EINVAL),
    ("signals", 1), ("signal code", -3), ("signal value", 55),
    ("child exit", 9), ("child wrote", 2), ("unload in use", -EBUSY),
]


def main():
    build, program, mkroot, images = sys.argv[1:5]
    os.makedirs(images, exist_ok=True)
    disk = os.path.join(images, "aio.img")
    subprocess.run([mkroot, disk, program], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    got = [(k, int(v)) for k, v in re.findall(r"^([A-Za-z0-9_, -]+): (-?\d+)$", out, re.M)]
    failures = []
    for i, w in enumerate(WANT):
        g = got[i] if i < len(got) else None
        if g != w:
            failures.append("line %d: %r, wanted %r" % (i, g, w))
    if "aio: done\n" not in out:
        failures.append("no complete run")
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n%s" % out)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

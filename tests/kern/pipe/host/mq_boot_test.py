#!/usr/bin/env python3
"""Message queues on the booted board: the first program of a root image
(tools/mkrootimg.sh) prints one "name: value" line per answer.

    mq_boot_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import subprocess
import sys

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
    build, program, mkroot, images = sys.argv[1:5]
    os.makedirs(images, exist_ok=True)
    disk = os.path.join(images, "mq.img")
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
    if "mqueue: done\n" not in out:
        failures.append("no complete run")
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n%s" % out)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The vcoda device on the booted board, before a file system is mounted
through it: the first program of a root image prints one line per
answer, compared here with the device's rules.

    coda_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
EPERM, ENOENT, ESRCH, ENXIO, EBUSY, ENODEV, EINVAL = 1, 2, 3, 6, 16, 19, 22

with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, program], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
out = p.stdout.decode(errors="replace").replace("\r", "")
failures = []
if "coda: done\n" not in out:
    failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))

want = [
    # The module's sysctl node, made when the module started.
    "vfs.coda 18",
    "open 1",
    "second open %d" % -EBUSY,
    "unit 4 %d" % -ENXIO,
    "version 0 0",
    "answer 3",
    "version 3 %d" % -ENOENT,
    "stats 0",
    "resize 63 %d" % -EINVAL,
    "resize 32 0",
    "other ioctl %d" % -EINVAL,
    # A read never blocks; write interest is never reported.
    "empty read 0",
    "poll 0",
    "reply nobody waits for %d" % -ESRCH,
    "handleDownCall: unknown opcode 29",
    "downcall 29 %d" % -EINVAL,
    # A downcall shorter than its record is taken (the rest reads as zero).
    "short zapfile 12",
    "flush 8",
    "zapdir 28",
    "close 0",
    "reopen 1",
    "user open %d" % -EPERM,
]
for line in want:
    if line + "\n" not in out:
        failures.append("missing %r" % line)

if failures:
    print("\n".join(failures))
    print("--- console ---\n" + out[-6000:])
    sys.exit(1)

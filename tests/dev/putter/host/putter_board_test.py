#!/usr/bin/env python3
"""The transport device on the booted board, before any protocol claims
an instance: the first program of a root image prints one line per
answer, compared here with the device's rules.

    putter_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
ENOENT, ENXIO, EINVAL = 2, 6, 22

with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, program], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
out = p.stdout.decode(errors="replace").replace("\r", "")
failures = []
if "putter: done\n" not in out:
    failures.append("run: status %d\n%s\n--- console ---\n%s"
                    % (p.returncode, p.stderr.decode(errors="replace")[-2000:], out))

want = [
    "mknod 0 0",
    "open 1 1",
    # Character special, no permission bits; the index is the minor.
    "stat a 0 178 0 00002000 ",
    "stat b 0 178 1 00002000 ",
    "putter_fop_read: private 0 not inited",
    "putter_fop_read: private 1 not inited",
    "read %d %d" % (-ENOENT, -ENOENT),
    "putter_fop_write: putter 0 not inited",
    "write %d 0" % -ENOENT,
    "ioctl 0 %d" % -EINVAL,
    # Output is always ready; input on an unclaimed instance is an error.
    "poll 1 %d" % (4 | 8),
    "stat c 0 178 0 00002000 ",
    "open minor 5 %d 0" % -ENXIO,
]
for line in want:
    if line + "\n" not in out:
        failures.append("missing %r" % line)

if failures:
    print("\n".join(failures))
    print("--- console ---\n" + out)
    sys.exit(1)

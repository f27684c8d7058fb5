#!/usr/bin/env python3
"""pf's control device on the booted board: the first program of a root
image (tools/mkrootimg.sh) prints one line per answer; the lines are
compared with the device's rules.

    pf_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
ENOENT, ENXIO, EACCES, EEXIST, EINVAL, EPERM = 2, 6, 13, 17, 22, 1


def boot(ram):
    """The program's lines from one boot with RAM MiB of memory."""
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, disk, program], check=True)
        p = subprocess.run([os.path.join(build, "zorvex-DE2120_PF-wd0e"), "--disk", disk,
                            "--ram", str(ram)],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    text = p.stdout.decode(errors="replace").replace("\r", "")
    if "pf: done\n" not in text:
        failures.append("run with %d MiB: status %d\n%s\n--- console ---\n%s"
                        % (ram, p.returncode, p.stderr.decode(errors="replace")[-2000:], text))
    return text


failures = []
out = boot(128)
# At most 100 MiB of memory lowers the table-entry limit. The board's chip
# selects take powers of two, two banks at most: 100 or 101 MiB both come
# up as 96 MiB, so the boundary is shown with 96 against the 128 above.
for ram, limit in ((96, 100000), (100, 100000)):
    if "limit table-entries 0 %d\n" % limit not in boot(ram):
        failures.append("%d MiB: no table-entry limit %d" % (ram, limit))

want = [
    "minor 0 0 0",
    "minor 1 %d 0" % -ENXIO,
    "status running 0 0",
    "status debug 0 1",
    "read-only status 0 0",
    "read-only clear %d 0" % -EACCES,
    "start 0 0",
    "start again %d 0" % -EEXIST,
    "status running 0 1",
    "limit table-entries 0 200000",
    "set timeout 15 0 10",
    "get timeout 15 0 1",
    "set timeout 20 %d 0" % -EINVAL,
    "host id random 0 1",
    "begin 0 1",
    "anchors below a 1 1",
    "rollback 0 0",
    "table 31 0 1",
    "table 32 %d 0" % -EINVAL,
    "host bits %d 0" % -EINVAL,
    "network 0 1",
    "owner lo0 0 0",
    "owner rules 0 0",
    "owner listen 0 0",
    "owner connect 0 0",
    "owner packets 0 1",
    "stop 0 0",
    "stop again %d 0" % -ENOENT,
    "securelevel 0 0",
    "secure clear 0 0",
    "secure start %d 0" % -EPERM,
]
for line in want:
    if line + "\n" not in out:
        failures.append("missing %r" % line)
if failures:
    print("\n".join(failures))
    sys.exit(1)

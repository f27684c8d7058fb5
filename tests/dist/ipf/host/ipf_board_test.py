#!/usr/bin/env python3
"""The IP filter's control device on the booted board: the first program
of a root image (tools/mkrootimg.sh) prints one line per answer; the lines
are compared with the device's rules.

    ipf_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
EPERM, ENOENT, ESRCH, EIO, ENXIO, EACCES, EBUSY, EEXIST, ENODEV, EINVAL = 1, 2, 3, 5, 6, 13, 16, 17, 19, 22

with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, program], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
out = p.stdout.decode(errors="replace").replace("\r", "")
failures = []
if "ipf: done\n" not in out:
    failures.append("run: status %d\n%s\n--- console ---\n%s"
                    % (p.returncode, p.stderr.decode(errors="replace")[-2000:], out))

want = ["minor %d %d 0" % (m, 0 if m in (0, 1, 2, 3, 6) else -ENXIO) for m in range(8)]
want += [
    "write %d 0" % -ENODEV,
    "stat 0 0",
    "version IP Filter: v4.1.34",
    "stat size 440 %d 0" % -EINVAL,
    "tunables 46 0",
    "set fr_tcptimeout stopped 0 480",
    "set fr_tcptimeout back 0 16",
    "set ipl_logsize 524289 %d 0" % -EINVAL,
    "set ipl_logsize 524288 0 8192",
    "get no_such %d 0" % -ESRCH,
    "get fr_pass 0 %d" % 0x8000002,
    "add stopped %d 0" % -EIO,
    "enable 0 0",
    "enable again 0 0",
    "set fr_tcptimeout running %d 0" % -EBUSY,
    "add 0 0",
    "add again %d 0" % -EEXIST,
    "delete 0 0",
    "delete again %d 0" % -ESRCH,
    "add no direction %d 0" % -ESRCH,
    "add short data %d 0" % -EINVAL,
    "add version 5 %d 0" % -EINVAL,
    "swap 0 0",
    "swap again 0 1",
    "running 1 0",
    "iterate empty 0 1",
    "iterate in 0 %d" % (0x8000 | 0x1),
    "iterate data 1 0",
    "delete token %d 0" % -ESRCH,
    "flush 0 1",
    "flush again 0 0",
    "unknown command %d 0" % -EINVAL,
    "anon hash 0 2147483649",
    "anon pool 0 80000000",
    "hash ht 0 0",
    "hash ht again %d 0" % -EEXIST,
    "hash size 0 %d 0" % -EINVAL,
    "add entry 0 0",
    "delete missing entry %d 0" % -2,
    "delete ht 0 0",
    "hash ht revived 0 0",
    "lookup stat 0 2",
    "lookup iterate 0 1",
    "lookup delete token 0 0",
    "iterate unit 8 %d 0" % -EINVAL,
    "flush tables 0 3",
    "resolve name 0 1",
    "resolve word 0 1",
    "resolve unknown %d 0" % -ESRCH,
    "group map 0 0",
    "add call 0 0",
    "add call again %d 0" % -EEXIST,
    "delete call 0 0",
    "add call no table %d 0" % -ESRCH,
    "nat add 0 0",
    "nat add again %d 0" % -EEXIST,
    "nat stat 0 1",
    "nat map-block no ports %d 0" % -EINVAL,
    "nat delete 0 0",
    "nat delete again %d 0" % -ESRCH,
    "nat add back 0 0",
    "nat flush rules 0 1",
    "nat logging 0 1",
    "state logging 0 1",
    "state get unlocked %d 0" % -EACCES,
    "state lock 0 0",
    "state get empty %d 0" % -ENOENT,
    "state unlock 0 1",
    "state stat 0 5737",
    "state flush 0 0",
    "auth stat 0 0",
    "auth wait 4011000 %d 0" % -EINVAL,
    "auth flush 0 0",
    "auth lock 0 0",
    "auth flush locked 0 -1",
    "auth unlock 0 1",
    "auth add 0 0",
    "auth add again %d 0" % -EEXIST,
    "auth iterate 0 %d" % (0x8000 | 0x2 | 0x40000000),
    "auth delete 0 0",
    "auth delete again %d 0" % -ESRCH,
    "disable 0 0",
    "set fr_tcptimeout after stop 0 480",
    "swap stopped %d 0" % -EIO,
]
for line in want:
    if line + "\n" not in out:
        failures.append("missing %r" % line)

if failures:
    print("\n".join(failures))
    print("--- console ---\n" + out[-3000:])
    sys.exit(1)

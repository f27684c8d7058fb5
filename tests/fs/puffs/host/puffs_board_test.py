#!/usr/bin/env python3
"""A user-space file system on the booted board: the first program of a
root image forks a server that mounts /p over /dev/putter and serves an
in-memory tree; the program then works through the mount. Both print one
line per answer (the server one per frame), compared here.

    puffs_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import re
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
ENOENT, ENXIO, EBUSY, EINVAL, ENOSPC, ENOTEMPTY, EPROTO = 2, 6, 16, 22, 28, 66, 96
EOPNOTSUPP = 45
ENOATTR, E2BIG = 93, 7

with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, program], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
out = p.stdout.decode(errors="replace").replace("\r", "")
failures = []
if "puffs: done\n" not in out:
    failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))

want = [
    "puffs_mount: development version mismatch: kernel 30, lib 29",
    "mount vers 29 %d" % -EINVAL,
    "puffs_mount: invalid KFLAGs 0x40",
    "mount kflags 0x40 %d" % -EINVAL,
    "mount other fd %d" % -ENOENT,
    "mount 0",
    "mkdir 0",
    "create 1",
    "write 204800",
    "read back 204800",
    "same data 1",
    "size 204800",
    "rename 0",
    "old name %d" % -ENOENT,
    "new name 204800",
    "symlink 0",
    "readlink 11",
    "link text 1",
    "made 40",
    # ".", "..", g, l and the forty.
    "names 44",
    "chmod 0",
    "mode %d" % 0o604,
    "truncated 0",
    "rmdir full %d" % -ENOTEMPTY,
    "unlinked 40",
    "unlink 0",
    "unlink link 0",
    "rmdir 0",
    "statvfs 0",
    "blocks 1234",
    "type puffs|my.fs",
    "report 97 puffs_vnop_lookup",
    "bad errno %d" % -EPROTO,
    "report 22 lookup produced parent cookie",
    "parent cookie %d" % -EPROTO,
    "hello 0",
    "poll 1", "poll revents 1",
    "setextattr 4", "getextattr 4", "extattr value 1", "extattr size 4",
    "listextattr 6", "list names color 1", "deleteextattr 0",
    "getextattr gone %d" % -ENOATTR,
    # Past one message's data room.
    "setextattr too big %d" % -E2BIG,
    # Every reply's errno is checked, rmdir's too.
    "mkdir x120 0",
    "report 120 puffs_vnop_rmdir",
    "rmdir x120 %d" % -EPROTO,
    "write full %d" % -ENOSPC,
    # Mutated replies leave a working mount.
    "after fuzz 0",
    # The server refuses the unmount: the mount stays.
    "unmount busy %d" % -EBUSY,
    "still there 0",
    # The server's own requests: a short flush, a good one, an unknown class.
    "response 5 %d 77" % EINVAL,
    "response 5 0 78",
    "response 3 %d 79" % EOPNOTSUPP,
    "flush asked %d" % -ENOENT,
    "server exits",
    "dying server %d" % -ENXIO,
    "after death %d" % -ENOENT,
]
for line in want:
    if line + "\n" not in out:
        failures.append("missing %r" % line)

frames = [tuple(map(int, m.groups())) for m in
          re.finditer(r"^frame (\d+) (\d+) (\d+) (\d+)$", out, re.M)]
waited = [f for f in frames if f[0] in (1, 2)]
if [f[3] for f in waited[:2]] != [0, 1]:
    failures.append("first waited ids %r" % [f[3] for f in waited[:2]])
# Data move in frames of at most the default message's data room.
reads = [f for f in frames if f[0] == 2 and f[1] == 8]
writes = [f for f in frames if f[0] == 2 and f[1] == 9]
if not reads or any(f[2] != 144 for f in reads):
    failures.append("READ frames carry only their head: %r" % reads[:4])
if sum(f[2] - 144 for f in writes) < 204800 or any(f[2] > 131072 for f in writes):
    failures.append("WRITE frames %r" % writes[:4])
# The mask leaves out ACCESS and CLOSE: neither is sent.
if any(f[0] == 2 and f[1] in (4, 5) for f in frames):
    failures.append("ACCESS or CLOSE sent")

# Time-to-live: the name asked once, the attributes once until the chmod
# dropped them (its reply carries no time-to-live).
if "ttl mode %d\n" % 0o600 not in out:
    failures.append("missing 'ttl mode'")
for what, n in (("lookup ttl", 1), ("getattr ttl", 2)):
    got = len(re.findall(r"^%s$" % what, out, re.M))
    if got != n:
        failures.append("%s %d times, not %d" % (what, got, n))

# A name whose time-to-live ran out: its unused node is recycled by the
# operations thread while the client sleeps, and the server told so. The
# name that holds a minute keeps its node until the unmount.
a, b = out.find("brief looked up 1\n"), out.find("brief slept 1\n")
r = out.find("reclaim brief\n", a if a >= 0 else 0)
if a < 0 or b < 0 or not a < r < b:
    failures.append("no RECLAIM of the expired node while the client slept (%d %d %d)"
                    % (a, r, b))
t = out.find("reclaim ttl\n")
if 0 <= t < b:
    failures.append("the node whose name still holds was reclaimed")

if not any(f[0] == 2 and f[1] == 12 for f in frames):
    failures.append("no POLL frame")

if failures:
    print("\n".join(failures))
    print("--- console ---\n" + out[-20000:])
    sys.exit(1)

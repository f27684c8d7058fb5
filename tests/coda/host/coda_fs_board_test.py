#!/usr/bin/env python3
"""The Coda file system on the booted board: an FFS root image whose
/sbin/init forks a cache manager (mounts /coda over /dev/cfs0, keeps the
files' data in containers under /cache on the root) and then works through
the mount. Both print one line per answer, the manager one per frame.

    coda_fs_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import re
import subprocess
import sys
import tempfile

build, prog, mkffs = sys.argv[1:4]
PART = 2048 * 512
ENOENT, ENXIO, EACCES, EBUSY, ENODEV, EINVAL, ENOTEMPTY = 2, 6, 13, 16, 19, 22, 66
EOPNOTSUPP, ESRCH = 45, 3
MIB = 1 << 20

want = [
    "remount 0", "kernel version 3", "mount 0",
    "mkdir 0", "create 1", "write %d" % MIB, "read back %d" % MIB, "same data 1",
    "closed written f size %d" % MIB, "close 0", "size %d" % MIB,
    "rename 0", "old name %d" % -ENOENT, "new name %d" % MIB, "reopened same 1",
    "symlink 0", "readlink 11", "link text 1", "made 300",
    # ".", "..", g, l and the three hundred.
    "names 304",
    "chmod 0", "mode %d" % 0o604, "truncate 0", "truncated 1000",
    "rmdir full %d" % -ENOTEMPTY, "unlinked 300", "unlink 0", "unlink link 0", "rmdir 0",
    "statvfs 0", "blocks 1000", "names coda /coda CODA",
    # A three-byte name: 45 + 3 bytes, the name at 44, flags 1.
    "lookup abc length 48 offset 44 flags 1", "abc %d" % -ENOENT,
    "control read 1", "control write %d" % -EACCES,
    # The command's length less the path pointer and the follow flag.
    "ioctl command c00c5601 in 5",
    "pioctl 0", "pioctl answer 1", "pioctl past the answer untouched 1",
    "pioctl longer than asked %d" % -EINVAL, "pioctl not coda %d" % -EINVAL,
    "pioctl elsewhere %d" % -EOPNOTSUPP, "control elsewhere %d" % -ENOENT,
    "lookups 15 1", "lookups 16 2", "lookups nocache 2",
    "getattrs cached 0", "getattrs after zapfile 1", "getattrs after purgefid 1",
    "after flush 0",
    # Mutated replies leave a working mount.
    "after fuzz write 100", "after fuzz size 100",
    "signal for 1 length 20", "interrupted caller's signal 2", "late reply %d" % -ESRCH,
    "unmount busy %d" % -EBUSY,
    "mount a regular file %d" % -ENXIO, "mount an unopened unit %d" % -ENODEV,
    "manager close 0", "after the manager %d" % -ENOENT, "unmounted 1",
]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    fsimg = os.path.join(tmp, "root.fs")
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", prog], check=True)
    disk = os.path.join(tmp, "root.img")
    with open(disk, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=a9\n", check=True)
    with open(fsimg, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(PART)
        dst.write(src.read())
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
out = p.stdout.decode(errors="replace").replace("\r", "")
if "codafs: done\n" not in out:
    failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))
for l in want:
    if l + "\n" not in out:
        failures.append("missing %r" % l)
# Every frame the manager read, and the first unique is 1.
frames = [tuple(map(int, m.groups())) for m in re.finditer(r"^frame (\d+) (\d+) (\d+)$", out, re.M)]
if not frames or frames[0][2] != 1:
    failures.append("first unique is not 1: %r" % frames[:3])
# A CODA_SIGNAL carries the unique of the request it interrupts.
calls = [f for f in frames if f[0] != 23]
if any(b[2] <= a[2] for a, b in zip(calls, calls[1:])):
    failures.append("uniques do not rise")
if "coda_unmount: active" not in out:
    failures.append("the manager's close did not unmount")
if failures:
    print("\n".join(failures))
    print("--- console ---\n" + "".join(l for l in out.splitlines(True) if not l.startswith("frame "))[-8000:])
    sys.exit(1)

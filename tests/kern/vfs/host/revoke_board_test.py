#!/usr/bin/env python3
"""Revoked directories on the booted board: the first program of an ext2
root image (tools/mkrootimg.sh) revokes /sbin and then /, while it holds
descriptors and file handles of them, and asks every call that turns a
name, a descriptor or a handle into its file system's idea of the file.
Each answers an error or its plain result, and the board goes on to halt.

    revoke_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, program, mkroot = sys.argv[1:4]
ENOENT, EBADF, ESTALE = 2, 9, 70

# In the program's order. A name looked up afresh finds a new vnode; only
# what was held before the revoke (a descriptor, the directory that is the
# root or the current directory) is the dead vnode. A handle names the
# file, not the vnode: the read-only root gives a reloaded inode a new
# generation, so the handle of the revoked /sbin is stale, while that of
# /sbin/init, never revoked, still works.
CASES = [
    ("revoke /sbin", 0),
    ("getfh-old /sbin", 0),
    ("getfh /sbin", 0),
    ("getfh /sbin/init", 0),
    ("fhstat /sbin", ESTALE),
    ("fhopen /sbin", ESTALE),
    ("fstatvfs /sbin", EBADF),
    ("fchdir /sbin", EBADF),
    ("fchroot /sbin", EBADF),
    ("revoke /", 0),
    ("getfh-old /", ENOENT),
    ("getfh /", ENOENT),
    ("getfh .", EBADF),
    ("getfh-old /sbin", EBADF),
    ("getfh /sbin", EBADF),
    ("fhstat /sbin/init", 0),
    ("fhopen /sbin/init", 0),
    ("fhstatvfs /sbin/init", 0),
    ("statvfs /", ENOENT),
    ("fstatvfs /", EBADF),
    ("quotactl /", ENOENT),
    ("extattrctl /", ENOENT),
    ("mount-getargs /", ENOENT),
    ("unmount /", ENOENT),
]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, program], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
out = p.stdout.decode(errors="replace").replace("\r", "")
err = p.stderr.decode(errors="replace")
if p.returncode != 0 or "the board halted" not in err:
    failures.append("run: status %d, %r" % (p.returncode, err[-2000:]))
lines = [l for l in out.splitlines() if l.startswith("revoke")]
want = (["revoke: before sbin 0 init 0 fds 1"] +
        ["revoke %s: error %d" % c for c in CASES] + ["revoke: done"])
if lines != want:
    for i in range(max(len(lines), len(want))):
        got = lines[i] if i < len(lines) else None
        exp = want[i] if i < len(want) else None
        if got != exp:
            failures.append("line %d: want %r, got %r" % (i, exp, got))
if failures:
    failures.append("--- console ---\n" + out)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""Record locks on the booted board: an FFS (UFS2) root image whose
/sbin/init is the lock program (tests/kern/lockf/lockf_prog.c) boots on
zorvex-DE2120-wd0e; the program runs the cases on a tmpfs, on the FFS root
and on a device node, one line per answer. With "qemu" the same program's
Linux build runs the cases POSIX shares in a directory of the host's tmpfs
under qemu-arm, and its answers must be the board's.

    lockf_board_test.py BUILD_DIR PROGRAM_ZORVEX PROGRAM_LINUX MKFFS QEMU_ARM board|qemu
"""

import os
import re
import subprocess
import sys
import tempfile

build, prog, prog_linux, mkffs, qemu, mode = sys.argv[1:7]
PART = 2048 * 512
failures = []

# What the cases POSIX shares must answer, on every file system.
POSIX = [
    "split: 10-14 W 15-24 R 25-29 W",
    "unlocked: none",
    "middle: 0-39 W 60-99 W",
    "getlk none: U",
    "negative: 15-19 W",
    "negative below 0: EINVAL",
    "start below 0: EINVAL",
    "top 10 at max: set 0 seen W start same reaches max 1",
    "top 10 below: set 0 seen U",
    "top 11 at max: set EOVERFLOW seen U",
    "top to end at max: set 0 seen W start same reaches max 1",
    "100 to end at max: set 0 seen W start same reaches max 1",
    "100 to end at 99: set 0 seen U",
    "100 to max at max: set 0 seen W start same reaches max 1",
    "100 past max at max: set EOVERFLOW seen U",
    "deadlock: EDEADLK",
    "deadlock child: 0",
    "downgrade waiter: 0",
    "conflict: EAGAIN",
]
# This system's own: two adjacent ranges of one type stay two records
# (another system may merge them), a whole-file lock seen by F_GETLK, the per-user
# record limit (1024 records, a spare one counted while a request is made),
# the deadlock walk stopping at a multi-threaded owner, an interrupted
# waiter leaving nothing behind.
BOARD = [
    "two ranges: 10-19 W 20-29 W",
    "flock getlk: W pid -1 len 0",
    "limit user: held 1023 then ENOMEM middle unlock 0 unlock from 0 0 unlock to end 0",
    "limit superuser: held 1100",
    "multithreaded owner: 0",
    "multithreaded owner child: killed",
    "interrupted waiter: EINTR",
    "after interrupt: none",
    # Extended attributes: EOPNOTSUPP (45) natively, ENOTSUP (86) in the
    # second family.
    "xattr: 45 86 86 86 86",
]


def expect(out, lines):
    for l in lines:
        if l + "\n" not in out:
            failures.append("missing %r" % l)


def board(tmp):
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
    if p.returncode != 0 or "lockf: done\n" not in out:
        failures.append("run: status %d\n%s\n--- console ---\n%s"
                        % (p.returncode, p.stderr.decode(errors="replace")[-2000:], out[-6000:]))
    expect(out, ["tmpfs mount: 0", "device getlk: 0 W pid of holder"])
    for fs in ("tmpfs", "ffs"):
        expect(out, ["%s %s" % (fs, l) for l in POSIX + BOARD])
    if failures:
        failures.append("--- console ---\n" + out[-6000:])


def host(tmp):
    # The host's tmpfs where there is one, as the board's peer.
    base = "/dev/shm" if os.path.isdir("/dev/shm") else tmp
    with tempfile.TemporaryDirectory(dir=base) as d:
        p = subprocess.run([qemu, prog_linux], cwd=d, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace")
    if p.returncode != 0 or "lockf: done\n" not in out:
        failures.append("qemu-arm: status %d\n%s" % (p.returncode, out))
    expect(out, ["host " + l for l in POSIX])
    if failures:
        failures.append("--- output ---\n" + out)


with tempfile.TemporaryDirectory() as tmp:
    {"board": board, "qemu": host}[mode](tmp)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

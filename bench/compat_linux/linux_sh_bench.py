#!/usr/bin/env python3
"""The old-convention shell (tests/compat/linux/linux_sh.c) runs ROUNDS
rounds of its script (a dozen commands: forked children with redirections
and a pipe, each executing the program again, getdents64 and stat64,
rename, unlink) as the board's first program on a tmpfs, and the same
binary under qemu-arm in a host tmpfs directory. Wall time between the
program's "bench sh-start" and "bench sh-done" lines, both in this run.
Under qemu-arm the children run each command themselves (the host cannot
execute the ARM file again), so the board does more work per round.

    linux_sh_bench.py IMAGE PROGRAM_DIR QEMU_ARM ROUNDS
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import rates, root_disk, watch  # noqa: E402

image, progs, qemu = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
rounds = int(sys.argv[4])
# qemu-arm runs the script about ten times slower: fewer rounds, for a
# phase of seconds rather than half a minute.
qemu_rounds = max(1, rounds // 8)
MARKS = ("bench sh-start", "bench sh-done")


def timed(cmd, cwd, timeout=600):
    seen, text, _, _ = watch(cmd, cwd, MARKS, timeout, stderr=subprocess.PIPE, line_end="")
    if (any(m not in seen for m in MARKS) or "= sh done" not in text or
            "bench rounds as the first: 1" not in text):
        sys.stderr.write(text[-3000:])
        return None
    return seen[MARKS[1]] - seen[MARKS[0]]


def make_root(tmp):
    root = os.path.join(tmp, "root")
    for d in ("sbin", "dev", "bin", "w", "etc"):
        os.makedirs(os.path.join(root, d))
    shutil.copy(os.path.join(progs, "linux_preinit.zorvex.elf"), os.path.join(root, "sbin/init"))
    # The first program executes /bin/linux_prog: here the shell.
    shutil.copy(os.path.join(progs, "linux_sh"), os.path.join(root, "bin/linux_prog"))
    for f in ("sbin/init", "bin/linux_prog"):
        os.chmod(os.path.join(root, f), 0o755)
    with open(os.path.join(root, "etc/sh_rounds"), "w") as f:
        f.write("%d\n" % rounds)
    fs = os.path.join(tmp, "fs.img")
    with open(fs, "wb") as f:
        f.truncate((16 << 20) - 2048 * 512)
    env = dict(os.environ, E2FSPROGS_FAKE_TIME="1767225600")
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-E", "root_owner=0:0",
                    "-d", root, fs], check=True, stdout=subprocess.DEVNULL, env=env)
    subprocess.run(["debugfs", "-w", "-f", "-", fs], check=True, capture_output=True, env=env,
                   input=b"cd /dev\nmknod console c 2 0\nsif console mode 020600\n")
    disk = os.path.join(tmp, "root.img")
    root_disk(disk, fs, ptype="83")
    return disk


with tempfile.TemporaryDirectory() as tmp:
    board = timed([image, "--disk", make_root(tmp)], tmp)
base = "/dev/shm" if os.path.isdir("/dev/shm") else None
with tempfile.TemporaryDirectory(dir=base) as d:
    host = timed([qemu, "-r", "2.6.18", os.path.join(progs, "linux_sh"), str(qemu_rounds)], d)
if board is None or host is None:
    print("bench_compat_linux_sh: a run failed (board %s, qemu-arm %s)" % (board, host))
    sys.exit(1)
rates("compat_linux_sh old-convention shell script of 13 commands", rounds, board, "qemu-arm",
      host, "rounds/s", peer_amount=qemu_rounds)

#!/usr/bin/env python3
"""The Linux IPC row (117) on zorvex-SHEEVAPLUG-ld0e: the old-convention
program tests/compat/linux/linux_ipc.c runs as process 1 (the native
preinit.c gives it the console) from an ext2 root on the SD card. Its "="
lines must hold the values below, and with qemu-arm present be those of the
same binary under qemu-arm -r 2.6.18 (its flags 0 make qemu take the old
calling convention), line for line. The "table" lines are checked
against the interface's own layouts only: qemu-arm answers the old-layout
commands in the 64 layout, leaves reserved words as they were and matches
call numbers by a later release's rules.

    linux_ipc_test.py IMAGE PROGRAM_DIR QEMU_ARM
"""

import os
import shutil
import subprocess
import sys
import tempfile

image, progs, qemu = sys.argv[1:4]
failures = []

# What the row answers, whoever carries it out (errors as -errno).
WANT = [
    "table ipc call 0x10003: -38", "table ipc call 4: -38", "= ipc call 25: -38",
    "= semget private 3: 1", "= SETVAL 1 to 5: 0", "= GETVAL 1: 5", "= semop 1 by -2: 0",
    "= GETVAL 1 after it: 3", "= GETPID 1 is ours: 1", "= GETNCNT 1: 0", "= GETZCNT 1: 0",
    "= SETALL 7 8 9: 0", "= GETALL: 0", "= GETALL values: 789", "= GETVAL 7 of 3: -22",
    "table semctl 18: -22", "= semctl 10: -22",
    "table semctl STAT old leaves the bytes after it: 1", "table semctl STAT old: 0",
    "table old semaphore count: 3", "table old mode: 384", "table old uid is ours: 1",
    "table old operation time set: 1", "table old pointers zero: 1",
    "= semctl STAT 64 leaves the bytes after it: 1", "= semctl STAT 64: 0",
    "= 64 semaphore count: 3", "= 64 mode: 384", "= 64 uid is ours: 1", "= 64 key: 0",
    "table 64 reserved zero: 1", "table semctl SET old mode 0540: 0", "table mode after SET: 352",
    "= semctl RMID: 0", "= GETVAL after RMID: -22",
    "= msgget private: 1", "= msgsnd 5 bytes: 0", "table msgctl STAT old: 0",
    "table old byte count: 5", "table old message count: 1", "table old sender is ours: 1",
    "= old send time set: 1", "table old receive time: 0", "table old queue pointers zero: 1",
    "= msgctl STAT 64: 0", "= 64 byte count: 5", "= 64 message count: 1",
    "= 64 sender is ours: 1", "= 64 receiver: 0",
    "= msgrcv through an unreadable record: -14", "= still queued: 1", "= msgrcv: 5",
    "= received type: 3", "= received text: 1", "= msgctl 5: -22", "= msgctl RMID: 0",
    "= msgctl STAT after RMID: -22",
    "= shmget private 8192: 1", "= shmat: 0", "= shmat gave an address: 1",
    "table shmctl STAT old: 0", "table old size: 8192", "table old creator is ours: 1",
    "table old attaches: 1", "table old private words zero: 1", "= shmctl STAT 64: 0",
    "= 64 size: 8192", "= 64 attaches: 1", "= 64 attacher is ours: 1",
    "table limits reserved zero: 1", "= shmctl SHM_STAT at the slot limit: -22",
    "= shmctl SHM_STAT -1: -22", "= shmctl 99: -22", "= shmctl RMID attached: 0",
    "= shmctl STAT after RMID attached: 0", "= memory still there: 1", "= shmdt: 0",
    "= shmctl STAT after the last detach: -22",
    "= done",
]
# The system's own tables: the first segment in slot 0 of 128.
BOARD = [
    "board shmctl INFO highest slot: 0", "board slots: 128", "board SHM_INFO highest slot: 0",
    "board identifiers in use: 1", "board total pages: 2",
    "board shmctl SHM_STAT of slot 0 is the identifier: 1",
]


def lines(out, prefix):
    return [l for l in out.replace("\r", "").split("\n") if l.startswith(prefix)]


def make_root(tmp):
    root = os.path.join(tmp, "root")
    for d in ("sbin", "dev", "bin", "w"):
        os.makedirs(os.path.join(root, d))
    shutil.copy(os.path.join(progs, "linux_preinit.zorvex.elf"), os.path.join(root, "sbin/init"))
    shutil.copy(os.path.join(progs, "linux_ipc"), os.path.join(root, "bin/linux_prog"))
    for f in ("sbin/init", "bin/linux_prog"):
        os.chmod(os.path.join(root, f), 0o755)
    fs = os.path.join(tmp, "fs.img")
    with open(fs, "wb") as f:
        f.truncate((16 << 20) - 2048 * 512)
    env = dict(os.environ, E2FSPROGS_FAKE_TIME="1767225600")
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-E", "root_owner=0:0",
                    "-d", root, fs], check=True, env=env)
    subprocess.run(["debugfs", "-w", "-f", "-", fs], check=True, capture_output=True, env=env,
                   input=b"cd /dev\nmknod console c 2 0\nsif console mode 020600\n")
    disk = os.path.join(tmp, "root.img")
    with open(disk, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=83\n",
                   check=True)
    with open(fs, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(2048 * 512)
        dst.write(src.read())
    return disk


with tempfile.TemporaryDirectory() as tmp:
    disk = make_root(tmp)
    p = subprocess.run([image, "--disk", disk, "--quiet-end", "2"], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120)
bout = p.stdout.decode(errors="replace").replace("\r", "")
said = "linux_sys_shmctl cmd 99\n"
if said not in bout:
    failures.append("board: no console line %r" % said)
bout = bout.replace(said, "")
got = lines(bout, "= ") + lines(bout, "table ") + lines(bout, "board ")
for w in WANT + BOARD:
    if w not in got:
        failures.append("board: missing %r" % w)
if qemu and not failures:
    with tempfile.TemporaryDirectory() as d:
        q = subprocess.run([qemu, "-r", "2.6.18", os.path.join(progs, "linux_ipc")], cwd=d,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    qout = q.stdout.decode(errors="replace")
    qlines, blines = lines(qout, "= "), lines(bout, "= ")
    if qlines != blines:
        import difflib
        failures.append("board and qemu-arm differ:\n" +
                        "\n".join(difflib.unified_diff(qlines, blines, "qemu-arm", "board",
                                                        lineterm="")))
if failures:
    failures.append("--- console ---\n" + bout[-5000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

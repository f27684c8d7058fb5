#!/usr/bin/env python3
"""The Linux IPC row (117) on zorvex-SHEEVAPLUG-ld0e: the old-convention
program tests/compat/linux/linux_ipc.c runs as process 1 (the native
preinit.c gives it the console) from an ext2 root on the SD card. Its "="
lines must hold the values below, and with qemu-arm present be those of the
same binary under qemu-arm -r 2.6.18 (its flags 0 make qemu take the old
calling convention), line for line. The "table" lines are checked
against the interface's own layouts only: qemu-arm answers the old-layout
commands in the 64 layout, leaves reserved words as they were and matches
call numbers by a later release's rules. The "raw" lines are the records
themselves, decoded here by the interface's layout table; the fields that
do not depend on who runs the program must match qemu-arm's records.

    linux_ipc_test.py IMAGE PROGRAM_DIR QEMU_ARM
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

image, progs, qemu = sys.argv[1:4]
failures = []

# What the row answers, whoever carries it out (errors as -errno).
WANT = [
    "table ipc call 0x10003: -38", "table ipc call 4: -38", "= ipc call 25: -38",
] + ["table ipc call %d: -38" % n for n in (0, 5, 6, 7, 8, 9, 10, 15, 16, 17, 18, 19, 20)] + [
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
    "= shmget private 100: 1", "= shmctl RMID the second: 0",
    "table limits reserved zero: 1", "= shmctl SHM_STAT at the slot limit: -22",
    "= shmctl SHM_STAT -1: -22", "= shmctl 99: -22", "= shmctl RMID attached: 0",
    "= shmctl STAT after RMID attached: 0", "= memory still there: 1", "= shmdt: 0",
    "= shmctl STAT after the last detach: -22",
    "= done",
]
# The system's own tables: the two segments in slots 0 and 1 of 128.
BOARD = [
    "board shmctl INFO highest slot: 1", "board slots: 128", "board SHM_INFO highest slot: 1",
    "board identifiers in use: 2", "board total pages: 3",
    "board shmctl SHM_STAT of slot 0 is the identifier: 1",
]


# The records by the layout table (little-endian, no padding between
# fields): field names, "_" for padding, "res" for reserved words.
PERM_OLD = ("iHHHHHH", "key uid gid cuid cgid mode seq")
PERM_64 = ("iIIIIHHHHII", "key uid gid cuid cgid mode _ seq _ res res")
LAYOUTS = {
    "sem_old": (PERM_OLD, "iiIIIIHH", "otime ctime base pending pending_last undo nsems _", 44),
    "sem_64": (PERM_64, "iIiIIII", "otime res ctime res nsems res res", 64),
    "msg_old": (PERM_OLD, "IIiiiIIHHHHHH",
                "first last stime rtime ctime wwait rwait cbytes qnum qbytes lspid lrpid _", 56),
    "msg_64": (PERM_64, "iIiIiIIIIIIII",
               "stime res rtime res ctime res cbytes qnum qbytes lspid lrpid res res", 88),
    "shm_old": (PERM_OLD, "IiiiHHhHII", "segsz atime dtime ctime cpid lpid nattch _ priv priv", 48),
    "shm_64": (PERM_64, "IiIiIiIIIIII",
               "segsz atime res dtime res ctime res cpid lpid nattch res res", 84),
    "shminfo": ((None, ""), "9I", "shmmax shmmin shmmni shmseg shmall res res res res", 36),
    "shm_info": ((None, ""), "6I", "used_ids shm_tot shm_rss shm_swp swap_attempts swap_successes", 24),
}
# Which layout each of the program's records has.
RECORDS = {
    "table semctl STAT old": "sem_old", "= semctl STAT 64": "sem_64",
    "table semctl STAT before SET": "sem_old", "= semctl STAT 64 after SET": "sem_64",
    "table msgctl STAT old": "msg_old", "= msgctl STAT 64": "msg_64",
    "= msgctl STAT 64 again": "msg_64", "table shmctl STAT old": "shm_old",
    "= shmctl STAT 64": "shm_64", "table shmctl INFO": "shminfo", "= shmctl SHM_INFO": "shm_info",
}


def decode(layout, data):
    """A record's fields by name, "_" and "res" as lists of their values."""
    (pfmt, pnames), fmt, names, size = LAYOUTS[layout]
    full = "<" + (pfmt or "") + fmt
    assert struct.calcsize(full) == size, layout
    if len(data) != size:
        return None
    rec = {"_": [], "res": []}
    for name, v in zip((pnames + " " + names).split(), struct.unpack(full, data)):
        if name in ("_", "res"):
            rec[name].append(v)
        elif name in rec:
            rec[name] = [rec[name], v] if not isinstance(rec[name], list) else rec[name] + [v]
        else:
            rec[name] = v
    if "mode" in rec:
        # The permission bits; the rest of the mode is the owner's state.
        rec["perm"] = rec["mode"] & 0o777
    return rec


def records(out):
    got = {}
    for l in out.replace("\r", "").split("\n"):
        if not l.startswith("raw "):
            continue
        name, _, hexed = l[4:].rpartition(" ")
        if name in RECORDS:
            got[name] = decode(RECORDS[name], bytes.fromhex(hexed))
    return got


# What the board's records hold: the program runs as process 1 and as
# root; every padding, reserved and pointer field is zero.
SEM = {"key": 0, "uid": 0, "gid": 0, "cuid": 0, "cgid": 0, "nsems": 3}
MSG = {"key": 0, "uid": 0, "cbytes": 5, "qnum": 1, "lspid": 1, "lrpid": 0, "rtime": 0}
SHM = {"key": 0, "uid": 0, "segsz": 8192, "cpid": 1, "lpid": 1, "nattch": 1, "dtime": 0}
BOARD_RECORDS = {
    "table semctl STAT old": dict(SEM, perm=0o600, base=0, pending=0, pending_last=0, undo=0),
    "= semctl STAT 64": dict(SEM, perm=0o600),
    "= semctl STAT 64 after SET": dict(SEM, perm=0o540),
    "table msgctl STAT old": dict(MSG, first=0, last=0, wwait=0, rwait=0),
    "= msgctl STAT 64": MSG, "= msgctl STAT 64 again": MSG,
    "table shmctl STAT old": dict(SHM, priv=[0, 0]),
    "= shmctl STAT 64": SHM,
    "table shmctl INFO": {"shmmni": 128},
    "= shmctl SHM_INFO": {"used_ids": 2, "shm_tot": 3, "shm_rss": 0, "shm_swp": 0,
                          "swap_attempts": 0, "swap_successes": 0},
}
# The fields a run under qemu-arm must give alike (its owner, pids, times
# and reserved words are its host's), but for a record that follows a
# "table" call.
AFTER_TABLE = ("= semctl STAT 64 after SET",)
SAME = ("key", "perm", "nsems", "cbytes", "qnum", "lrpid", "segsz", "nattch", "rtime", "dtime")


def check_board_records(got):
    for name, want in BOARD_RECORDS.items():
        rec = got.get(name)
        if rec is None:
            failures.append("board: no record %r of its size" % name)
            continue
        for field, v in want.items():
            if rec[field] != v:
                failures.append("board: %r %s is %r, not %r" % (name, field, rec[field], v))
        if any(rec["_"]) or any(rec["res"]):
            failures.append("board: %r padding or reserved words not zero: %r" % (name, rec))
        if "otime" in rec and (rec["otime"] == 0 or rec["ctime"] == 0):
            failures.append("board: %r times not set" % name)
        if "stime" in rec and rec["stime"] == 0:
            failures.append("board: %r send time not set" % name)
        if "atime" in rec and rec["atime"] == 0:
            failures.append("board: %r attach time not set" % name)
    # The old and the 64 record of one object agree; the old's 16-bit
    # maximum is the 64's cut.
    for old, new in (("table semctl STAT old", "= semctl STAT 64"),
                     ("table msgctl STAT old", "= msgctl STAT 64"),
                     ("table shmctl STAT old", "= shmctl STAT 64")):
        o, n = got.get(old), got.get(new)
        if o is None or n is None:
            continue
        for field in ("key", "uid", "gid", "cuid", "cgid", "mode", "seq"):
            if o[field] != n[field]:
                failures.append("board: %s %r and %r differ" % (field, old, new))
        if "qbytes" in o and o["qbytes"] != n["qbytes"] & 0xffff:
            failures.append("board: old maximum bytes %d of %d" % (o["qbytes"], n["qbytes"]))
    info = got.get("table shmctl INFO")
    if info is not None and not (info["shmmin"] >= 1 and info["shmmax"] >= 8192 and
                                 info["shmseg"] >= 2 and info["shmall"] >= 3):
        failures.append("board: limits too small for the program: %r" % info)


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
brecs = records(bout)
check_board_records(brecs)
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
    for name, rec in records(qout).items():
        if not name.startswith("= ") or name in AFTER_TABLE or brecs.get(name) is None:
            continue
        for field in SAME:
            if field in rec and rec[field] != brecs[name][field]:
                failures.append("%r %s: qemu-arm %r, board %r" % (name, field, rec[field],
                                                                   brecs[name][field]))
if failures:
    failures.append("--- console ---\n" + bout[-5000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""The halt as a program on the booted board asks for it: the zorvex-DE2120-wd0e
image boots a disk whose first partition (wd0e) is the root and whose second
(wd0f) is another ext2 volume, both made by mke2fs -d. The first program
(shutdown_prog.c) runs the steps of /steps on read-write mounts and halts
with reboot(RB_HALT) without syncing; afterwards e2fsck -fn and debugfs
read what reached the disk.

    shutdown_boot_test.py IMAGE PROGRAM DISKS_DIR [SCENARIO]

Without a scenario it makes every scenario's disk in DISKS_DIR (the fixture
the scenarios share); with one it boots a copy of that scenario's disk.
"""

import os
import shutil
import subprocess
import sys
import tempfile

image, program, disks = map(os.path.abspath, sys.argv[1:4])
wanted = sys.argv[4] if len(sys.argv) > 4 else None
failures = []
consoles = {}	# the console of each boot, shown for the failed cases
TMP = tempfile.mkdtemp(prefix="shutdown-")

# The simulated clock's power-on instant in its deterministic mode.
FAKE_TIME = "1767225600"
ENV = dict(os.environ, E2FSPROGS_FAKE_TIME=FAKE_TIME)
SECTOR = 512
# wd0e and wd0f: (first sector, sectors).
PARTS = {"wd0e": (2048, 20480), "wd0f": (22528, 10240)}
DISK_SECTORS = 32768


def pattern(n):
    """The bytes shutdown_prog.c writes to a file of n bytes."""
    return bytes(ord("a") + (i * 7 + i // 1000) % 26 for i in range(n))


def run(*cmd, **kw):
    return subprocess.run(cmd, capture_output=True, env=ENV, **kw)


def mkfs(tmp, name, files, rev=1, devices=(), state=None):
    """An ext2 volume of one partition from files {path: bytes or None for
    a directory}; devices are debugfs mknod lines."""
    stage = os.path.join(tmp, name + ".d")
    os.makedirs(stage)
    for path, data in files.items():
        full = os.path.join(stage, path)
        if data is None:
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        os.chmod(full, 0o755)
    fs = os.path.join(tmp, name + ".fs")
    with open(fs, "wb") as f:
        f.truncate(PARTS[name][1] * SECTOR)
    run("mke2fs", "-q", "-F", "-t", "ext2", "-r", str(rev), "-b", "1024",
        "-E", "root_owner=0:0", "-d", stage, fs, check=True)
    cmds = list(devices)
    if state is not None:
        cmds.append("ssv state %d" % state)
    if cmds:
        run("debugfs", "-w", "-f", "-", fs, input="\n".join(cmds).encode(), check=True)
    return fs


def mkdisk(tmp, volumes):
    disk = os.path.join(tmp, "disk.img")
    with open(disk, "wb") as f:
        f.truncate(DISK_SECTORS * SECTOR)
    table = "label: dos\n" + "".join("start=%d, size=%d, type=83\n" % PARTS[p]
                                     for p in ("wd0e", "wd0f"))
    run("sfdisk", "-q", disk, input=table.encode(), check=True)
    with open(disk, "r+b") as d:
        for name, fs in volumes.items():
            with open(fs, "rb") as f:
                d.seek(PARTS[name][0] * SECTOR)
                d.write(f.read())
    return disk


def partition(tmp, disk, name):
    """The partition's volume as the halt left it, in a file of its own."""
    out = os.path.join(tmp, name + ".after")
    with open(disk, "rb") as d, open(out, "wb") as f:
        d.seek(PARTS[name][0] * SECTOR)
        f.write(d.read(PARTS[name][1] * SECTOR))
    return out


def debugfs(fs, request):
    return run("debugfs", "-R", request, fs).stdout


def boot(disk):
    p = subprocess.run([image, "--disk", disk, "--bootargs", "-v"], input=b"",
                       capture_output=True, timeout=60)
    return p.returncode, p.stdout.decode(errors="replace").replace("\r", ""), \
        p.stderr.decode(errors="replace")


ROOT_DEVICES = ("cd /dev", "mknod console c 2 0", "sif console mode 020600",
                "mknod wd0f b 16 5", "sif wd0f mode 060600")


def root_files(steps):
    return {"sbin/init": open(program, "rb").read(), "steps": steps.encode(),
            "dev": None, "mnt": None, "doomed": b"to be removed\n", "part": pattern(1500)}


def make(name, steps, rev=1, other_state=None, other=True):
    """The scenario's disk, made once in DISKS_DIR."""
    with_other = {"keep": b"kept\n", "gone": b"to be removed\n", "sub": None}
    tmp = os.path.join(disks, name)
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    vols = {"wd0e": mkfs(tmp, "wd0e", root_files(steps), rev, ROOT_DEVICES)}
    if other:
        vols["wd0f"] = mkfs(tmp, "wd0f", with_other, 1, (), other_state)
    mkdisk(tmp, vols)


def case(name, steps, rev=1, other_state=None, other=True):
    """Boots a copy of the disk made for steps; returns (console,
    {partition: volume after the halt}), or None after recording a failure."""
    tmp = os.path.join(TMP, name)
    os.makedirs(tmp)
    disk = os.path.join(tmp, "disk.img")
    shutil.copyfile(os.path.join(disks, name, "disk.img"), disk)
    vols = ("wd0e", "wd0f") if other else ("wd0e",)
    status, out, err = boot(disk)
    consoles[name] = out
    bad = [l for l in out.splitlines() if "FAIL" in l or "end without a halt" in l]
    if status != 0 or "the board halted" not in err or bad:
        failures.append("%s: status %d %r %s" % (name, status, err, bad))
        return None
    for n, line in enumerate(steps.splitlines(), 1):
        if line != "halt" and "step %d: ok\n" % n not in out:
            failures.append("%s: step %d %r not done" % (name, n, line))
            return None
    return out, {p: partition(tmp, disk, p) for p in vols}


def expect(name, cond, what):
    if not cond:
        failures.append("%s: %s" % (name, what))


def clean(name, fs):
    """e2fsck finds nothing and the volume says it was unmounted cleanly."""
    r = run("e2fsck", "-fn", fs)
    expect(name, r.returncode == 0, "e2fsck -fn: %d\n%s" % (r.returncode, r.stdout.decode()))
    state = run("dumpe2fs", "-h", fs).stdout.decode()
    expect(name, "Filesystem state:         clean\n" in state, "not clean:\n" + state)


def names(fs, directory):
    return set(debugfs(fs, "ls -l " + directory).decode().split())


# The data, a new entry and a removed one on the root made read-write by
# an update and on a second volume mounted read-write; then the halt,
# which syncs and unmounts them, the root last.
HALT_STEPS = """rw /
write /data 70000
mkdir /newdir
unlink /doomed
mount /dev/wd0f /mnt
write /mnt/file 5000
mkdir /mnt/sub/dir
unlink /mnt/gone
halt
"""


def halt_checks(out, vols):
    for line in ("syncing disks... ", "unmounting file systems...",
                 "unmounted /dev/wd0f on /mnt type ext2fs\n",
                 "unmounted root_device on / type ext2fs\n", " done\n",
                 "The operating system has halted.\n"):
        expect("halt", line in out, "no %r" % line)
    expect("halt", out.find("on /mnt type") < out.find("on / type"),
           "the root is not unmounted last")
    expect("halt", "WARNING: some file systems would not unmount" not in out,
           "an unmount failed")
    root, other = vols["wd0e"], vols["wd0f"]
    for fs in (root, other):
        clean("halt " + os.path.basename(fs), fs)
    expect("halt", debugfs(root, "cat /data") == pattern(70000), "/data differs")
    expect("halt", debugfs(other, "cat /file") == pattern(5000), "/mnt/file differs")
    expect("halt", debugfs(other, "cat /keep") == b"kept\n", "/mnt/keep differs")
    top = names(root, "/")
    expect("halt", "newdir" in top and "doomed" not in top, "root entries: %s" % top)
    top = names(other, "/")
    expect("halt", "gone" not in top and "file" in top, "wd0f entries: %s" % top)
    expect("halt", "dir" in names(other, "/sub"), "no /mnt/sub/dir")


# Failed writes on a revision 0 volume, whose files stop short of 2 GiB:
# one that cannot start, one that fails after its first block, and three
# whose buffer runs into an unmapped page, one past the end, one over a
# hole, one in whole pages of an empty file; each leaves the size as it
# found it and gives back every block it took past the end.
EFBIG_STEPS = """rw /
pwrite /big 1000 2147483000 27
pwrite /big2 2000 2147482000 27
faultwrite /part 8192 1500 14
pwrite /hole 1 100000 0
faultwrite /hole 8192 0 14
write /after 3000
write /empty 0
faultwrite /empty 8192 0 14
halt
"""


def efbig_checks(out, vols):
    root = vols["wd0e"]
    clean("efbig", root)
    for f in ("/big", "/big2", "/empty"):
        st = debugfs(root, "stat " + f).decode()
        expect("efbig", "Size: 0\n" in st and "Blockcount: 0\n" in st, f + ":\n" + st)
    expect("efbig", debugfs(root, "cat /part") == pattern(1500), "/part differs")
    # What the copy reached may stay; the rest of the hole reads as zeros.
    hole = debugfs(root, "cat /hole")
    expect("efbig", len(hole) == 100001 and hole[4096:100000] == bytes(95904),
           "/hole has %d bytes, %d of them not zero past the copy"
           % (len(hole), sum(1 for b in hole[4096:100000] if b)))
    expect("efbig", debugfs(root, "cat /after") == pattern(3000), "/after differs")


# A volume that was not unmounted cleanly is mounted read-write with one
# warning, and keeps its mark for the checker.
UNCLEAN_STEPS = "mount /dev/wd0f /mnt\nhalt\n"


def unclean_checks(out, vols):
    warning = "/dev/wd0f: file system not clean; please fsck(8)\n"
    expect("unclean", out.count(warning) == 1, "%d warnings" % out.count(warning))
    state = run("dumpe2fs", "-h", vols["wd0f"]).stdout.decode()
    expect("unclean", "Filesystem state:         clean" not in state, state)
    clean("unclean root", vols["wd0e"])


# name: (steps, how the disk is made, what the halt must have left).
SCENARIOS = {
    "halt": (HALT_STEPS, {}, halt_checks),
    "efbig": (EFBIG_STEPS, {"rev": 0, "other": False}, efbig_checks),
    "unclean": (UNCLEAN_STEPS, {"other_state": 0}, unclean_checks),
}

if wanted is None:
    for name, (steps, made, _) in SCENARIOS.items():
        make(name, steps, **made)
    shutil.rmtree(TMP)
    sys.exit(0)
steps, made, checks = SCENARIOS[wanted]
r = case(wanted, steps, **made)
if r:
    checks(*r)
shutil.rmtree(TMP)
if failures:
    print("\n".join(failures))
    for name in sorted({f.split(":")[0].split()[0] for f in failures}):
        print("--- console of %s ---\n%s" % (name, consoles.get(name, "")))
    sys.exit(1)

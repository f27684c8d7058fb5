#!/usr/bin/env python3
"""Root on RAID: two SATA images carry the components of a RAID 1 set
marked for boot-time configuration and as root (labels written here); the
set's data holds a disk label whose partition 'a' is an ext2 root made by
mkrootimg.sh. The kernel without a configured root comes up with root on
raid0a and runs the program from it; afterwards both components hold the
file it wrote, and e2fsck finds the root clean.

    raid_root_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import struct
import subprocess
import sys

build, program, mkroot, images = sys.argv[1:5]
failures = []
SECTOR = 512
DISK = 16384                 # sectors per component disk
PROTECTED = 64
SU = 16
TOTAL = (DISK - PROTECTED) // SU * SU
FS_AT = 64                   # partition 'a' in the set
FS_SECTORS = 7 * 2048        # mkrootimg's volume of an 8 MiB image
TEXT = b"written on the raid root\n"


def component_label(col):
    w = [0] * 98
    w[0] = 2                 # version
    w[1] = 4711              # serialNumber
    w[2] = 5                 # modCounter
    w[4] = col
    w[5], w[6] = 1, 2        # numRows, numColumns
    w[7] = 1                 # clean
    w[9], w[10], w[11] = SU, 1, 1
    w[12] = ord("1")
    w[13] = 6                # maxOutstanding
    w[14] = SECTOR
    w[15] = DISK - PROTECTED  # numBlocks
    w[16] = DISK             # partitionSize
    w[50] = 1                # autoconfigure
    w[51] = 1                # rootPartition
    w[52] = 0                # lastUnit
    return struct.pack("<98i", *w)


def disk_label():
    """The set's own label: 'a' the root volume, 'c' the whole set."""
    parts = [(FS_SECTORS, FS_AT, 17), (0, 0, 0), (TOTAL, 0, 0)]
    head = struct.pack("<IHH16s16sIIIIIIHHIHHHHIII20s20sIHHII", 0x82564557, 14, 0, b"raid",
                       b"root", SECTOR, 32, 8, TOTAL // 256, 256, TOTAL, 0, 0, 0, 3600, 1,
                       0, 0, 0, 0, 0, bytes(20), bytes(20), 0x82564557, 0, len(parts),
                       8192, 0)
    body = b"".join(struct.pack("<IIIBBH", size, off, 0, fstype, 0, 0)
                    for size, off, fstype in parts)
    lab = bytearray(head + body)
    assert len(head) == 148
    s = 0
    for i in range(0, len(lab), 2):
        s ^= lab[i] | lab[i + 1] << 8
    struct.pack_into("<H", lab, 136, s)
    return bytes(lab)


def main():
    os.makedirs(images, exist_ok=True)
    staged = os.path.join(images, "staged.img")
    subprocess.run([mkroot, staged, program, "8"], check=True)
    with open(staged, "rb") as f:
        f.seek(2048 * SECTOR)
        fs = f.read(FS_SECTORS * SECTOR)
    os.unlink(staged)
    data = bytearray(TOTAL * SECTOR)
    data[SECTOR:SECTOR + 276] = disk_label()
    data[FS_AT * SECTOR:FS_AT * SECTOR + len(fs)] = fs
    disks = []
    for col in range(2):
        path = os.path.join(images, "rroot%d.img" % col)
        with open(path, "wb") as f:
            f.truncate(DISK * SECTOR)
            f.seek(16384)
            f.write(component_label(col))
            f.seek(PROTECTED * SECTOR)
            f.write(data)
        disks.append(path)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120"), "--disk", disks[0],
                        "--disk", disks[1]],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    for msg in ("raid0: configured ok\n", "root on raid0a", "raid: done\n"):
        if msg not in out:
            failures.append("console lacks %r" % msg)
    ans = dict(re.findall(r"^(raidroot \S+) (-?\d+)$", out, re.M))
    for name, want in (("raidroot open", 0), ("raidroot col0", 0), ("raidroot col1", 0),
                       ("raidroot create", 0), ("raidroot write", len(TEXT)),
                       ("raidroot read", len(TEXT)), ("raidroot same", 1)):
        if ans.get(name) != str(want):
            failures.append("%s: want %s, got %s" % (name, want, ans.get(name)))
    vols = []
    for col, path in enumerate(disks):
        with open(path, "rb") as f:
            f.seek((PROTECTED + FS_AT) * SECTOR)
            vol = f.read(FS_SECTORS * SECTOR)
        vols.append(vol)
        vpath = os.path.join(images, "rvol%d.img" % col)
        with open(vpath, "wb") as f:
            f.write(vol)
        fsck = subprocess.run(["e2fsck", "-fn", vpath], capture_output=True)
        if fsck.returncode != 0:
            failures.append("column %d: e2fsck status %d: %s" % (
                col, fsck.returncode, fsck.stdout.decode(errors="replace")[-800:]))
        cat = subprocess.run(["debugfs", "-R", "cat /on-raid.txt", vpath], capture_output=True)
        if cat.stdout != TEXT:
            failures.append("column %d: the file holds %r" % (col, cat.stdout[:80]))
        os.unlink(vpath)
    if vols[0] != vols[1]:
        failures.append("the two columns differ")
    for path in disks:
        os.unlink(path)
    if os.environ.get("RAID_SHOW"):
        print(out)
    if failures:
        print("\n".join(failures))
        print("--- console ---\n" + out)
        return 1
    print("ok")
    return 0


sys.exit(main())

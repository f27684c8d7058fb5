#!/usr/bin/env python3
"""A RAID set configured at boot: a blank second disk (no RAID partition,
so its whole raw partition is the candidate) carries a component label
written here; the kernel must find it, configure the set on the label's
last unit and serve it, and leave a set not marked for it alone.

    raid_auto_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import struct
import subprocess
import sys

build, program, mkroot, images = sys.argv[1:5]
failures = []
SECTOR = 512
DISK = 16384                 # sectors of the component disk
PROTECTED = 64


def label(autoconfigure, mod=5):
    w = [0] * 98
    w[0] = 2                 # version
    w[1] = 77                # serialNumber
    w[2] = mod               # modCounter
    w[5], w[6] = 1, 1        # numRows, numColumns (row 0, column 0)
    w[7] = 1                 # clean
    w[9], w[10], w[11] = 16, 1, 1
    w[12] = ord("0")
    w[13] = 6                # maxOutstanding
    w[14] = SECTOR
    w[15] = DISK - PROTECTED  # numBlocks
    w[16] = DISK             # partitionSize
    w[50] = autoconfigure
    w[52] = 2                # lastUnit
    return struct.pack("<98i", *w)


def sector_data(sector, gen):
    return bytes(((sector * 7 + i * 13 + gen * 101 + (i >> 7)) & 0xff) for i in range(SECTOR))


def boot(autoconfigure):
    root = os.path.join(images, "aroot.img")
    comp = os.path.join(images, "acomp.img")
    subprocess.run([mkroot, root, program], check=True)
    with open(comp, "wb") as f:
        f.truncate(DISK * SECTOR)
        f.seek(16384)
        f.write(label(autoconfigure))
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk", comp],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    with open(comp, "rb") as f:
        img = f.read()
    os.unlink(root)
    os.unlink(comp)
    return out, img


def answers(out):
    return dict(re.findall(r"^(raid\w* \S+) (-?\d+)$", out, re.M))


os.makedirs(images, exist_ok=True)
out, img = boot(1)
first = out
ans = answers(out)
if "raid2: configured ok\n" not in out:
    failures.append("marked set: no 'raid2: configured ok'")
if "raid2: RAID Level 0\n" not in out:
    failures.append("marked set: level line missing")
for name, want in (("raidauto open", 0), ("raidauto size", (DISK - PROTECTED) // 16 * 16),
                   ("raidauto write", 24 * SECTOR), ("raidauto same", 1),
                   ("raidauto shutdown", 0)):
    if ans.get(name) != str(want):
        failures.append("%s: want %s, got %s" % (name, want, ans.get(name)))
for s in range(8, 32):
    off = (PROTECTED + s) * SECTOR
    if img[off:off + SECTOR] != sector_data(s, 3):
        failures.append("component sector %d differs" % s)
        break
lab = struct.unpack("<98i", img[16384:16384 + 392])
if not lab[2] > 5:
    failures.append("label counter %d did not advance" % lab[2])
if lab[50] != 1:
    failures.append("label lost its autoconfigure flag")

out, img = boot(0)
if "configured ok" in out:
    failures.append("unmarked set was configured")
if answers(out).get("raidauto size") != "6":    # ENXIO: the unit is not configured
    failures.append("unmarked set answers size %s" % answers(out).get("raidauto size"))
if struct.unpack("<98i", img[16384:16384 + 392])[2] != 5:
    failures.append("unmarked set's label was written")


# A RAID 5 set on three "raidframe" GPT wedges of the second disk whose
# third label missed the set's last update (counters 10, 10, 9): the set
# comes up degraded, the stale column failed and its label left alone.
RAIDFRAME_GUID = "49f48daa-b10e-11dc-b99b-0019d1879648"
WEDGES = [2048, 4096, 6144]
WSIZE = 1088


def set_label(col, mod):
    w = [0] * 98
    w[0] = 2
    w[1] = 31                # serialNumber
    w[2] = mod
    w[4] = col
    w[5], w[6] = 1, 3        # numRows, numColumns
    w[7] = 1
    w[9], w[10], w[11] = 16, 1, 1
    w[12] = ord("5")
    w[13] = 6
    w[14] = SECTOR
    w[15] = WSIZE - PROTECTED
    w[16] = WSIZE
    w[50] = 1                # autoconfigure
    w[52] = 2                # lastUnit
    return struct.pack("<98i", *w)


def boot_wedges(mods):
    root = os.path.join(images, "wroot.img")
    comp = os.path.join(images, "wcomp.img")
    subprocess.run([mkroot, root, program], check=True)
    with open(comp, "wb") as f:
        f.truncate(DISK * SECTOR)
    args = ["sgdisk", "-a", "1"]
    for i, start in enumerate(WEDGES):
        args += ["-n", "%d:%d:%d" % (i + 1, start, start + WSIZE - 1),
                 "-t", "%d:%s" % (i + 1, RAIDFRAME_GUID)]
    subprocess.run(args + [comp], check=True, capture_output=True)
    with open(comp, "r+b") as f:
        for col, (start, mod) in enumerate(zip(WEDGES, mods)):
            f.seek(start * SECTOR + 16384)
            f.write(set_label(col, mod))
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk", comp],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    with open(comp, "rb") as f:
        img = f.read()
    os.unlink(root)
    os.unlink(comp)
    return out, img


out, img = boot_wedges([10, 10, 9])
ans = answers(out)
if "raid2: configured ok\n" not in out:
    failures.append("wedge set: no 'raid2: configured ok'")
if not re.search(r"^raid2: Components: \S+ \S+ \S+\[\*\*FAILED\*\*\]$", out, re.M):
    failures.append("wedge set: the stale third column is not shown failed")
for name, want in (("raidauto open", 0), ("raidauto size", 2 * (WSIZE - PROTECTED)),
                   ("raidauto write", 24 * SECTOR), ("raidauto same", 1),
                   ("raidauto shutdown", 0)):
    if ans.get(name) != str(want):
        failures.append("wedge set %s: want %s, got %s" % (name, want, ans.get(name)))
mods = [struct.unpack("<98i", img[w * SECTOR + 16384:w * SECTOR + 16384 + 392])[2]
        for w in WEDGES]
if not (mods[0] == mods[1] > 10 and mods[2] == 9):
    failures.append("wedge set: counters afterwards %r" % mods)
if failures:
    print(out)

if failures:
    print("\n".join(failures))
    print("--- console of the marked set's boot ---")
    print(first)
    sys.exit(1)
print("ok")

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

if failures:
    print("\n".join(failures))
    print("--- console of the marked set's boot ---")
    print(first)
    sys.exit(1)
print("ok")

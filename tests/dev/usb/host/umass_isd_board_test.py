#!/usr/bin/env python3
"""The ISD-200 ATA bridge on the booted board: the mass-storage model as
the bridge (--usb msc:IMAGE:isd), wd1 at umass0. The root image's first
program (tests/userprog/umass_prog.c) lists an ext2 volume through it,
the same tree the host put in with mke2fs -d and the same listing as the
image gives as the second SATA disk; on a raw image it reads every block
and writes 64 KiB at 1 MiB and the last sector, which the host reads
back. The model's log of the ATA command blocks shows IDENTIFY and the
64 KiB write as eight 16-sector WRITE commands (the drive's multiple
count). An ATAPI drive naming itself "NE..." keeps its model string as
received.

    umass_isd_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
from hostpeer.fnv import fnv1a_hex  # noqa: E402

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
MIB = 1 << 20
failures = []

ATTACH = [
    "umass0 at uhub0 port 1 configuration 1 interface 0: Zorvex ISD disk, rev 2.00/1.00, addr 2",
    "wd1 at umass0",
    "wd1: <Zorvex ISD disk>",
]


def pattern(n, seed):
    return bytes((((i + seed) * 13) + (i >> 9)) & 0xff for i in range(n))


FILES = {
    "readme.txt": b"read me\n",
    "a/b/deep.dat": bytes(range(256)) * 40,
    "sizes/big.bin": pattern(300000, 4),
}


def run(root, disk, isd, name):
    args = [IMAGE, "--disk", root]
    args += ["--usb", "0.1=msc:" + disk + ":isd"] if isd else ["--disk", disk]
    p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    err = p.stderr.decode(errors="replace")
    if p.returncode != 0 or "umass: done\n" not in out:
        failures.append("%s: status %d %s\n%s" % (name, p.returncode, err[-1500:], out[-3000:]))
    ata = [tuple(int(x) if i else int(x, 16) for i, x in enumerate(m.groups()))
           for m in re.finditer(r"^msc: ata 0x([0-9a-f]+) lba (\d+) count (\d+)$", err, re.M)]
    return out, ata


def expect(name, out, want):
    lines = out.split("\n")
    at = 0
    for w in want:
        if w not in lines[at:]:
            failures.append("%s: missing after line %d: %r\n%s" % (name, at, w, out[-3000:]))
            return
        at = lines.index(w, at) + 1


def between(out, first, last):
    lines = out.split("\n")
    if first not in lines or last not in lines:
        return None
    return lines[lines.index(first) + 1:lines.index(last)]


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, stdout=subprocess.DEVNULL)

    src = os.path.join(tmp, "src")
    for n, d in FILES.items():
        p = os.path.join(src, n)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(d)
    img = os.path.join(tmp, "ext2.img")
    with open(img, "wb") as f:
        f.truncate(8 * MIB)
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", src, img],
                   check=True, capture_output=True)
    sata = os.path.join(tmp, "ext2-sata.img")
    shutil.copy(img, sata)
    out_isd, ata = run(root, img, True, "ext2 through the bridge")
    out_wd, _ = run(root, sata, False, "ext2 as the SATA disk")
    expect("ext2 through the bridge", out_isd, ATTACH + [
        "wd1: 8192 KB, 16 cyl, 16 head, 63 sec, 512 bytes/sect x 16384 sectors",
        "disk wd1", "first read: 4096", "ext2", "mount: 0", "end of tree", "unmount: 0"])
    tree_isd = between(out_isd, "mount: 0", "end of tree")
    tree_wd = between(out_wd, "mount: 0", "end of tree")
    want = sorted("F /%s %d %d %s " % (n, len(d), len(d), fnv1a_hex(d)) for n, d in FILES.items())
    if tree_isd is None or tree_isd != tree_wd:
        failures.append("ext2: the trees differ:\nbridge %r\nsata %r" % (tree_isd, tree_wd))
    elif sorted(l for l in tree_isd if l.startswith("F ")) != want:
        failures.append("ext2: the tree is not the host's: %r" % tree_isd)
    if not ata or ata[0][0] != 0xec:
        failures.append("ext2: the first ATA command is not IDENTIFY: %r" % ata[:3])
    # Only IDENTIFY, READ and WRITE reach the bridge (the mount writes
    # its superblock and inode times back).
    if any(c not in (0xec, 0x20, 0x30) for c, _, _ in ata):
        failures.append("ext2: other ATA commands: %r" % [a for a in ata
                                                          if a[0] not in (0xec, 0x20, 0x30)])
    r = subprocess.run(["e2fsck", "-fn", img], capture_output=True)
    if r.returncode != 0:
        failures.append("ext2: e2fsck after the bridge run: %s" % r.stdout.decode()[-1500:])

    raw = os.path.join(tmp, "raw.img")
    data = bytearray(os.urandom(4 * MIB))
    data[510:512] = b"\0\0"
    data[1080:1082] = b"\0\0"
    with open(raw, "wb") as f:
        f.write(data)
    out, ata = run(root, raw, True, "raw")
    expect("raw", out, ATTACH + [
        "wd1: 4096 KB, 8 cyl, 16 head, 63 sec, 512 bytes/sect x 8192 sectors",
        "disk wd1", "first read: 4096", "raw", "raw open: 0",
        "raw read %d %s " % (len(data), fnv1a_hex(bytes(data))),
        "raw write: 65536",
        "raw reread 65536 %s " % fnv1a_hex(pattern(65536, 7)),
        "raw last: 512", "raw past: 0"])
    with open(raw, "rb") as f:
        after = f.read()
    want_img = bytearray(data)
    want_img[MIB:MIB + 65536] = pattern(65536, 7)
    want_img[-512:] = pattern(512, 9)
    if after != bytes(want_img):
        diff = [i for i in range(0, len(after), 512) if after[i:i + 512] != want_img[i:i + 512]]
        failures.append("raw: the image differs in sectors %r" % [d // 512 for d in diff[:20]])
    writes = [a for a in ata if a[0] == 0x30]
    want_w = [(0x30, 2048 + 16 * i, 16) for i in range(8)] + [(0x30, 8191, 1)]
    if writes != want_w:
        failures.append("raw: the ATA writes were %r, not %r" % (writes, want_w))

    # A drive that says it is ATAPI and names itself "NE...": its strings
    # come in byte order and are kept so.
    nec = os.path.join(tmp, "nec.img")
    with open(nec, "wb") as f:
        f.truncate(1 * MIB)
    args = [IMAGE, "--disk", root, "--usb", "0.1=msc:" + nec + ":isdnec"]
    p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    expect("nec", out, ["wd1 at umass0", "wd1: <NEC ISD drive>", "umass: done"])

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")

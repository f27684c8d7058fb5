#!/usr/bin/env python3
"""The aic7890/91 card on the booted IQ80321 (zorvex-IQ80321-sd0): ahc
attaches at pci with its controller line, scsibus finds the disks at
targets 0-2 and the root on sd0a runs the first program
(tests/userprog/ahc_prog.c). It reads a 64 MiB image through sd1 and, as
the IDE chip's wd0, the same image side by side: no piece differs, and the
first and last pieces hash as the host's. Through sd2 it lists an ext2
volume mke2fs filled, writes a file and a directory with a larger file;
e2fsck -fn then passes and debugfs reads both files back.

    ahc_board_test.py IMAGE PROGRAM MKROOTIMG [ADAPTER]

With ADAPTER mpt the board carries a 53c1030 IOC in the card's place and
the same checks run through mpt; with ADAPTER isp a dual-bus 12160 chip,
whose second bus holds the ext2 disk (sd2); with siop a Symbios 53c875
running the siop driver's SCRIPTS on the chip model; with esiop a
53c1010-66 running the esiop driver's. With isp-loop a 2200 holds the three
disks on its loop, which goes down in the middle of the raw read and comes
back ten seconds later: the disks keep their targets and every read and
write still lands; with isp-lip the loop goes through a LIP there
instead, ending the commands it held, which are retried; with isp-gone
the ext2 disk leaves with the drop and never comes back: the raw read
still agrees, and once its target is given up the mount fails with EIO.
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../../tools"))
sys.path.insert(0, os.path.join(HERE, "../../../../../tools"))
from hostpeer.fnv import fnv1a_hex  # noqa: E402
from rootdisk import wd0a_disk  # noqa: E402

image, prog, mkroot = sys.argv[1:4]
adapter = sys.argv[4] if len(sys.argv) > 4 else "ahc"
# The loop cases: the model's hook, and what the model and the kernel say.
FC = {
    "isp-loop": ("dropafter=600,backms=10000",
                 ["isp: loop down after 600 commands", "isp: loop up again"], []),
    "isp-lip": ("lipafter=600", ["isp: LIP after 600 commands"],
                ["isp0: Chan 0 LIP destroyed "]),
    "isp-gone": ("dropafter=600,backms=10000,gone=2",
                 ["isp: loop down after 600 commands", "isp: loop up again"], []),
}
FC_ATTACH = [
    "isp0 at pci0 dev 6 function 0: QLogic FC-AL and Fabric HBA",
    "isp0: interrupting at ",
]
MIB = 1 << 20
PIECE = 65536
failures = []

ATTACH = {
    "ahc": [
        "ahc0 at pci0 dev 6 function 0: Adaptec aic7890/91 Ultra2 SCSI adapter",
        "ahc0: aic7890/91: Ultra2 Wide Channel A, SCSI Id=7, 32/253 SCBs",
        "scsibus0 at ahc0: 16 targets, 8 luns per target",
    ],
    "mpt": [
        "mpt0 at pci0 dev 6 function 0: ",
        "mpt0: interrupting at ",
        "scsibus0 at mpt0: 16 targets, 8 luns per target",
    ],
    "isp": [
        "isp0 at pci0 dev 6 function 0: QLogic Dual Channel Ultra-3 Wide SCSI HBA",
        "isp0: interrupting at ",
        "scsibus0 at isp0 channel 0: 16 targets, 8 luns per target",
        "scsibus1 at isp0 channel 1: 16 targets, 8 luns per target",
    ],
    "siop": [
        "siop0 at pci0 dev 6 function 0: Symbios Logic 53c810a (fast scsi)",
        "siop0: interrupting at ",
        "scsibus0 at siop0: 8 targets, 8 luns per target",
    ],
    "esiop": [
        "esiop0 at pci0 dev 6 function 0: Symbios Logic 53c1010-66 (ultra3-wide scsi)",
        "esiop0: using on-board RAM",
        "esiop0: interrupting at ",
        "scsibus0 at esiop0: 16 targets, 8 luns per target",
    ],
    "isp-loop": FC_ATTACH, "isp-lip": FC_ATTACH, "isp-gone": FC_ATTACH,
}[adapter] + [
    "wd0 at atabus0 drive 0",
    "root on sd0a dumps on sd0b",
    "ahc: start",
]


def pattern(n, seed):
    return bytes((((i + seed) * 13) + (i >> 9)) & 0xff for i in range(n))


FILES = {
    "readme.txt": b"read me\n",
    "empty": b"",
    "a/b/deep.dat": bytes(range(256)) * 40,
    "sizes/odd": pattern(70001, 3),
    "sizes/big.bin": pattern(300000, 4),
}


def expect(out, want):
    lines = out.split("\n")
    at = 0
    for w in want:
        hit = [i for i in range(at, len(lines)) if lines[i].startswith(w)]
        if not hit:
            failures.append("missing after line %d: %r\n%s" % (at, w, out[-4000:]))
            return
        at = hit[0] + 1


def ext2_volume(tmp):
    src = os.path.join(tmp, "src")
    for name, data in FILES.items():
        p = os.path.join(src, name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
    img = os.path.join(tmp, "ext2.img")
    with open(img, "wb") as f:
        f.truncate(8 * MIB)
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", src, img],
                   check=True, capture_output=True)
    return img


def debugfs_cat(img, name):
    r = subprocess.run(["debugfs", "-R", "cat " + name, img], capture_output=True)
    return r.stdout if r.returncode == 0 else None


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    disk0 = wd0a_disk(tmp, root)
    raw = os.path.join(tmp, "raw.img")
    data = bytearray(os.urandom(64 * MIB))
    # No label or file-system magic for the disk code to take up.
    data[510:512] = b"\0\0"
    data[512:520] = bytes(8)
    data[1080:1082] = b"\0\0"
    with open(raw, "wb") as f:
        f.write(data)
    ext2 = ext2_volume(tmp)
    # A chip with LOAD/STORE goes to esiop: siop runs on a 53c810a.
    board_adapter = {"siop": "siop,product=0x1,rev=0x10,noram,disc",
                     "esiop": "siop,product=0x21,disc"}.get(adapter, adapter)
    if adapter in FC:
        board_adapter = "isp,product=0x2200," + FC[adapter][0]
    p = subprocess.run([image, "--quiet-end", "60" if adapter in FC else "10",
                        "--scsi-adapter", board_adapter,
                        "--scsi", disk0, "--scsi", raw, "--scsi", ext2, "--disk", raw],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "ahc: done\n" not in out:
        failures.append("status %d %s\n%s" % (p.returncode, p.stderr.decode()[-1500:],
                                              out[-4000:]))
    expect(out, ATTACH)
    for t in range(3):
        bus, tgt = (1, 0) if adapter == "isp" and t == 2 else (0, t)
        expect(out, ["sd%d at scsibus%d target %d lun 0: <" % (t, bus, tgt)])
    expect(out, [
        "raw open sd1: 0", "raw open wd0: 0",
        "raw first %s " % fnv1a_hex(bytes(data[:PIECE])),
        "raw at 64 MiB %s " % fnv1a_hex(bytes(data[-PIECE:])),
        "raw read: %d" % len(data), "raw pieces differing: 0"])
    if adapter in FC:
        err = p.stderr.decode(errors="replace")
        for w in FC[adapter][1]:
            if w not in err:
                failures.append("the model did not say %r: %s" % (w, err[-1500:]))
        expect(out, ["scsibus0 at isp0: 512 targets, 8 luns per target"] + FC[adapter][2])
    if adapter == "isp-gone":
        expect(out, ["raw pieces differing: 0", "mount: 5", "ahc: done",
                     "The operating system has halted."])
        for f in failures:
            print(f)
        sys.exit(1 if failures else 0)
    expect(out, ["mount: 0"])
    lines = out.split("\n")
    if "mount: 0" in lines and "end of tree" in lines:
        tree = lines[lines.index("mount: 0") + 1:lines.index("end of tree")]
        want = sorted("F /%s %d %d %s " % (n, len(d), len(d), fnv1a_hex(d))
                      for n, d in FILES.items())
        if sorted(l for l in tree if l.startswith("F ")) != want:
            failures.append("the tree is not the host's: %r" % tree)
    expect(out, ["end of tree", "write: 3000", "mkdir: 0", "write big: %d" % (200 << 10),
                 "unmount: 0", "ahc: done", "The operating system has halted."])
    r = subprocess.run(["e2fsck", "-fn", ext2], capture_output=True)
    if r.returncode != 0:
        failures.append("e2fsck after the writes through sd2: %s" %
                        (r.stdout + r.stderr).decode()[-1500:])
    if debugfs_cat(ext2, "/written.txt") != pattern(3000, 5):
        failures.append("written.txt does not read back")
    big = debugfs_cat(ext2, "/new/big.bin")
    want_big = (pattern(PIECE, 6) * 4)[:200 << 10]
    if big != want_big:
        failures.append("new/big.bin reads back %d bytes, not the program's" %
                        (len(big) if big is not None else -1))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)

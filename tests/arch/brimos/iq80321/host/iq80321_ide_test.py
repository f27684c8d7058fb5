#!/usr/bin/env python3
"""The IQ80321's disk controller as each IDE chip model (board option ide):
the chip's driver attaches in slot 4, the root on wd0a (channel 0 drive 0)
runs tests/userprog/ide_rw_prog.c, which writes 64 MiB of numbered pieces
through wd1 (channel 0 drive 1; on the SATA chips port 1), reads them back,
shows the transfer modes the kernel logged and halts; cmp then finds
the disk's image equal to the same pieces made here, and both disks set
up for bus-master DMA at the fastest Ultra-DMA mode the chip and the drive
model (Ultra-DMA 0-6) share, with no transfer error lowering it (on the
31244 whose cache-line size reads 0, "art31244-nocls", PIO mode 4 alone).
With two chips ("cmd0649,sii3112") the second sits in slot 6 and wd1 is
its first disk.

    iq80321_ide_test.py IMAGE PROGRAM MKROOTIMG CHIP[,CHIP]
"""

import array
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ide_boot import ide_boot  # noqa: E402

image, prog, mkroot, chip = sys.argv[1:5]
PIECE, PIECES = 65536, 1024
ATTACH = {
    "cmd0649": ["cmdide%d at pci0 dev %d function 0: CMD Technology PCI0649 (rev. 0x02)"],
    "hpt370": ["hptide%d at pci0 dev %d function 0",
               "hptide%d: Triones/Highpoint HPT370 IDE Controller"],
    "pdc20267": ["pdcide%d at pci0 dev %d function 0: "
                 "Promise Ultra100/ATA Bus Master IDE Accelerator (rev. 0x02)"],
    "sii3112": ["satalink%d at pci0 dev %d function 0: Silicon Image SATALink 3112 (rev. 0x02)"],
    "art31244": ["artsata%d at pci0 dev %d function 0: "
                 "Intel 31244 Serial ATA Controller (rev. 0x02)",
                 "artsata%d: interface wired in DPA mode"],
    "sii3114": ["satalink%d at pci0 dev %d function 0: "
                "Silicon Image SATALink 3114 (rev. 0x02)",
                "satalink%d: 66MHz PCI bus"],
    "pdc20318": ["pdcsata%d at pci0 dev %d function 0: "
                 "Promise PDC20318 SATA150 controller (rev. 0x02)"],
}
# A 31244 whose cache-line size reads 0: the same chip, without DMA.
ATTACH["art31244-nocls"] = ATTACH["art31244"]
SATA = ("sii3112", "art31244", "art31244-nocls", "pdc20318", "sii3114")
CHANNELS = {"sii3114": 4, "art31244": 4, "art31244-nocls": 4, "pdc20318": 4}
# The chip's Ultra-DMA ceiling (None: PIO only); the Promise SATA chips
# keep the drive's multiword DMA mode beside it, as their timing routine
# clears nothing.
UDMA = {"cmd0649": 5, "hpt370": 5, "pdc20267": 5, "sii3112": 6, "art31244": 6, "pdc20318": 6,
        "sii3114": 6, "art31244-nocls": None}
SUFFIX = {5: " (Ultra/100)", 6: " (Ultra/133)"}
CHIPS = chip.split(",")

WANT = []
units = {}
atabus = 0
for n, c in enumerate(CHIPS):
    name = ATTACH[c][0].split("%")[0]
    unit = units.get(name, 0)
    units[name] = unit + 1
    driver = name + str(unit)
    lines = [ATTACH[c][0] % (unit, 4 if n == 0 else 6)] + [a % unit for a in ATTACH[c][1:]]
    irq = 27 if n == 0 else 29
    lines.append(driver + (": interrupting at irq %d" if name == "pdcsata" else
                           ": using irq %d for native-PCI interrupt") % irq)
    lines += ["atabus%d at %s channel 0" % (atabus, driver),
              "atabus%d at %s channel 1" % (atabus + 1, driver)]
    WANT += lines
    atabus += CHANNELS.get(c, 2)
if len(CHIPS) == 2:
    wd1 = "wd1 at atabus%d drive 0" % (CHANNELS.get(CHIPS[0], 2))
    at1 = (CHIPS[1], 0, 0)
elif CHIPS[0] in SATA:
    wd1 = "wd1 at atabus1 drive 0"
    at1 = (CHIPS[0], 1, 0)
else:
    wd1 = "wd1 at atabus0 drive 1"
    at1 = (CHIPS[0], 0, 1)


def mode(wd, chip, channel, drive):
    """The message-buffer line of disk WD on CHIP, CHANNEL, DRIVE (the first
    of its driver's units: two chips here are never of one driver)."""
    head = "ide: mode: %s(%s0:%d:%d): using PIO mode 4" % (wd, ATTACH[chip][0].split("%")[0],
                                                          channel, drive)
    if UDMA[chip] is None:
        return head
    return head + ", %sUltra-DMA mode %d%s (using DMA)" % (
        "DMA mode 2, " if chip == "pdc20318" else "", UDMA[chip], SUFFIX[UDMA[chip]])


WANT += [
    "wd0 at atabus0 drive 0",
    wd1,
    "root on wd0a dumps on wd0b",
    "ide: start",
    "ide: open: 0",
    "ide: written: %d" % (PIECE * PIECES),
    "ide: read: %d" % (PIECE * PIECES),
    "ide: pieces differing: 0",
    "ide: done",
    "The operating system has halted.",
]

def pieces(path):
    """The program's pieces: word i of piece k is (k << 16 | i) times
    2654435761, modulo 2^32, little-endian."""
    with open(path, "wb") as f:
        for k in range(PIECES):
            a = array.array("I", (((k << 16 | i) * 2654435761) & 0xffffffff
                                  for i in range(PIECE // 4)))
            if sys.byteorder != "little":
                a.byteswap()
            f.write(a.tobytes())


def missing(out, want):
    lines = out.split("\n")
    at = 0
    for w in want:
        hit = [i for i in range(at, len(lines)) if lines[i].startswith(w)]
        if not hit:
            return w
        at = hit[0] + 1
    return None


with tempfile.TemporaryDirectory() as tmp:
    p, disk1 = ide_boot(tmp, image, mkroot, prog, chip, PIECE * PIECES, 600)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    failures = []
    if p.returncode != 0:
        failures.append("status %d: %s" % (p.returncode, p.stderr.decode()[-1500:]))
    w = missing(out, WANT)
    if w is not None:
        failures.append("missing %r in:\n%s" % (w, out[-5000:]))
    modes = [l for l in out.split("\n") if l.startswith("ide: mode: ")]
    if modes != [mode("wd0", CHIPS[0], 0, 0), mode("wd1", *at1)]:
        failures.append("transfer modes %r" % modes)
    if "downgrading" in out:
        failures.append("a transfer error lowered a mode:\n%s" % out[-5000:])
    want = os.path.join(tmp, "want.img")
    pieces(want)
    r = subprocess.run(["cmp", want, disk1], capture_output=True)
    if r.returncode != 0:
        failures.append("cmp: %s" % (r.stdout + r.stderr).decode()[-500:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""48-bit sector numbers on the IQ80321: behind the chip model CHIP in
slot 4, wd1 is a sparse 160 GiB image, more than 28-bit numbers reach.
tests/userprog/ide_lba48_prog.c, the first program of a root on wd0a,
writes a numbered 64 KiB piece at three sectors (across the limit,
past it, the disk's last 64 KiB) and reads them back. Then the image holds
each piece where it was written, and the sectors a number cut to 28 bits
would have reached are still empty.

    iq80321_lba48_test.py IMAGE PROGRAM MKROOTIMG CHIP
"""

import array
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ide_boot import ide_boot  # noqa: E402

image, prog, mkroot, chip = sys.argv[1:5]
SECTOR, PIECE = 512, 65536
DISK = 160 << 30
# The program's list: keep both in step.
SECTORS = [0x0FFFFFC0, 0x10000080, 0x13FFFF80]
LIMIT = 1 << 28
WANT = ["lba48: start", "lba48: open: 0", "lba48: written: 3", "lba48: pieces differing: 0",
        "lba48: done", "The operating system has halted."]


def piece(k):
    """Word i of piece k is (k << 16 | i) times 2654435761, modulo 2^32,
    little-endian."""
    a = array.array("I", (((k << 16 | i) * 2654435761) & 0xffffffff for i in range(PIECE // 4)))
    if sys.byteorder != "little":
        a.byteswap()
    return a.tobytes()


def read_at(path, sector, n):
    with open(path, "rb") as f:
        f.seek(sector * SECTOR)
        return f.read(n)


failures = []
with tempfile.TemporaryDirectory() as tmp:
    p, disk1 = ide_boot(tmp, image, mkroot, prog, chip, DISK, 500)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0:
        failures.append("status %d: %s" % (p.returncode, p.stderr.decode()[-1500:]))
    lines = out.split("\n")
    at = 0
    for w in WANT:
        hit = [i for i in range(at, len(lines)) if lines[i].startswith(w)]
        if not hit:
            failures.append("missing %r in:\n%s" % (w, out[-5000:]))
            break
        at = hit[0] + 1
    for k, s in enumerate(SECTORS):
        if read_at(disk1, s, PIECE) != piece(k):
            failures.append("piece %d is not at sector %#x" % (k, s))
        # Where the sectors past the limit land when cut to 28 bits.
        for first in range(s, s + PIECE // SECTOR):
            if first >= LIMIT and any(read_at(disk1, first % LIMIT, SECTOR)):
                failures.append("sector %#x written for %#x" % (first % LIMIT, first))
                break
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

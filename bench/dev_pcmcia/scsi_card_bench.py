#!/usr/bin/env python3
"""Raw sd0 reads through a SCSI card on the booted TWINTAIL against raw wd0
reads through an ATA card in the other socket, over the same disk image
in the same boot: one program reads each 64 MiB disk whole in 64 KiB
pieces; MB/s of wall time between each phase's console lines. The board
also gives how long each socket's card held its interrupt line raised
over the run (virtual time): that over the reads' transfers is the hold
time per transfer. Medians of RUNS runs.

    scsi_card_bench.py NAME CARD TWINTAIL_IMAGE PROGRAM MKROOTIMG [RUNS]
"""

import os
import re
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from benchlib import line, rates, repeated, timed  # noqa: E402

DISK, PIECE = 64 << 20, 65536
HELD = re.compile(r"^pccard(\d) irq: (\d+) raised, (\d+) ns held$", re.M)


def main():
    name, card = sys.argv[1:3]
    image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[3:6]]
    runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1
    with tempfile.TemporaryDirectory() as tmp:
        root, disk = os.path.join(tmp, "root.img"), os.path.join(tmp, "disk.img")
        subprocess.run([mkroot, root, prog], check=True, capture_output=True)
        with open(disk, "wb") as f:
            f.write(os.urandom(1 << 20) * (DISK >> 20))
        opts = ["--board-opt", "pccard=0=%s:%s,1=ata:%s" % (card, disk, disk),
                "--board-opt", "pccard-irq=1"]

        def one():
            out, text, rc = timed([image, "--disk", root, "--quiet-end", "45"] + opts, None,
                                  ["sd", "wd"], typed=b"ld0e\n\n\n\n")
            held = {int(m.group(1)): int(m.group(3)) for m in HELD.finditer(text)}
            if (rc != 0 or "sd" not in out or "wd" not in out or len(held) != 2 or
                    "sd-read: %d\n" % DISK not in text or "wd-read: %d\n" % DISK not in text):
                sys.stderr.write(text[-3000:])
                return None
            return out["sd"], out["wd"], held[0] / 1e3 / (DISK // PIECE), \
                held[1] / 1e3 / (DISK // PIECE)
        sd_s, wd_s, sd_hold, wd_hold = repeated(runs, one, name)
    rates("%s 64 MiB raw sd0 read through the %s card" % (name, card), DISK / 1e6, sd_s,
          "wd0 through the ATA card", wd_s, "MB/s")
    line("%s interrupt hold per 64 KiB read through the %s card" % (name, card), sd_hold,
         "the ATA card", wd_hold, "us", lower=True,
         phases=[("ours", sd_s), ("wd0 through the ATA card", wd_s)])


main()

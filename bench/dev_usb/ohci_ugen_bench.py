#!/usr/bin/env python3
"""Bulk IN through ugen on the booted board, from a program: the HDL-G
image with the source device at full speed on its PCI OHCI's port 1
reading 96 MiB, against the DE2120 image with the same device at high
speed on its EHCI reading 512 MiB (as long a phase), in the same run; MB/s
of wall time between the program's "ugenbulk-start" and "ugenbulk-done"
lines. Medians of RUNS runs.

    ohci_ugen_bench.py HDLG_IMAGE DE2120_IMAGE PROGRAM HS_PROGRAM MKFFS [RUNS]
"""

import os
import shutil
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from benchlib import marked, rates, repeated  # noqa: E402
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "tools"))
sys.path.insert(0, os.path.join(here, "..", "..", "tools"))
from hostpeer import image  # noqa: E402
from rootdisk import wd0a_disk  # noqa: E402

MIB, HS_MIB = 96, 512


def seconds(kernel, disk, mib):
    """The program's reading time of MIB MiB on KERNEL booted from DISK,
    or None."""
    marks = ("ugenbulk-start\n", "ugenbulk-done\n", "ugenbulk: read %d bytes\n" % (mib << 20))
    # The program is silent while it reads: a slow bus must not look like
    # a board that stopped.
    seen, rc = marked([kernel, "--quiet-end", "600", "--disk", disk, "--usb", "0.1=source"],
                      None, marks)
    if rc != 0 or any(m not in seen for m in marks):
        return None
    return seen[marks[1]] - seen[marks[0]]


def main():
    hdlg, de2120, prog, hs_prog, mkffs = [os.path.abspath(a) for a in sys.argv[1:6]]
    runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1
    with tempfile.TemporaryDirectory() as tmp:
        hdlg_disk = wd0a_disk(tmp, image.ffs_disk(tmp, mkffs, prog))
        hs_disk = image.ffs_disk(tmp, mkffs, hs_prog, name="hs.img")

        def fresh(disk):
            # The program makes its endpoint node on the disk: each boot
            # starts from the disk as made.
            run = os.path.join(tmp, "run.img")
            shutil.copyfile(disk, run)
            return run

        def one():
            o = seconds(hdlg, fresh(hdlg_disk), MIB)
            e = seconds(de2120, fresh(hs_disk), HS_MIB)
            return None if o is None or e is None else (o, e)
        ohci_s, ehci_s = repeated(runs, one, "bench_ohci_ugen")
    rates("ohci_ugen bulk IN of %d MiB through ugen0 from a program, full speed behind the "
          "HDL-G's PCI OHCI" % MIB, MIB * 1.048576, ohci_s,
          "high speed behind the DE2120's EHCI", ehci_s, "MB/s",
          unlike="a full-speed bus against a high-speed one", peer_amount=HS_MIB * 1.048576)


main()

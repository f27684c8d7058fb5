#!/usr/bin/env python3
"""Raw wd1 reads from a program on the booted IQ80321 through each of its
IDE and SATA chip models (board option ide, the chip in slot 4 with the
root on wd0a and the read disk as wd1) against the DE2120's SATA wd1 over
the same disk image in the same run: the program
(bench/dev_pcmcia/scsi_card_read_prog.c built with WD1_ONLY) reads the
512 MiB disk whole in 64 KiB pieces (a smaller one reads in less than a
phase benchlib trusts); MB/s of wall time between its
"wd-start" and "wd-done" lines. One line a chip, each against the DE2120's
figure. Then the 31244 without DMA (its cache-line size reads 0) reads the
image's first 64 MiB by PIO, against the same chip's DMA figure. Medians of
RUNS runs (a run boots every chip, the DE2120 and the PIO 31244 once).

    pciide_boot_bench.py IQ80321_IMAGE DE2120_IMAGE PROGRAM MKROOTIMG [RUNS]
"""

import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
sys.path.insert(0, os.path.join(here, "..", "..", "tools"))
from benchlib import rates, repeated, timed  # noqa: E402
from rootdisk import wd0a_disk  # noqa: E402

NAME, DISK, PIO_DISK = "bench_pciide_boot_read", 512 << 20, 64 << 20
# The chip models and the driver each one attaches.
CHIPS = (("cmd0649", "cmdide", "CMD PCI0649"), ("hpt370", "hptide", "HPT370"),
         ("pdc20267", "pdcide", "Promise Ultra100"), ("sii3112", "satalink", "SiI3112"),
         ("sii3114", "satalink", "SiI3114"), ("art31244", "artsata", "Intel 31244"),
         ("pdc20318", "pdcsata", "Promise PDC20318"))


def read_s(cmd, opts=None, want=None, size=DISK):
    """The seconds of the "wd" phase of one boot of CMD reading SIZE bytes,
    or None; WANT is a console text the boot must show (the chip's driver
    attaching)."""
    out, text, rc = timed(cmd + (opts or []), None, ["wd"])
    if (rc != 0 or "wd" not in out or "wd-read: %d\n" % size not in text or
            (want is not None and want not in text)):
        sys.stderr.write(text[-3000:])
        return None
    return out["wd"]


def main():
    iq, de, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:5]]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 1
    with tempfile.TemporaryDirectory() as tmp:
        root, disk = os.path.join(tmp, "root.img"), os.path.join(tmp, "disk.img")
        subprocess.run([mkroot, root, prog], check=True, capture_output=True)
        wd0a = wd0a_disk(tmp, root)
        block = os.urandom(1 << 20)
        pio = os.path.join(tmp, "pio.img")
        for path, size in ((disk, DISK), (pio, PIO_DISK)):
            with open(path, "wb") as f:
                f.write(block * (size >> 20))

        def one():
            row = []
            for chip, driver, _ in CHIPS:
                s = read_s([iq, "--quiet-end", "10", "--disk", wd0a, "--disk", disk],
                           ["--board-opt", "ide=" + chip], "%s0 at pci0 dev 4" % driver)
                if s is None:
                    return None
                row.append(s)
            s = read_s([de, "--quiet-end", "10", "--disk", root, "--disk", disk], None,
                       "mvsata0 port 1: device present")
            p = read_s([iq, "--quiet-end", "10", "--disk", wd0a, "--disk", pio],
                       ["--board-opt", "ide=art31244-nocls"], "artsata0 at pci0 dev 4", PIO_DISK)
            return None if None in (s, p) else row + [s, p]
        figures = repeated(runs, one, NAME)
        pio_s = figures.pop()
    for (chip, driver, label), s in zip(CHIPS, figures):
        rates("pciide_boot_read %d MiB raw wd1 read in 64 KiB pieces through %s (%s) on the "
              "booted IQ80321" % (DISK >> 20, driver, label), DISK / 1e6, s,
              "the DE2120's SATA wd1", figures[-1], "MB/s")
    dma_s = figures[[c[0] for c in CHIPS].index("art31244")]
    rates("pciide_boot_read %d MiB raw wd1 read in 64 KiB pieces through artsata (Intel 31244) "
          "by PIO, its cache-line size 0, on the booted IQ80321" % (PIO_DISK >> 20),
          PIO_DISK / 1e6, pio_s, "the same chip by DMA", dma_s, "MB/s", peer_amount=DISK / 1e6)


main()

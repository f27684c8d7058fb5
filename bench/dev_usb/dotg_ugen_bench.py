#!/usr/bin/env python3
"""Bulk IN through ugen on the booted board, from a program: the source
device at high speed on the RPI's OTG root port against the same device at
high speed on the DE2120's EHCI, the same program reading the same amount
from one root image, in the same run; MB/s of wall time between the
program's "ugenbulk-start" and "ugenbulk-done" lines. Medians of RUNS
runs, each boot with a time limit.

    dotg_ugen_bench.py RPI_IMAGE DE2120_IMAGE PROGRAM MKROOTIMG MIB [RUNS]
"""

import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from benchlib import rates, repeated, watch  # noqa: E402


def main():
    rpi, de2120, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:5]]
    mib = int(sys.argv[5])
    runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1
    marks = ("ugenbulk-start\n", "ugenbulk-done\n", "ugenbulk: read %d bytes\n" % (mib << 20))
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, root, prog], check=True, stdout=subprocess.DEVNULL)

        def seconds(image, typed):
            disk = os.path.join(tmp, "run.img")
            shutil.copyfile(root, disk)
            # Silent while it reads: a slow bus must not look like a board
            # that stopped.
            run = watch([image, "--quiet-end", "600", "--disk", disk, "--usb", "0.1=source"],
                        None, marks, stderr=subprocess.PIPE, line_end="", typed=typed)
            if run.status != 0 or any(m not in run.seen for m in marks):
                sys.stderr.write(run.text[-3000:] + run.err[-2000:])
                return None
            return run.seen[marks[1]] - run.seen[marks[0]]

        def one():
            o = seconds(rpi, b"ld0e\n\n\n\n")
            e = seconds(de2120, None)
            return None if o is None or e is None else (o, e)
        otg_s, ehci_s = repeated(runs, one, "bench_dotg_ugen")
    rates("dotg_ugen bulk IN of %d MiB through ugen0 from a program, high speed on the RPI's "
          "OTG core" % mib, mib * 1.048576, otg_s, "high speed behind the DE2120's EHCI",
          ehci_s, "MB/s", unlike="another board, its CPU and its USB host")


main()

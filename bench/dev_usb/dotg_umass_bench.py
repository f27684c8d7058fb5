#!/usr/bin/env python3
"""Raw reads from the mass-storage model through the USB host, from a
program on the booted board: the model at high speed on the RPI's OTG root
port against the same model over the same image at high speed on the
DE2120's EHCI, the same program reading the whole image from one root
image, in the same run; MB/s of wall time between the program's
"umassraw-start" and "umassraw-done" lines. The image is an ext2 volume of
random files; each side's sum of the first word of every 64 KiB read must
be the host's over the image. Medians of RUNS runs, each boot with a time
limit.

    dotg_umass_bench.py RPI_IMAGE DE2120_IMAGE PROGRAM MKROOTIMG MIB [RUNS]
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from benchlib import rates, repeated, watch  # noqa: E402

CHUNK = 65536


def volume(path, tmp, mib):
    """An ext2 volume of MIB MiB, most of it random file data."""
    src = os.path.join(tmp, "src")
    os.makedirs(src)
    left = (mib << 20) * 7 // 8
    n = 0
    while left > 0:
        size = min(left, 4 << 20)
        with open(os.path.join(src, "f%03d" % n), "wb") as f:
            f.write(os.urandom(size))
        left -= size
        n += 1
    with open(path, "wb") as f:
        f.truncate(mib << 20)
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "4096", "-d", src, path],
                   check=True, capture_output=True)
    shutil.rmtree(src)
    total = 0
    with open(path, "rb") as f:
        while True:
            b = f.read(CHUNK)
            if not b:
                break
            total += struct.unpack_from("<I", b)[0]
    return total & 0xFFFFFFFF


def main():
    rpi, de2120, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:5]]
    mib = int(sys.argv[5])
    runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1
    with tempfile.TemporaryDirectory() as tmp:
        image = os.path.join(tmp, "msc.img")
        sum_ = volume(image, tmp, mib)
        result = "umassraw: read %d bytes, sum %08x \n" % (mib << 20, sum_)
        marks = ("umassraw-start\n", "umassraw-done\n", result)
        root = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, root, prog], check=True, stdout=subprocess.DEVNULL)

        def seconds(board, typed):
            disk = os.path.join(tmp, "run.img")
            shutil.copyfile(root, disk)
            # Silent while it reads: a slow bus must not look like a board
            # that stopped.
            run = watch([board, "--quiet-end", "600", "--disk", disk,
                         "--usb", "0.1=msc:%s:ro" % image],
                        None, marks, stderr=subprocess.PIPE, line_end="", typed=typed)
            if run.status != 0 or any(m not in run.seen for m in marks):
                sys.stderr.write(run.text[-3000:] + run.err[-2000:])
                return None
            return run.seen[marks[1]] - run.seen[marks[0]]

        def one():
            o = seconds(rpi, b"ld0e\n\n\n\n")
            e = seconds(de2120, None)
            return None if o is None or e is None else (o, e)
        otg_s, ehci_s = repeated(runs, one, "bench_dotg_umass")
    rates("dotg_umass raw read of %d MiB through sd0 from a program, the mass-storage model at "
          "high speed on the RPI's OTG core" % mib, mib * 1.048576, otg_s,
          "high speed behind the DE2120's EHCI", ehci_s, "MB/s",
          unlike="another board, its CPU and its USB host")


main()

#!/usr/bin/env python3
"""Sequential reads from an ISO 9660 image on the booted board: the
second disk holds the image xorriso made (wd1e) and an ext2 volume mke2fs
made (wd1f), each with the same DISK_MIB MiB file; the root disk's
/sbin/init (bench/cd9660/cd9660_bench.c) reads it from each in 64 KiB
reads. Each phase is timed on the host between the console lines that
bracket it; the peer is ext2 in the same run.

    cd9660_bench.py IMAGE PROGRAM MKROOTIMG DISK_MIB
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import marked, rates, sectors, volumes_disk  # noqa: E402

image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
mib = int(sys.argv[4])
MARKS = ("iso-start", "iso-done", "ext2-start", "ext2-done", "bench-errors 0")


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    src = os.path.join(tmp, "src")
    os.makedirs(src)
    with open(os.path.join(src, "big"), "wb") as f:
        f.write(bytes((i * 7) & 0xff for i in range(1 << 16)) * (mib * 16))
    iso = os.path.join(tmp, "iso.img")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", iso, src], check=True,
                   capture_output=True)
    ext = os.path.join(tmp, "ext.img")
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "4096", "-d", src, ext,
                    "%dk" % ((mib + mib // 8 + 8) * 1024)], check=True, stdout=subprocess.DEVNULL)
    comp = os.path.join(tmp, "comp.img")
    estart = 2048 + ((sectors(iso) + 2047) // 2048) * 2048
    volumes_disk(comp, ((2048, iso, "a9"), (estart, ext, "a9")), estart + sectors(ext) + 2048)
    seen, status = marked([image, "--disk", root, "--disk", comp], tmp, MARKS)
    if status != 0 or any(m not in seen for m in MARKS):
        print("bench_cd9660: the board run failed (status %d)" % status)
        sys.exit(1)
    dt = {k: seen[k + "-done"] - seen[k + "-start"] for k in ("iso", "ext2")}
    rates("cd9660 sequential read of %d MiB in 64 KiB reads, wd1e" % mib, mib * 1.048576,
          dt["iso"], "ext2 on wd1f", dt["ext2"], "MB/s")

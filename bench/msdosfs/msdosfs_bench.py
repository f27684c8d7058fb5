#!/usr/bin/env python3
"""Sequential write and read on the booted board: the second disk holds
a FAT32 volume mkfs.fat made with 32 KiB clusters (wd1e) and an ext2
volume mke2fs made (wd1f); the root disk's /sbin/init
(bench/msdosfs/msdosfs_bench.c) writes a DISK_MIB MiB file to each in
64 KiB writes and reads it back after a remount. Each phase is timed on
the host between the console lines that bracket it; the peer is ext2 in
the same run.

    msdosfs_bench.py IMAGE PROGRAM MKROOTIMG DISK_MIB
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import marked, rates, sectors, volumes_disk  # noqa: E402

image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
mib = int(sys.argv[4])
PHASES = ("fat-w", "fat-r", "ext2-w", "ext2-r")
MARKS = tuple(p + s for p in PHASES for s in ("-start", "-done")) + ("bench-errors 0",)


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    fatsec = (mib + 16) * 2048
    fat = os.path.join(tmp, "fat.img")
    with open(fat, "wb") as f:
        f.truncate(fatsec * 512)
    subprocess.run(["mkfs.fat", "-F", "32", "-s", "64", fat], check=True, capture_output=True)
    ext = os.path.join(tmp, "ext.img")
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "4096", ext,
                    "%dk" % ((mib + mib // 8 + 16) * 1024)], check=True, stdout=subprocess.DEVNULL)
    comp = os.path.join(tmp, "comp.img")
    estart = 2048 + fatsec
    volumes_disk(comp, ((2048, fat, "c"), (estart, ext, "83")), estart + sectors(ext) + 2048)
    seen, status = marked([image, "--disk", root, "--disk", comp], tmp, MARKS)
    if status != 0 or any(m not in seen for m in MARKS):
        print("bench_msdosfs: the board run failed (status %d)" % status)
        sys.exit(1)
    dt = {k: seen[k + "-done"] - seen[k + "-start"] for k in PHASES}
    for k, what in (("w", "write"), ("r", "read")):
        rates("msdosfs FAT32 sequential %s of %d MiB in 64 KiB transfers, wd1e" % (what, mib),
              mib * 1.048576, dt["fat-" + k], "ext2 on wd1f", dt["ext2-" + k], "MB/s")

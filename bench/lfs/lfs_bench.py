#!/usr/bin/env python3
"""LFS against FFS on the booted board: the second disk holds a
log-structured volume the python writer made (wd1e) and an FFS volume
mkffs.py made (wd1f); the root disk's /sbin/init (bench/lfs/lfs_bench.c)
writes a DISK_MIB MiB file to each in 64 KiB writes (fsynced), appends
SYNCS times 4 KiB to a file with an fsync after each, and then creates
FILES files of 4 KiB (written out by the unmount). Each phase is
timed on the host between the console lines that bracket it.

    lfs_bench.py IMAGE PROGRAM MKROOTIMG LFS_IMG_DIR MKFFS DISK_MIB FILES SYNCS
"""

import importlib.util
import os
import subprocess
import sys
import tempfile

image, prog, mkroot, imgdir, mkffs = [os.path.abspath(a) for a in sys.argv[1:6]]
mib, files, syncs = int(sys.argv[6]), int(sys.argv[7]), int(sys.argv[8])
PHASES = ("lfs-w", "lfs-s", "lfs-f", "ffs-w", "ffs-s", "ffs-f")
MARKS = tuple(p + s for p in PHASES for s in ("-start", "-done")) + ("bench-errors 0",)
sys.path.insert(0, imgdir)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import lfs_img  # noqa: E402
from benchlib import marked, rates, sectors, volumes_disk  # noqa: E402


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    lfs = os.path.join(tmp, "lfs.img")
    # MiB of the small files with half again for their metadata, and
    # eight blocks for each fsynced append (a checkpoint's ifile blocks).
    extra = (files * 4096 * 3 // 2 + syncs * 8 * 4096) >> 20
    # One MiB segments, room for the file, the small files and the log's
    # metadata without a cleaner.
    lfs_img.make(lfs, nseg=mib + 24 + extra, segblocks=256)
    spec = importlib.util.spec_from_file_location("mkffs", mkffs)
    m = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(m)
    m.NCG = (mib + 16 + extra) // 2 + 1          # 2 MiB cylinder groups
    m.IPG = max(m.IPG, (files + 64) // m.NCG + 64) // 64 * 64
    ffs = os.path.join(tmp, "ffs.img")
    with open(ffs, "wb") as f:
        f.write(m.build("ufs1").img)
    comp = os.path.join(tmp, "comp.img")
    fstart = 2048 + sectors(lfs)
    volumes_disk(comp, ((2048, lfs, "83"), (fstart, ffs, "83")), fstart + sectors(ffs) + 2048)
    seen, status = marked([image, "--disk", root, "--disk", comp], tmp, MARKS)
    if status != 0 or any(m not in seen for m in MARKS):
        print("bench_lfs: the board run failed (status %d)" % status)
        sys.exit(1)
    dt = {k: seen[k + "-done"] - seen[k + "-start"] for k in PHASES}
    rates("lfs sequential write of %d MiB in 64 KiB transfers, wd1e" % mib, mib * 1.048576,
          dt["lfs-w"], "ffs on wd1f", dt["ffs-w"], "MB/s")
    rates("lfs fsynced appends of 4 KiB, %d of them, wd1e" % syncs, syncs, dt["lfs-s"],
          "ffs on wd1f", dt["ffs-s"], "fsyncs/s")
    rates("lfs creation of %d files of 4 KiB, wd1e" % files, files, dt["lfs-f"], "ffs on wd1f",
          dt["ffs-f"], "files/s")

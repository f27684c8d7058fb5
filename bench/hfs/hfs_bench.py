#!/usr/bin/env python3
"""Sequential reads from HFS+ on the booted board: a 32 MiB file in one
extent and the same file in 200 extents (bench/hfs/mkbench.py, with the
tests' image writer), read in 64 KiB reads by an ARM program from the
second disk, against the same two files on an ext2 volume (mke2fs -d) on
the second disk in the same run. Each read is timed on the host between
the console lines that bracket it; medians of RUNS boots.

    hfs_bench.py IMAGE PROGRAM MKROOTIMG MKBENCH MIB [RUNS]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import rates, timed  # noqa: E402

image, prog, mkroot, mkbench = [os.path.abspath(a) for a in sys.argv[1:5]]
mib = int(sys.argv[5])
runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1
PHASES = ("one", "frag")

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, capture_output=True)
    data = os.path.join(tmp, "data")
    with open(data, "wb") as f:
        f.write(os.urandom(mib << 20))
    hfs = os.path.join(tmp, "hfs.img")
    subprocess.run([sys.executable, mkbench, data, hfs], check=True)
    tree = os.path.join(tmp, "tree")
    os.mkdir(tree)
    for n in PHASES:
        shutil.copy(data, os.path.join(tree, n))
    ext2 = os.path.join(tmp, "ext2.img")
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "4096", "-d", tree, ext2,
                    "%dM" % (2 * mib + mib // 8 + 16)], check=True, stdout=subprocess.DEVNULL)
    got = {"hfs": {p: [] for p in PHASES}, "ext2": {p: [] for p in PHASES}}
    for i in range(runs):
        for fs, disk in (("hfs", hfs), ("ext2", ext2)):
            out, text, status = timed([image, "--disk", root, "--disk", disk], tmp, PHASES)
            want = "%s-bytes %d" % ("frag", mib << 20)
            if status != 0 or any(p not in out for p in PHASES) or want not in text:
                print("bench_hfs_boot: the %s run failed (status %d)" % (fs, status))
                sys.exit(1)
            for p in PHASES:
                got[fs][p].append(out[p])

for p, what in (("one", "one extent"), ("frag", "200 extents")):
    h, e = statistics.median(got["hfs"][p]), statistics.median(got["ext2"][p])
    rates("hfs_boot sequential read of %d MiB in 64 KiB reads, %s" % (mib, what),
          mib * 1.048576, h, "ext2", e, "MB/s")

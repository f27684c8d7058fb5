#!/usr/bin/env python3
"""Sequential reads from NTFS on the booted board: the second disk holds
a plain NTFS volume (wd1e) and a compressed one (wd1f) that mkntfs and
ntfscp made, and an ext2 volume mke2fs made (wd1g), each with the same
DISK_MIB MiB file; the root disk's /sbin/init (bench/ntfs/ntfs_bench.c)
reads it from each in 64 KiB reads. Each phase is timed on the host
between the console lines that bracket it; the peer is ext2 in the same
run.

    ntfs_bench.py IMAGE PROGRAM MKROOTIMG DISK_MIB
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import marked, rates, sectors, volumes_disk  # noqa: E402

image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
mib = int(sys.argv[4])
MARKS = ("ntfs-start", "ntfs-done", "ntfsc-start", "ntfsc-done", "ext2-start", "ext2-done",
         "bench-errors 0")


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    src = os.path.join(tmp, "src")
    os.makedirs(src)
    big = os.path.join(src, "big")
    with open(big, "wb") as f:
        f.write(bytes((i * 7) & 0xff for i in range(1 << 16)) * (mib * 16))
    parts = []
    for name, opts in (("nt", []), ("ntc", ["-C"])):
        img = os.path.join(tmp, name + ".img")
        with open(img, "wb") as f:
            # Each volume's own records grow with it: an eighth more room.
            f.truncate((mib + 16 + mib // 8) << 20)
        subprocess.run(["mkntfs", "-F", "-q", "-s", "512", "-c", "4096"] + opts + [img],
                       check=True, capture_output=True)
        subprocess.run(["ntfscp", img, big, "big"], check=True, capture_output=True)
        parts.append(img)
    ext = os.path.join(tmp, "ext.img")
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "4096", "-d", src, ext,
                    "%dk" % ((mib + 16 + mib // 8) * 1024)], check=True, stdout=subprocess.DEVNULL)
    parts.append(ext)
    comp = os.path.join(tmp, "comp.img")
    starts, at = [], 2048
    for p in parts:
        starts.append(at)
        at += (sectors(p) + 2047) // 2048 * 2048
    volumes_disk(comp, list(zip(starts, parts, ("7", "7", "83"))), at + 2048, quiet=True)
    seen, status = marked([image, "--disk", root, "--disk", comp], tmp, MARKS)
    if status != 0 or any(m not in seen for m in MARKS):
        print("bench_ntfs: the board run failed (status %d)" % status)
        sys.exit(1)
    dt = {k: seen[k + "-done"] - seen[k + "-start"] for k in ("ntfs", "ntfsc", "ext2")}
    for k, what in (("ntfs", "wd1e"), ("ntfsc", "compressed, wd1f")):
        rates("ntfs sequential read of %d MiB in 64 KiB reads, %s" % (mib, what), mib * 1.048576,
              dt[k], "ext2 on wd1g", dt["ext2"], "MB/s")

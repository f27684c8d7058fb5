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
import select
import subprocess
import sys
import tempfile
import time

image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
mib = int(sys.argv[4])
PHASES = ("fat-w", "fat-r", "ext2-w", "ext2-r")
MARKS = tuple(p + s for p in PHASES for s in ("-start", "-done")) + ("bench-errors 0",)


def timed(cmd, cwd, timeout=600):
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    seen, text, end = {}, "", time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            p.kill()
            break
        r, _, _ = select.select([p.stdout], [], [], left)
        if not r:
            continue
        chunk = os.read(p.stdout.fileno(), 65536)
        now = time.monotonic()
        if not chunk:
            break
        text += chunk.decode(errors="replace").replace("\r", "")
        for m in MARKS:
            if m not in seen and m in text:
                seen[m] = now
    p.wait(timeout=60)
    if p.returncode != 0 or any(m not in seen for m in MARKS):
        sys.stderr.write(text[-3000:] + p.stderr.read().decode(errors="replace")[-2000:])
    return seen, p.returncode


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
                    "%dk" % ((mib + 16) * 1024)], check=True)
    extsec = (os.path.getsize(ext) + 511) // 512
    comp = os.path.join(tmp, "comp.img")
    estart = 2048 + fatsec
    with open(comp, "wb") as f:
        f.truncate((estart + extsec + 2048) * 512)
    subprocess.run(["sfdisk", "-q", comp],
                   input=("label: dos\nstart=2048, size=%d, type=c\nstart=%d, size=%d, type=83\n"
                          % (fatsec, estart, extsec)).encode(), check=True)
    with open(comp, "r+b") as f:
        for start, path in ((2048, fat), (estart, ext)):
            f.seek(start * 512)
            with open(path, "rb") as g:
                f.write(g.read())
    seen, status = timed([image, "--disk", root, "--disk", comp], tmp)
    if status != 0 or any(m not in seen for m in MARKS):
        print("bench_msdosfs: the board run failed (status %d)" % status)
        sys.exit(1)
    rate = {k: mib * 1.048576 / (seen[k + "-done"] - seen[k + "-start"]) for k in PHASES}
    print("sequential write and read of a %d MiB file in 64 KiB transfers" % mib)
    print("  write FAT32 on wd1e     %10.1f MB/s" % rate["fat-w"])
    print("  write ext2 on wd1f      %10.1f MB/s" % rate["ext2-w"])
    print("  read FAT32 on wd1e      %10.1f MB/s" % rate["fat-r"])
    print("  read ext2 on wd1f       %10.1f MB/s" % rate["ext2-r"])
    print("  ratio write             %10.3f (FAT32 / ext2)" % (rate["fat-w"] / rate["ext2-w"]))
    print("  ratio read              %10.3f (FAT32 / ext2)" % (rate["fat-r"] / rate["ext2-r"]))

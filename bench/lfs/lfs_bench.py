#!/usr/bin/env python3
"""LFS against FFS on the booted board: the second disk holds a
log-structured volume the python writer made (wd1e) and an FFS volume
mkffs.py made (wd1f); the root disk's /sbin/init (bench/lfs/lfs_bench.c)
writes a DISK_MIB MiB file to each in 64 KiB writes (fsynced) and then
creates FILES files of 4 KiB (written out by the unmount). Each phase is
timed on the host between the console lines that bracket it.

    lfs_bench.py IMAGE PROGRAM MKROOTIMG LFS_IMG_DIR MKFFS DISK_MIB FILES
"""

import importlib.util
import os
import select
import subprocess
import sys
import tempfile
import time

image, prog, mkroot, imgdir, mkffs = [os.path.abspath(a) for a in sys.argv[1:6]]
mib, files = int(sys.argv[6]), int(sys.argv[7])
PHASES = ("lfs-w", "lfs-f", "ffs-w", "ffs-f")
MARKS = tuple(p + s for p in PHASES for s in ("-start", "-done")) + ("bench-errors 0",)
sys.path.insert(0, imgdir)
import lfs_img  # noqa: E402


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
    lfs = os.path.join(tmp, "lfs.img")
    # One MiB segments, room for the file, the small files and the log's
    # metadata without a cleaner.
    lfs_img.make(lfs, nseg=mib + 24, segblocks=256)
    spec = importlib.util.spec_from_file_location("mkffs", mkffs)
    m = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(m)
    m.NCG = (mib + 16) // 2 + 1          # 2 MiB cylinder groups
    m.IPG = max(m.IPG, (files + 64) // m.NCG + 64) // 64 * 64
    ffs = os.path.join(tmp, "ffs.img")
    with open(ffs, "wb") as f:
        f.write(m.build("ufs1").img)
    sizes = [(os.path.getsize(p) + 511) // 512 for p in (lfs, ffs)]
    comp = os.path.join(tmp, "comp.img")
    fstart = 2048 + sizes[0]
    with open(comp, "wb") as f:
        f.truncate((fstart + sizes[1] + 2048) * 512)
    subprocess.run(["sfdisk", "-q", comp],
                   input=("label: dos\nstart=2048, size=%d, type=83\nstart=%d, size=%d, type=83\n"
                          % (sizes[0], fstart, sizes[1])).encode(), check=True)
    with open(comp, "r+b") as f:
        for start, path in ((2048, lfs), (fstart, ffs)):
            f.seek(start * 512)
            with open(path, "rb") as g:
                f.write(g.read())
    seen, status = timed([image, "--disk", root, "--disk", comp], tmp)
    if status != 0 or any(m not in seen for m in MARKS):
        print("bench_lfs: the board run failed (status %d)" % status)
        sys.exit(1)
    dt = {k: seen[k + "-done"] - seen[k + "-start"] for k in PHASES}
    print("sequential write of a %d MiB file in 64 KiB transfers, %d files of 4 KiB" %
          (mib, files))
    print("  write LFS on wd1e       %10.1f MB/s" % (mib * 1.048576 / dt["lfs-w"]))
    print("  write FFS on wd1f       %10.1f MB/s" % (mib * 1.048576 / dt["ffs-w"]))
    print("  create LFS on wd1e      %10.1f files/s" % (files / dt["lfs-f"]))
    print("  create FFS on wd1f      %10.1f files/s" % (files / dt["ffs-f"]))
    print("  ratio write             %10.3f (LFS / FFS)" % (dt["ffs-w"] / dt["lfs-w"]))
    print("  ratio create            %10.3f (LFS / FFS)" % (dt["ffs-f"] / dt["lfs-f"]))

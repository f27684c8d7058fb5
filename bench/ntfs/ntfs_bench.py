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
import select
import subprocess
import sys
import tempfile
import time

image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
mib = int(sys.argv[4])
MARKS = ("ntfs-start", "ntfs-done", "ntfsc-start", "ntfsc-done", "ext2-start", "ext2-done",
         "bench-errors 0")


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
    src = os.path.join(tmp, "src")
    os.makedirs(src)
    big = os.path.join(src, "big")
    with open(big, "wb") as f:
        f.write(bytes((i * 7) & 0xff for i in range(1 << 16)) * (mib * 16))
    parts = []
    for name, opts in (("nt", []), ("ntc", ["-C"])):
        img = os.path.join(tmp, name + ".img")
        with open(img, "wb") as f:
            f.truncate((mib + 16) << 20)
        subprocess.run(["mkntfs", "-F", "-q", "-s", "512", "-c", "4096"] + opts + [img],
                       check=True, capture_output=True)
        subprocess.run(["ntfscp", img, big, "big"], check=True, capture_output=True)
        parts.append(img)
    ext = os.path.join(tmp, "ext.img")
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "4096", "-d", src, ext,
                    "%dk" % ((mib + 8) * 1024)], check=True)
    parts.append(ext)
    comp = os.path.join(tmp, "comp.img")
    starts, at = [], 2048
    for p in parts:
        starts.append(at)
        at += ((os.path.getsize(p) + 511) // 512 + 2047) // 2048 * 2048
    with open(comp, "wb") as f:
        f.truncate((at + 2048) * 512)
    table = "label: dos\n" + "".join("start=%d, size=%d, type=%s\n" % (
        s, (os.path.getsize(p) + 511) // 512, t) for s, p, t in zip(starts, parts, ("7", "7", "83")))
    subprocess.run(["sfdisk", "-q", comp], input=table.encode(), check=True, capture_output=True)
    with open(comp, "r+b") as f:
        for start, path in zip(starts, parts):
            f.seek(start * 512)
            with open(path, "rb") as g:
                f.write(g.read())
    seen, status = timed([image, "--disk", root, "--disk", comp], tmp)
    if status != 0 or any(m not in seen for m in MARKS):
        print("bench_ntfs: the board run failed (status %d)" % status)
        sys.exit(1)
    rate = {k: mib * 1.048576 / (seen[k + "-done"] - seen[k + "-start"])
            for k in ("ntfs", "ntfsc", "ext2")}
    print("sequential read of a %d MiB file in 64 KiB reads" % mib)
    print("  ntfs on wd1e            %10.1f MB/s" % rate["ntfs"])
    print("  ntfs compressed on wd1f %10.1f MB/s" % rate["ntfsc"])
    print("  ext2 on wd1g            %10.1f MB/s" % rate["ext2"])
    print("  ratio                   %10.3f (ntfs / ext2)" % (rate["ntfs"] / rate["ext2"]))
    print("  ratio                   %10.3f (ntfs compressed / ext2)" % (rate["ntfsc"] / rate["ext2"]))

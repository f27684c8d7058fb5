#!/usr/bin/env python3
"""Sequential writes and reads on a UDF volume on the booted board: the
program first writes a new DISK_MIB MiB file (64 KiB writes, then fsync)
on each volume, then reads the host-made file. The second disk holds an ext2 volume mke2fs made (wd1e) and a UDF volume mkudffs made
and the test writer filled (wd1f), each with the same DISK_MIB MiB file;
the root disk's /sbin/init (bench/udf/udf_bench.c) reads it from each in
64 KiB reads. Each phase is timed on the host between the console lines
that bracket it; the peer is ext2 in the same run.

    udf_bench.py IMAGE PROGRAM MKROOTIMG DISK_MIB
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import marked, rates, sectors, volumes_disk  # noqa: E402

image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
mib = int(sys.argv[4])
MARKS = ("udf-wstart", "udf-wdone", "ext2-wstart", "ext2-wdone", "udf-start", "udf-done",
         "ext2-start", "ext2-done", "bench-errors 0")


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    src = os.path.join(tmp, "src")
    os.makedirs(src)
    with open(os.path.join(src, "big"), "wb") as f:
        f.write(bytes((i * 7) & 0xff for i in range(1 << 16)) * (mib * 16))
    udf = os.path.join(tmp, "udf.img")
    writer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fs",
                          "udf", "host", "udf_img.py")
    subprocess.run(["python3", writer, udf, str((2 * mib + 8) << 20), "512",
                    "--media-type=hd --udfrev=2.01", "big:%d" % mib, "short"], check=True,
                   capture_output=True)
    ext = os.path.join(tmp, "ext.img")
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "4096", "-m", "0", "-d", src, ext,
                    "%dk" % ((3 * mib + 16) * 1024)], check=True, stdout=subprocess.DEVNULL)
    comp = os.path.join(tmp, "comp.img")
    ustart = 2048 + ((sectors(ext) + 2047) // 2048) * 2048
    volumes_disk(comp, ((2048, ext, "83"), (ustart, udf, "83")), ustart + sectors(udf) + 2048)
    seen, status = marked([image, "--disk", root, "--disk", comp], tmp, MARKS)
    if status != 0 or any(m not in seen for m in MARKS):
        print("bench_udf: the board run failed (status %d)" % status)
        sys.exit(1)
    wdt = {k: seen[k + "-wdone"] - seen[k + "-wstart"] for k in ("udf", "ext2")}
    rates("udf sequential write of a new %d MiB file in 64 KiB writes + fsync, wd1f" % mib,
          mib * 1.048576, wdt["udf"], "ext2 on wd1e", wdt["ext2"], "MB/s")
    dt = {k: seen[k + "-done"] - seen[k + "-start"] for k in ("udf", "ext2")}
    rates("udf sequential read of %d MiB in 64 KiB reads, wd1f" % mib, mib * 1.048576,
          dt["udf"], "ext2 on wd1e", dt["ext2"], "MB/s")

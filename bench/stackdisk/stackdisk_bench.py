#!/usr/bin/env python3
"""Writes through the stacked disks on the booted board: the DE2120 image
boots a root disk whose /sbin/init is bench/stackdisk/stackdisk_bench.c,
with a second disk. The program writes DISK_MIB MiB in 64 KiB writes to
the raw second disk, the same through an encrypted disk on it (aes-cbc 256,
"encblkno1"), and through a vnode disk on one file, first in file
read/write mode (the file sparse) and then in block-map mode (the file
filled). Each phase is timed on the host between the console lines that
bracket it; the peer of the encrypted disk is the raw disk of the same run,
the peer of block-map mode is read/write mode. The last encrypted chunk's
first sector is checked against python3-cryptography when it is there.

    stackdisk_bench.py IMAGE PROGRAM MKROOTIMG DISK_MIB
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import marked, rates  # noqa: E402

image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
mib = int(sys.argv[4])
MARKS = ("raw-start", "raw-done", "cgd-start", "cgd-done", "vndrw-start", "vndrw-done",
         "vndmap-start", "vndmap-done", "bench-errors 0")


def check_cgd(comp):
    try:
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    except ImportError:
        return True
    key = bytes((i * 13 + 1) & 0xFF for i in range(32))
    last = mib * 16 - 1
    sector = last * 128
    plain = bytearray(((i * 7 + i // 251) & 0xFF) for i in range(512))
    plain[0] = last & 0xFF
    enc = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).encryptor()
    iv = enc.update(sector.to_bytes(8, "little") + bytes(8)) + enc.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    want = enc.update(bytes(plain)) + enc.finalize()
    with open(comp, "rb") as f:
        f.seek(sector * 512)
        return f.read(512) == want


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog, str(mib + 24)], check=True, stdout=subprocess.DEVNULL)
    comp = os.path.join(tmp, "comp.img")
    with open(comp, "wb") as f:
        f.truncate((mib + 1) << 20)
    seen, status = marked([image, "--disk", root, "--disk", comp], tmp, MARKS)
    if status != 0 or any(m not in seen for m in MARKS):
        print("bench_stackdisk: the board run failed (status %d)" % status)
        sys.exit(1)
    if not check_cgd(comp):
        print("bench_stackdisk: the encrypted sectors are not aes-cbc 256 of what was written")
        sys.exit(1)
    dt = {k: seen[k + "-done"] - seen[k + "-start"] for k in ("raw", "cgd", "vndrw", "vndmap")}
    mb = mib * 1.048576
    rates("stackdisk cgd aes-cbc 256 on wd1, %d MiB in 64 KiB writes" % mib, mb, dt["cgd"],
          "raw wd1", dt["raw"], "MB/s", unlike="the raw disk encrypts nothing")
    rates("stackdisk vnd in block-map mode, %d MiB in 64 KiB writes" % mib, mb, dt["vndmap"],
          "vnd in read/write mode", dt["vndrw"], "MB/s")

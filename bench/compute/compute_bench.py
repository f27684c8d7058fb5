#!/usr/bin/env python3
"""User-mode computation on the booted board: the DE2120 image boots a root
disk whose /sbin/init is bench/compute/mixed.c (rounds of a CRC-32 by table
and a shell sort). The same program's Linux build runs under qemu-arm as
the peer; both must print the same checksum. The phase is timed on the host
between the console lines that bracket it (under qemu-arm, by the program
with the host's clock); medians of RUNS runs.

    compute_bench.py IMAGE PROGRAM_ZORVEX PROGRAM_LINUX MKROOTIMG QEMU_ARM [RUNS]
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import line, timed  # noqa: E402

image, prog, prog_linux, mkroot, qemu = [os.path.abspath(a) if os.path.exists(a) else a
                                         for a in sys.argv[1:6]]
runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 3


def checksum(text):
    m = re.search(r"checksum ([0-9a-f]{8})", text)
    return m.group(1) if m else None


with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
    ours, ref = [], []
    for i in range(runs):
        out, text, status = timed([image, "--ram", "64", "--disk", disk], tmp, ("compute",), 300)
        sum_ours = checksum(text)
        if status != 0 or "compute" not in out or sum_ours is None:
            print("bench_compute_boot: the board run failed (status %d)" % status, file=sys.stderr)
            sys.exit(1)
        ours.append(out["compute"])
        out, text, status = timed([qemu, "-cpu", "arm926", prog_linux], tmp, ("compute",), 300)
        if status != 0 or "compute" not in out:
            print("bench_compute_boot: the qemu-arm run failed (status %d)" % status, file=sys.stderr)
            sys.exit(1)
        if checksum(text) != sum_ours:
            print("bench_compute_boot: checksums differ: ours %s qemu-arm %s"
                  % (sum_ours, checksum(text)), file=sys.stderr)
            sys.exit(1)
        ref.append(out["compute"])

z, q = statistics.median(ours), statistics.median(ref)
print("compute: 360 rounds of CRC-32 by table over 64 KiB and a shell sort of 8192 keys, "
      "median of %d" % runs, file=sys.stderr)
line("compute", z * 1e3, "qemu-arm", q * 1e3, "ms", lower=True,
     phases=[("ours", z), ("qemu-arm", q)])

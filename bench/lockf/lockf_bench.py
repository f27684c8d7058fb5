#!/usr/bin/env python3
"""Uncontended record locks: F_SETLK/F_UNLCK pairs on one byte of a tmpfs
file, from the lock program's BENCH build (tests/kern/lockf/lockf_prog.c)
as /sbin/init of an FFS root on the booted board, against the same
program's Linux build under qemu-arm on a file of the host's tmpfs. The
board run is timed on the host between the console lines that bracket the
loop; the qemu-arm run times itself. Medians of RUNS runs.

    lockf_bench.py IMAGE PROGRAM_ZORVEX PROGRAM_LINUX MKFFS QEMU_ARM PAIRS [RUNS]
"""

import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import ffs_root_disk, line, watch  # noqa: E402

image, prog, prog_linux, mkffs, qemu, pairs = sys.argv[1:7]
runs = int(sys.argv[7]) if len(sys.argv) > 7 and sys.argv[7].isdigit() else 1
pairs = int(pairs)


def timed(cmd, cwd):
    seen, text, _, _ = watch(cmd, cwd, ("lockf-start", "lockf-done"), kill=True)
    for l in text.splitlines():
        if l.startswith("lockf-us "):
            seen["us"] = int(l.split()[1]) / 1e6
    if "lockf-start" not in seen or "lockf-done" not in seen:
        print("bench_lockf: a run did not finish:\n" + text[-2000:])
        sys.exit(1)
    return seen.get("us", seen["lockf-done"] - seen["lockf-start"])


with tempfile.TemporaryDirectory() as tmp:
    disk = ffs_root_disk(tmp, mkffs, prog)
    base = "/dev/shm" if os.path.isdir("/dev/shm") else tmp
    ours, ref = [], []
    for _ in range(runs):
        ours.append(pairs / timed([image, "--disk", disk], tmp))
        with tempfile.TemporaryDirectory(dir=base) as d:
            ref.append(pairs / timed([qemu, "-cpu", "arm926", prog_linux], d))
    o, q = statistics.median(ours), statistics.median(ref)
    line("lockf F_SETLK/F_UNLCK pairs on a tmpfs file", o, "qemu-arm", q, "pairs/s",
         phases=[("ours", pairs / o), ("qemu-arm", pairs / q)])

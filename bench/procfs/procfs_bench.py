#!/usr/bin/env python3
"""A ps-like listing of 64 processes (65 with the idle process 0) through procfs (readdir /proc and one
"status" read each) against one kern.proc2 call for the same processes, on
the booted board in the same run: listings per second of each, timed on the
host between the console lines that bracket the phases (not by the board's
clock: in deterministic time it charges nothing for the kernel's work, and
most of both phases is the kernel's). Medians of RUNS.

    procfs_bench.py IMAGE PROGRAM MKROOTIMG ROUNDS [RUNS]
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import line, medians, watch  # noqa: E402

image, prog, mkroot = sys.argv[1:4]
rounds = int(sys.argv[4])
runs = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 1
MARKS = ("procfs-start", "procfs-done", "proc2-start", "proc2-done")


def run_once(root):
    seen, text, _, _ = watch([image, "--disk", root], marks=MARKS, stderr=subprocess.PIPE)
    if "procfs-bench: ok" not in text or any(m not in seen for m in MARKS):
        sys.stderr.write(text[-3000:])
        sys.exit(1)
    return (seen["procfs-done"] - seen["procfs-start"], seen["proc2-done"] - seen["proc2-start"])


def main():
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, root, prog], check=True)
        res = [run_once(root) for _ in range(runs)]
    procfs_s, proc2_s = medians(res)
    line("procfs_boot ps-like listing of 64 processes through procfs", rounds / procfs_s,
         "kern.proc2", rounds * 250 / proc2_s, "listings/s",
         unlike="one kern.proc2 call returns every record, procfs takes 130 calls",
         phases=[("procfs", procfs_s), ("kern.proc2", proc2_s)])


main()

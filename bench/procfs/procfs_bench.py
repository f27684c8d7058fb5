#!/usr/bin/env python3
"""A ps-like listing of 64 processes (65 with the idle process 0) through procfs (readdir /proc and one
"status" read each) against one kern.proc2 call for the same processes, on
the booted board in the same run: listings per second of each, timed on the
host between the console lines that bracket the phases. Medians of RUNS.

    procfs_bench.py IMAGE PROGRAM MKROOTIMG ROUNDS [RUNS]
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import medians, watch  # noqa: E402

image, prog, mkroot = sys.argv[1:4]
rounds = int(sys.argv[4])
runs = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 3
MARKS = ("procfs-start", "procfs-done", "proc2-start", "proc2-done")


def run_once(root):
    seen, text, _, _ = watch([image, "--disk", root], marks=MARKS, stderr=subprocess.PIPE)
    if "procfs-bench: ok" not in text or any(m not in seen for m in MARKS):
        sys.stderr.write(text[-3000:])
        sys.exit(1)
    us = dict(l.split() for l in text.splitlines() if l.endswith(tuple("0123456789"))
              and l.startswith(("procfs-us ", "proc2-us ")))
    host = (rounds / (seen["procfs-done"] - seen["procfs-start"]),
            rounds * 1000 / max(seen["proc2-done"] - seen["proc2-start"], 1e-3))
    board = (rounds / (int(us["procfs-us"]) / 1e6), rounds * 1000 / (int(us["proc2-us"]) / 1e6))
    return host + board


def main():
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, root, prog], check=True)
        res = [run_once(root) for _ in range(runs)]
    med = medians(res)
    print("procfs ps-like listing of 64 processes: %.0f /s (host time)" % med[0])
    print("kern.proc2 for the same processes: %.0f /s (host time)" % med[1])
    print("ratio procfs/proc2: %.5f (host time)" % (med[0] / med[1]))
    # The board's clock is the simulated machine's, not the host's.
    print("board clock: procfs %.0f /s, kern.proc2 %.0f /s, ratio %.5f" %
          (med[2], med[3], med[2] / med[3]))


main()

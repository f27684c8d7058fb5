#!/usr/bin/env python3
"""stat per second on a puffs mount against tmpfs, on the booted board in
the same run: the first program forks a server (no time-to-live, so every
stat is a LOOKUP and a GETATTR through /dev/putter) and stats a tmpfs file
100 x ROUNDS times, then the server's ROUNDS times. Timed on the host between the console
lines that bracket the phases, and by the board's clock. Medians of RUNS.

    puffs_bench.py IMAGE PROGRAM MKROOTIMG ROUNDS [RUNS]
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import console_us, line, medians, watch  # noqa: E402

image, prog, mkroot = sys.argv[1:4]
rounds = int(sys.argv[4])
runs = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 1
MARKS = ("tmpfs-start", "tmpfs-done", "puffs-start", "puffs-done")


def run_once(root):
    seen, text, _, _ = watch([image, "--disk", root], marks=MARKS, stderr=subprocess.PIPE)
    us = console_us(text, ("tmpfs-", "puffs-"))
    if ("puffs-bench: ok" not in text or any(m not in seen for m in MARKS)
            or us.get("tmpfs-failed") != "0" or us.get("puffs-failed") != "0"):
        sys.stderr.write(text[-3000:])
        sys.exit(1)
    host = (rounds * 100 / (seen["tmpfs-done"] - seen["tmpfs-start"]),
            rounds / (seen["puffs-done"] - seen["puffs-start"]))
    board = (rounds * 100 / max(int(us["tmpfs-us"]) / 1e6, 1e-6),
             rounds / max(int(us["puffs-us"]) / 1e6, 1e-6))
    return host + board


def main():
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, root, prog], check=True)
        res = [run_once(root) for _ in range(runs)]
    med = medians(res)
    line("puffs_boot stat, one LOOKUP and one GETATTR each", med[1], "tmpfs stat", med[0],
         "stats/s", unlike="tmpfs answers in the kernel; puffs asks a server process",
         phases=[("puffs", rounds / med[1]), ("tmpfs", rounds * 100 / med[0])])


main()

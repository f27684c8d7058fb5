#!/usr/bin/env python3
"""Files created per second by an ARM program on the booted board's FFS
root, journaled (-o log) against unjournaled in the same run: the journal
program built for the benchmark (tests/userprog/wapbl_prog.c with
WAPBL_BENCH) creates and unlinks the same files, round after round, in /p
without a journal and in /j with one; each phase is timed in the board's
virtual time by the program (the console's lines reach the host in bursts,
too coarse for phases this short); medians of RUNS boots.

    wapbl_boot_bench.py IMAGE PROGRAM MKFFS FILES [RUNS]
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import medians, root_disk, watch  # noqa: E402

image, program, mkffs, files = sys.argv[1:5]
runs = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 3
files = int(files)
MARKS = ("plain-start", "plain-done", "log-start", "log-done")
ROUNDS = 20                 # as the program's WAPBL_BENCH build


def disk(path):
    fsimg = path + ".fs"
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", program], check=True)
    root_disk(path, fsimg)


def run(path):
    seen, text, _, _ = watch([image, "--disk", path], marks=MARKS, stderr=subprocess.PIPE,
                          line_end="")
    if any(m not in seen for m in MARKS):
        sys.stderr.write(text[-2000:])
        sys.exit(1)
    n = files * ROUNDS
    virt = {}
    for l in text.splitlines():
        parts = l.split()
        if len(parts) == 2 and parts[0] in MARKS and parts[1].isdigit():
            virt[parts[0]] = int(parts[1]) / 1000.0
    # The console's lines reach the host in bursts; the whole run's wall
    # time splits between the phases as their virtual times do.
    wall = seen["log-done"] - seen["plain-start"]
    vp = virt["plain-done"] - virt["plain-start"]
    vl = virt["log-done"] - virt["log-start"]
    return (n / vp, n / vl, wall)


res = []
with tempfile.TemporaryDirectory() as tmp:
    for _ in range(runs):
        d = os.path.join(tmp, "root.img")
        disk(d)
        res.append(run(d))
vp, vl, wall = medians(res)
print("booted ffs file creation (ARM program, %d files, board's virtual time): journaled "
      "%.0f files/s; unjournaled %.0f files/s; ratio %.2f (both phases %.2f s of host time)"
      % (files * ROUNDS, vl, vp, vl / vp, wall))

#!/usr/bin/env python3
"""Files created per second by an ARM program on the booted board's FFS
root, journaled (-o log) against unjournaled in the same run: the journal
program built for the benchmark (tests/userprog/wapbl_prog.c with
WAPBL_BENCH) creates and unlinks the same files, round after round, in /p
without a journal and in /j with one; each phase is timed on the host
between the drained console lines that bracket it (the board's clock in
deterministic time charges nothing for the kernel's work); medians of
RUNS boots.

    wapbl_boot_bench.py IMAGE PROGRAM MKFFS FILES ROUNDS [RUNS]
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import medians, rates, root_disk, watch  # noqa: E402

image, program, mkffs = sys.argv[1:4]
files, rounds = int(sys.argv[4]), int(sys.argv[5])     # as the program's WAPBL_BENCH build
runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1
MARKS = ("plain-start", "plain-done", "log-start", "log-done")


def disk(path):
    fsimg = path + ".fs"
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", program], check=True,
                   stdout=subprocess.DEVNULL)
    root_disk(path, fsimg)


def run(path):
    seen, text, _, _ = watch([image, "--disk", path], marks=MARKS, stderr=subprocess.PIPE,
                          line_end="")
    if any(m not in seen for m in MARKS):
        sys.stderr.write(text[-2000:])
        sys.exit(1)
    return (seen["plain-done"] - seen["plain-start"], seen["log-done"] - seen["log-start"])


res = []
with tempfile.TemporaryDirectory() as tmp:
    for _ in range(runs):
        d = os.path.join(tmp, "root.img")
        disk(d)
        res.append(run(d))
tp, tl = medians(res)
rates("wapbl_boot ffs file creation by an ARM program, journaled (-o log)", files * rounds, tl,
      "unjournaled", tp, "files/s", unlike="the peer writes no journal")

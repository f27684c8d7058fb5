#!/usr/bin/env python3
"""Old-release rows against their current counterparts on the booted board:
the 3.0 stat (387) and the 1.2 stat (188) beside the current stat (439)
and the old gettimeofday
(116) beside the current one (418), CALLS calls each, from the same ARM
program (bench/compat/compat_bench_prog.c, /sbin/init of an FFS root) in
the same run. Phases are timed on the host between console lines; medians
of the program's rounds. The ratio is the conversion's cost.

    compat_bench.py IMAGE PROGRAM MKFFS CALLS
"""

import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import ffs_root_disk, rates, watch  # noqa: E402

image, prog, mkffs, calls = sys.argv[1:5]
calls = int(calls)


def run(disk):
    lines = []
    _, text, _, _ = watch([image, "--disk", disk], kill=True, lines=lines)
    marks = [(l[6:], t) for l, t in lines if l.startswith("phase ")]
    if "bench: done" not in text:
        print("bench_compat_old_rows: the run did not finish:\n" + text[-2000:])
        sys.exit(1)
    times = {}
    for (name, t0), (_, t1) in zip(marks, marks[1:]):
        if name != "end":
            times.setdefault(name, []).append(t1 - t0)
    return times


with tempfile.TemporaryDirectory() as tmp:
    times = run(ffs_root_disk(tmp, mkffs, prog, quiet=True))

secs = {k: statistics.median(v) for k, v in times.items()}
# The gettimeofday phases' calls, times the stat phases' (compat_bench_prog.c).
GTOD_TIMES = 3
for cur, old in (("stat", "stat30"), ("stat", "stat12"), ("gettimeofday", "gettimeofday_old")):
    n = calls * (GTOD_TIMES if cur == "gettimeofday" else 1)
    rates("compat %s, the old row" % old, n, secs[old], "current %s" % cur, secs[cur],
          "calls/s")

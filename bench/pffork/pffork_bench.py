#!/usr/bin/env python3
"""Page faults and forks of a user program on the booted IXM1200 against
the DE2120: both boot a root disk whose /sbin/init is the benchmark
program (bench/pffork/pffork.c, built for ARMv4): 192 times the first
touches of 4096 pages of a fresh anonymous mapping, then 150000 forks of a
child that exits at once. Each run is
timed on the host between the console lines that bracket it; medians of
RUNS runs. The IXM1200's root question is answered on its console.

    pffork_bench.py IXM1200_IMAGE DE2120_IMAGE PROGRAM MKROOTIMG [RUNS]
"""

import os
import shlex
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import rates, timed  # noqa: E402

ixm, de2120, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:5]]
runs = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 1
PHASES = ("fault", "fork")
FAULTS, FORKS = 192 * 4096, 150000


def board_runs(cmd, tmp, name):
    out = {ph: [] for ph in PHASES}
    for i in range(runs):
        got, _, status = timed(cmd, tmp, PHASES)
        if status != 0 or any(ph not in got for ph in PHASES):
            print("bench_pffork_boot: the %s run failed (status %d)" % (name, status))
            sys.exit(1)
        for ph in PHASES:
            out[ph].append(got[ph])
    return {ph: statistics.median(v) for ph, v in out.items()}


with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog, "40"], check=True, capture_output=True)
    script = "printf 'wd0e\\n\\n\\n\\n' | exec %s --disk %s" % (shlex.quote(ixm),
                                                               shlex.quote(disk))
    ours = board_runs(["sh", "-c", script], tmp, "IXM1200")
    ref = board_runs([de2120, "--disk", disk], tmp, "DE2120")

unlike = "a StrongARM purging its whole data cache at every switch against an ARM926"
rates("pffork_boot first-touch page faults of a user program", FAULTS, ours["fault"],
      "zorvex-DE2120-wd0e", ref["fault"], "faults/s", unlike=unlike)
rates("pffork_boot forks of a child that exits at once", FORKS, ours["fork"],
      "zorvex-DE2120-wd0e", ref["fork"], "forks/s", unlike=unlike)

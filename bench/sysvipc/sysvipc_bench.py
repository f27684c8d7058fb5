#!/usr/bin/env python3
"""System V interprocess calls on the booted board: the wd0e image with the
System V options boots a root disk whose /sbin/init is the benchmark
program (bench/sysvipc/sysvipc.c): 20000 round trips of a message through
one queue between two processes, then 20000 of a token through two
semaphores. The same program built for the host, over the host's own System
V IPC, is the peer. Each round trip is two pairs (msgsnd+msgrcv, or two
semop calls, in each direction). Medians of RUNS runs.

    sysvipc_bench.py IMAGE PROGRAM_ZORVEX PROGRAM_HOST MKROOTIMG [RUNS]
"""

import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import rates, timed  # noqa: E402

image, prog, host, mkroot = [os.path.abspath(a) for a in sys.argv[1:5]]
runs = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 1
PAIRS = 2 * 450000     # as sysvipc.c
PHASES = ("msg", "sem")

with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
    ours, ref = {ph: [] for ph in PHASES}, {ph: [] for ph in PHASES}
    for i in range(runs):
        out, _, status = timed([image, "--disk", disk], tmp, PHASES)
        if status != 0 or any(ph not in out for ph in PHASES):
            print("bench_sysvipc_boot: the board run failed (status %d)" % status)
            sys.exit(1)
        for ph in PHASES:
            ours[ph].append(out[ph])
        out, _, status = timed([host], tmp, PHASES)
        if status != 0 or any(ph not in out for ph in PHASES):
            print("bench_sysvipc_boot: the host run failed (status %d)" % status)
            sys.exit(1)
        for ph in PHASES:
            ref[ph].append(out[ph])

for ph, what in (("msg", "msgsnd+msgrcv"), ("sem", "semop")):
    z, h = statistics.median(ours[ph]), statistics.median(ref[ph])
    rates("sysvipc_boot %s pairs between two processes" % what, PAIRS, z, "host", h, "pairs/s",
          unlike="the host's kernel on the host's processor, no ARM code")

#!/usr/bin/env python3
"""Process switches on the booted board: the DE2120 image boots a root disk
whose /sbin/init is the switch benchmark program (bench/switch/switch.c):
two processes yield to each other ROUNDS times each, once with few kernel
pages in use and once with hundreds of processes asleep; the board tells
how many kernel pages it mirrors at the end. The same program's Linux
build runs under qemu-arm as the peer. Each run is timed on the host
between the console lines that bracket it (under qemu-arm, by the program
with the host's clock); medians of RUNS runs.

    switch_bench.py IMAGE PROGRAM_ZORVEX PROGRAM_LINUX MKROOTIMG QEMU_ARM [RUNS]
"""

import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import line, timed  # noqa: E402

image, prog, prog_linux, mkroot, qemu = [os.path.abspath(a) if os.path.exists(a) else a
                                         for a in sys.argv[1:6]]
runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1
ROUNDS = 2000000
PHASES = ("few", "many")


def mirrored_pages(text):
    for l in text.splitlines():
        if l.endswith("kernel pages mirrored"):
            return int(l.split()[1])
    return None


def us_per_switch(seconds):
    return seconds / (2 * ROUNDS) * 1e6


with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog, "24"], check=True, capture_output=True)
    ours, ref, mirrored = {ph: [] for ph in PHASES}, {ph: [] for ph in PHASES}, None
    for i in range(runs):
        out, text, status = timed([image, "--ram", "256", "--mirror-stats", "--disk", disk], tmp,
                                  PHASES)
        mirrored = mirrored_pages(text)
        if status != 0 or any(ph not in out for ph in PHASES):
            print("bench_switch_boot: the board run failed (status %d)" % status)
            sys.exit(1)
        for ph in PHASES:
            ours[ph].append(us_per_switch(out[ph]))
        out, _, status = timed([qemu, "-cpu", "arm926", prog_linux], tmp, PHASES)
        if status != 0 or any(ph not in out for ph in PHASES):
            print("bench_switch_boot: the qemu-arm run failed (status %d)" % status)
            sys.exit(1)
        for ph in PHASES:
            ref[ph].append(us_per_switch(out[ph]))

for ph, what in (("few", "few kernel pages in use"),
                 ("many", "400 more processes asleep, %s kernel pages mirrored at the end" %
                  (mirrored if mirrored is not None else "?"))):
    z, q = statistics.median(ours[ph]), statistics.median(ref[ph])
    line("switch_boot sched_yield between two processes, %s" % what, z, "qemu-arm", q,
         "us/switch", lower=True,
         phases=[("ours " + ph, z * 2 * ROUNDS / 1e6), ("qemu-arm " + ph, q * 2 * ROUNDS / 1e6)])

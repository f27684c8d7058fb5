#!/usr/bin/env python3
"""Pipes on the booted board: the DE2120 image boots a root disk whose
/sbin/init is the pipe benchmark program (bench/pipe/pipe.c): MIB MiB through
a pipe between two processes in 64 KiB writes, then poll over 1000 idle
pipes. The same program's Linux build runs under qemu-arm as the peer. Each
phase is timed on the host between the console lines that bracket it
(under qemu-arm, by the program with the host's clock); medians of RUNS
runs.

    pipe_bench.py IMAGE PROGRAM_ZORVEX PROGRAM_LINUX MKROOTIMG QEMU_ARM [RUNS]
"""

import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import rates, timed  # noqa: E402

image, prog, prog_linux, mkroot, qemu = [os.path.abspath(a) if os.path.exists(a) else a
                                         for a in sys.argv[1:6]]
runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1
MIB, POLLS, PIPES = 6144, 10000, 1000    # as pipe.c
PHASES = ("pipe", "poll")


with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
    ours, ref = {ph: [] for ph in PHASES}, {ph: [] for ph in PHASES}
    for i in range(runs):
        out, _, status = timed([image, "--ram", "128", "--disk", disk], tmp, PHASES)
        if status != 0 or any(ph not in out for ph in PHASES):
            print("bench_pipe_boot: the board run failed (status %d)" % status)
            sys.exit(1)
        for ph in PHASES:
            ours[ph].append(out[ph])
        out, _, status = timed([qemu, "-cpu", "arm926", prog_linux], tmp, PHASES)
        if status != 0 or any(ph not in out for ph in PHASES):
            print("bench_pipe_boot: the qemu-arm run failed (status %d)" % status)
            sys.exit(1)
        for ph in PHASES:
            ref[ph].append(out[ph])

z, q = statistics.median(ours["pipe"]), statistics.median(ref["pipe"])
rates("pipe_boot %d MiB in 64 KiB writes between two processes" % MIB, MIB * 1.048576, z,
      "qemu-arm", q, "MB/s")
z, q = statistics.median(ours["poll"]), statistics.median(ref["poll"])
rates("pipe_boot poll over %d idle pipes" % PIPES, POLLS, z, "qemu-arm", q, "calls/s")

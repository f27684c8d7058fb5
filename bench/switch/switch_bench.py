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
import select
import statistics
import subprocess
import sys
import tempfile
import time

image, prog, prog_linux, mkroot, qemu = [os.path.abspath(a) if os.path.exists(a) else a
                                         for a in sys.argv[1:6]]
runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 3
ROUNDS = 20000
PHASES = ("few", "many")


def timed(cmd, cwd, timeout=600):
    """Runs cmd; returns {phase: seconds}, the mirrored-page count, status."""
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    seen, text, end = {}, "", time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            p.kill()
            break
        r, _, _ = select.select([p.stdout], [], [], left)
        if not r:
            continue
        chunk = os.read(p.stdout.fileno(), 65536)
        now = time.monotonic()
        if not chunk:
            break
        text += chunk.decode(errors="replace").replace("\r", "")
        for ph in PHASES:
            for m in (ph + "-start", ph + "-done"):
                if m not in seen and m in text:
                    seen[m] = now
    p.wait(timeout=60)
    out, mirrored = {}, None
    for l in text.splitlines():
        w = l.split()
        if len(w) == 2 and w[0].endswith("-us") and w[0][:-3] in PHASES:
            out[w[0][:-3]] = int(w[1]) / 1e6
        if l.endswith("kernel pages mirrored"):
            mirrored = int(l.split()[1])
    for ph in PHASES:
        if ph not in out and ph + "-done" in seen and ph + "-start" in seen:
            out[ph] = seen[ph + "-done"] - seen[ph + "-start"]
    if p.returncode != 0 or any(ph not in out for ph in PHASES):
        sys.stderr.write(text[-3000:])
    return out, mirrored, p.returncode


def us_per_switch(seconds):
    return seconds / (2 * ROUNDS) * 1e6


with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog, "24"], check=True, capture_output=True)
    ours, ref, mirrored = {ph: [] for ph in PHASES}, {ph: [] for ph in PHASES}, None
    for i in range(runs):
        out, mirrored, status = timed([image, "--ram", "256", "--mirror-stats", "--disk", disk], tmp)
        if status != 0 or any(ph not in out for ph in PHASES):
            print("bench_switch_boot: the board run failed (status %d)" % status)
            sys.exit(1)
        for ph in PHASES:
            ours[ph].append(us_per_switch(out[ph]))
        out, _, status = timed([qemu, "-cpu", "arm926", prog_linux], tmp)
        if status != 0 or any(ph not in out for ph in PHASES):
            print("bench_switch_boot: the qemu-arm run failed (status %d)" % status)
            sys.exit(1)
        for ph in PHASES:
            ref[ph].append(us_per_switch(out[ph]))

print("process switch by sched_yield, two processes, %d rounds each, median of %d" %
      (ROUNDS, runs))
for ph, what in (("few", "few kernel pages in use"),
                 ("many", "400 more processes asleep, %s kernel pages mirrored at the end" %
                  (mirrored if mirrored is not None else "?"))):
    z, q = statistics.median(ours[ph]), statistics.median(ref[ph])
    print("  %s:" % what)
    print("    zorvex           %8.2f us" % z)
    print("    qemu-arm         %8.2f us" % q)
    print("    ratio            %8.3f (qemu-arm / ours)" % (q / z))
z_few, z_many = statistics.median(ours["few"]), statistics.median(ours["many"])
print("  many / few on the board: %.2f" % (z_many / z_few))

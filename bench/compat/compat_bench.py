#!/usr/bin/env python3
"""Old-release rows against their current counterparts on the booted board:
the 3.0 stat (387) beside the current stat (439) and the old gettimeofday
(116) beside the current one (418), CALLS calls each, from the same ARM
program (bench/compat/compat_bench_prog.c, /sbin/init of an FFS root) in
the same run. Phases are timed on the host between console lines; medians
of the program's rounds. The ratio is the conversion's cost.

    compat_bench.py IMAGE PROGRAM MKFFS CALLS
"""

import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

image, prog, mkffs, calls = sys.argv[1:5]
calls = int(calls)
PART = 2048 * 512


def run(disk):
    p = subprocess.Popen([image, "--disk", disk], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    text, marks, end = "", [], time.monotonic() + 600
    while time.monotonic() < end:
        r, _, _ = select.select([p.stdout], [], [], 1)
        if not r:
            continue
        chunk = os.read(p.stdout.fileno(), 65536)
        now = time.monotonic()
        if not chunk:
            break
        text += chunk.decode(errors="replace").replace("\r", "")
        lines = text.split("\n")
        seen = [l for l in lines[:-1] if l.startswith("phase ")]
        while len(marks) < len(seen):
            marks.append((seen[len(marks)][6:], now))
    p.kill()
    p.wait()
    if "bench: done" not in text:
        print("bench_compat_old_rows: the run did not finish:\n" + text[-2000:])
        sys.exit(1)
    times = {}
    for (name, t0), (_, t1) in zip(marks, marks[1:]):
        if name != "end":
            times.setdefault(name, []).append(t1 - t0)
    return times


with tempfile.TemporaryDirectory() as tmp:
    fsimg = os.path.join(tmp, "root.fs")
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", prog], check=True,
                   stdout=subprocess.DEVNULL)
    disk = os.path.join(tmp, "root.img")
    with open(disk, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=a9\n", check=True)
    with open(fsimg, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(PART)
        dst.write(src.read())
    times = run(disk)

rate = {k: calls / statistics.median(v) for k, v in times.items()}
for cur, old in (("stat", "stat30"), ("gettimeofday", "gettimeofday_old")):
    print("%-18s %10.0f calls/s" % (cur, rate[cur]))
    print("%-18s %10.0f calls/s  (old/current %.3f)" % (old, rate[old], rate[old] / rate[cur]))

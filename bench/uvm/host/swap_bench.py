#!/usr/bin/env python3
"""Swap traffic on the booted board (tests/userprog/swap_prog.c, 32 MiB of
RAM, since 16 cannot hold the kernel; a partition of a second disk): pages
swapped out and back in per second of wall time in the pressure run,
against raw page-sized writes and reads of the same partition through its
character device in the same run (the ceiling). Times are the host's,
taken as the console lines arrive.

    swap_bench.py IMAGE PROGRAM MKROOTIMG
"""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time

image, program, mkroot = sys.argv[1:4]
RAM_MIB = 32
# Room for twice the managed pages and a forked copy of them.
SWAP_MIB = 3 * RAM_MIB
# Wall seconds the run may take; a board that stops short is killed then.
LIMIT = 600

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, program, "24"], check=True)
    disk = os.path.join(tmp, "swap.img")
    with open(disk, "wb") as f:
        f.truncate((SWAP_MIB + 2) << 20)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=82\n",
                   check=True)
    proc = subprocess.Popen([image, "--ram", str(RAM_MIB), "--disk", root, "--disk", disk],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    timer = threading.Timer(LIMIT, proc.kill)
    timer.start()
    tail = []
    seen = {}
    counters = raw = None
    for raw_line in proc.stdout:
        line = raw_line.decode(errors="replace").replace("\r", "")
        now = time.monotonic()
        tail = (tail + [line])[-20:]
        for key in ("swap: stats50", "swap: device counters", "swap: raw start",
                    "swap: raw pages"):
            if line.startswith(key) and key not in seen:
                seen[key] = now
        m = re.match(r"swap: device counters inuse \w{8} out (\w{8}) in (\w{8}) ", line)
        if m:
            counters = int(m.group(1), 16) + int(m.group(2), 16)
        m = re.match(r"swap: raw pages (\w{8}) ", line)
        if m:
            raw = int(m.group(1), 16)
        if line.startswith("swap: halting"):
            break
    timer.cancel()
    proc.kill()
    proc.wait()

if counters is None or raw is None or len(seen) != 4:
    print("swap bench: the run did not report (%r) within %d s; the console's end:\n%s"
          % (sorted(seen), LIMIT, "".join(tail)))
    sys.exit(1)
swap_s = seen["swap: device counters"] - seen["swap: stats50"]
raw_s = seen["swap: raw pages"] - seen["swap: raw start"]
swap_rate = counters / swap_s
raw_rate = raw / raw_s
print("swap: %d pages out and in, %.3f s: %.0f pages/s" % (counters, swap_s, swap_rate))
print("raw partition: %d pages written and read, %.3f s: %.0f pages/s" % (raw, raw_s, raw_rate))
print("ratio swap/raw: %.2f" % (swap_rate / raw_rate))

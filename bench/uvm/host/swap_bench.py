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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from benchlib import line, watch  # noqa: E402

image, program, mkroot = sys.argv[1:4]
RAM_MIB = 32
# Room for twice the managed pages and a forked copy of them.
SWAP_MIB = 3 * RAM_MIB
# Wall seconds the run may take: less than bench.sh's limit, so that a
# board that stops short is reported here.
LIMIT = 300
KEYS = ("swap: stats50", "swap: device counters", "swap: raw start", "swap: raw pages")

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, program, "24"], check=True)
    disk = os.path.join(tmp, "swap.img")
    with open(disk, "wb") as f:
        f.truncate((SWAP_MIB + 2) << 20)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=82\n",
                   check=True)
    lines = []
    run = watch([image, "--realtime", "--ram", str(RAM_MIB), "--disk", root, "--disk", disk],
                timeout=LIMIT, kill=True, lines=lines, end="swap: halting")
seen, counters, raw = {}, None, None
for l, now in lines:
    for key in KEYS:
        if l.startswith(key) and key not in seen:
            seen[key] = now
    m = re.match(r"swap: device counters inuse \w{8} out (\w{8}) in (\w{8}) ", l)
    if m:
        counters = int(m.group(1), 16) + int(m.group(2), 16)
    m = re.match(r"swap: raw pages (\w{8}) ", l)
    if m:
        raw = int(m.group(1), 16)
if counters is None or raw is None or len(seen) != len(KEYS):
    print("swap bench: the run did not report (%r) within %d s; the console's end:\n%s"
          % (sorted(seen), LIMIT, run.text[-2000:]))
    sys.exit(1)
swap_s = seen["swap: device counters"] - seen["swap: stats50"]
raw_s = seen["swap: raw pages"] - seen["swap: raw start"]
line("swap %d pages out and in under pressure" % counters, counters / swap_s,
     "page writes and reads of the raw partition", raw / raw_s, "pages/s",
     unlike="the raw pages need no fault, no choice of page and no map",
     phases=[("swap", swap_s), ("raw", raw_s)])

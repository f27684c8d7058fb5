#!/usr/bin/env python3
"""RAIDframe on the booted board: sequential read MB/s of a RAID 5 set over
three components (wd1e, wd1f, wd1g, COMP_MIB MiB each) against one wd
partition (wd1h), and random 4 KiB writes per second against the same
partition; and a full parity rewrite of the fresh set (MB/s of component
data read) against reading the same number of bytes from wd1h; all in the
same run. Phases are timed on the host
between the console lines that bracket them (bench/benchlib.py).

    raid_bench.py IMAGE PROGRAM MKROOTIMG COMP_MIB WRITES WD_WRITES
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import rates, timed  # noqa: E402

image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
mib, writes, wd_writes = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
PHASES = ("rewrite", "raidseq", "raidrnd", "wdseq", "wdrnd", "wdpeer")

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, stdout=subprocess.DEVNULL)
    comp = os.path.join(tmp, "comp.img")
    sec = mib << 11
    with open(comp, "wb") as f:
        f.truncate((2048 + 6 * sec) << 9)
    parts = "label: dos\n" + "".join(
        "start=%d, size=%d, type=a9\n" % (2048 + i * sec, sec * (3 if i == 3 else 1))
        for i in range(4))
    subprocess.run(["sfdisk", "-q", comp], input=parts.encode(), check=True)
    times, text, rc = timed([image, "--disk", root, "--disk", comp], tmp, PHASES)
errs = re.search(r"raid-bench errors (\d+)", text)
size = re.search(r"raid-bench size (\d+)", text)
if rc != 0 or errs is None or errs.group(1) != "0" or any(p not in times for p in PHASES):
    sys.stderr.write(text[-3000:])
    sys.exit(1)
mb = int(size.group(1)) * 512 / 1e6
rates("raidframe RAID 5 sequential read over three partitions", mb, times["raidseq"],
      "one partition of the same disk", times["wdseq"], "MB/s",
      unlike="three partitions of one disk, read in parallel, against one of them")
rates("raidframe RAID 5 random 4 KiB writes", writes, times["raidrnd"],
      "one partition of the same disk", times["wdrnd"], "writes/s",
      unlike="each RAID write reads and writes data and parity", peer_amount=wd_writes)
rates("raidframe RAID 5 parity rewrite, component data read", mb * 1.5, times["rewrite"],
      "reads of one partition of the same disk", times["wdpeer"], "MB/s")

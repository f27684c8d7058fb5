#!/usr/bin/env python3
"""RAIDframe on the booted board: sequential read MB/s of a RAID 5 set over
three components (wd1e, wd1f, wd1g, COMP_MIB MiB each) against one wd
partition (wd1h), and random 4 KiB writes per second against the same
partition; and a full parity rewrite of the fresh set (MB/s of component
data read) against reading the same number of bytes from wd1h; all in the
same run. Phases are timed on the host
between the console lines that bracket them (bench/benchlib.py).

    raid_bench.py IMAGE PROGRAM MKROOTIMG COMP_MIB WRITES
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import timed  # noqa: E402

image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
mib, writes = int(sys.argv[4]), int(sys.argv[5])
PHASES = ("rewrite", "raidseq", "raidrnd", "wdseq", "wdrnd", "wdpeer")

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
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
print("raid5 sequential read: %.1f MB/s (wd partition %.1f MB/s)" %
      (mb / times["raidseq"], mb / times["wdseq"]))
print("raid5 random 4 KiB writes: %.0f/s (wd partition %.0f/s)" %
      (writes / times["raidrnd"], writes / times["wdrnd"]))
print("raid5 parity rewrite: %.1f MB/s of component data (wd partition read %.1f MB/s)" %
      (mb * 1.5 / times["rewrite"], mb * 1.5 / times["wdpeer"]))

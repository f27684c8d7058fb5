#!/usr/bin/env python3
"""Multicast state against tap clones that come and go, on the booted board:
an FFS root whose /sbin/init is tests/netinet/mcast_fuzz_prog.c boots on
zorvex-DE2120-wd0e, walks a seeded sequence of steps, checks each answer
against its model and prints the count of disagreements. The board must
halt by itself, with no disagreement and no sanitizer report.

    mcast_fuzz_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import re
import subprocess
import sys
import tempfile

build, prog, mkffs = sys.argv[1:4]
PART = 2048 * 512
DONE = "mcast fuzz: steps 2000 mismatches 0\n"

failures = []
with tempfile.TemporaryDirectory() as tmp:
    fsimg = os.path.join(tmp, "root.fs")
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", prog], check=True)
    disk = os.path.join(tmp, "root.img")
    with open(disk, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=a9\n", check=True)
    with open(fsimg, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(PART)
        dst.write(src.read())
    try:
        p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
        out = p.stdout.decode(errors="replace").replace("\r", "")
        err = p.stderr.decode(errors="replace")
        if p.returncode != 0:
            failures.append("run: status %d\n%s" % (p.returncode, err[-3000:]))
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"").decode(errors="replace").replace("\r", "")
        err = (e.stderr or b"").decode(errors="replace")
        failures.append("run: no halt within the limit")
    if DONE not in out:
        failures.append("missing %r" % DONE.strip())
    if re.search(r"runtime error:|Sanitizer", out + err):
        failures.append("sanitizer report:\n" + err[-3000:])
    if failures:
        failures.append("--- console ---\n" + out[-6000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

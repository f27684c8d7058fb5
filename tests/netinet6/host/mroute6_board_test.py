#!/usr/bin/env python3
"""IPv6 multicast routing on the booted board: an FFS root whose /sbin/init is
tests/netinet6/mroute6_prog.c boots on zorvex-DE2120-wd0e; each case prints
"name: answer".

    mroute6_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import subprocess
import sys
import tempfile

build, prog, mkffs = sys.argv[1:4]
PART = 2048 * 512

EXPECT = [
    "lo0 up: 0", "lo0 index known: 1", "start on a udp socket: ENOPROTOOPT",
    "start value 2: ENOPROTOOPT", "start: 0", "start from another socket: EADDRINUSE",
    "stop from another socket: EACCES", "pim get: 0", "pim 2: EINVAL", "mif 64: EINVAL",
    "mif on no interface: ENXIO", "mif 0 on mvgbe0: 0", "mif 0 again: EADDRINUSE",
    "mif 1 on lo0: 0", "delete free mif: EINVAL", "send with hop limit 1: EAGAIN",
    "send to the group: 3", "upcall length: 40", "upcall type: 1", "upcall mif: 1",
    "upcall group: 1", "upcall from its source: 1", "no second upcall: EAGAIN",
    "mfc size: 92", "add mfc: 0", "sg counters: 0", "sg packets: 2", "sg bytes: 102",
    "mif 1 counters: 0", "mif 1 out: 2", "mif 0 out: 0", "mif 9 counters: EINVAL",
    "delete mfc: 0", "delete mfc again: EADDRNOTAVAIL", "sg counters gone: ESRCH",
    "pim6 stats size: 56", "start after close: 0",
]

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
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "mroute6: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))
    for l in EXPECT:
        if l + "\n" not in out:
            failures.append("missing %r" % l)
    if failures:
        failures.append("--- console ---\n" + out[-6000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

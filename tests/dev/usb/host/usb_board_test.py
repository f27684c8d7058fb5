#!/usr/bin/env python3
"""/dev/usb on the booted board: an FFS (UFS2) root image whose /sbin/init
is the USB program (tests/dev/usb/usb_prog.c) boots on zorvex-DE2120-wd0e;
the console must show the buses and root hubs attaching and the program's
answers.

    usb_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
from hostpeer import image  # noqa: E402

build, prog, mkffs = sys.argv[1:4]
ENXIO, EBUSY, EINVAL, EAGAIN = 6, 16, 22, 35

ATTACH = [
    "usb0 at ehci0: USB revision 2.0",
    "usb1 at ehci1: USB revision 2.0",
    "uhub0 at usb0: Marvell EHCI root hub, class 9/0, rev 2.00/1.00, addr 1",
    "uhub1 at usb1: Marvell EHCI root hub, class 9/0, rev 2.00/1.00, addr 1",
]
ANSWERS = [
    "mknod 0", "mknod bus 0", "open 0", "open again -%d" % EBUSY,
    "read 1000 -%d" % EINVAL,
    # Each bus, its root hub and the hub driver, in the order they attached.
    "event 1 bus 0", "event 3 addr 1 Marvell / EHCI root hub", "event 5 uhub0",
    "event 1 bus 1", "event 3 addr 1 Marvell / EHCI root hub", "event 5 uhub1",
    "read end -%d" % EAGAIN, "events read 6", "read old -%d" % EAGAIN, "close 0",
    "open bus 0", "read bus -%d" % ENXIO,
    "info addr 0 -%d" % EINVAL, "info addr 200 -%d" % EINVAL, "info addr 5 -%d" % ENXIO,
    "info addr 1 0 Marvell / EHCI root hub class 9 speed 3 config 1 ports 1 driver uhub0",
    "old info addr 1 0 Marvell",
    "request 0 actlen 18 bytes 18 1 9",
    "request addr 9 -%d" % EINVAL,
    "stats 0", "stats control counted 1",
    "product -%d" % ENXIO, "old product -%d" % ENXIO,
]

# 150 events: the six of the buses and root hubs, and a device and a
# driver attachment for each of 72 devices: on bus 0 a ten-port hub, seven
# hubs on it and 63 devices behind them, on bus 1 a device whose product
# name is "USB caf\u00e9". The queue keeps the last 99.
FLOOD = ["0.1=hub:10"] + ["0.1.%d=hub:10" % h for h in range(1, 8)]
FLOOD += ["0.1.%d.%d=device:0x1234:0x%04x" % (h, p, h * 16 + p)
          for h in range(1, 8) for p in range(1, 11)][:63]
FLOOD += ["1.1=device:0x1234:0x5678:accent"]
CAFE = " ".join(str(b) for b in "USB café".encode())
FLOOD_ANSWERS = [
    "read end -%d" % EAGAIN, "events read 99", "last event 5 ugen63",
    "product 0 " + CAFE, "old product 0 USB caf?",
]
FLOOD_ABSENT = ["event 1 bus 0", "event 1 bus 1", "event 5 uhub0"]

failures = []


def run(disk, extra, lines, absent):
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk] + extra,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    bad = []
    if p.returncode != 0 or "usb: done\n" not in out:
        bad.append("run: status %d %s" % (p.returncode, p.stderr.decode()[-2000:]))
    for l in lines:
        if l + "\n" not in out:
            bad.append("missing %r" % l)
    for t in absent:
        if t + "\n" in out:
            bad.append("unexpected %r" % t)
    if bad:
        bad.append("--- console ---\n" + out)
    return bad


with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    failures += run(disk, [], ATTACH + ANSWERS, [])
    flood = []
    for spec in FLOOD:
        flood += ["--usb", spec]
    failures += run(disk, flood, FLOOD_ANSWERS, FLOOD_ABSENT)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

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

# A hub on bus 1's root port with a device and a second hub behind it,
# which has two devices: pulled out at the program's request, everything
# behind the hub detaches before it, the deepest first.
PULL = ["1.1=hub:4", "1.1.1=loopback", "1.1.2=hub:2", "1.1.2.1=loopback",
        "1.1.2.2=device:0x1234:0x5678", "0.1=loopback"]
PULL_CONSOLE = [
    "ugen1: detached", "ugen1: at uhub2 port 1 (addr 3) disconnected",
    "ugen2: detached", "ugen2: at uhub3 port 1 (addr 5) disconnected",
    "ugen3: detached", "ugen3: at uhub3 port 2 (addr 6) disconnected",
    "uhub3: detached", "uhub3: at uhub2 port 2 (addr 4) disconnected",
    "uhub2: detached", "uhub2: at uhub1 port 1 (addr 2) disconnected",
]
PULL_EVENTS = [
    "pull hub 0",
    "detach driver ugen1", "detach device addr 3",
    "detach driver ugen2", "detach device addr 5",
    "detach driver ugen3", "detach device addr 6",
    "detach driver uhub3", "detach device addr 4",
    "detach driver uhub2", "detach device addr 2",
]
PULL_ABSENT = ["ugen0: detached", "detach driver ugen0"]

failures = []


def run(disk, extra, lines, absent, ordered=()):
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
    for seq in ordered:
        at = 0
        for l in seq:
            i = out.find(l + "\n", at)
            if i < 0:
                bad.append("missing or out of order %r" % l)
                break
            at = i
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
    pull = []
    for spec in PULL:
        pull += ["--usb", spec]
    failures += run(disk, pull, [], PULL_ABSENT, [PULL_CONSOLE, PULL_EVENTS])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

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

build, prog, mkffs = sys.argv[1:4]
PART = 2048 * 512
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
    "read end -%d" % EAGAIN, "read old -%d" % EAGAIN, "close 0",
    "open bus 0", "read bus -%d" % ENXIO,
    "info addr 0 -%d" % EINVAL, "info addr 200 -%d" % EINVAL, "info addr 5 -%d" % ENXIO,
    "info addr 1 0 Marvell / EHCI root hub class 9 speed 3 config 1 ports 1 driver uhub0",
    "old info addr 1 0 Marvell",
    "request 0 actlen 18 bytes 18 1 9",
    "request addr 9 -%d" % EINVAL,
    "stats 0", "stats control counted 1",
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
    if p.returncode != 0 or "usb: done\n" not in out:
        failures.append("run: status %d %s" % (p.returncode, p.stderr.decode()[-2000:]))
    for l in ATTACH + ANSWERS:
        if l + "\n" not in out:
            failures.append("missing %r" % l)
    if failures:
        failures.append("--- console ---\n" + out)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

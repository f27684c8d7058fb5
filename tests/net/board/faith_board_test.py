#!/usr/bin/env python3
"""The faith prefix on the booted board: an FFS root image whose
/sbin/init is tests/net/board/faith_prog.c boots on zorvex-DE2120-wd0e.
The program routes 2001:db8:f::/48 at faith0 and sends to it from lo0's
2001:db8:1::1; what it prints is checked here line by line.

    faith_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import subprocess
import sys
import tempfile

build, prog, mkffs = sys.argv[1:4]
PART = 2048 * 512
failures = []

EXPECT = [
    "lo0 address: 0", "faith0 create: 0", "faith0 announced: 1", "faith0 up: 0",
    "prefix route: 0", "translator option on a plain socket: 1",
    # The switch off: the prefix is not this node's, nothing takes it in.
    "keepfaith 0: 0", "switch off: udp translator from: EAGAIN",
    # On: translators hear the prefix, other sockets only their own
    # addresses; only translators bind to prefix addresses.
    "keepfaith 1: 0", "udp translator from: 1", "udp plain from: EAGAIN",
    "udp plain from own address: 1", "udp plain bind to the prefix: EADDRNOTAVAIL",
    "udp translator bind to the prefix: 1", "udp bound translator from: 1",
    "tcp translator listen: 0", "tcp plain listen: 0", "tcp to the prefix, translator: 0",
    "tcp accepted: 1", "tcp accepted local is the prefix address: 1", "tcp write: 5",
    "tcp read: 5", "tcp read data: 1", "tcp write back: 4", "tcp read back: 4",
    "tcp to the prefix, plain: ECONNREFUSED", "tcp to own address, plain: 0",
    # ICMPv6 toward the prefix: no echo taken in or answered, errors
    # reach translators alone.
    "icmp6 sockets: 1", "echo to the prefix: translator hears: EAGAIN",
    "echo to the prefix: plain hears: EAGAIN",
    "error to the prefix: translator hears from: 1", "error to the prefix: type: 1",
    "error to the prefix: plain hears: EAGAIN", "echo to own address: request and reply: 1",
    "faith: done",
]


def run(tmp):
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
    if p.returncode != 0:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode(errors="replace")[-2000:]))
    for l in EXPECT:
        if l + "\n" not in out:
            failures.append("missing %r" % l)
    if failures:
        failures.append("--- console ---\n" + out[-6000:])


with tempfile.TemporaryDirectory() as tmp:
    run(tmp)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

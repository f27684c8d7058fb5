#!/usr/bin/env python3
"""zorvex-DE2120 booted with --disk attaches the SATA controller, its buses
and wd0 behind port 0 with the drive's model and capacity; an image beyond
28-bit addressing reports its whole 48-bit capacity.

    wd_image_test.py IMAGE
"""

import os
import subprocess
import sys
import tempfile


def boot(image, disk):
    out = subprocess.run([image, "--quiet-end", "1", "--disk", disk], stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=120).stdout.decode(errors="replace")
    return [l.strip("\r") for l in out.split("\n")], out


def expect_in_order(lines, out, want):
    at = 0
    for w in want:
        if w not in lines[at:]:
            print("missing after line %d: %r\n--- console ---\n%s" % (at, w, out))
            sys.exit(1)
        at = lines.index(w, at) + 1


with tempfile.TemporaryDirectory() as tmp:
    small = os.path.join(tmp, "small.img")
    with open(small, "wb") as f:
        f.truncate(64 << 20)
    lines, out = boot(sys.argv[1], small)
    expect_in_order(lines, out, [
        "mvsata0 at mvsoc0 unit 0 offset 0x80000-0x87fff irq 29: Marvell Serial-ATA Host Controller (SATAHC)",
        "mvsata0: GenIIe, 1hc, 2port/hc",
        "atabus0 at mvsata0 channel 0",
        "atabus1 at mvsata0 channel 1",
        "mvsata0 port 0: device present, speed: 3.0Gb/s",
        "wd0 at atabus0 drive 0",
        "wd0: <Zorvex simulated disk>",
        "wd0: 65536 KB, 130 cyl, 16 head, 63 sec, 512 bytes/sect x 131072 sectors",
    ])
    # Port 1 has no disk: no link, and nothing attaches there.
    if any(l.startswith("mvsata0 port 1") or l.startswith("wd1") for l in lines):
        print("port 1 reported a device\n" + out)
        sys.exit(1)

    big = os.path.join(tmp, "big.img")
    sectors = (1 << 28) + 16
    with open(big, "wb") as f:
        f.truncate(sectors * 512)
    lines, out = boot(sys.argv[1], big)
    expect_in_order(lines, out, [
        "wd0 at atabus0 drive 0",
        "wd0: 128 GB, 266305 cyl, 16 head, 63 sec, 512 bytes/sect x %d sectors" % sectors,
    ])
sys.exit(0)

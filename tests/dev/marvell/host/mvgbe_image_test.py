#!/usr/bin/env python3
"""zorvex-DE2120 attaches the gigabit Ethernet controller, its port with the
address the loader preset (--mac) and the port's PHY with its media; a port
whose address registers are both 0 does not attach.

    mvgbe_image_test.py IMAGE
"""

import subprocess
import sys


def boot(image, *args):
    out = subprocess.run([image, "--quiet-end", "1", *args], stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=120).stdout.decode(errors="replace")
    return [l.strip("\r") for l in out.split("\n")], out


def expect_in_order(lines, out, want):
    at = 0
    for w in want:
        if w not in lines[at:]:
            print("missing after line %d: %r\n--- console ---\n%s" % (at, w, out))
            sys.exit(1)
        at = lines.index(w, at) + 1


lines, out = boot(sys.argv[1], "--mac", "02:11:22:a3:b4:c5")
expect_in_order(lines, out, [
    "mvgbec0 at mvsoc0 unit 0 offset 0x70000-0x73fff: Marvell Gigabit Ethernet Controller",
    "mvgbe0 at mvgbec0 port 0 irq 21",
    "mvgbe0: Ethernet address 02:11:22:a3:b4:c5",
    "makphy0 at mvgbe0 phy 8: Marvell 88E1116R Gigabit PHY, rev. 1",
    "makphy0: 10baseT, 10baseT-FDX, 100baseTX, 100baseTX-FDX, 1000baseT, 1000baseT-FDX, auto",
])

lines, out = boot(sys.argv[1], "--mac", "00:00:00:00:00:00")
expect_in_order(lines, out, [
    "mvgbec0 at mvsoc0 unit 0 offset 0x70000-0x73fff: Marvell Gigabit Ethernet Controller",
])
if any(l.startswith("mvgbe0") or l.startswith("makphy") for l in lines):
    print("a port without an address attached\n" + out)
    sys.exit(1)
sys.exit(0)

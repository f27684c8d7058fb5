#!/usr/bin/env python3
"""Booting zorvex-DE2120 attaches the board's device tree from mainbus, with
the attachment lines on the console, and com0 takes over the console.

    image_boot_test.py IMAGE
"""

import subprocess
import sys

WANT = [
    "mainbus0 (root)",
    "cpu0 at mainbus0: ARM926EJ-S rev 5 (ARM9EJ-S core)",
    "cpu0: DC enabled IC enabled WB enabled EABT branch prediction enabled",
    "mvsoc0 at mainbus0: Marvell MV88F5182 Rev. A2  Orion1",
    "mvsoctmr0 at mvsoc0 unit 0 offset 0x20300-0x203ff: Marvell SoC Timer",
    "mvsocgpp0 at mvsoc0 unit 0 offset 0x10100-0x101ff irq 6: "
    "Marvell SoC General Purpose I/O Port Interface",
    "gpio0 at mvsocgpp0: 32 pins",
    "com0 at mvsoc0 unit 0 offset 0x12000-0x1201f irq 3: ns16650, no ERS, working fifo",
    "com0: console",
    "ehci0 at mvsoc0 unit 0 offset 0x50000-0x51fff irq 17: Marvell USB 2.0 Interface",
    "usb0 at ehci0: USB revision 2.0",
    "ehci1 at mvsoc0 unit 1 offset 0xa0000-0xa1fff irq 12: Marvell USB 2.0 Interface",
    "usb1 at ehci1: USB revision 2.0",
    "mvsata0 at mvsoc0 unit 0 offset 0x80000-0x87fff irq 29: Marvell Serial-ATA Host Controller (SATAHC)",
    "mvsata0: GenIIe, 1hc, 2port/hc",
    "atabus0 at mvsata0 channel 0",
    "atabus1 at mvsata0 channel 1",
    # The root hubs attach once interrupts are on.
    "uhub0 at usb0: Marvell EHCI root hub, class 9/0, rev 2.00/1.00, addr 1",
    "uhub1 at usb1: Marvell EHCI root hub, class 9/0, rev 2.00/1.00, addr 1",
]

out = subprocess.run([sys.argv[1], "--quiet-end", "1"], stdin=subprocess.DEVNULL,
                     capture_output=True, timeout=120).stdout.decode(errors="replace")
lines = [l.strip("\r") for l in out.split("\n")]
at = 0
for want in WANT:
    if want not in lines[at:]:
        print("missing after line %d: %r\n--- console ---\n%s" % (at, want, out))
        sys.exit(1)
    at = lines.index(want, at) + 1
sys.exit(0)

#!/usr/bin/env python3
"""The SheevaPlug's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-SHEEVAPLUG --net runs) boots the image from the build's root
directory over NFS on mvgbe0 from dnsmasq, rpcbind and nfs-ganesha in a
namespace of its own. The console shows no board line before the
copyright, the Kirkwood's identification and clocks (an 88F6281 strapped
for 800 and 200 MHz, TCLK 200 MHz), the console UART on main source 33,
the Ethernet port on 11, the units the loader powered down, the
real-time clock, the DHCP lines, the root, the first program and its
network step (1 MiB sent and echoed, digests equal to the host's), then
the halt.

    sheevaplug_netboot_test.py SOURCE BUILD

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import board_netboot  # noqa: E402

def no_line_before_the_copyright(console, failures):
    # The board announces itself with no line of its own.
    head = console[:console.find("Copyright")]
    if head.strip():
        failures.append("lines before the copyright: %r" % head)


def main():
    board_netboot(sys.argv[1], sys.argv[2], "zorvex-SHEEVAPLUG", "mvgbe0", [
        "Copyright (c) 2026 The Zorvex Project.",
        "Zorvex 6.1.5 (SHEEVAPLUG)",
        "cpu0 at mainbus0: Sheeva 88SV131",
        "mvsoc0 at mainbus0: Marvell MV88F6281 Rev. A0  Kirkwood\n",
        "mvsoc0: CPU Clock 800.000 MHz  SysClock 200.000 MHz  TClock 200.000 MHz\n",
        "mvsoctmr0 at mvsoc0 unit 0 offset 0x20300-0x203ff: Marvell SoC Timer\n",
        "com0 at mvsoc0 unit 0 offset 0x12000-0x1201f irq 33",
        "com0: console",
        "mvgbec0 at mvsoc0 unit 0 offset 0x70000-0x73fff: Marvell Gigabit Ethernet Controller\n",
        "mvgbe0 at mvgbec0 port 0 irq 11\n",
        "makphy0 at mvgbe0 phy 8: Marvell 88E1116R Gigabit PHY, rev. 1",
        "mvsoc0: mvgbec1 clock disabled\n",
        "mvsoc0: mvsata0 clock disabled\n",
        "mvsdio0 at mvsoc0 unit 0 offset 0x90000-0x9ffff irq 28: "
        "Marvell Secure Digital Input/Output Interface\n",
        "mvsocrtc0 at mvsoc0 unit 0 offset 0x10300-0x10317 irq 53: Marvell SoC Real Time Clock\n",
    ], check=no_line_before_the_copyright)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The ADI BRH's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-ADI_BRH-fxp0 --net runs) boots the image from the build's root
directory over NFS on fxp0, the i8255x card at device 2 of the BECC's bus
(source 28), from dnsmasq, rpcbind and nfs-ganesha in a namespace of its
own. The console shows the BECC's and the card's attach lines, the DHCP
lines, the root, the first program and its network step, then the halt.

    adi_brh_netboot_test.py SOURCE BUILD

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import CARD_TIMEOUTS, board_netboot, console_never_says  # noqa: E402


no_card_timeouts = console_never_says(*CARD_TIMEOUTS)


def main():
    board_netboot(sys.argv[1], sys.argv[2], "zorvex-ADI_BRH-fxp0", "fxp0", [
        "Zorvex 6.1.5 (ADI_BRH)",
        "becc0 at mainbus0: ADI Big Endian Companion Chip, rev. >= 9",
        "becc0: configuring PCI bus",
        "beccbut0 at becc0: Reset button",
        "fxp0 at pci0 dev 2 function 0",
        "fxp0: interrupting at irq 28",
        "fxp0: Ethernet address ",
        "inphy0 at fxp0 phy 1: i82555 10/100 media interface",
    ], timeout=300, check=no_card_timeouts)


if __name__ == "__main__":
    main()

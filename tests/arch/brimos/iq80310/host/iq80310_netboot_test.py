#!/usr/bin/env python3
"""The IQ80310's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-IQ80310-fxp0 --net runs) boots the image from the build's root
directory over NFS on fxp0, the i8255x card in slot 6 of the i80312's
secondary bus (pin A, board source 5), from dnsmasq, rpcbind and
nfs-ganesha in a namespace of its own. The console shows the companion
chip's and the card's attach lines, the DHCP lines, the root, the first
program and its network step, then the halt.

    iq80310_netboot_test.py SOURCE BUILD

Skips (77) without root or without the peers.
"""

import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "..", "nfs", "host"))
sys.path.insert(0, os.path.join(here, "..", "..", "adi_brh", "host"))
from netboot_run_test import board_netboot  # noqa: E402
from adi_brh_netboot_test import no_card_timeouts  # noqa: E402


def main():
    board_netboot(sys.argv[1], sys.argv[2], "zorvex-IQ80310-fxp0", "fxp0", [
        "Zorvex 6.1.5 (IQ80310)",
        "iopxs0 at mainbus0: i80312 Companion I/O, acting as PCI host",
        "iopxs0: configuring Secondary PCI bus",
        "m41trtc0 at iic0 addr 0x68: M41T00 Real-time Clock",
        "fxp0 at pci0 dev 6 function 0",
        "fxp0: interrupting at iq80310 irq 5",
        "fxp0: Ethernet address ",
        "inphy0 at fxp0 phy 1: i82555 10/100 media interface",
    ], timeout=300, check=no_card_timeouts)


if __name__ == "__main__":
    main()

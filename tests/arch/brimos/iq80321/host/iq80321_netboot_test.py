#!/usr/bin/env python3
"""The IQ80321's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-IQ80321-fxp0 --net runs) boots the image from the build's root
directory over NFS on fxp0, the i8255x card in slot 6, from dnsmasq,
rpcbind and nfs-ganesha in a namespace of its own. The console shows the
card's attach lines (its class from the revision, the address from its
EEPROM, the PHY on its MDI register), the DHCP lines, the root, the first
program and its network step (1 MiB sent and echoed, digests equal to
the host's; the host's nc exchange with its listener), the host's echo
requests of every size from 1 to 1472 bytes answered, then the halt.

    iq80321_netboot_test.py SOURCE BUILD

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import CARD_TIMEOUTS, board_netboot, console_never_says  # noqa: E402


no_card_timeouts = console_never_says(*CARD_TIMEOUTS)


def main():
    board_netboot(sys.argv[1], sys.argv[2], "zorvex-IQ80321-fxp0", "fxp0", [
        "Zorvex 6.1.5 (IQ80321)",
        "fxp0 at pci0 dev 6 function 0",
        "i82559 Ethernet",
        "fxp0: interrupting at ",
        "fxp0: Ethernet address ",
        "inphy0 at fxp0 phy 1: i82555 10/100 media interface",
    ], timeout=300, pings=True, check=no_card_timeouts)


if __name__ == "__main__":
    main()

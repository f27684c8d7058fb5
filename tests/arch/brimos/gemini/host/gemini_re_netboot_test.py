#!/usr/bin/env python3
"""The GEMINI's diskless boot over re0, the RTL8169 card model in the
third PCI slot (board option nic=re; with the argument cplus the
8139C+ model), through tools/netboot.py: re0's
attach lines with the address from the card's EEPROM and its PHY at
address 7 (0 on the 8139C+), DHCP, the NFS root, the first program's network step (1 MiB
sent and echoed and the UDP exchange, digests equal to the host's; the
host's nc exchange with its listener), the host's pings of 1 to 1,472
bytes all answered, then the halt. With jumbo, the 8169 at MTU 9000
on both sides (the TAP's, and the board's from DHCP): the pings go up
to 8,972 bytes, and the board says it took the MTU.

    gemini_re_netboot_test.py SOURCE BUILD [cplus|jumbo]

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import board_netboot, mtu_taken  # noqa: E402


def main():
    src, build = sys.argv[1], sys.argv[2]
    cplus = sys.argv[3:] == ["cplus"]
    jumbo = sys.argv[3:] == ["jumbo"]
    if jumbo:
        os.environ["ZORVEX_NETBOOT_MTU"] = "9000"
    board_netboot(src, build, "zorvex-GEMINI-re0", "re0", [
        "Zorvex/brimos (gemini) booting ...",
        "re0 at pci0 dev 2 function 0: RealTek 8139C+ 10/100BaseTX (rev. 0x20)\n" if cplus else
        "re0 at pci0 dev 2 function 0: RealTek 8169/8110 Gigabit Ethernet (rev. 0x10)\n",
        "re0: interrupting at ",
        "re0: Ethernet address 02:5a:56:00:00:01\n",
        "ukphy0 at re0 phy %d: " % (0 if cplus else 7),
    ], root_name="root_v4", pings=True, check=mtu_taken("re0", 9000) if jumbo else None,
        machine_args=["--board-opt", "nic=re,8139"] if cplus else [])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The GEMINI's diskless boot over ex0, the EtherLink XL card model in
the third PCI slot (board option nic=ex: a 3c905B-TX; with the argument
905c a 3c905C-TX, with d3 a 3c905B-TX found in power state D3), through
tools/netboot.py: ex0's attach lines with the address from the card's
EEPROM and its one PHY at address 24, DHCP, the NFS root, the first
program's network step (1 MiB sent and echoed and the UDP exchange,
digests equal to the host's; the host's nc exchange with its listener),
the host's pings of 1 to 1,472 bytes all answered, then the halt.

    gemini_ex_netboot_test.py SOURCE BUILD [905c|d3]

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import board_netboot  # noqa: E402

CARDS = {
    "": ("ex", "3c905B-TX 10/100 Ethernet (rev. 0x30)", []),
    "905c": ("ex,905c", "3c905C-TX 10/100 Ethernet with mngmt (rev. 0x78)", []),
    "d3": ("ex,d3", "3c905B-TX 10/100 Ethernet (rev. 0x30)", [
        "ex0: found in power state D3, attempting to recover.\n",
        "ex0: changed power state to D0.\n"]),
}


def main():
    src, build = sys.argv[1], sys.argv[2]
    nic, name, d3 = CARDS[sys.argv[3] if len(sys.argv) > 3 else ""]

    def one_phy(console, failures):
        if console.count(" at ex0 phy ") != 1:
            failures.append("ex0: %d PHYs attached, not the one at 24"
                            % console.count(" at ex0 phy "))

    board_netboot(src, build, "zorvex-GEMINI-ex0", "ex0", [
        "Zorvex/brimos (gemini) booting ...",
        "ex0 at pci0 dev 2 function 0: 3Com %s\n" % name,
        *d3,
        "ex0: interrupting at ",
        "ex0: MAC address 02:5a:56:00:00:01\n",
        "ukphy0 at ex0 phy 24: ",
    ], root_name="root_v4", pings=True, check=one_phy,
        machine_args=["--board-opt", "nic=" + nic])


if __name__ == "__main__":
    main()

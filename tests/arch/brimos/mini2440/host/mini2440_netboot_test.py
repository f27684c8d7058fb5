#!/usr/bin/env python3
"""The MINI2440's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-MINI2440-dme0 --net runs) boots the image from the build's root
directory over NFS on dme0, the DM9000 on the external interrupts' bus,
from dnsmasq, rpcbind and nfs-ganesha in a namespace of its own. The
console shows dme0's attach lines with the address from the boot loader's
block, the DHCP lines, the root, the first program and its network step
(1 MiB sent and echoed, digests equal to the host's; the host's nc
exchange with its listener), a VLAN-tagged frame of 1522 bytes from
scapy drained and dropped, the host's echo requests of sizes from 1 to
1472 bytes all answered, then the halt.

    mini2440_netboot_test.py SOURCE BUILD

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import board_netboot  # noqa: E402


def main():
    board_netboot(sys.argv[1], sys.argv[2], "zorvex-MINI2440-dme0", "dme0", [
        "Zorvex 6.1.5 (MINI2440)",
        "dme0 at ssextio0 addr 0x20000300 intr 7\n",
        "dme0: Ethernet address 02:5a:56:00:00:01\n",
    ], pings=True, long_frame=("02:5a:56:00:00:01", [
        # The frame is drained, counted and dropped; the pings after it
        # are all answered.
        "Got frame of length: 1522\n",
        "ETHER_MAX_LEN is: 1518\n",
    ]))


if __name__ == "__main__":
    main()

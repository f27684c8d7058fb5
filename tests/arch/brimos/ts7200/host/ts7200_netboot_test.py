#!/usr/bin/env python3
"""The TS7200's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-TS7200-epe0 --net runs) boots the image from the build's root
directory over NFS on epe0, the SoC's Ethernet MAC with its PHY, from
dnsmasq, rpcbind and nfs-ganesha in a namespace of its own. The console
shows epe0's attach lines with the boot loader's address from the filter,
the PHY, the DHCP lines, the root, the first program and its network step
(1 MiB sent and echoed, digests equal to the host's; the host's nc
exchange with its listener), the host's echo requests of sizes from 1
to 1472 bytes all answered, then the halt.

    ts7200_netboot_test.py SOURCE BUILD

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import board_netboot  # noqa: E402


def main():
    board_netboot(sys.argv[1], sys.argv[2], "zorvex-TS7200-epe0", "epe0", [
        "Zorvex 6.1.5 (TS7200)",
        "epe0 at epsoc0 addr 0x80010000-0x8001ffff intr 39\n",
        "epe0: MAC address 00:d0:69:00:72:00\n",
        "ukphy0 at epe0 phy 1: ",
    ], pings=True)


if __name__ == "__main__":
    main()

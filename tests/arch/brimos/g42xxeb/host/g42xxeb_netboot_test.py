#!/usr/bin/env python3
"""The TWINTAIL's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-TWINTAIL-ne0 --net runs) boots the image from the build's root
directory over NFS on ne0, from dnsmasq, rpcbind and nfs-ganesha in a
namespace of its own. The console shows, in order, the banner, initarm's
line, the copyright, the board line, ne0 with its Ethernet address, the
DHCP lines, the root, the first program and its network step (1 MiB sent
and echoed over TCP, 64 datagrams over UDP, digests equal to the host's;
the host's nc exchange with its listener), the host's echo requests of 1
to 1472 bytes all answered while the program waits, then the halt.

With a fault the card's model is told to make, the boot still gets
there: "corrupt" gives the second frame taken a next-page pointer outside
the ring ("NIC memory corrupt", a reset), "overflow" refuses the second
frame as if the ring were full (the overrun warning, a reset).

    g42xxeb_netboot_test.py SOURCE BUILD [corrupt|overflow]

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import NET, board_netboot, in_order  # noqa: E402


def main():
    fault = sys.argv[3] if len(sys.argv) > 3 else None
    notice = {
        None: [],
        "corrupt": ["ne0: NIC memory corrupt - invalid packet length"],
        "overflow": ["ne0: warning - receiver ring buffer overrun"],
    }[fault]
    if fault:
        os.environ["ZORVEX_TWINTAIL_NE_FAULT"] = fault + ":2"

    def check(console, failures):
        # The card comes up at the first DHCP request; a fault's notice
        # comes before the address is taken.
        in_order("ne0", console, [
            "nfs_boot: trying DHCP/BOOTP",
            "ne0: enabled",
            *notice,
            "nfs_boot: my_addr=%s.5" % NET,
        ], failures)
    board_netboot(sys.argv[1], sys.argv[2], "zorvex-TWINTAIL-ne0", "ne0", [
        "\nZorvex/brimos (g42xxeb) booting ...",
        "initarm: Configuring system ...",
        "Copyright (c) 2026 The Zorvex Project.",
        "Zorvex 6.1.5 (TWINTAIL)",
        "obio0 at pxaip0 intr 8: board 1 version 2",
        "ne0 at obio0 addr 0xe000200 intr 5",
        "ne0: Ethernet address 02:5a:56:00:00:01",
    ], pings=True, check=check)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The IXM1200's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-IXM1200-rtk0 --net runs) boots the image from the build's ARMv4
root directory over NFS on rtk0, the RTL8139 card the board model puts in
PCI slot 3 with a TAP, from dnsmasq, rpcbind and nfs-ganesha in a
namespace of its own. The console shows rtk0's attach lines with the
address from the card's EEPROM and its PHY, the DHCP lines, the root, the
first program and its network step (1 MiB sent and echoed, digests equal
to the host's; the host's nc exchange with its listener), then the halt.

    ixm1200_netboot_test.py SOURCE BUILD [asked]

With "asked", the same boot of zorvex-IXM1200, whose root is asked for:
the root question answered with rtk0, no dump device, nfs and the
default first program.

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import board_netboot  # noqa: E402


def main():
    src, build = sys.argv[1], sys.argv[2]
    asked = sys.argv[3:] == ["asked"]
    attach = [
        "rtk0 at pci0 dev 3 function 0: RealTek 8139 10/100BaseTX\n",
        "rtk0: Ethernet address 02:5a:56:00:00:01\n",
        "ukphy0 at rtk0 phy 7: ",
    ]
    if not asked:
        board_netboot(src, build, "zorvex-IXM1200-rtk0", "rtk0", attach, root_name="root_v4")
        return
    board_netboot(src, build, "zorvex-IXM1200", "rtk0", attach + [
        "root device: rtk0\n", "dump device: \n", "file system (default generic): nfs\n",
    ], root_name="root_v4", answers=[
        (b"root device: ", b"rtk0\n"), (b"dump device: ", b"\n"),
        (b"file system (default generic): ", b"nfs\n"),
        (b"init path (default /sbin/init): ", b"\n"),
    ])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The SMDK2410's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-SMDK2410-cs0 --net runs) boots the image from the build's root
directory over NFS on cs0, the CS8900 on the external interrupts' bus,
from dnsmasq, rpcbind and nfs-ganesha in a namespace of its own. The
console shows cs0's attach lines with the model's revision letter and the
board's fixed address, the DHCP lines, the root, the first program and its
network step (1 MiB sent and echoed, digests equal to the host's; the
host's nc exchange with its listener), then the halt.

    smdk2410_netboot_test.py SOURCE BUILD

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import board_netboot  # noqa: E402


def main():
    src, build = sys.argv[1], sys.argv[2]
    sys.exit(board_netboot(src, build, "root", "zorvex-SMDK2410-cs0", "cs0", [
        "Zorvex 6.1.5 (SMDK2410)",
        "ssextio0 at ssio0\n",
        "cs0 at ssextio0 addr 0x18000000 intr 9\n",
        "cs0: CS8900 rev. K, address 00:0a:b1:00:01:ff, media UTP\n",
    ]))


if __name__ == "__main__":
    main()

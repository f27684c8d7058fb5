#!/usr/bin/env python3
"""The TISDP2420's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-TISDP2420-sm0 --net runs) boots the image from the build's root
directory over NFS on sm0, the SMC91C96 behind the memory controller's
chip select 1, from dnsmasq, rpcbind and nfs-ganesha in a namespace of
its own. The console shows sm0's attach lines with the station address
the chip loaded, the DHCP lines, the root, the first program and its
network step (1 MiB sent and echoed, digests equal to the host's; the
host's nc exchange with its listener), then the halt; the host's echo
requests of every size up to 1472 bytes are all answered. With "asked",
zorvex-TISDP2420 ("root on ?") gets sm0 at its root question and the
same follows.

    sdp24xx_netboot_test.py SOURCE BUILD [asked]

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import board_netboot  # noqa: E402


def main():
    src, build = sys.argv[1], sys.argv[2]
    attach = [
        "Zorvex 6.1.5 (TISDP2420)",
        "gpmc0: CS#1 valid, addr 0x08000000, size  16MB\n",
        "sm0 at gpmc0 addr 0x08000300 intr 188\n",
        "sm0: SMC91C94/91C96, revision 1, buffer size: 8192\n",
        "sm0: MAC address 00:0e:99:24:20:01, default media UTP\n",
    ]
    if sys.argv[3:] != ["asked"]:
        board_netboot(src, build, "zorvex-TISDP2420-sm0", "sm0", attach, host=".", pings=True)
        return
    board_netboot(src, build, "zorvex-TISDP2420", "sm0", attach + [
        "root device: sm0\n", "dump device: \n", "file system (default generic): nfs\n",
    ], host=".", pings=True, answers=[
        (b"root device: ", b"sm0\n"), (b"dump device: ", b"\n"),
        (b"file system (default generic): ", b"nfs\n"),
        (b"init path (default /sbin/init): ", b"\n"),
    ])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The VOZAVEZ's diskless boot on an Ethernet expansion board:
tools/netboot.py (what ./run.sh --kernel zorvex-VOZAVEZ-sm0 --net
--bootargs expansion=etherstix runs) boots the image from the build's
root directory over NFS on sm0, the SMSC 91C111 on the expansion bus with
its interrupt on GPIO 36 (on a PXA270 module GPIO 99, a pin of the
fourth bank), from dnsmasq, rpcbind and nfs-ganesha in a namespace of
its own. The console shows, in order, the banner, the serial
number, sm0 with the station address formed from it, the DHCP lines, the
root, the first program and its network step, then the halt; the host's
echo requests of every size up to 1472 bytes are all answered.

    vozavez_netboot_test.py SOURCE BUILD [pxa270]

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import board_netboot  # noqa: E402


def main():
    pxa270 = sys.argv[3:] == ["pxa270"]
    cpu = ("kernel is configured for PXA250 and PXA270, cpu type is "
           + ("PXA270" if pxa270 else "PXA250"))
    # The model's serial number 00a1b2c3 d4e5f607: byte 0 from bits 15:8
    # of the high word with the low two cleared, locally administered;
    # the last byte bits 7:6 of the low word, 0x10 and the unit. The DHCP
    # server picks the board's address by it (.60).
    board_netboot(sys.argv[1], sys.argv[2], "zorvex-VOZAVEZ-sm0", "sm0", [
        "\nZorvex/brimos (vozavez) booting ...",
        "system serial: 0x00a1b2c3d4e5f607",
        "Copyright (c) 2026 The Zorvex Project.",
        "Zorvex 6.1.5 (VOZAVEZ)",
        cpu,
        "gxio0 at pxaip0",
        "sm0 at gxio0 addr 0x4000300 gpirq %d" % (99 if pxa270 else 36),
        "sm0: MAC address b2:c3:d4:e5:f6:10",
    ], pings=True, host=".60", machine_args=("--bootargs", "expansion=etherstix") +
       (("--board-opt", "cpu=pxa270") if pxa270 else ()))


if __name__ == "__main__":
    main()

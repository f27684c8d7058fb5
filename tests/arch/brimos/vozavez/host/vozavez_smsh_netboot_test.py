#!/usr/bin/env python3
"""The PXA270 module's diskless boot on the LAN9118 expansion board:
tools/netboot.py (what ./run.sh --kernel zorvex-VOZAVEZ-smsh0 --net runs)
boots the image from the build's root directory over NFS on smsh0, the
LAN9118 on chip select 1 with its active-low interrupt on GPIO 99 (a pin
of the PXA27x's fourth bank), from dnsmasq, rpcbind and nfs-ganesha in a
namespace of its own. The console shows, in order, the PXA270, smsh0
named from its ID register with the station address formed from the
serial number, the DHCP lines,
the root, the first program and its network step, then the halt; the
host's echo requests of every size up to 1472 bytes are all answered.

    vozavez_smsh_netboot_test.py SOURCE BUILD

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import board_netboot  # noqa: E402


def no_lost_interrupt(console, failures):
    # A lost edge on pin 99 shows as the transmit watchdog.
    if "smsh0: watchdog timeout" in console:
        failures.append("smsh0's watchdog fired: an interrupt edge was lost")


def main():
    # The image's own defaults: a PXA270 module, the LAN9118.
    # The same serial number, so the same address as sm0's (.60).
    board_netboot(sys.argv[1], sys.argv[2], "zorvex-VOZAVEZ-smsh0", "smsh0", [
        "\nZorvex/brimos (vozavez) booting ...",
        "system serial: 0x00a1b2c3d4e5f607",
        "Copyright (c) 2026 The Zorvex Project.",
        "kernel is configured for PXA250 and PXA270, cpu type is PXA270",
        "gxio0 at pxaip0",
        "smsh0 at gxio0 addr 0x4000300 gpirq 99: SMSC LAN9118 Rev 1",
        "smsh0: MAC address b2:c3:d4:e5:f6:10",
    ], pings=True, host=".60", machine_args=("--bootargs", "expansion=etherstix"),
       check=no_lost_interrupt)


if __name__ == "__main__":
    main()

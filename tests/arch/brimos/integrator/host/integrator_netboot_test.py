#!/usr/bin/env python3
"""The Integrator's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-INTEGRATOR-fxp0 --net runs) boots the image from the build's root
directory over NFS on fxp0, the i8255x card in the slot of device 10
behind the PCI host bridge (pin A on source 14), from dnsmasq, rpcbind
and nfs-ganesha in a namespace of its own. The console shows the system
bus's identity, the bridge, the card's attach lines, the clock's rates,
the DHCP lines, the root, the first program and its network step, then
the halt.

    integrator_netboot_test.py SOURCE BUILD

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import CARD_TIMEOUTS, board_netboot, console_never_says  # noqa: E402


quiet = console_never_says(*CARD_TIMEOUTS, "integrator-v3:")


def no_banner_and_quiet(console, failures):
    if not console.replace("\r", "").startswith("Copyright (c) 2026 The Zorvex Project.\n"):
        failures.append("a banner before the copyright")
    quiet(console, failures)


def main():
    board_netboot(sys.argv[1], sys.argv[2], "zorvex-INTEGRATOR-fxp0", "fxp0", [
        "Zorvex 6.1.5 (INTEGRATOR)",
        "ifpga0 at mainbus0: Build 36, Rev B, Manufacturer ARM Ltd, AHB, Little-endian,",
        "ifpga0: FPGA XC4085, SYSCLK 24.00MHz",
        "pci_configure_bus done",
        "pci0 at ifpga0 bus 0",
        "fxp0 at pci0 dev 10 function 0",
        "fxp0: interrupting at pciint1",
        "fxp0: Ethernet address ",
        "inphy0 at fxp0 phy 1: i82555 10/100 media interface",
        "clock: hz=100 stathz = 100 profhz = 500",
    ], timeout=300, check=no_banner_and_quiet)


if __name__ == "__main__":
    main()

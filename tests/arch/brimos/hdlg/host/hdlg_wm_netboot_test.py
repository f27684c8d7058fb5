#!/usr/bin/env python3
"""The HDL-G's diskless boot on its gigabit chip: tools/netboot.py boots
zorvex-HDL_G-wm0 from the build's root directory over NFS on wm0, the
board's i82541GI at device 2 of its own bus (pin A, source 28), from
dnsmasq, rpcbind and nfs-ganesha in a namespace of its own. The console
shows the chip's attach lines in order, the DHCP lines, the root, the
first program and its network step (TCP and UDP with the host, digests
equal), the host's echo requests of every size answered, then the power-off.

    hdlg_wm_netboot_test.py SOURCE BUILD

Skips (77) without root or without the peers.
"""

import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "..", "nfs", "host"))
sys.path.insert(0, os.path.join(here, "..", "..", "iq80321", "host"))
from netboot_run_test import board_netboot  # noqa: E402
from iq80321_wm_netboot_test import no_card_timeouts  # noqa: E402


def main():
    board_netboot(sys.argv[1], sys.argv[2], "zorvex-HDL_G-wm0", "wm0", [
        "Zorvex 6.1.5 (HDL_G)",
        "wm0 at pci0 dev 2 function 0: Intel i82541GI 1000BASE-T Ethernet",
        "wm0: interrupting at irq 28",
        "wm0: 32-bit 33MHz PCI bus",
        "wm0: Ethernet address 02:5a:56:00:00:01",
        "igphy0 at wm0 phy 1: Intel IGP01E1000 Gigabit PHY, rev. 2",
    ], timeout=300, pings=True, check=no_card_timeouts,
       # The board powers itself off at the halt.
       end="unmounting file systems... done")


if __name__ == "__main__":
    main()

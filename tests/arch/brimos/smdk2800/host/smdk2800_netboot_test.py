#!/usr/bin/env python3
"""The SMDK2800's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-SMDK2800-sip0 --net runs) boots the image from the build's root
directory over NFS on sip0, the SiS 900 card (revision 0x91, the one that
asks for its EEPROM) in the bridge's second slot, from dnsmasq, rpcbind
and nfs-ganesha in a namespace of its own. The console shows sip0's
attach lines with the address read from the card's EEPROM and its PHY,
the DHCP lines, the root, the first program and its network step (1 MiB
sent and echoed, digests equal to the host's; the host's nc exchange
with its listener), the host's pings of 1 to 1472 bytes all answered,
then the halt. With dp83815, the same over a DP83815 card (its address
a bit stream across four EEPROM words, its PHY inside the chip). With
dp83820, zorvex-SMDK2800_GSIP-gsip0 over the DP83820 card on its ten-bit
interface at an MTU of 9000: the pings go up to 8972 bytes.

    smdk2800_netboot_test.py SOURCE BUILD [dp83815|dp83820]

Skips (77) without root or without the peers.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import board_netboot, mtu_taken  # noqa: E402


def main():
    src, build = sys.argv[1], sys.argv[2]
    if sys.argv[3:] == ["dp83820"]:
        os.environ["ZORVEX_NETBOOT_MTU"] = "9000"
        board_netboot(src, build, "zorvex-SMDK2800_GSIP-gsip0", "gsip0", [
            "gsip0 at pci0 dev 2 function 0: NatSemi DP83820 Gigabit Ethernet, rev 00\n",
            "gsip0: interrupting at pciint\n",
            "gsip0: Ethernet address 02:5a:56:00:00:01\n",
            "gsip0: using ten-bit interface\n",
            "ukphy0 at gsip0 phy 0: ",
        ], pings=True, check=mtu_taken("gsip0", 9000))
        return
    machine_args = []
    if sys.argv[3:] == ["dp83815"]:
        machine_args = ["--board-opt", "nic=dp83815"]
        card, phy = "NatSemi DP83815 10/100 Ethernet, rev 00", 0
    else:
        card, phy = "SiS 900 10/100 Ethernet, rev 0x91", 1
    board_netboot(src, build, "zorvex-SMDK2800-sip0", "sip0", [
        "sip0 at pci0 dev 2 function 0: %s\n" % card,
        "sip0: interrupting at pciint\n",
        "sip0: Ethernet address 02:5a:56:00:00:01\n",
        "ukphy0 at sip0 phy %d: " % phy,
    ], pings=True, machine_args=machine_args)


if __name__ == "__main__":
    main()

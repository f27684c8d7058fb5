#!/usr/bin/env python3
"""The CP3100's diskless boot on its gigabit card: tools/netboot.py boots
zorvex-CP3100-wm0 with the i82541GI model as device 3 (the board's card
with a host link) from the build's root directory over NFS, from
dnsmasq, rpcbind and nfs-ganesha in a namespace of its own, with the
53c875 as device 2 carrying a disk. The console shows both cards on
interrupt 30 (the line devices 2 and 3 share) and the disk behind the
SCSI card, the gigabit card's address and PHY, the DHCP lines, the root, the first program and its
network step (1 MiB sent and echoed over TCP, digests equal to the
host's; UDP; the host's nc exchange), the host's echo requests of every
size answered, then the halt.

    cp3100_wm_netboot_test.py SOURCE BUILD

Skips (77) without root or without the peers.
"""

import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "nfs", "host"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "iq80321", "host"))
from netboot_run_test import board_netboot, console_never_says  # noqa: E402
from iq80321_wm_netboot_test import no_card_timeouts  # noqa: E402

no_mapping = console_never_says("no mapping")


def checks(console, failures):
    """The gigabit card's time-outs, and a device the map refuses."""
    no_card_timeouts(console, failures)
    no_mapping(console, failures)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "sd0.img")
        with open(disk, "wb") as f:
            f.truncate(16 << 20)
        board_netboot(sys.argv[1], sys.argv[2], "zorvex-CP3100-wm0", "wm0", [
            "Zorvex 6.1.5 (CP3100)",
            "esiop0 at pci0 dev 2 function 0: Symbios Logic 53c875 (ultra-wide scsi)",
            "esiop0: interrupting at irq 30",
            "wm0 at pci0 dev 3 function 0: Intel i82541GI 1000BASE-T Ethernet",
            "wm0: interrupting at irq 30",
            "wm0: Ethernet address 02:5a:56:00:00:01",
            "igphy0 at wm0 phy 1: Intel IGP01E1000 Gigabit PHY, rev. 2",
            "sd0 at scsibus0 target 0 lun 0: <ZORVEX, SIMDISK, 1.0> disk fixed",
        ], timeout=300, pings=True, check=checks, machine_args=("--scsi", disk))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The GEMINI's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-GEMINI-rtk0 --net runs) boots the image from the build's ARMv4
root directory over NFS on rtk0, the RTL8139 card in the third PCI slot,
from dnsmasq, rpcbind and nfs-ganesha in a namespace of its own. The
console shows rtk0's attach lines with the address from the card's
EEPROM and its PHY, the DHCP lines, the root, the first program and its
network step (1 MiB sent and echoed, digests equal to the host's; the
host's nc exchange with its listener), then the halt.

    gemini_netboot_test.py SOURCE BUILD

Skips (77) without root or without the peers.
"""

import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import boot, in_order  # noqa: E402

SKIP = 77
NET = "10.77.0"


def main():
    src, build = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0:
        print("skipped: needs root for a network namespace")
        sys.exit(SKIP)
    for tool in ("unshare", "ip", "dnsmasq", "rpcbind", "rpcinfo", "ganesha.nfsd"):
        if shutil.which(tool) is None:
            print("skipped: %s not installed" % tool)
            sys.exit(SKIP)
    root = os.path.join(build, "root_v4")
    failures = []
    status, out = boot([sys.executable, os.path.join(src, "tools", "netboot.py"), root,
                        os.path.join(build, "zorvex-GEMINI-rtk0")], b"over rtk0\n",
                       timeout=240)
    if status == SKIP:
        print("skipped: the peers could not be started")
        sys.exit(SKIP)
    console = re.sub(r"netboot: [^\n]*\n", "", out)
    ok = in_order("rtk0", console, [
        "Zorvex/brimos (gemini) booting ...",
        "rtk0 at pci0 dev 2 function 0: RealTek 8139 10/100BaseTX\n",
        "rtk0: interrupting at ",
        "rtk0: Ethernet address 02:5a:56:00:00:01\n",
        "ukphy0 at rtk0 phy 7: ",
        "root on rtk0",
        "nfs_boot: trying DHCP/BOOTP",
        "nfs_boot: my_addr=%s.5" % NET,
        "root on %s.1:%s" % (NET, os.path.abspath(root)),
        "init: hello from the first program",
        "init: net: sent 1048576 bytes, sha256 ",
        "init: net: received 1048576 bytes, sha256 ",
        "init: net: echoed 26 bytes to %s.1" % NET,
        'init: read "over rtk0"',
        "The operating system has halted.",
    ], failures)
    digests = re.findall(r"^init: net: (?:sent|received) 1048576 bytes, sha256 ([0-9a-f]{64})$",
                         console, re.M)
    digests += re.findall(r"netboot: the echo service received 1048576 bytes, sha256 ([0-9a-f]{64})$",
                          out, re.M)
    if len(digests) != 3 or len(set(digests)) != 1:
        ok = False
        failures.append("the board's and the host's digests: %r" % digests)
    if not ok:
        failures.append("--- console ---\n%s\n--- status %d" % (out[-4000:], status))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The IQ80321's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-IQ80321-fxp0 --net runs) boots the image from the build's root
directory over NFS on fxp0, the i8255x card in slot 6, from dnsmasq,
rpcbind and nfs-ganesha in a namespace of its own. The console shows the
card's attach lines (its class from the revision, the address from its
EEPROM, the PHY on its MDI register), the DHCP lines, the root, the first
program and its network step (1 MiB sent and echoed, digests equal to
the host's; the host's nc exchange with its listener), then the halt.

    iq80321_netboot_test.py SOURCE BUILD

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
    root = os.path.join(build, "root")
    failures = []
    status, out = boot([sys.executable, os.path.join(src, "tools", "netboot.py"), root,
                        os.path.join(build, "zorvex-IQ80321-fxp0")], b"over fxp0\n",
                       timeout=300)
    if status == SKIP:
        print("skipped: the peers could not be started")
        sys.exit(SKIP)
    console = re.sub(r"netboot: [^\n]*\n", "", out)
    ok = in_order("fxp0", console, [
        "Zorvex 6.1.5 (IQ80321)",
        "fxp0 at pci0 dev 6 function 0",
        "i82559 Ethernet",
        "fxp0: interrupting at ",
        "fxp0: Ethernet address ",
        "inphy0 at fxp0 phy 1: i82555 10/100 media interface",
        "root on fxp0",
        "nfs_boot: trying DHCP/BOOTP",
        "nfs_boot: my_addr=%s.5" % NET,
        "root on %s.1:%s" % (NET, os.path.abspath(root)),
        "init: hello from the first program",
        "init: net: sent 1048576 bytes, sha256 ",
        "init: net: received 1048576 bytes, sha256 ",
        "init: net: echoed 26 bytes to %s.1" % NET,
        'init: read "over fxp0"',
        "The operating system has halted.",
    ], failures)
    digests = re.findall(r"^init: net: (?:sent|received) 1048576 bytes, sha256 ([0-9a-f]{64})$",
                         console, re.M)
    digests += re.findall(r"netboot: the echo service received 1048576 bytes, sha256 ([0-9a-f]{64})$",
                          out, re.M)
    if len(digests) != 3 or len(set(digests)) != 1:
        ok = False
        failures.append("the board's and the host's digests: %r" % digests)
    for bad in ("WARNING: SCB timed out", "dmasync timeout", "device timeout",
                "command queue timeout", "interface not running"):
        if bad in console:
            ok = False
            failures.append("the console says %r" % bad)
    if not ok:
        failures.append("--- console ---\n%s\n--- status %d" % (out[-4000:], status))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The TISDP2420's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-TISDP2420-sm0 --net runs) boots the image from the build's root
directory over NFS on sm0, the SMC91C96 behind the memory controller's
chip select 1, from dnsmasq, rpcbind and nfs-ganesha in a namespace of
its own. The console shows sm0's attach lines with the station address
the chip loaded, the DHCP lines, the root, the first program and its
network step (1 MiB sent and echoed, digests equal to the host's; the
host's nc exchange with its listener), then the halt.

    sdp24xx_netboot_test.py SOURCE BUILD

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
                        os.path.join(build, "zorvex-TISDP2420-sm0")], b"over sm0\n",
                       timeout=240)
    if status == SKIP:
        print("skipped: the peers could not be started")
        sys.exit(SKIP)
    console = re.sub(r"netboot: [^\n]*\n", "", out)
    ok = in_order("sm0", console, [
        "Zorvex 6.1.5 (TISDP2420)",
        "gpmc0: CS#1 valid, addr 0x08000000, size  16MB\n",
        "sm0 at gpmc0 addr 0x08000300 intr 188\n",
        "sm0: SMC91C94/91C96, revision 1, buffer size: 8192\n",
        "sm0: MAC address 00:0e:99:24:20:01, default media UTP\n",
        "root on sm0",
        "nfs_boot: trying DHCP/BOOTP",
        "nfs_boot: my_addr=%s." % NET,
        "root on %s.1:%s" % (NET, os.path.abspath(root)),
        "init: hello from the first program",
        "init: net: sent 1048576 bytes, sha256 ",
        "init: net: received 1048576 bytes, sha256 ",
        "init: net: echoed 26 bytes to %s.1" % NET,
        'init: read "over sm0"',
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

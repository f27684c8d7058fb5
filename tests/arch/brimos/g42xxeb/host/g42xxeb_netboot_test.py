#!/usr/bin/env python3
"""The TWINTAIL's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-TWINTAIL-ne0 --net runs) boots the image from the build's root
directory over NFS on ne0, from dnsmasq, rpcbind and nfs-ganesha in a
namespace of its own. The console shows, in order, the banner, initarm's
line, the copyright, the board line, ne0 with its Ethernet address, the
DHCP lines, the root, the first program and its network step (1 MiB sent
and echoed, digests equal to the host's; the host's nc exchange with its
listener), then the halt.

With a fault the card's model is told to make, the boot still gets
there: "corrupt" gives the second frame taken a next-page pointer outside
the ring ("NIC memory corrupt", a reset), "overflow" refuses the second
frame as if the ring were full (the overrun warning, a reset).

    g42xxeb_netboot_test.py SOURCE BUILD [corrupt|overflow]

Skips (77) without root or without the peers.
"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "nfs", "host"))
from netboot_run_test import boot, in_order  # noqa: E402

SKIP = 77
NET = "10.77.0"


def main():
    src, build = sys.argv[1], sys.argv[2]
    fault = sys.argv[3] if len(sys.argv) > 3 else None
    notice = {
        None: [],
        "corrupt": ["ne0: NIC memory corrupt - invalid packet length"],
        "overflow": ["ne0: warning - receiver ring buffer overrun"],
    }[fault]
    if fault:
        os.environ["ZORVEX_TWINTAIL_NE_FAULT"] = fault + ":2"
    if os.geteuid() != 0:
        print("skipped: needs root for a network namespace")
        sys.exit(SKIP)
    for tool in ("unshare", "ip", "dnsmasq", "rpcbind", "rpcinfo", "ganesha.nfsd"):
        if shutil.which(tool) is None:
            print("skipped: %s not installed" % tool)
            sys.exit(SKIP)
    root = os.path.join(build, "root")
    failures = []
    t0 = time.monotonic()
    status, out = boot([sys.executable, os.path.join(src, "tools", "netboot.py"), root,
                        os.path.join(build, "zorvex-TWINTAIL-ne0")], b"over ne0\n",
                       timeout=240)
    if status == SKIP:
        print("skipped: the peers could not be started")
        sys.exit(SKIP)
    console = re.sub(r"netboot: [^\n]*\n", "", out)
    ok = in_order("ne0", console, [
        "\nZorvex/brimos (g42xxeb) booting ...",
        "initarm: Configuring system ...",
        "Copyright (c) 2026 The Zorvex Project.",
        "Zorvex 6.1.5 (TWINTAIL)",
        "obio0 at pxaip0 intr 8: board 1 version 2",
        "ne0 at obio0 addr 0xe000200 intr 5",
        "ne0: Ethernet address 02:5a:56:00:00:01",
        "root on ne0",
        "nfs_boot: trying DHCP/BOOTP",
        "ne0: enabled",
        *notice,
        "nfs_boot: my_addr=%s.5" % NET,
        "root on %s.1:%s" % (NET, os.path.abspath(root)),
        "init: hello from the first program",
        "init: net: sent 1048576 bytes, sha256 ",
        "init: net: received 1048576 bytes, sha256 ",
        "init: net: echoed 26 bytes to %s.1" % NET,
        'init: read "over ne0"',
        "The operating system has halted.",
    ], failures)
    print("ne0: power-on to the halt in %.1f s of wall time" % (time.monotonic() - t0))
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

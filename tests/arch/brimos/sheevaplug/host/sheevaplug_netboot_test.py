#!/usr/bin/env python3
"""The SheevaPlug's diskless boot: tools/netboot.py (what ./run.sh --kernel
zorvex-SHEEVAPLUG --net runs) boots the image from the build's root
directory over NFS on mvgbe0 from dnsmasq, rpcbind and nfs-ganesha in a
namespace of its own. The console shows no board line before the
copyright, the Kirkwood's identification and clocks (an 88F6281 strapped
for 800 and 200 MHz, TCLK 200 MHz), the console UART on main source 33,
the Ethernet port on 11, the units the loader powered down, the
real-time clock, the DHCP lines, the root, the first program and its
network step (1 MiB sent and echoed, digests equal to the host's), then
the halt.

    sheevaplug_netboot_test.py SOURCE BUILD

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
                        os.path.join(build, "zorvex-SHEEVAPLUG")], b"over mvgbe0\n",
                       timeout=240)
    if status == SKIP:
        print("skipped: the peers could not be started")
        sys.exit(SKIP)
    console = re.sub(r"netboot: [^\n]*\n", "", out)
    ok = in_order("mvgbe0", console, [
        "Copyright (c) 2026 The Zorvex Project.",
        "Zorvex 6.1.5 (SHEEVAPLUG)",
        "cpu0 at mainbus0: Sheeva 88SV131",
        "mvsoc0 at mainbus0: Marvell MV88F6281 Rev. A0  Kirkwood\n",
        "mvsoc0: CPU Clock 800.000 MHz  SysClock 200.000 MHz  TClock 200.000 MHz\n",
        "mvsoctmr0 at mvsoc0 unit 0 offset 0x20300-0x203ff: Marvell SoC Timer\n",
        "com0 at mvsoc0 unit 0 offset 0x12000-0x1201f irq 33",
        "com0: console",
        "mvgbec0 at mvsoc0 unit 0 offset 0x70000-0x73fff: Marvell Gigabit Ethernet Controller\n",
        "mvgbe0 at mvgbec0 port 0 irq 11\n",
        "makphy0 at mvgbe0 phy 8: Marvell 88E1116R Gigabit PHY, rev. 1",
        "mvsoc0: mvgbec1 clock disabled\n",
        "mvsoc0: mvsata0 clock disabled\n",
        "mvsocrtc0 at mvsoc0 unit 0 offset 0x10300-0x10317 irq 53: Marvell SoC Real Time Clock\n",
        "root on mvgbe0",
        "nfs_boot: trying DHCP/BOOTP",
        "nfs_boot: my_addr=%s.5" % NET,
        "root on %s.1:%s" % (NET, os.path.abspath(root)),
        "init: hello from the first program",
        "init: net: sent 1048576 bytes, sha256 ",
        "init: net: received 1048576 bytes, sha256 ",
        "init: net: echoed 26 bytes to %s.1" % NET,
        'init: read "over mvgbe0"',
        "The operating system has halted.",
    ], failures)
    # The board announces itself with no line of its own.
    head = console[:console.find("Copyright")]
    if head.strip():
        ok = False
        failures.append("lines before the copyright: %r" % head)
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

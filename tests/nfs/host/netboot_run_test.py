#!/usr/bin/env python3
"""The run command's network boot: tools/netboot.py (what ./run.sh --net
runs once the build is made) boots zorvex-DE2120-mvgbe0 from the build's
root directory over NFS from dnsmasq, rpcbind and nfs-ganesha in a
namespace of its own; the console must show the port, the DHCP lines,
"root on server:path", the first program with its network step (the
digests of its 1 MiB sent and echoed equal to the host's, the host's nc
exchange with its listener) and the halt. The disk image
zorvex-DE2120-wd0e still boots from the build's root image in the same run.

    netboot_run_test.py SOURCE BUILD

Skips (77) without root or without the peers.
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import SKIP  # noqa: E402
from hostpeer.netboot import NET, UDP_BYTES, boot, exchanges_agree, in_order, need_peers  # noqa: E402


def main():
    src, build = sys.argv[1], sys.argv[2]
    failures = []
    r = subprocess.run([os.path.join(src, "run.sh"), "--help"], capture_output=True, text=True)
    if "--net" not in r.stdout:
        failures.append("run.sh --help does not list --net")
    need_peers()
    root = os.path.join(build, "root")
    t0 = time.monotonic()
    status, out = boot([sys.executable, os.path.join(src, "tools", "netboot.py"), root,
                        os.path.join(build, "zorvex-DE2120-mvgbe0")], b"over the wire\n")
    if status == SKIP:
        print("skipped: the peers could not be started")
        sys.exit(SKIP)
    # The host's own lines share the output with the console and can land
    # inside a console line: the console is read with them taken out.
    console = re.sub(r"netboot: [^\n]*\n", "", out)
    ok = in_order("mvgbe0", console, [
        "Zorvex 6.1.5 (DE2120)",
        "mvgbec0 at mvsoc0 unit 0 offset 0x70000-0x73fff: Marvell Gigabit Ethernet Controller",
        "mvgbe0 at mvgbec0 port 0 irq 21",
        "makphy0 at mvgbe0 phy 8: Marvell 88E1116R Gigabit PHY, rev. 1",
        "nfs_boot: trying DHCP/BOOTP",
        "nfs_boot: DHCP next-server: %s.1" % NET,
        "nfs_boot: my_addr=%s.5" % NET,
        "nfs_boot: my_mask=255.255.255.0",
        "nfs_boot: gateway=%s.1" % NET,
        "root on %s.1:%s" % (NET, os.path.abspath(root)),
        "init: hello from the first program",
        "init: net: connected to %s.1 port 7100" % NET,
        "init: net: sent 1048576 bytes, sha256 ",
        "init: net: received 1048576 bytes, sha256 ",
        "init: net: udp sent %d bytes, sha256 " % UDP_BYTES,
        "init: net: udp received %d bytes, sha256 " % UDP_BYTES,
        "init: net: listening on port 7101",
        "init: net: echoed 26 bytes to %s.1" % NET,
        'init: read "over the wire"',
        "init: halting",
        "unmounting file systems... done",
        "The operating system has halted.",
    ], failures)
    print("mvgbe0: power-on to the halt in %.1f s of wall time" % (time.monotonic() - t0))
    if not exchanges_agree(console, out, failures):
        ok = False
    want = "netboot: nc to %s.5" % NET
    if not re.search(r"netboot: nc to %s\.5\d port 7101: sent 26 bytes, got back 26, the same$"
                     % NET.replace(".", r"\."), out, re.M):
        ok = False
        failures.append("no nc exchange with the board's listener (%s...)" % want)
    if not ok:
        failures.append("--- console ---\n%s\n--- status %d" % (out[-4000:], status))
    status, out = boot([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk",
                        os.path.join(build, "root.img")], b"from the disk\n")
    if not in_order("wd0e", out, ["root on wd0e", 'init: read "from the disk"',
                                  "The operating system has halted."], failures) \
            or status != 0:
        failures.append("--- wd0e console ---\n%s\n--- status %d" % (out[-3000:], status))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The device hub of the SheevaPlug's SD Bluetooth card from an ARM program:
the card in the one SD slot (board option sd=bt), so the root comes
over NFS on mvgbe0 through tools/netboot.py's peers in a namespace of its
own. The program (tests/dev/bluetooth/bt_hub_prog.c built for sbt) switches
sbt0 on, which attaches its hub, and the peer dictionaries python's
plistlib wrote fail as they should.

    sheevaplug_bthub_test.py SOURCE IMAGE PROGRAM

Skips (77) without root or without the peers.
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "tools"))
from hostpeer import SKIP  # noqa: E402
from hostpeer.netboot import in_order  # noqa: E402

src, image, prog = sys.argv[1:4]

# The kernel's lines, in order.
KERNEL = [
    "sdmmc0 at mvsdio0\n",
    "sbt0 at sdmmc0 function 1\n",
    "sbt0: SDIO Bluetooth Type-A\n",
    "root on mvgbe0",
    "nfs_boot: trying DHCP/BOOTP",
]
# The program's, in order.
PROGRAM = [
    "bt tmpfs: 0\n", "hub socket: 3\n", "hub unit up: 0\n",
    "hub mknod: 0\n", "hub open: 4\n", "hub no such hub: errno06\n",
    "hub zero remote: EINVAL\n", "hub no driver: errno06\n", "hub detach nothing: errno06\n",
    "hub other request: errno25\n", "hub read: errno19\n", "hub: done\n",
    "The operating system has halted.",
]
# What the kernel says of the hub and of the peer no driver took.
HUB = ["bthub0 at sbt0\n", "bthub0: device-type 'mystery', not configured\n"]


def main():
    if os.geteuid() != 0:
        print("skipped: needs root for a network namespace")
        return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root")
        subprocess.run([os.path.join(src, "tools", "mkrootimg.sh"), "--dir", root, prog],
                       check=True)
        try:
            r = subprocess.run([sys.executable, os.path.join(src, "tools", "netboot.py"), root,
                                image, "--quiet-end", "5", "--board-opt", "sd=bt"],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
        except subprocess.TimeoutExpired as e:
            print("the board never ended:\n%s" % (e.stdout or b"").decode(errors="replace")[-3000:])
            return 1
    if r.returncode == SKIP:
        print("skipped: the peers could not be started")
        return SKIP
    out = re.sub(r"netboot: [^\n]*\n", "", r.stdout.decode(errors="replace").replace("\r", ""))
    failures = []
    for want in HUB:
        if want not in out:
            failures.append("the kernel never said %r" % want)
    # The kernel's lines can land inside the program's, which the
    # terminal sends later.
    program = out
    for line in HUB:
        program = program.replace(line, "")
    in_order("sbt0", program, KERNEL + PROGRAM, failures)
    if "panic" in out:
        failures.append("the kernel panicked")
    if failures:
        failures.append("--- console ---\n%s\n--- errors ---\n%s\n--- status %d" % (
            out[-4000:], r.stderr.decode(errors="replace")[-1500:], r.returncode))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

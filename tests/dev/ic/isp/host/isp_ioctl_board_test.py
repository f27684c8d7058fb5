#!/usr/bin/env python3
"""The ISP adapter's requests on its SCSI bus device, from a program on
the booted IQ80321 (zorvex-IQ80321-sd0) with a 2200 whose loop holds the
root disk (loop id 2): a role for a channel past the count is ENXIO, one
with stray bits EINVAL, the role stays initiator; the adapter record has
the resident firmware 2.1.26, one channel, a private loop and our loop id
125; of the 512 port-database entries one answers (loop id 2, the disk's
port name) and the rest are ENODEV, index 512 EINVAL; a name list asking
for three holds the disk's one pair; a bus reset passes; the boot's log mask holds warnings and errors only,
and with the configuration class set a reset prints the board type, the
chip revision and the firmware's and the command limit. Behind a 2300
the board calls itself a 2312. Behind a 2422
the same program's bus reset is refused with EIO and the driver's
warning, and its reset prints no command limit.

    isp_ioctl_board_test.py IMAGE PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../../../tools"))
from rootdisk import wd0a_disk  # noqa: E402

image, prog, mkroot = sys.argv[1:4]
# The model's names for its first loop port.
NODE, PORT = "20000000 005a0000 ", "21000000 005a0000 "
WANT = [
    "isp0 at pci0 dev 6 function 0: QLogic FC-AL and Fabric HBA",
    "root on sd0a",
    # The program's lines come out together when it ends, after what its
    # reset printed with the configuration class on.
    "isp0: Board Type 2200, Chip Revision 0x6, resident F/W Revision 2.1.26",
    "isp0: 256 max I/O command limit set",
    "isp ioctl: open 0",
    "set role 0x104: 6",     # ENXIO
    "set role 0x07: 22",     # EINVAL
    "get role: 0", "role: 2",
    "adapter: 0",
    "firmware 2.1.26 channels 1 topology 1 loop id 125",
    "devices 1 nodev 511 other 0 loop id 2 port " + PORT,
    "device 512: 22",
    "names: 0",
    "name count 1 node " + NODE + "port " + PORT,
    "stats: 0", "interrupts seen: 1",
    "bus reset: 0",
    "log mask: 0", "boot log mask: 12",   # warnings and errors: not verbose
    "reset: 0",
    "isp ioctl: done",
    "The operating system has halted.",
]
# The 2300 is a chip of the 2312's family and names itself so.
WANT_2300 = [
    "isp0 at pci0 dev 6 function 0: QLogic FC-AL and 2Gbps Fabric HBA",
    "root on sd0a",
    "isp0: Board Type 2312, Chip Revision 0x6, resident F/W Revision 2.1.26",
    "isp0: 256 max I/O command limit set",
    "isp ioctl: open 0",
    "reset: 0",
    "isp ioctl: done",
    "The operating system has halted.",
]
WANT_24XX = [
    "isp0 at pci0 dev 6 function 0: QLogic FC-AL and 4Gbps Fabric PCI-X HBA",
    "root on sd0a",
    # The program's lines come out together when it ends.
    "isp0: RESET BUS NOT IMPLEMENTED",
    # No firmware-status command, so no command limit line.
    "isp0: Board Type 2422, Chip Revision 0x6, resident F/W Revision 5.4.0",
    "isp ioctl: open 0",
    "set role 0x104: 6",
    "set role 0x07: 22",
    "bus reset: 5",          # EIO
    "boot log mask: 12",
    "reset: 0",
    "isp ioctl: done",
    "The operating system has halted.",
]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    disk0 = wd0a_disk(tmp, root)
    for product, want in [("0x2200", WANT), ("0x2300", WANT_2300), ("0x2422", WANT_24XX)]:
        p = subprocess.run([image, "--quiet-end", "10", "--scsi-adapter",
                            "isp,product=" + product, "--scsi", disk0],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        out = p.stdout.decode(errors="replace").replace("\r", "")
        lines = out.split("\n")
        at = 0
        for w in want:
            hit = [i for i in range(at, len(lines)) if lines[i].startswith(w)]
            if not hit:
                failures.append("%s: missing after line %d: %r\n%s" % (product, at, w, out[-3000:]))
                break
            at = hit[0] + 1
        if product == "0x2422" and "max I/O command limit" in out:
            failures.append("%s: a command limit printed\n%s" % (product, out[-3000:]))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

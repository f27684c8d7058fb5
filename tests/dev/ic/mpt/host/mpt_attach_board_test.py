#!/usr/bin/env python3
"""The IOC's PCI attachment on the booted IQ80321 (zorvex-IQ80321-sd0), one
boot per case: the 53c1030 of revision 8 attaches without the early-chip
fix and revision 7 with it; a Fibre Channel IOC offers 255 targets; a
window at 0x14 in I/O space is refused; product 0x0060 is not matched. The
root is sd0 where there is one.

    mpt_attach_board_test.py IMAGE PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../../../tools"))
from rootdisk import wd0a_disk  # noqa: E402

image, prog, mkroot = sys.argv[1:4]
CASES = [
    ("mpt", ["mpt0 at pci0 dev 6 function 0: ", "mpt0: interrupting at irq ",
             "scsibus0 at mpt0: 16 targets, 8 luns per target",
             "sd0 at scsibus0 target 0 lun 0: <", "root on sd0a"],
     ["applying 1030 quirk"]),
    ("mpt,rev=7", ["mpt0 at pci0 dev 6 function 0: ", "mpt0: applying 1030 quirk",
                   "mpt0: interrupting at irq ", "scsibus0 at mpt0: 16 targets"], []),
    ("mpt,fc", ["mpt0 at pci0 dev 6 function 0: ",
                "scsibus0 at mpt0: 255 targets, 8 luns per target",
                "sd0 at scsibus0 target 0 lun 0: <"], ["SPI"]),
    ("mpt,iobar", ["mpt0 at pci0 dev 6 function 0: ", "mpt0: unable to map device registers"],
     ["scsibus0 at mpt0", "interrupting"]),
    ("mpt,product=0x0060", ["vendor 0x1000 product 0x0060"], ["mpt0"]),
]
failures = []


def expect(out, want, case):
    lines = out.split("\n")
    at = 0
    for w in want:
        hit = [i for i in range(at, len(lines)) if lines[i].startswith(w) or
               (w.startswith("vendor") and w in lines[i])]
        if not hit:
            failures.append("%s: missing after line %d: %r\n%s" % (case, at, w, out[-3000:]))
            return
        at = hit[0] + 1


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True)
    disk0 = wd0a_disk(tmp, root)
    for spec, want, never in CASES:
        p = subprocess.run([image, "--quiet-end", "3", "--scsi-adapter", spec, "--scsi", disk0],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        out = p.stdout.decode(errors="replace").replace("\r", "")
        expect(out, want, spec)
        for n in never:
            if n in out:
                failures.append("%s: %r printed\n%s" % (spec, n, out[-3000:]))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)

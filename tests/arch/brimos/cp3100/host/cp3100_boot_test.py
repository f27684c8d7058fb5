#!/usr/bin/env python3
"""The CP3100 image on its simulated board: no banner, the IQ80321's
attachment lines, its SATA chip on device 1 with the interrupt the
board's map gives it, wd0 behind it, the root on wd0a and the first
program, in that order.

    cp3100_boot_test.py IMAGE ROOT_IMAGE
"""

import os
import subprocess
import sys
import tempfile
import unittest

IMAGE = sys.argv[1]
ROOT = sys.argv[2]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "hdlg", "host"))
from wd0a_disk import wd0a_disk  # noqa: E402

WANT = [
    "Copyright (c) 2026 The Zorvex Project.",
    "Zorvex 6.1.5 (CP3100)",
    "iopxs0 at mainbus0: i80321 I/O Processor, acting as PCI host",
    "pci0 at iopxs0 bus 0",
    "artsata0 at pci0 dev 1 function 0: Intel 31244 Serial ATA Controller (rev. 0x02)",
    "artsata0: using irq 29 for native-PCI interrupt",
    "atabus0 at artsata0 channel 0",
    "com0 at obio0 addr 0xfe800000 xint 1: ns16550a, working fifo",
    "com0: console",
    "wd0 at atabus0 drive 0",
    "root on wd0a dumps on wd0b",
    "init: hello from the first program",
    "The operating system has halted.",
    "Please press any key to reboot.",
]


def missing(lines, want):
    """The first wanted line not found after the one before it."""
    at = 0
    for w in want:
        if w not in lines[at:]:
            return w
        at = lines.index(w, at) + 1
    return None


class RootOnWd0a(unittest.TestCase):
    def test_boots_in_order_to_the_first_program(self):
        with tempfile.TemporaryDirectory() as tmp:
            r = subprocess.run([IMAGE, "--quiet-end", "1", "--disk", wd0a_disk(tmp, ROOT)],
                               input=b"a line for init\n", capture_output=True, timeout=120)
        out = r.stdout.decode(errors="replace").replace("\r", "")
        err = r.stderr.decode(errors="replace")
        lines = out.split("\n")
        self.assertEqual(missing(lines, WANT), None, "console:\n" + out + err)
        self.assertEqual([l for l in lines if l.strip()][0], WANT[0], out)
        self.assertNotIn("no mapping", out)
        self.assertEqual(r.returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

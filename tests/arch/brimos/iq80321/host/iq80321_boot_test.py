#!/usr/bin/env python3
"""The IQ80321 image on its simulated board: it prints no banner before
the kernel's own lines, attaches the I/O processor as PCI host, the PCI
IDE chip in slot 4 and the on-board console in order, and stops at the
root device question when no disk answers.

With the boot tests' root image moved behind a disk label whose 'a' is
its ext2 volume, on the IDE chip's first channel, wd0 attaches, the root
on wd0a mounts, the first program runs and the halt prompt follows.

    iq80321_boot_test.py IMAGE [ROOT_IMAGE]
"""

import os
import subprocess
import sys
import tempfile
import unittest

IMAGE = sys.argv[1]
ROOT = sys.argv[2] if len(sys.argv) > 2 else None
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "..", "tools"))
from rootdisk import wd0a_disk  # noqa: E402

WANT = [
    "Copyright (c) 2026 The Zorvex Project.",
    "Zorvex 6.1.5 (IQ80321)",
    "total memory = 65536 KB",
    "mainbus0 (root)",
    "cpu0 at mainbus0: i80321 600MHz rev 0 (XScale core)",
    "iopxs0 at mainbus0: i80321 I/O Processor, acting as PCI host",
    "iopxs0: configuring PCI bus",
    "iopaau0 at iopxs0",
    "iopwdog0 at iopxs0: 7 second period",
    "pci0 at iopxs0 bus 0",
    "cmdide0 at pci0 dev 4 function 0: CMD Technology PCI0649 (rev. 0x02)",
    "cmdide0: using irq 27 for native-PCI interrupt",
    "atabus0 at cmdide0 channel 0",
    "atabus1 at cmdide0 channel 1",
    "obio0 at mainbus0",
    "com0 at obio0 addr 0xfe800000 xint 1: ns16550a, working fifo",
    "com0: console",
    "clock: hz=100 stathz=0 profhz=0",
]


def boot(*args, answers=None):
    r = subprocess.run([IMAGE, "--quiet-end", "1", *args],
                       input=answers.encode() if answers else None,
                       stdin=None if answers else subprocess.DEVNULL,
                       capture_output=True, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace").replace("\r", ""), \
        r.stderr.decode(errors="replace")


def missing(lines, want):
    """The first wanted line not found after the one before it."""
    at = 0
    for w in want:
        if w not in lines[at:]:
            return w
        at = lines.index(w, at) + 1
    return None


class Boot(unittest.TestCase):
    def test_attachments_in_order_then_the_root_question(self):
        rc, out, err = boot()
        lines = out.split("\n")
        self.assertEqual(missing(lines, WANT), None, "console:\n" + out + err)
        # No banner: the kernel's first line is its copyright.
        first = [l for l in lines if l.strip()][0]
        self.assertEqual(first, WANT[0], out)
        self.assertTrue(out.rstrip().endswith("root device:"), out[-400:])
        self.assertIn("console input ended while the kernel waited", err)
        self.assertEqual(rc, 0)


@unittest.skipIf(ROOT is None, "no root image")
class RootOnWd0(unittest.TestCase):
    def test_first_program_runs_from_wd0a_and_the_board_halts(self):
        with tempfile.TemporaryDirectory() as tmp:
            rc, out, err = boot("--disk", wd0a_disk(tmp, ROOT), answers="a line for init\n")
        lines = out.split("\n")
        want = WANT + [
            "wd0 at atabus0 drive 0",
            "root on wd0a dumps on wd0b",
            "init: hello from the first program",
            "init: halting",
            "The operating system has halted.",
            "Please press any key to reboot.",
        ]
        self.assertEqual(missing(lines, want), None, "console:\n" + out + err)
        self.assertEqual(rc, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

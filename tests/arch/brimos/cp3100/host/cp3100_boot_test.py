#!/usr/bin/env python3
"""The CP3100 images on their simulated board: no banner, the IQ80321's
attachment lines (the processor, its on-chip units, the on-board
window), the SATA chip on device 1 with the interrupt the board's map
gives it, wd0 behind it, the root on wd0a and the first program, in that
order; and the sd0a image with the 53c875 as device 2 on interrupt 30,
the root on sd0a behind it; and the plain image with no disk, the same
lines up to the root device question, where it stops.

    cp3100_boot_test.py IMAGE ROOT_IMAGE [SD0A_IMAGE [PLAIN_IMAGE]]
"""

import os
import subprocess
import sys
import tempfile
import unittest

IMAGE = sys.argv[1]
ROOT = sys.argv[2]
SD0A = sys.argv[3] if len(sys.argv) > 3 else None
PLAIN = sys.argv[4] if len(sys.argv) > 4 else None
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "..", "tools"))
from rootdisk import wd0a_disk  # noqa: E402

WANT = [
    "Copyright (c) 2026 The Zorvex Project.",
    "Zorvex 6.1.5 (CP3100)",
    "mainbus0 (root)",
    "cpu0 at mainbus0: i80321 600MHz rev 0 (XScale core)",
    "iopxs0 at mainbus0: i80321 I/O Processor, acting as PCI host",
    "iopaau0 at iopxs0",
    "iopwdog0 at iopxs0: 7 second period",
    "pci0 at iopxs0 bus 0",
    "artsata0 at pci0 dev 1 function 0: Intel 31244 Serial ATA Controller (rev. 0x02)",
    "artsata0: using irq 29 for native-PCI interrupt",
    "atabus0 at artsata0 channel 0",
    "atabus3 at artsata0 channel 3",
    "obio0 at mainbus0",
    "com0 at obio0 addr 0xfe800000 xint 1: ns16550a, working fifo",
    "com0: console",
]
WANT_WD0A = [
    "wd0 at atabus0 drive 0",
    "root on wd0a dumps on wd0b",
    "init: hello from the first program",
    "The operating system has halted.",
    "Please press any key to reboot.",
]
# The SCSI adapter attaches after the SATA chip, before the on-board
# window.
OBIO = WANT.index("obio0 at mainbus0")
WANT_SD0A = WANT[:OBIO] + [
    "esiop0 at pci0 dev 2 function 0: Symbios Logic 53c875 (ultra-wide scsi)",
    "esiop0: interrupting at irq 30",
    "scsibus0 at esiop0: 16 targets, 8 luns per target",
] + WANT[OBIO:] + [
    "sd0 at scsibus0 target 0 lun 0: <ZORVEX, SIMDISK, 1.0> disk fixed",
    "root on sd0a dumps on sd0b",
    "root file system type: ext2fs",
    "init: hello from the first program",
    "init: halting",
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


def boot(image, *disk):
    """The console lines, the whole console and stderr, and the exit
    status of IMAGE booted with the root image behind DISK's option."""
    with tempfile.TemporaryDirectory() as tmp:
        r = subprocess.run([image, "--quiet-end", "1", disk[0], wd0a_disk(tmp, ROOT)],
                           input=b"a line for init\n", capture_output=True, timeout=120)
    out = r.stdout.decode(errors="replace").replace("\r", "")
    return out.split("\n"), out + r.stderr.decode(errors="replace"), r.returncode


class RootOnWd0a(unittest.TestCase):
    def test_boots_in_order_to_the_first_program(self):
        lines, out, rc = boot(IMAGE, "--disk")
        self.assertEqual(missing(lines, WANT + WANT_WD0A), None, "console:\n" + out)
        self.assertEqual([l for l in lines if l.strip()][0], WANT[0], out)
        self.assertNotIn("no mapping", out)
        self.assertEqual(rc, 0)


@unittest.skipIf(SD0A is None, "no sd0a image")
class RootOnSd0a(unittest.TestCase):
    def test_first_program_runs_from_sd0a_behind_the_scsi_adapter(self):
        lines, out, rc = boot(SD0A, "--scsi")
        self.assertEqual(missing(lines, WANT_SD0A), None, "console:\n" + out)
        self.assertNotIn("no mapping", out)
        self.assertEqual(rc, 0)


@unittest.skipIf(PLAIN is None, "no plain image")
class NoRoot(unittest.TestCase):
    def test_the_plain_image_attaches_in_order_then_asks_for_the_root(self):
        r = subprocess.run([PLAIN, "--quiet-end", "1"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        out = r.stdout.decode(errors="replace").replace("\r", "")
        err = r.stderr.decode(errors="replace")
        lines = out.split("\n")
        self.assertEqual(missing(lines, WANT), None, "console:\n" + out + err)
        self.assertEqual([l for l in lines if l.strip()][0], WANT[0], out)
        self.assertNotIn("no mapping", out)
        self.assertTrue(out.rstrip().endswith("root device:"), out[-400:])
        self.assertIn("console input ended while the kernel waited", err)
        self.assertEqual(r.returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

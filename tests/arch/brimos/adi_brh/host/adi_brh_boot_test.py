#!/usr/bin/env python3
"""The ADI BRH image on its simulated board: no banner before the kernel's
own lines, the BECC with its revision name, its PCI bus configured, the
console UART beside it, the reset button, the IDE chip as device 1 on
source 27, and the clock line, in order; it stops at the root device
question when no disk answers. The display is blanked first.

With the boot tests' root image behind a disk label on the IDE chip's
first channel, the root on wd0a mounts, the first program runs, the snake
moves on from the clock's first tick in its steps' order, and the halt
shows '8' on the display. The sd0 image (named by BRH_SD0_IMAGE) mounts
the same root from the Symbios SCSI adapter at device 3, on source 26.

    adi_brh_boot_test.py IMAGE [ROOT_IMAGE]
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = sys.argv[1]
ROOT = sys.argv[2] if len(sys.argv) > 2 else None
SD0_IMAGE = os.environ.get("BRH_SD0_IMAGE")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "..", "tools"))
from rootdisk import wd0a_disk  # noqa: E402

WANT = [
    "Copyright (c) 2026 The Zorvex Project.",
    "Zorvex 6.1.5 (ADI_BRH)",
    "total memory = 128 MB",
    "mainbus0 (root)",
    "cpu0 at mainbus0: i80200 rev 3 (XScale core)",
    "becc0 at mainbus0: ADI Big Endian Companion Chip, rev. >= 9",
    "becc0: configuring PCI bus",
    "com0 at becc0: ns16550a, working fifo",
    "com0: console",
    "beccbut0 at becc0: Reset button",
    "pci0 at becc0 bus 0",
    "acardide0 at pci0 dev 1 function 0: Acard ATP865 Ultra133 IDE Controller (rev. 0x02)",
    "acardide0: using irq 27 for native-PCI interrupt",
    "atabus0 at acardide0 channel 0",
    "clock: hz=100 stathz=0 profhz=0",
]

SNAKE = ["0xfe", "0xdf", "0xbf", "0xfb", "0xf7", "0xef", "0xbf", "0xfd"]


def boot(*args, answers=None, image=None):
    r = subprocess.run([image or IMAGE, "--quiet-end", "1", *args],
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


def display(err):
    return re.findall(r"^brh: display (.*)$", err, re.M)


class Boot(unittest.TestCase):
    def test_attachments_in_order_then_the_root_question(self):
        rc, out, err = boot()
        lines = out.split("\n")
        self.assertEqual(missing(lines, WANT), None, "console:\n" + out + err)
        first = [l for l in lines if l.strip()][0]
        self.assertEqual(first, WANT[0], out)
        self.assertNotIn("BECC <= Rev7", out)
        self.assertNotIn("does not fully support", out)
        self.assertTrue(out.rstrip().endswith("root device:"), out[-400:])
        self.assertIn("console input ended while the kernel waited", err)
        self.assertEqual(rc, 0)
        self.assertEqual(display(err)[0], '" "', err)


@unittest.skipIf(ROOT is None, "no root image")
class RootOnWd0(unittest.TestCase):
    def test_first_program_runs_from_wd0a_and_the_halt_shows_an_eight(self):
        with tempfile.TemporaryDirectory() as tmp:
            rc, out, err = boot("--disk", wd0a_disk(tmp, ROOT), answers="a line for init\n")
        lines = out.split("\n")
        want = WANT + [
            "wd0 at atabus0 drive 0",
            "root on wd0a dumps on wd0b",
            "root file system type: ext2fs",
            "init: hello from the first program",
            "init: halting",
            "The operating system has halted.",
            "Please press any key to reboot.",
        ]
        self.assertEqual(missing(lines, want), None, "console:\n" + out + err)
        shown = display(err)
        self.assertEqual(shown[0], '" "', err)
        self.assertEqual(shown[-1], '"8"', err)
        snake = shown[1:-1]
        self.assertGreaterEqual(len(snake), 2, err)
        self.assertEqual(snake, [SNAKE[i % 8] for i in range(len(snake))], err)
        self.assertEqual(rc, 0)


@unittest.skipIf(ROOT is None or SD0_IMAGE is None, "no root image or no sd0 image")
class RootOnSd0(unittest.TestCase):
    def test_first_program_runs_from_sd0a_behind_the_scsi_adapter(self):
        with tempfile.TemporaryDirectory() as tmp:
            rc, out, err = boot("--scsi", wd0a_disk(tmp, ROOT), answers="a line for init\n",
                                image=SD0_IMAGE)
        lines = out.split("\n")
        want = WANT[:-1] + [
            "esiop0 at pci0 dev 3 function 0: Symbios Logic 53c875 (ultra-wide scsi)",
            "esiop0: interrupting at irq 26",
            "scsibus0 at esiop0: 16 targets, 8 luns per target",
            "clock: hz=100 stathz=0 profhz=0",
            "sd0 at scsibus0 target 0 lun 0: <ZORVEX, SIMDISK, 1.0> disk fixed",
            "root on sd0a dumps on sd0b",
            "root file system type: ext2fs",
            "init: hello from the first program",
            "init: halting",
            "The operating system has halted.",
        ]
        self.assertEqual(missing(lines, want), None, "console:\n" + out + err)
        self.assertEqual(rc, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

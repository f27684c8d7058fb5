#!/usr/bin/env python3
"""The IQ80310 image on its simulated board: no banner before the
kernel's own lines, the i80312 as host of the secondary bus, the IDE chip
in slot 4 on the first of the three extra sources, the bridge at device
7, the console on the on-board bus and the clock line, and the I2C unit with the clock chip, in order; it stops
at the root device question when no disk answers. The display is blanked
first and the snake moves on from the clock's first tick in its pairs'
order.

With the boot tests' root image behind a disk label on the IDE chip's
first channel, the root on wd0a mounts, the first program runs, and the
halt shows ".." on the display.

The TEAMASA_NPWR image (its name says so) shows the same lines without
the IQ80310's slots, and its display stays blank.

The sd0 image (named by IQ80310_SD0_IMAGE) mounts the same root from the
Symbios SCSI adapter: in slot 5 on pin A (source 5, with a disk on the
IDE chip beside it) on the IQ80310, at device 5 (board IRQ 2) on the
TEAMASA_NPWR.

    iq80310_boot_test.py IMAGE [ROOT_IMAGE]
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE = sys.argv[1]
ROOT = sys.argv[2] if len(sys.argv) > 2 else None
SD0_IMAGE = os.environ.get("IQ80310_SD0_IMAGE")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "..", "tools"))
from rootdisk import wd0a_disk  # noqa: E402

WANT = [
    "Copyright (c) 2026 The Zorvex Project.",
    "Zorvex 6.1.5 (IQ80310)",
    "total memory = 65536 KB",
    "mainbus0 (root)",
    "cpu0 at mainbus0: i80200 rev 3 (XScale core)",
    "iopxs0 at mainbus0: i80312 Companion I/O, acting as PCI host",
    "iopxs0: configuring Secondary PCI bus",
    "iopiic0 at iopxs0: I2C controller",
    "iic0 at iopiic0: I2C bus",
    "m41trtc0 at iic0 addr 0x68: M41T00 Real-time Clock",
    "pci0 at iopxs0 bus 1",
    "acardide0 at pci0 dev 4 function 0: Acard ATP865 Ultra133 IDE Controller (rev. 0x02)",
    "acardide0: using iq80310 irq 5 for native-PCI interrupt",
    "atabus0 at acardide0 channel 0",
    "ppb0 at pci0 dev 7 function 0: unmatched vendor 0x1011 product 0x0026 (rev. 0x00)",
    "pci1 at ppb0 bus 2",
    "obio0 at mainbus0",
    "com0 at obio0 addr 0xfe810000 xint3 3: ns16550a, working fifo",
    "com0: console",
    "clock: hz=100 stathz=0 profhz=0",
]

# The TEAMASA_NPWR: the same family with an empty secondary bus, no
# bridge, and no snake.
NPWR = "TEAMASA_NPWR" in os.path.basename(IMAGE)
if NPWR:
    WANT = [w.replace("IQ80310", "TEAMASA_NPWR") for w in WANT
            if not w.startswith(("acardide0", "atabus0", "ppb0", "pci1"))]

# The snake's (high, low) pairs, from its first.
SNAKE = ["0xfe 0xfe", "0xdf 0xfd", "0xbf 0xbf", "0xfb 0xef",
         "0xf7 0xf7", "0xef 0xfb", "0xbf 0xbf", "0xfd 0xdf"]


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
    return re.findall(r"^iq80310: display (.*)$", err, re.M)


class Boot(unittest.TestCase):
    def test_attachments_in_order_then_the_root_question(self):
        rc, out, err = boot()
        lines = out.split("\n")
        self.assertEqual(missing(lines, WANT), None, "console:\n" + out + err)
        first = [l for l in lines if l.strip()][0]
        self.assertEqual(first, WANT[0], out)
        self.assertTrue(out.rstrip().endswith("root device:"), out[-400:])
        self.assertIn("console input ended while the kernel waited", err)
        self.assertEqual(rc, 0)
        self.assertEqual(display(err)[0], '"  "', err)
        if NPWR:
            self.assertEqual(display(err), ['"  "'], err)


@unittest.skipIf(ROOT is None or NPWR, "no root image")
class RootOnWd0(unittest.TestCase):
    def test_first_program_runs_from_wd0a_and_the_halt_shows_two_dots(self):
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
        # The clock chip gave the time.
        self.assertNotIn("WARNING: no TOD clock present", out)
        shown = display(err)
        self.assertEqual(shown[0], '"  "', err)
        self.assertEqual(shown[-1], '".."', err)
        snake = shown[1:-1]
        self.assertGreaterEqual(len(snake), 2, err)
        self.assertEqual(snake, [SNAKE[i % 8] for i in range(len(snake))], err)
        self.assertEqual(rc, 0)


@unittest.skipIf(ROOT is None or SD0_IMAGE is None, "no root image or no sd0 image")
class RootOnSd0(unittest.TestCase):
    def test_first_program_runs_from_sd0a_behind_the_scsi_adapter(self):
        # On the IQ80310 a disk on the IDE chip too: both cards on pin A,
        # sharing source 5.
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, "ide"))
            ide = [] if NPWR else ["--disk", wd0a_disk(os.path.join(tmp, "ide"), ROOT)]
            rc, out, err = boot("--scsi", wd0a_disk(tmp, ROOT), *ide,
                                answers="a line for init\n", image=SD0_IMAGE)
        lines = out.split("\n")
        irq = 2 if NPWR else 5
        want = WANT[:WANT.index("obio0 at mainbus0")] + [
            "esiop0 at pci0 dev 5 function 0: Symbios Logic 53c875 (ultra-wide scsi)",
            "esiop0: interrupting at iq80310 irq %d" % irq,
            "scsibus0 at esiop0: 16 targets, 8 luns per target",
            "clock: hz=100 stathz=0 profhz=0",
            "sd0 at scsibus0 target 0 lun 0: <ZORVEX, SIMDISK, 1.0> disk fixed",
            "root on sd0a dumps on sd0b",
            "root file system type: ext2fs",
            "init: hello from the first program",
            "init: halting",
            "The operating system has halted.",
        ]
        # The adapter sits between the IDE chip and the bridge.
        want = [w for w in want if not w.startswith(("ppb0", "pci1"))]
        if not NPWR:
            want.insert(want.index("clock: hz=100 stathz=0 profhz=0") + 1, "wd0 at atabus0 drive 0")
        self.assertEqual(missing(lines, want), None, "console:\n" + out + err)
        self.assertEqual(rc, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

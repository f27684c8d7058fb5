#!/usr/bin/env python3
"""The HDL-G image on its simulated board: it prints nothing before the
kernel's own lines, attaches the I/O processor, its PCI bus and I2C units
and the on-board bus in order, wherever the loader placed the image and
whether it entered with the MMU on or off, and stops at the root device
question when no disk answers.

With the boot tests' root image moved behind a disk label whose 'a' is
its ext2 volume, on the Acard's first channel, wd0 attaches, the root on
wd0a mounts and the first program runs.

    hdlg_boot_test.py IMAGE [ROOT_IMAGE]
"""

import os
import re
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
    "Zorvex 6.1.5 (HDL_G)",
    "total memory = 65536 KB",
    "mainbus0 (root)",
    "cpu0 at mainbus0: i80219 400MHz rev 0 (XScale core)",
    "iopxs0 at mainbus0: i80219 I/O Processor, acting as PCI host",
    "iopxs0: configuring PCI bus",
    "iopiic0 at iopxs0: I2C controller",
    "iic0 at iopiic0: I2C bus",
    "rs5c372rtc0 at iic0 addr 0x32: RICOH RS5C372[AB] Real-time Clock",
    "iopiic1 at iopxs0: I2C controller",
    "iic1 at iopiic1: I2C bus",
    "pci0 at iopxs0 bus 0",
    "obio0 at mainbus0",
    "com0 at obio0 addr 0xfe800000 xint 3: ns16550a, working fifo",
    "com0: console",
    "btn0 at obio0 addr 0xfe8d0002 xint 3",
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
    def check(self, *args, ram=64):
        rc, out, err = boot(*args)
        lines = out.split("\n")
        want = list(WANT)
        # The figure goes to MB from 128 MiB on.
        want[2] = "total memory = %s" % ("%d MB" % ram if ram >= 128 else "%d KB" % (ram * 1024))
        self.assertEqual(missing(lines, want), None, "console:\n" + out + err)
        # No banner: the kernel's first line is its copyright.
        first = [l for l in lines if l.strip()][0]
        self.assertEqual(first, WANT[0], out)
        self.assertTrue(out.rstrip().endswith("root device:"), out[-400:])
        self.assertIn("console input ended while the kernel waited", err)
        self.assertEqual(rc, 0)

    def test_placements_and_entry(self):
        cases = [
            ("at its link address", []),
            ("1 MiB below, overlapping", ["--load-at", "0xa0100000"]),
            ("1 MiB above, overlapping", ["--load-at", "0xa0300000"]),
            ("above, apart", ["--load-at", "0xa0a00000"]),
            ("with the MMU on", ["--mmu-on"]),
            ("above, MMU on", ["--load-at", "0xa0300000", "--mmu-on"]),
        ]
        for what, args in cases:
            with self.subTest(what):
                self.check(*args)

    def test_memory_from_the_memory_controller(self):
        for mib in (32, 128):
            with self.subTest(mib=mib):
                self.check("--ram", str(mib), ram=mib)


@unittest.skipIf(ROOT is None, "no root image")
class RootOnWd0a(unittest.TestCase):
    def test_first_program_runs_from_wd0a(self):
        with tempfile.TemporaryDirectory() as tmp:
            rc, out, err = boot("--disk", wd0a_disk(tmp, ROOT), "--clock-mark", "init: hello",
                                answers="a line for init\n")
        lines = out.split("\n")
        want = WANT[:12] + [
            "pci0 at iopxs0 bus 0",
            "obio0 at mainbus0",
            "com0 at obio0 addr 0xfe800000 xint 3: ns16550a, working fifo",
            "clock: hz=100 stathz=0 profhz=0",
            "init: hello from the first program",
        ]
        self.assertEqual(missing(lines, want), None, "console:\n" + out + err)
        for w in ("acardide0 at pci0 dev 1 function 0", "atabus0 at acardide0 channel 0",
                  "wd0 at atabus0 drive 0", "root on wd0a"):
            self.assertTrue(any(w in l for l in lines), w + " missing:\n" + out)
        # The first program halts the board, which powers itself off.
        self.assertIn("init: halting", out)
        self.assertNotIn("SHUTDOWN FAILED", out)
        self.assertIn("powered off", err)
        # The benchmark's mark: once, with the board's clock past start-up.
        stamps = re.findall(r'virtual (\d+) ns at "init: hello"', err)
        self.assertEqual(len(stamps), 1, err)
        self.assertGreater(int(stamps[0]), 10 ** 6, err)
        self.assertEqual(rc, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

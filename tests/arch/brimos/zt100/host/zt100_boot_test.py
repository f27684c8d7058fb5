#!/usr/bin/env python3
"""The stand-in board's image: it boots on its own start-up code, mask-model
levels, clock and console with its own identity up to the root device
question; and the board is made of files under arch/, sim/, conf/ and
tests/ only.

    zt100_boot_test.py TREE IMAGE
"""

import os
import subprocess
import sys
import unittest

TREE, IMAGE = sys.argv[1], sys.argv[2]

# Every file the board contributes.
BOARD_FILES = [
    "arch/brimos/zt100/zt100.cmake",
    "arch/brimos/zt100/zt100var.h",
    "arch/brimos/zt100/zt100_machdep.cc",
    "arch/brimos/zt100/zt100_intr.cc",
    "arch/brimos/zt100/zt100_cons.cc",
    "sim/boards/zt100.h",
    "sim/boards/zt100.cc",
    "sim/boards/zt100.cmake",
    "sim/dev/mask_intc.h",
    "sim/dev/mask_intc.cc",
    "sim/dev/tick_timer.h",
    "sim/dev/tick_timer.cc",
    "conf/ZT100",
    "conf/majors.ZT100",
    "tests/sim/host/zt100_test.cc",
    "tests/arch/brimos/zt100/zt100.cmake",
    "tests/arch/brimos/zt100/host/zt100_boot_test.py",
]
AREAS = ("arch/", "sim/", "conf/", "tests/")


class Zt100(unittest.TestCase):
    def test_the_board_boots_with_its_own_identity(self):
        r = subprocess.run([IMAGE, "--quiet-end", "5"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        out = r.stdout.decode(errors="replace")
        self.assertEqual(r.returncode, 0, out + r.stderr.decode(errors="replace"))
        for line in ("Zorvex/brimos (zt100) booting ...",
                     "Zorvex 6.1.5 (ZT100)",
                     "mainbus0 (root)",
                     "cpu0 at mainbus0: ARM926EJ-S",
                     "zt100tmr0 at mainbus0: 100 Hz clock",
                     "root device: "):
            self.assertIn(line, out)
        self.assertNotIn("DE2120", out)
        self.assertNotIn("panic", out)

    def test_the_board_is_files_of_its_own_areas(self):
        for f in BOARD_FILES:
            self.assertTrue(f.startswith(AREAS), f)
            self.assertTrue(os.path.exists(os.path.join(TREE, f)), f)
        # Nothing else in the tree is named after it, outside those areas.
        r = subprocess.run(["git", "-C", TREE, "ls-files"], capture_output=True, text=True)
        if r.returncode == 0:
            named = [f for f in r.stdout.split() if "zt100" in f.lower()]
            for f in named:
                self.assertTrue(f.startswith(AREAS), f)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])

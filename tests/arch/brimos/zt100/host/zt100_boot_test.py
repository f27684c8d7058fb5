#!/usr/bin/env python3
"""The stand-in board's image: it boots on its own start-up code, mask-model
levels, clock and console with its own identity up to the root device
question; from the root image of the boot tests on its task-file disk it
runs their first program; a program of its own reads the kernel's version,
follows the "kernel_ident" magic token and sleeps on the board's clock;
and the board is made of files under arch/, sim/, conf/ and tests/ only.

    zt100_boot_test.py TREE IMAGE [ROOT_IMAGE IDENT_PROGRAM MKROOTIMG]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TREE, IMAGE = sys.argv[1], sys.argv[2]
ROOT, IDENT, MKROOT = (sys.argv[3:6] + [None] * 3)[:3]

# Every file the board contributes.
BOARD_FILES = [
    "arch/brimos/zt100/zt100.cmake",
    "arch/brimos/zt100/zt100var.h",
    "arch/brimos/zt100/zt100_machdep.cc",
    "arch/brimos/zt100/zt100_intr.cc",
    "arch/brimos/zt100/zt100_cons.cc",
    "arch/brimos/zt100/zt100_devs.cc",
    "sim/boards/zt100.h",
    "sim/boards/zt100.cc",
    "sim/boards/zt100.cmake",
    "sim/dev/mask_intc.h",
    "sim/dev/mask_intc.cc",
    "sim/dev/tick_timer.h",
    "sim/dev/tick_timer.cc",
    "arch/brimos/zt100/conf/ZT100",
    "arch/brimos/zt100/conf/files.zt100",
    "arch/brimos/zt100/conf/majors.ZT100",
    "tests/sim/host/zt100_test.cc",
    "tests/arch/brimos/zt100/zt100.cmake",
    "tests/arch/brimos/zt100/host/zt100_boot_test.py",
    "tests/userprog/zt100_ident_prog.c",
]
# The shared files the board's change touched: the task-file controller
# model gained a register stride, and the DE2120's console library is
# selected by a com on its SoC rather than by any com.
SHARED_FILES = ["sim/dev/taskfile_ctlr.h", "sim/dev/taskfile_ctlr.cc", "conf/files"]
AREAS = ("arch/", "sim/", "conf/", "tests/")


def boot(disk, answers):
    """One boot from disk with the root dialogue's answers typed ahead;
    the console's text once the board halts."""
    r = subprocess.run([IMAGE, "--disk", disk], input=answers.encode(),
                       capture_output=True, timeout=120)
    out = r.stdout.decode(errors="replace").replace("\r", "")
    err = r.stderr.decode(errors="replace")
    return r.returncode, out, err


# The root on the first disk's partition e, the defaults for the rest.
ANSWERS = "wd0e\n\n\n\n"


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

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_first_program_runs_from_the_boards_disk(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "root.img")
            shutil.copyfile(ROOT, disk)
            status, out, err = boot(disk, ANSWERS + "hello, world\n")
        self.assertEqual(status, 0, out + err)
        at = 0
        for line in ("com0 at mainbus0", "com0: console",
                     "wdc0 at mainbus0: task-file controller",
                     "atabus0 at wdc0 channel 0", "wd0 at atabus0 drive 0",
                     "wd0: 16384 KB, 32 cyl, 16 head, 63 sec, 512 bytes/sect x 32768 sectors",
                     "root on wd0e dumps on wd0b\n", "root file system type: ext2fs\n",
                     "init: hello from the first program\n",
                     'init: read "hello, world"\n', "init: halting\n",
                     "The operating system has halted.\n"):
            i = out.find(line, at)
            self.assertGreaterEqual(i, 0, "%r missing after %d\n%s" % (line, at, out))
            at = i + len(line)
        self.assertIn("the board halted", err)
        self.assertNotIn("DE2120", out)
        self.assertNotIn("panic", out)

    @unittest.skipUnless(ROOT, "no root image")
    def test_a_program_sees_the_boards_identity_and_clock(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "ident.img")
            subprocess.run([MKROOT, disk, IDENT], check=True)
            mark = os.path.join(tmp, "mark")
            with open(mark, "w") as f:
                f.write("the board's own directory\n")
            # A directory named after each board; the link names neither.
            cmds = "\n".join(["mkdir /t", "mkdir /t/ZT100", "mkdir /t/DE2120",
                              "cd /t/ZT100", "write %s mark" % mark,
                              "symlink /t/l /t/@kernel_ident"]) + "\n"
            subprocess.run(["debugfs", "-w", "-f", "-", disk + "?offset=1048576"],
                           input=cmds.encode(), check=True, capture_output=True)
            status, out, err = boot(disk, ANSWERS)
        self.assertEqual(status, 0, out + err)
        got = {}
        for line in out.splitlines():
            if ": " in line:
                got.setdefault(*line.split(": ", 1))
        self.assertEqual(got.get("ident"), "hello from the first program", out)
        self.assertTrue(got.get("kern.version", "").startswith("Zorvex 6.1.5 (ZT100)"), out)
        self.assertEqual(got.get("magiclinks on"), "0", out)
        self.assertEqual(got.get("through kernel_ident"), "the board's own directory", out)
        self.assertEqual(got.get("nanosleep"), "0", out)
        self.assertEqual(got.get("ticks moved"), "1", out)
        self.assertIn("ident: done", out)
        self.assertIn("the board halted", err)

    def test_the_board_is_files_of_its_own_areas(self):
        for f in BOARD_FILES + SHARED_FILES:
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

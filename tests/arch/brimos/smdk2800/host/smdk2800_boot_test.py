#!/usr/bin/env python3
"""The SMDK2800 image on its simulated board: it boots with no banner of
its own, the SoC bus attaching its UARTs and the PCI bridge with its bus,
with the clocks the boot loader left (200/100/50 MHz from the 6 MHz
crystal), UART 0 as console, and the
system clock on timers 0 and 1 (PCLK 50 MHz, hz 100: divisor 2, 7812
counts a tick), up to the root device question; the start-up's progress
codes show in order; an image entered elsewhere is moved to 0x08200000
intact (one below it and overlapping it copied from the last word down);
a halt waits for a key and the board resets through the software reset.

With a root image: the first program runs from the board model's
stand-in disk; the switches down at power-on toggle single-user mode and
the debugger.

    smdk2800_boot_test.py TREE IMAGE [ROOT_IMAGE]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "..", "tools"))
from board_image import clear_placement  # noqa: E402

TREE, IMAGE = sys.argv[1], sys.argv[2]
ROOT = sys.argv[3] if len(sys.argv) > 3 else None
# The root on the stand-in disk's partition e, the defaults for the rest.
ANSWERS = b"wd0e\n\n\n\n"

# The boot, in order.
WANT = [
    "Copyright (c) 2026 The Zorvex Project.",
    "Zorvex 6.1.5 (SMDK2800)",
    "total memory = 32768 KB",
    "mainbus0 (root)",
    "cpu0 at mainbus0: ARM920T",
    "ssio0 at mainbus0: fclk 200 MHz hclk 100 MHz pclk 50 MHz\n",
    "sscom0 at ssio0 unit 0: UART0 addr=10170000\n",
    "sscom0: console (major=198)\n",
    "sscom1 at ssio0 unit 1: UART1 addr=10180000\n",
    "sspci0 at ssio0\n",
    "pci0 at sspci0 bus 0\n",
    "clock: hz=100 stathz = 64 PCLK=50000000 prescaler=2 tc=7812\n",
    "root device: ",
]
# The progress codes before each step of initarm, the first line saying
# whether the start code left the image at its load address.
PROGRESS = ["image_at_load_address 1", "7", "6", "5", "4", "3", "2", "1", "0", "7", "6"]


def boot(*args, opts=None, answers=b""):
    for name, value in (opts or {}).items():
        args += ("--board-opt", "%s=%s" % (name, value))
    r = subprocess.run([IMAGE, "--quiet-end", "2"] + list(args), input=answers,
                       capture_output=True, timeout=120)
    return (r.returncode, r.stdout.decode(errors="replace").replace("\r", ""),
            r.stderr.decode(errors="replace"))


def in_order(test, out, want):
    at = 0
    for line in want:
        i = out.find(line, at)
        test.assertGreaterEqual(i, 0, "%r missing after %d\n%s" % (line, at, out))
        at = i + len(line)


def boot_with_progress(*args):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "progress")
        status, out, err = boot(*args, opts={"progress": path})
        with open(path) as f:
            return status, out, err, f.read().splitlines()


class Smdk2800Boot(unittest.TestCase):
    def test_the_board_boots_to_the_root_question_in_order(self):
        status, out, err, progress = boot_with_progress()
        self.assertEqual(status, 0, out + err)
        in_order(self, out, WANT)
        self.assertNotIn("booting ...", out)
        self.assertNotIn("panic", out)
        self.assertNotIn("stray interrupt", out)
        self.assertEqual(progress, PROGRESS)

    def test_an_image_entered_elsewhere_moves_to_its_load_address(self):
        # Below the load address and overlapping its extent (copied from
        # the last word down), above it and overlapping, and clear of it
        # where the whole image still fits the board's 32 MiB.
        places = ["0x08100000", "0x08300000"]
        clear = clear_placement(IMAGE, 0x08200000, 0x0a000000)
        if clear is not None:
            places.append("0x%08x" % clear)
        for at in places:
            with self.subTest(at=at):
                status, out, err, progress = boot_with_progress("--load-at", at)
                self.assertEqual(progress[:1], ["image_at_load_address 1"], err)
                in_order(self, out, WANT)

    def test_a_halt_waits_for_a_key_and_resets_the_board(self):
        status, out, err = boot(answers=b"halt\n\n")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, ["root device: halt", "The operating system has halted.\n",
                             "Please press any key to reboot.\n\n", "rebooting...\n",
                             "Copyright (c) 2026 The Zorvex Project.", "root device: "])

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_first_program_runs_from_the_stand_in_disk(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "root.img")
            shutil.copyfile(ROOT, disk)
            status, out, err = boot("--disk", disk, answers=ANSWERS + b"hello, world\n")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, WANT[:-2] + [
            "wdc0 at mainbus0: stand-in task-file controller", WANT[-2],
            "wd0 at atabus0 drive 0", "root on wd0e dumps on wd0b\n",
            "root file system type: ext2fs\n",
            "init: hello from the first program\n", 'init: read "hello, world"\n',
            "init: halting\n", "The operating system has halted.\n"])
        self.assertNotIn("panic", out)

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_switches_down_at_power_on_toggle_single_user_and_the_debugger(self):
        # Bit 5 down: the first program is told "-s"; bit 7 down: the
        # kernel stops in the debugger first ("c" goes on).
        for down, single, debugger in ((0x00, False, False), (0x20, True, False),
                                       (0x80, False, True), (0xa0, True, True)):
            with self.subTest(down=down):
                with tempfile.TemporaryDirectory() as tmp:
                    disk = os.path.join(tmp, "root.img")
                    shutil.copyfile(ROOT, disk)
                    answers = (b"c\n" if debugger else b"") + ANSWERS + b"x\n"
                    status, out, err = boot("--disk", disk, answers=answers,
                                            opts={"switches": str(down)})
                self.assertIn("init: hello from the first program\n", out, out + err)
                self.assertEqual("db> " in out, debugger, out)
                self.assertEqual('"-s"' in out.split("init: hello from the first program")[1],
                                 single, out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

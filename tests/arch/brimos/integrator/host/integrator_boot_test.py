#!/usr/bin/env python3
"""The Integrator image on its simulated board: no banner, the system bus's
identity and the clock's rates, the units in order up to the root device
question; a core without coprocessor 15 or without an MMU stops the
start-up with its message; the core module's SDRAM code sizes memory (an
unknown code gives 16 MiB with its message, printed on the early console
and followed by the final one's output unbroken); the console's divisor
is 38400's; a halt resets the board through the system controller.

The PCI host bridge is named and bus 0 configured at the system bus's
attach, the PCI bus attaching after the bus's own units; the sd0 image
(named by INTEGRATOR_SD0_IMAGE) roots on the SCSI card in the slot of
device 11, whose pin the bridge routes to source 15.

With a root image: the first program runs from the board model's
stand-in disk and from sd0; a program finds the host's time in the PL030 at boot, and
a time it sets goes into the PL030 and reads back, broken down, as
python's datetime has it.

    integrator_boot_test.py IMAGE [ROOT_IMAGE MKROOTIMG CLOCK_PROGRAM]
"""

import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "..", "tools"))
from rootdisk import wd0a_disk  # noqa: E402

IMAGE = sys.argv[1]
ROOT, MKROOT, CLOCK = (sys.argv[2:5] + [None] * 3)[:3]
SD0_IMAGE = os.environ.get("INTEGRATOR_SD0_IMAGE")
# The root on the stand-in disk's partition e, the defaults for the rest.
ANSWERS = b"wd0e\n\n\n\n"

BRIDGE = "ifpga0: unmatched vendor 0x11b0 product 0x0002\n"
# The boot, in order.
WANT = [
    "Copyright (c) 2026 The Zorvex Project.",
    "Zorvex 6.1.5 (INTEGRATOR)",
    "total memory = 256 MB",
    "mainbus0 (root)",
    "cpu0 at mainbus0: ARM1022E-S rev 0 (ARM10E core)",
    "ifpga0 at mainbus0: Build 36, Rev B, Manufacturer ARM Ltd, AHB, Little-endian,\n"
    "ifpga0: FPGA XC4085, SYSCLK 24.00MHz\n",
    BRIDGE,
    "pci_configure_bus done\n",
    "plcom0 at ifpga0 addr 0x6000000 irq 1: PL010",
    "plcom0: console",
    "plcom1 at ifpga0 addr 0x7000000 irq 2: PL010",
    "plrtc0 at ifpga0 addr 0x5000000\n",
    "pci0 at ifpga0 bus 0",
    "wdc0 at mainbus0: stand-in task-file controller",
    "clock: hz=100 stathz = 100 profhz = 500\n",
    "root device: ",
]


def boot(*args, opts=None, answers=b"", image=IMAGE):
    for name, value in (opts or {}).items():
        args += ("--board-opt", "%s=%s" % (name, value))
    r = subprocess.run([image, "--quiet-end", "2"] + list(args), input=answers,
                       capture_output=True, timeout=120)
    return (r.returncode, r.stdout.decode(errors="replace"),
            r.stderr.decode(errors="replace"))


def in_order(test, out, want):
    at = 0
    for line in want:
        i = out.find(line, at)
        test.assertGreaterEqual(i, 0, "%r missing after %d\n%s" % (line, at, out))
        at = i + len(line)


class IntegratorBoot(unittest.TestCase):
    def test_the_board_boots_to_the_root_question_in_order(self):
        status, raw, err = boot()
        self.assertEqual(status, 0, raw + err)
        out = raw.replace("\r", "")
        # No banner: the copyright comes first.
        self.assertTrue(out.startswith("Copyright (c) 2026 The Zorvex Project.\n"), out[:200])
        in_order(self, out, WANT)
        self.assertNotIn("panic", out)
        self.assertNotIn("does not fully support", out)
        self.assertNotIn("WARNING: no TOD clock", out)

    def test_a_core_without_cp15_or_mmu_stops_the_start_up(self):
        for kind, line in (("nocp15", "Core has no cp15\r\n"), ("nommu", "Core has no MMU\r\n")):
            with self.subTest(kind=kind):
                status, out, err = boot(opts={"core": kind})
                # It stops there: nothing more comes out.
                self.assertEqual(out, line, out + err)

    def test_memory_follows_the_core_modules_sdram_code(self):
        cases = [
            # (board memory, forced code, what the kernel says)
            ([], None, "total memory = 256 MB"),
            (["--ram", "64"], None, "total memory = 65536 KB"),
            (["--ram", "128"], None, "total memory = 128 MB"),
            # Code 4 with the memory at 0: all 256 MiB.
            (["--ram", "256"], "4", "total memory = 256 MB"),
            (["--ram", "64"], "0", "total memory = 16384 KB"),
            (["--ram", "64"], "7", "total memory = 16384 KB"),
        ]
        for args, code, line in cases:
            with self.subTest(args=args, code=code):
                status, raw, err = boot(*args, opts={"sdram": code} if code else {})
                out = raw.replace("\r", "")
                self.assertEqual(status, 0, out + err)
                self.assertIn(line, out, out + err)
                self.assertEqual("CM_SDRAM retuns unknown value, using 16M\n" in out,
                                 code == "7", out)

    def test_the_early_console_hands_over_unbroken(self):
        # The message comes from the early console, the rest from the
        # final one: nothing lost or doubled between them.
        status, raw, err = boot("--ram", "64", opts={"sdram": "5"})
        out = raw.replace("\r", "")
        self.assertTrue(out.startswith("CM_SDRAM retuns unknown value, using 16M\n"
                                       "Copyright (c) 2026 The Zorvex Project.\n"), out[:300])
        self.assertEqual(out.count("Copyright"), 1, out)

    def test_a_halt_resets_the_board_through_the_system_controller(self):
        status, raw, err = boot(answers=b"halt\n\n")
        out = raw.replace("\r", "")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, ["root device: halt", "The operating system has halted.\n"
                             "Please press any key to reboot.\n\nrebooting...\n",
                             "Copyright (c) 2026 The Zorvex Project.\n", "root device: "])
        self.assertIn("integrator: reset by the system controller\n", err)

    def test_the_console_runs_at_38400(self):
        # The PL010's divisor register holds clock / (16 x speed) - 1; the
        # model reports it plus one with each line-control write.
        status, raw, err = boot(opts={"pl011-trace": "1"})
        self.assertEqual(status, 0, raw + err)
        divisors = {l for l in err.splitlines() if l.startswith("pl011: divisor")}
        self.assertEqual(divisors, {"pl011: divisor %d 0" % (14745600 // (16 * 38400))}, err)

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_first_program_runs_from_the_stand_in_disk(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "root.img")
            shutil.copyfile(ROOT, disk)
            status, raw, err = boot("--disk", disk, answers=ANSWERS + b"hello, world\n")
        out = raw.replace("\r", "")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, WANT[:-1] + [
            "wd0 at atabus0 drive 0", "root on wd0e dumps on wd0b\n",
            "root file system type: ext2fs\n", "init: hello from the first program\n",
            'init: read "hello, world"\n', "init: halting\n",
            "The operating system has halted.\n"])
        self.assertNotIn("panic", out)

    @unittest.skipUnless(ROOT and SD0_IMAGE, "no root image or no sd0 image")
    def test_the_first_program_runs_from_sd0_behind_the_scsi_card(self):
        with tempfile.TemporaryDirectory() as tmp:
            status, raw, err = boot("--scsi", wd0a_disk(tmp, ROOT), answers=b"a line\n",
                                    image=SD0_IMAGE)
        out = raw.replace("\r", "")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, WANT[:7] + [
            "pci_conf_interrupt(pc(", "bus(0), dev(11), func(1), swiz(0)",
            "pci_configure_bus done\n",
            "pci0 at ifpga0 bus 0",
            "ahc0 at pci0 dev 11 function 0: Adaptec aic7890/91 Ultra2 SCSI adapter",
            "ahc0: interrupting at pciint2",
            "scsibus0 at ahc0: 16 targets, 8 luns per target",
            "sd0 at scsibus0 target 0 lun 0: <ZORVEX, SIMDISK, 1.0> disk fixed",
            "root on sd0a dumps on sd0b\n", "root file system type: ext2fs\n",
            "init: hello from the first program\n", "init: halting\n",
            "The operating system has halted.\n"])
        self.assertNotIn("panic", out)
        self.assertNotIn("integrator-v3:", err)
        # The bus settle is a plain busy wait: nothing holds the statistics
        # clock's interrupt off for a whole period.
        self.assertNotIn("Statclock overrun", out)

    @unittest.skipUnless(ROOT and CLOCK, "no root image or clock program")
    def test_the_clock_a_program_reads_and_sets(self):
        want = datetime.datetime(2031, 7, 4, 12, 34, 56, tzinfo=datetime.timezone.utc)
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "clock.img")
            subprocess.run([MKROOT, disk, CLOCK], check=True, capture_output=True)
            started = time.time()
            status, raw, err = boot("--disk", disk, answers=ANSWERS)
        out = raw.replace("\r", "")
        self.assertEqual(status, 0, out + err)
        got = {l.split(" ", 1)[0]: l.split(" ", 1)[1] for l in out.splitlines()
               if l.startswith(("boot:", "read:", "settimeofday:"))}
        # The PL030 counts from the host's time at power-on.
        self.assertLess(abs(int(got["boot:"]) - started), 60, out)
        self.assertEqual(got["settimeofday:"], "0", out)
        self.assertIn("integrator: clock loaded with %d\n" % int(want.timestamp()), err)
        secs, broken = got["read:"].split()
        self.assertIn(int(secs) - int(want.timestamp()), (2, 3), out)
        self.assertEqual(broken, datetime.datetime.fromtimestamp(
            int(secs), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S"), out)
        self.assertNotIn("WARNING: no TOD clock", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

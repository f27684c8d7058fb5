#!/usr/bin/env python3
"""The TISDP2420 image on its simulated board: the progress characters
before the console, the banner and the memory map, both on-chip buses
with the interrupt controller first, the GPIO modules with their
cascades, the memory controller's valid chip selects with sm0 and the
station address read from the chip, the L3 interconnect, the three
timers and the clock line, up to the root device question; a halt
resets the board through the 32 kHz watchdog and it boots again. With a
root image: the first program from the stand-in disk behind chip select
2, whose interrupt comes through GPIO 0's cascade.

    sdp24xx_boot_test.py IMAGE [ROOT_IMAGE]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

IMAGE = sys.argv[1]
ROOT = sys.argv[2] if len(sys.argv) > 2 else None
# The root on wd0e, the defaults for the rest.
ANSWERS = b"wd0e\n\n\n\n"

WANT = [
    "degh",
    "\nZorvex/brimos (SDP24xx) booting ...\n",
    "initarm: Configuring system ...\n",
    "               SDRAM: 0x80300000 0x83ffffff 0xc0300000 0xc3ffffff 15616\n",
    "        text section: 0x80300000 ",
    "         Free Memory: ",
    "initarm done.\n",
    "Copyright (c) 2026 The Zorvex Project.",
    "total memory = 62464 KB",
    "cpu0 at mainbus0: ARM1136J-S r1p3",
    "obio0 at mainbus0 base 0x48000000-0x48ffffff: On-Board IO\n",
    "omapicu0 at obio0 addr 0x480fe000 intrbase 0\n",
    "omapgpio0 at obio0 addr 0x48018000-0x480183ff intr 29 intrbase 96: interrupts 96..127, intr 29\n",
    "omapgpio1 at obio0 addr 0x4801a000-0x4801a3ff intr 30 intrbase 128: interrupts 128..159, intr 30\n",
    "omapgpio2 at obio0 addr 0x4801c000-0x4801c3ff intr 31 intrbase 160: interrupts 160..191, intr 31\n",
    "com0 at obio0 addr 0x4806a000-0x4806a3ff: ns16550a, working fifo\n",
    "com0: console",
    "omapgpio3 at obio0 addr 0x4801e000-0x4801e3ff intr 32 intrbase 192: interrupts 192..223, intr 32\n",
    "omapmputmr0 at obio0 addr 0x4802a000-0x4802a0ff intr 38: OMAP MPU Timer #2\n",
    "omapmputmr1 at obio0 addr 0x48078000-0x480780ff intr 39: OMAP MPU Timer #3\n",
    "omapmputmr2 at obio0 addr 0x4807a000-0x4807a0ff intr 40: OMAP MPU Timer #4\n",
    "omapwdt32k0 at obio0 addr 0x48026000-0x480267ff: rev 1.1\n",
    "obio1 at mainbus0 base 0x49000000-0x497fffff: On-Board IO\n",
    "gpmc0 at mainbus0 base 0x6800a000: General Purpose Memory Controller, rev 2.0\n",
    "gpmc0: CS#0 valid, addr 0x04000000, size  64MB\n",
    "gpmc0: CS#1 valid, addr 0x08000000, size  16MB\n",
    "gpmc0: CS#2 valid, addr 0x0c000000, size  16MB\n",
    # The station address as the chip's EEPROM loaded it.
    "sm0 at gpmc0 addr 0x08000300 intr 188\n",
    "sm0: SMC91C94/91C96, revision 1, buffer size: 8192\n",
    "sm0: MAC address 00:0e:99:24:20:01, default media UTP\n",
    "wdc0 at gpmc0 addr 0x0c000000 intr 101: stand-in task-file controller\n",
    "atabus0 at wdc0 channel 0\n",
    "l3i0 at mainbus0 base 0x68000000: L3i Interconnect\n",
    "clock: hz=100 stathz=64\n",
    "gpio0 at omapgpio0: 32 pins\n",
    "gpio3 at omapgpio3: 32 pins\n",
]


def boot(*args, answers=b""):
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


class Sdp2420Boot(unittest.TestCase):
    def test_the_board_boots_in_order_to_the_root_question(self):
        status, out, err = boot()
        self.assertEqual(status, 0, out + err)
        in_order(self, out, WANT + ["root device: "])
        # Nothing comes before the progress characters.
        self.assertTrue(out.startswith("degh"), out[:200])
        self.assertNotIn("panic", out)
        self.assertNotIn("stray interrupt", out)

    def test_the_memory_map_rows_are_the_kernel_window_over_sdram(self):
        status, out, err = boot()
        rows = dict(re.findall(r"^ *([A-Za-z0-9 ]+): (0x[0-9a-f]{8} 0x[0-9a-f]{8}.*)$", out,
                               re.M))
        # The kernel window maps SDRAM's start at 0xc0000000.
        for name in ("SDRAM", "text section", "L1 page directory", "SVC stack", "Free Memory"):
            pa, pe, va, ve, pages = rows[name].split()
            self.assertEqual(int(va, 16) - int(pa, 16), 0xc0000000 - 0x80000000, name)
            self.assertEqual(int(ve, 16) - int(pe, 16), 0xc0000000 - 0x80000000, name)
        l1 = int(re.search(r"switching to new L1 page table  @(0x[0-9a-f]+)", out).group(1), 16)
        self.assertEqual(l1 % 0x4000, 0)
        self.assertEqual(int(rows["L1 page directory"].split()[0], 16), l1)
        fpa, fpe, _, _, fpages = rows["Free Memory"].split()
        self.assertEqual(int(fpe, 16), 0x83ffffff)
        self.assertEqual((int(fpe, 16) + 1 - int(fpa, 16)) // 4096, int(fpages))

    def test_a_halt_resets_the_board_through_the_watchdog(self):
        status, out, err = boot(answers=b"halt\n\n\n\n")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, ["root device: halt", "The operating system has halted.\n",
                             "rebooting...\n", "degh",
                             "\nZorvex/brimos (SDP24xx) booting ...\n", "root device: "])

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_first_program_runs_from_the_stand_in_disk(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "root.img")
            shutil.copyfile(ROOT, disk)
            status, out, err = boot("--disk", disk, answers=ANSWERS + b"hello, world\n")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, WANT + [
            "wd0 at atabus0 drive 0", "root on wd0e dumps on wd0b\n",
            "root file system type: ext2fs\n", "init: hello from the first program\n",
            'init: read "hello, world"\n', "init: halting\n",
            "The operating system has halted.\n"])
        self.assertNotIn("panic", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/env python3
"""The IXM1200 image on its simulated board: initarm's steps as it prints
them, the table switch and the second console set-up that prints
nothing, the kernel's copyright, the interval timer at the configured
core clock, the UART, the PCI host's bus configuration with every
device on source 50, and the root question. A clock configuration
beyond the table stops the timer's attachment with the index; a reboot
while cold waits for a key, and every reset goes through the PCI unit.

With the ARMv4 root image on the PCI IDE chip's first channel, the root
on wd0e mounts and the first program runs.

    ixm1200_boot_test.py IMAGE [ROOT_IMAGE]
"""

import os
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
    "\nZorvex/brimos (IXM1200) booting ...\n",
    "pmap_debug: level=-1\n",
    "kernsize=0x",
    "Allocating page tables\n",
    "CP15 Register1 = 0x",
    "physical_start = 0xc0000000, physical_end = 0xd0000000\n",
    "IRQ stack: p0xc00",
    "SVC stack: p0xc00",
    "Creating L1 page table at 0xc0000000\n",
    "Mapping kernel\n",
    "Constructing L2 page tables\n",
    "systempage (vector page): p0x",
    " v0xffff0000\n",
    "done.\n",
    "init subsystems: stacks vectors ",
    "\ndata_abort_handler_address = ",
    "\nprefetch_abort_handler_address = ",
    "\nundefined_handler_address = ",
    "\nundefined page pmap irq done.\n",
    "switching to new L1 page table  @0xc0000000... \nconsinit \n",
    "bootstrap done.\n",
    "Copyright (c) 2026 The Zorvex Project.",
    "cpu0 at mainbus0: IXP1200",
    "ixpsip0 at mainbus0\n",
    "ixpclk0 at ixpsip0 addr 0x42000300-0x4200030f\n",
    "ixpclk0: IXP12x0 Interval Timer (core clock 132.710MHz)\n",
    "ixpcom0 at ixpsip0 addr 0x90000000-0x90003fff intr 8: IXP12x0 UART\n",
    "ixpcom0: console\n",
    "ixpio0 at mainbus0\n",
    "ixpio0: configuring PCI bus\n",
    "pci0 at ixpio0 bus 0",
    "acardide0 at pci0 dev 2 function 0: Acard ATP865 Ultra133 IDE Controller",
    " intrpin=1 line=0 dev=2\n",
    "acardide0: using IXM1200 irq 50 for native-PCI interrupt\n",
    "atabus0 at acardide0 channel 0",
    "clock: hz = 100 stathz = 0\n",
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


class Ixm1200Boot(unittest.TestCase):
    def test_the_board_boots_in_order_to_the_root_question(self):
        status, out, err = boot()
        self.assertEqual(status, 0, out + err)
        in_order(self, out, WANT + ["root device: "])
        self.assertTrue(out.startswith("\nZorvex/brimos (IXM1200) booting ...\n"), out[:200])
        self.assertNotIn("panic", out)
        # The timer attaches before anything waits on it.
        self.assertNotIn("delay: called befor start ixpclk", out)
        self.assertNotIn("does not fully support", out)

    def test_the_core_clock_follows_the_configuration_register(self):
        cases = [("0", "core clock 29.491MHz"), ("22", "core clock 232.243MHz"),
                 ("12", "core clock 132.710MHz")]
        for ccf, line in cases:
            with self.subTest(ccf=ccf):
                status, out, err = boot("--board-opt", "ccf=" + ccf)
                in_order(self, out, ["ixpclk0: IXP12x0 Interval Timer (" + line + ")\n",
                                     "root device: "])

    def test_an_index_beyond_the_table_stops_the_timer_attachment(self):
        for ccf in ("23", "31"):
            with self.subTest(ccf=ccf):
                status, out, err = boot("--board-opt", "ccf=" + ccf, answers=b"\n")
                in_order(self, out, ["ixpclk0 at ixpsip0",
                                     "panic: ixpclk0: unknown core clock index " + ccf])
                self.assertNotIn("ixpcom0", out)

    def test_a_reboot_while_cold_waits_for_a_key_and_resets(self):
        # The unknown clock stops autoconfiguration in the debugger: its
        # reboot comes while the system is still cold.
        status, out, err = boot("--board-opt", "ccf=23", answers=b"reboot\n\n")
        in_order(self, out, ["panic: ixpclk0: unknown core clock index 23", "db> reboot",
                             "Halted while still in the ICE age.\n",
                             "The operating system has halted.\n",
                             "Please press any key to reboot.\n\n", "rebooting...\n",
                             "\nZorvex/brimos (IXM1200) booting ...\n"])

    def test_a_halt_at_the_root_question_resets_through_the_pci_unit(self):
        status, out, err = boot(answers=b"halt\n\n")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, ["root device: halt", "The operating system has halted.\n",
                             "Please press any key to reboot.\n\n", "rebooting...\n",
                             "\nZorvex/brimos (IXM1200) booting ...\n", "root device: "])
        self.assertNotIn("ICE age", out)

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_first_program_runs_from_wd0_behind_the_pci_host(self):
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

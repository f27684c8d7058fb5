#!/usr/bin/env python3
"""The GEMINI image on its simulated board: the start-up code's progress
letters and initarm's digits come before the console, then initarm's
lines, the memory map and the table switch, the kernel's copyright, the
on-board bus with its critical units first and in order, the clock, the
PCI bridge's bus configuration and the root question; with a TAP (root
only, in a namespace of the test's own) the Ethernet card shows in its slot. With a remapped
DRAM the memory check stops the system, and a reboot from there, before
the timers attach, resets the board at once; a halt resets the board
through the global reset register and it boots again. A device on each
USB controller's root port attaches through its root hub.

With the boot tests' root image on the PCI IDE chip's first channel, the
root on wd0e mounts and the first program runs.

    gemini_boot_test.py IMAGE [ROOT_IMAGE]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "tools"))
from hostpeer import ns  # noqa: E402

IMAGE = sys.argv[1]
ROOT = sys.argv[2] if len(sys.argv) > 2 else None
# The root on wd0e, the defaults for the rest.
ANSWERS = b"wd0e\n\n\n\n"

WANT = [
    "abcdef1345",
    "\nZorvex/brimos (gemini) booting ...\n",
    "initarm: Configuring system ...\n",
    "DRAM Remap: base=0MB, size=0MB\n",
    "Allocating page tables\n",
    "               SDRAM: 0x00000000 0x07ffffff 0xc0000000 0xc7ffffff 32768\n",
    "        text section: 0x00200000 ",
    "        data section: ",
    "         bss section: ",
    "   L1 page directory: ",
    "   Exception Vectors: ",
    "           FIQ stack: ",
    "           IRQ stack: ",
    "           ABT stack: ",
    "           UND stack: ",
    "           SVC stack: ",
    "      Message Buffer: ",
    "         Free Memory: ",
    "switching to new L1 page table  @0x",
    "...OK.\n",
    "bootstrap done.\n",
    "initarm done.\n",
    "Copyright (c) 2026 The Zorvex Project.",
    "cpu0 at mainbus0: FA526",
    "obio0 at mainbus0: On-Board IO\n",
    "geminiicu0 at obio0 addr 0x48000000 intrbase 0\n",
    "geminiwdt0 at obio0 addr 0x41000000-0x4100001b\n",
    "geminitmr0 at obio0 addr 0x43000000-0x4300003b intr 14\n",
    "geminitmr2 at obio0 addr 0x43000000-0x4300003b intr 16\n",
    "com0 at obio0 addr 0x42000000-0x4200001f intr 18: ns16650, no ERS, working fifo\n",
    "com0: console",
    "obio0: configuring Secondary PCI bus\n",
    "ehci0 at obio0 addr 0x68000000-0x680003ff intr 10: EHCI USB controller\n",
    "usb0 at ehci0: USB revision 2.0\n",
    "ehci1 at obio0 addr 0x69000000-0x690003ff intr 11: EHCI USB controller\n",
    "usb1 at ehci1: USB revision 2.0\n",
    "pci0 at obio0 bus 0",
    "acardide0 at pci0 dev 1 function 0: Acard ATP865 Ultra133 IDE Controller",
    "atabus0 at acardide0 channel 0",
    "clock: hz=100 stathz=100\n",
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


class GeminiBoot(unittest.TestCase):
    def test_the_board_boots_in_order_to_the_root_question(self):
        status, out, err = boot()
        self.assertEqual(status, 0, out + err)
        in_order(self, out, WANT + ["root device: "])
        # Nothing comes before the progress letters.
        self.assertTrue(out.startswith("abcdef1345"), out[:200])
        self.assertNotIn("panic", out)
        self.assertNotIn("bad address", out)

    def test_the_memory_map_rows_add_up(self):
        status, out, err = boot()
        rows = dict(re.findall(r"^ *([A-Za-z0-9 ]+): (0x[0-9a-f]{8} 0x[0-9a-f]{8}.*)$", out,
                               re.M))
        # A row's physical range is its virtual one less the kernel base.
        for name in ("text section", "L1 page directory", "SVC stack", "Free Memory"):
            pa, pe, va, ve, pages = rows[name].split()
            self.assertEqual(int(va, 16) - int(pa, 16), 0xc0000000, name)
            self.assertEqual(int(ve, 16) - int(pe, 16), 0xc0000000, name)
        self.assertEqual(rows["L1 page directory"].split()[4], "4")
        # The L1 table is 16 KiB aligned, as the switch line says.
        l1 = int(re.search(r"switching to new L1 page table  @(0x[0-9a-f]+)", out).group(1), 16)
        self.assertEqual(l1 % 0x4000, 0)
        self.assertEqual(int(rows["L1 page directory"].split()[0], 16), l1)
        # The FIQ stack's page follows the vector page, the IRQ stack's it.
        vec = int(rows["Exception Vectors"].split()[0], 16)
        for i, name in enumerate(("FIQ stack", "IRQ stack", "ABT stack", "UND stack"), 1):
            pa, pe, va, ve, pages = rows[name].split()
            self.assertEqual((int(pa, 16), int(pe, 16), pages),
                             (vec + i * 4096, vec + i * 4096 + 4095, "1"), name)
            self.assertEqual(int(va, 16) - int(pa, 16), 0xc0000000, name)
        fpa, fpe, _, _, fpages = rows["Free Memory"].split()
        self.assertEqual(int(fpe, 16), 0x07ffffff)
        self.assertEqual((int(fpe, 16) + 1 - int(fpa, 16)) // 4096, int(fpages))

    def test_the_2_mib_below_the_image_are_the_vm_systems_too(self):
        # The VM system counts the free range and the 512 frames below the
        # image, less the frames its page records and the pmap's tables
        # take (fewer than 1024 of 128 MiB): only with the low frames does
        # the count pass the free range's less 512.
        status, out, err = boot(answers=b"ddb\nshow uvmexp\nreboot\n\n")
        free = int(re.search(r"^ *Free Memory: .* (\d+)$", out, re.M).group(1))
        npages = int(re.search(r"^ +(\d+) VM pages:", out, re.M).group(1))
        self.assertGreater(npages, free - 512, out)
        self.assertLess(npages, free + 512, out)

    def test_a_remapped_dram_stops_the_memory_check(self):
        status, out, err = boot("--board-opt", "rmcr=5", answers=b"\n")
        in_order(self, out, ["initarm: Configuring system ...\n",
                             "gemini_memchk: RMCR 0x5, MEMSIZE 128 mismatch"])
        self.assertNotIn("DRAM Remap", out)
        self.assertNotIn("Copyright", out)

    def test_a_device_on_each_usb_controller_attaches_through_its_root_hub(self):
        status, out, err = boot("--usb", "0.1=loopback", "--usb", "1.1=loopback")
        self.assertEqual(status, 0, out + err)
        hub = "EHCI root hub, class 9/0, rev 2.00/1.00, addr 1\n"
        dev = "Zorvex USB loopback, class 255/0, rev 2.00/1.00, addr 2\n"
        for unit in (0, 1):
            with self.subTest(unit=unit):
                in_order(self, out, ["usb%d at ehci%d: USB revision 2.0\n" % (unit, unit),
                                     "uhub%d at usb%d: SL351x %s" % (unit, unit, hub),
                                     "ugen%d at uhub%d port 1: %s" % (unit, unit, dev),
                                     "root device: "])
        self.assertNotIn("stray", out)

    def test_a_reboot_before_the_timers_attach_resets_the_board(self):
        # The memory check's stop comes before any timer is there to wait
        # on: the reset goes out without the wait and the board starts over.
        status, out, err = boot("--board-opt", "rmcr=5", answers=b"reboot\n\n")
        in_order(self, out, ["gemini_memchk: RMCR 0x5, MEMSIZE 128 mismatch", "db> reboot",
                             "The operating system has halted.\n", "rebooting...\n",
                             "abcdef1345", "initarm: Configuring system ...\n",
                             "gemini_memchk: RMCR 0x5, MEMSIZE 128 mismatch"])
        self.assertNotIn("initialized sooner", out)

    def test_a_halt_resets_the_board_through_the_global_reset(self):
        status, out, err = boot(answers=b"halt\n\n")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, ["root device: halt", "The operating system has halted.\n",
                             "Please press any key to reboot.\n", "rebooting...\n",
                             "abcdef1345", "\nZorvex/brimos (gemini) booting ...\n",
                             "root device: "])

    @unittest.skipUnless(os.geteuid() == 0 and os.access("/dev/net/tun", os.R_OK | os.W_OK),
                         "needs root and /dev/net/tun")
    def test_a_tap_puts_the_ethernet_card_on_the_pci_bus(self):
        # The TAP and the board in a network namespace of the test's own.
        script = ('ip tuntap add dev zr0 mode tap && ip link set zr0 up && '
                  'exec "$0" --quiet-end 2 --tap zr0')
        p = ns.spawn_inside(["sh", "-c", script, IMAGE], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            so, se = p.communicate(timeout=120)
        finally:
            p.kill()
        out = so.decode(errors="replace").replace("\r", "")
        self.assertEqual(p.returncode, 0, out + se.decode(errors="replace"))
        # The card's driver takes it: its name, the address from its
        # EEPROM and the built-in PHY at address 7.
        in_order(self, out, WANT[:-1] + ["atabus1 at acardide0 channel 1\n",
            "rtk0 at pci0 dev 2 function 0: RealTek 8139 10/100BaseTX\n",
            "rtk0: Ethernet address 02:5a:56:00:00:01\n", "ukphy0 at rtk0 phy 7: ",
            "root device: "])

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_first_program_runs_from_wd0_behind_the_pci_bridge(self):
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

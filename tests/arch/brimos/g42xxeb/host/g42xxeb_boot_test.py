#!/usr/bin/env python3
"""The TWINTAIL image on its simulated board: the banner and the
attachment lines in order up to the root device question; the FPGA's
progress register sees the start-up's steps 1-13, then 0; an image the
loader leaves in flash is copied to its link address first, one in SDRAM
is not; the DIP switches at 0 toggle the debugger flag, at 1 leave it;
a reboot while cold halts, waits for a key and resets.

    g42xxeb_boot_test.py IMAGE
"""

import os
import subprocess
import sys
import tempfile
import unittest

IMAGE = sys.argv[1]

WANT = [
    "Zorvex/brimos (g42xxeb) booting ...",
    "initarm: Configuring system ...",
    "Copyright (c) 2026 The Zorvex Project.",
    "Zorvex 6.1.5 (TWINTAIL)",
    "total memory = 65536 KB",
    "mainbus0 (root)",
    "cpu0 at mainbus0: PXA250 rev 4 (XScale core)",
    "pxaip0 at mainbus0: Onchip Peripheral Bus",
    "pxaip0: CPU clock = 398.131 MHz",
    "pxaintc0 at pxaip0 addr 0x40d00000-0x40d0001f: Interrupt Controller",
    "pxagpio0 at pxaip0 addr 0x40e00000-0x40e0006f: GPIO Controller",
    "com0 at pxaip0 addr 0x40100000-0x4010001f intr 22: ns16550a, working fifo",
    "com0: console",
    "com1 at pxaip0 addr 0x40200000-0x4020001f intr 21: ns16550a, working fifo",
    "saost0 at pxaip0 addr 0x40a00000-0x40a0001f: SA-11x0 OS Timer",
    "pxadmac0 at pxaip0 addr 0x40000000-0x400002ff intr 25: DMA Controller",
    "obio0 at pxaip0 intr 8: board 1 version 2",
]

STEPS = [str(n) for n in range(1, 14)] + ["0"]


def boot(*args, opts=None, answers=None):
    with tempfile.TemporaryDirectory() as tmp:
        progress = os.path.join(tmp, "progress")
        words = ["--board-opt", "progress=" + progress]
        for name, value in (opts or {}).items():
            words += ["--board-opt", "%s=%s" % (name, value)]
        r = subprocess.run([IMAGE, "--quiet-end", "5", *args, *words],
                           input=answers.encode() if answers else None,
                           stdin=None if answers else subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        steps = []
        if os.path.exists(progress):
            with open(progress) as f:
                steps = f.read().split("\n")
    return (r.returncode, r.stdout.decode(errors="replace").replace("\r", ""),
            r.stderr.decode(errors="replace"), steps)


def missing(lines, want):
    """The first wanted line not found after the one before it."""
    at = 0
    for w in want:
        if w not in lines[at:]:
            return w
        at = lines.index(w, at) + 1
    return None


class Boot(unittest.TestCase):
    def test_attachments_in_order_then_the_root_question(self):
        rc, out, err, steps = boot()
        lines = out.split("\n")
        self.assertEqual(missing(lines, WANT), None, "console:\n" + out + err)
        self.assertTrue(out.startswith("\nZorvex/brimos (g42xxeb) booting ...\n"), out[:200])
        self.assertTrue(out.rstrip().endswith("root device:"), out[-400:])
        self.assertIn("console input ended while the kernel waited", err)
        self.assertEqual(rc, 0)
        self.assertEqual(steps[1:-1], STEPS, steps)

    def test_flash_image_is_copied_sdram_image_is_not(self):
        for load_at, copied in (("0x00100000", True), ("0xa0200000", False)):
            with self.subTest(load_at=load_at):
                rc, out, err, steps = boot("--load-at", load_at)
                self.assertEqual(missing(out.split("\n"), WANT), None, out + err)
                head = steps[0].split()
                self.assertEqual(head[0], "flash_reads")
                self.assertEqual(int(head[1]) > 0, copied, steps[0])
                self.assertEqual(head[2:], ["image_in_sdram", "1"], steps[0])
                self.assertEqual(steps[1:-1], STEPS)

    def test_dip_switches_toggle_the_debugger(self):
        # Bit 0 clear toggles the debugger flag (on: the kernel stops in it
        # before autoconfiguration); bit 1 is the single-user flag.
        for dip, debugger in ((3, False), (2, True), (1, False), (0, True)):
            with self.subTest(dip=dip):
                rc, out, err, _ = boot(opts={"dip": str(dip)})
                self.assertEqual("db> " in out, debugger, out[-600:])
                self.assertEqual("mainbus0 (root)" in out, not debugger, out[-600:])

    def test_cold_reboot_halts_waits_for_a_key_and_resets(self):
        rc, out, err, _ = boot(opts={"dip": "0"}, answers="reboot\nk")
        want = ["db> reboot", "The operating system has halted.",
                "Please press any key to reboot.", "rebooting...",
                "Zorvex/brimos (g42xxeb) booting ..."]
        self.assertEqual(missing(out.split("\n"), want), None, out)
        # Cold: no sync, no dump.
        self.assertNotIn("syncing disks", out)
        self.assertNotIn("dumping", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

#!/usr/bin/env python3
"""The SheevaPlug's card image on its simulated board: the SD host attaches
with its bus, the card is ld0 at 4 bits and 25 MHz, the root is ext2 on
ld0e and the first program runs from it. A program's file written on the
card reads back through debugfs and the volume passes e2fsck. The
debugger, entered by a BREAK, lists the interrupt counters by the
Kirkwood's source names.

    sheevaplug_card_test.py IMAGE [ROOT_IMAGE MKROOTIMG WRITER]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

IMAGE = sys.argv[1]
ROOT, MKROOT, WRITER = (sys.argv[2:5] + [None] * 3)[:3]
# The root volume's place on the card: partition e from sector 2048.
VOLUME = "?offset=%d" % (2048 * 512)

WANT = [
    "Copyright (c) 2026 The Zorvex Project.",
    "Zorvex 6.1.5 (SHEEVAPLUG)",
    "mvsoc0 at mainbus0: Marvell MV88F6281 Rev. A0  Kirkwood\n",
    "mvsdio0 at mvsoc0 unit 0 offset 0x90000-0x9ffff irq 28: "
    "Marvell Secure Digital Input/Output Interface\n",
    "sdmmc0 at mvsdio0\n",
    "mvsocrtc0 at mvsoc0 unit 0 offset 0x10300-0x10317 irq 53: Marvell SoC Real Time Clock\n",
    "ld0 at sdmmc0: <ZCARD>",
    "ld0: 4-bit width, bus clock 25.000 MHz\n",
    "root on ld0e dumps on ld0b\n",
    "root file system type: ext2fs\n",
]


def boot(disk, answers=b"", opt=None):
    r = subprocess.run([IMAGE, "--quiet-end", "2", "--disk", disk] +
                       (["--board-opt", opt] if opt else []), input=answers,
                       capture_output=True, timeout=120)
    return (r.returncode, r.stdout.decode(errors="replace").replace("\r", ""),
            r.stderr.decode(errors="replace"))


class SheevaplugCard(unittest.TestCase):
    def in_order(self, out, want):
        at = 0
        for line in want:
            i = out.find(line, at)
            self.assertGreaterEqual(i, 0, "%r missing after %d\n%s" % (line, at, out))
            at = i + len(line)

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_first_program_runs_from_the_card(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "card.img")
            shutil.copyfile(ROOT, disk)
            status, out, err = boot(disk, b"from the card\n",
                                    "sd-trace=1")
        self.assertEqual(status, 0, out + err)
        self.in_order(out, WANT + [
            "init: hello from the first program\n", 'init: read "from the card"\n',
            "The operating system has halted.\n"])
        self.assertNotIn("Error", out)
        # The model's view: sectors go by DMA straight into the callers'
        # buffers, many places, not through one buffer of the host's own;
        # the card's registers into page-aligned DMA memory.
        data = [l.split()[3:] for l in err.splitlines() if l.startswith("sdio: data cmd")]
        sectors = {int(d[2], 16) for d in data if d[0] in ("17", "18")}
        registers = [int(d[2], 16) for d in data if d[0] in ("6", "51")]
        self.assertGreater(len(sectors), 8, err)
        self.assertTrue(registers, err)
        self.assertEqual([a % 4096 for a in registers], [0] * len(registers), err)

    @unittest.skipUnless(ROOT and MKROOT and WRITER and shutil.which("debugfs"),
                         "no root image or e2fsprogs")
    def test_a_programs_file_reads_back_from_the_card(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "writer.img")
            subprocess.run([MKROOT, disk, WRITER], check=True, capture_output=True)
            status, out, err = boot(disk)
            self.assertEqual(status, 0, out + err)
            self.assertIn("write 41\n", out, out + err)
            r = subprocess.run(["debugfs", "-R", "cat /sd_written.txt", disk + VOLUME],
                               capture_output=True, timeout=60)
            self.assertEqual(r.stdout, b"written on the SD card by an ARM program\n",
                             r.stderr)
            r = subprocess.run(["e2fsck", "-fn", disk + VOLUME], capture_output=True,
                               timeout=60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_an_sdio_card_in_the_slot_shows_its_function(self):
        # No image: the SDIO test card. Its function has no driver here;
        # the line names it from its CIS. No root follows.
        r = subprocess.run([IMAGE, "--quiet-end", "2", "--board-opt", "sd=sdio"], input=b"",
                           capture_output=True, timeout=120)
        out = r.stdout.decode(errors="replace").replace("\r", "")
        self.in_order(out, [
            "sdmmc0 at mvsdio0\n",
            "(manufacturer 0x296, product 0x9001) at sdmmc0 function 1 not configured\n"])
        # Function 0, the common registers, is never offered to a driver.
        self.assertEqual(out.count(" at sdmmc0"), 1, out)
        self.assertNotIn("CIS", out)

    @unittest.skipUnless(ROOT, "no root image")
    def test_a_combined_card_shows_its_function_and_roots_on_its_disk(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "card.img")
            shutil.copyfile(ROOT, disk)
            status, out, err = boot(disk, b"from the card\n",
                                    "sd=combined")
        self.assertEqual(status, 0, out + err)
        self.in_order(out, [
            "sdmmc0 at mvsdio0\n",
            "(manufacturer 0x296, product 0x9001) at sdmmc0 function 1 not configured\n",
            "ld0 at sdmmc0: <ZCARD>", "root on ld0e dumps on ld0b\n",
            "init: hello from the first program\n", 'init: read "from the card"\n'])
        # The disk is the memory, not the I/O function; nothing fails.
        self.assertEqual(out.count(" at sdmmc0"), 2, out)
        self.assertNotIn("init failed", out)
        self.assertNotIn("CIS", out)

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_interrupt_counters_carry_the_kirkwood_source_names(self):
        # A BREAK once the first program waits enters the debugger, which
        # lists every interrupt counter the drivers established.
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "card.img")
            shutil.copyfile(ROOT, disk)
            r = subprocess.run([IMAGE, "--disk", disk, "--break-marker", "~BREAK~",
                                "--quiet-end", "2"], input=b"~BREAK~\nshow event/fi\rc\r",
                               capture_output=True, timeout=120)
        out = r.stdout.decode(errors="replace").replace("\r", "")
        self.in_order(out, ["init: type a line: ", "Stopped in pid", "db> show event/fi\n"])
        listing = out[out.find("db> show event/fi\n"):]
        listing = listing[:listing.find("db> c\n")]
        for source in ("Bridge(1)", "GbE0Sum(11)", "SDIOInt(28)", "Uart0Int(33)"):
            self.assertRegex(listing, r"evcnt type 1: kirkwood %s = \d+\n" % re.escape(source))

    def test_the_bluetooth_card_attaches_its_driver(self):
        r = subprocess.run([IMAGE, "--quiet-end", "2", "--board-opt", "sd=bt"], input=b"",
                           capture_output=True, timeout=120)
        out = r.stdout.decode(errors="replace").replace("\r", "")
        self.in_order(out, [
            "sdmmc0 at mvsdio0\n",
            "sbt0 at sdmmc0 function 1\n",
            "sbt0: SDIO Bluetooth Type-A\n"])
        self.assertNotIn("function 1 not configured", out)
        self.assertNotIn("panic", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

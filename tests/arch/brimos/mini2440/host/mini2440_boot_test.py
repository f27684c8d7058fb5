#!/usr/bin/env python3
"""The MINI2440 image on its simulated board. Its loader enters with the
MMU on and a boot-information block in r0: the kernel prints the block's
boot arguments, the SoC bus attaches with the clocks the loader set
(MPLLCON MDIV 0x7f, PDIV 2, SDIV 1 and CLKDIVN 5: 405, 101 and 50 MHz),
UART 0 is the console, the touch screen with its pointer and the clock
attach, and the start-up's stages show on port B. The USB host finds a
device on its second root port. The
block's root entry names the boot device: a disk only with its unit as
well; without the block, without its mark or with another unit the
kernel asks for the root. A halt waits for a key and the board resets
through the watchdog.

With a root image: the first program runs from the board model's
stand-in disk, found through the block's root entry, its sectors moved by
the DMA controller (by programmed I/O on the MINI2440_SDPIO image); a
program's file written to the card by DMA reads back with e2fsprogs; a
program reads the
time the kernel took from the SoC's clock, sets a time that the kernel
writes to the clock, and reads it back, the dates as python's datetime
has them. The MINI2440_INSTALL image runs the first program from the
ext2 volume built into it as md0, whatever disk the block names.

    mini2440_boot_test.py TREE IMAGE [ROOT_IMAGE MKROOTIMG NOTRACE CLOCK INSTALL SDPIO]
"""

import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TREE, IMAGE = sys.argv[1], sys.argv[2]
ROOT, MKROOT, NOTRACE, CLOCK, INSTALL, SDPIO = (sys.argv[3:9] + [None] * 6)[:6]
# The root volume's place on the card: partition e from sector 2048.
VOLUME = "?offset=%d" % (2048 * 512)
ARGS = "mini2440 bootargs"

# The boot, in order.
WANT = [
    "Bootloader args are %s\n" % ARGS,
    "Copyright (c) 2026 The Zorvex Project.",
    "Zorvex 6.1.5 (MINI2440)",
    "total memory = 65536 KB",
    "mainbus0 (root)",
    "cpu0 at mainbus0: ARM920T",
    "ssio0 at mainbus0: fclk 405 MHz hclk 101 MHz pclk 50 MHz\n",
    "sscom0 at ssio0 unit 0\n",
    "sscom0: console (major=198)\n",
    "ssextio0 at ssio0\n",
    "sssdi0 at ssio0\n",
    "sdmmc0 at sssdi0\n",
    "sstouch0 at ssio0\n",
    "wsmouse0 at sstouch0\n",
    "ssrtc0 at ssio0: RTC \n",
    "clock: hz=100 stathz = 64 PCLK=50625000",
]


def boot(*args, opts=None, answers=b"", image=IMAGE):
    for name, value in (opts or {}).items():
        args += ("--board-opt", "%s=%s" % (name, value))
    r = subprocess.run([image, "--quiet-end", "2", "--bootargs", ARGS] + list(args),
                       input=answers, capture_output=True, timeout=120)
    return (r.returncode, r.stdout.decode(errors="replace").replace("\r", ""),
            r.stderr.decode(errors="replace"))


def in_order(test, out, want):
    at = 0
    for line in want:
        i = out.find(line, at)
        test.assertGreaterEqual(i, 0, "%r missing after %d\n%s" % (line, at, out))
        at = i + len(line)


class Mini2440Boot(unittest.TestCase):
    def test_the_board_boots_in_order_with_its_stage_marks(self):
        with tempfile.TemporaryDirectory() as tmp:
            marks = os.path.join(tmp, "marks")
            status, out, err = boot(opts={"marks": marks,
                                         "rootdev": ""})
            with open(marks) as f:
                lines = f.read().split()
        self.assertEqual(status, 0, out + err)
        in_order(self, out, WANT + ["root device: "])
        self.assertNotIn("panic", out)
        self.assertNotIn("stray interrupt", out)
        # Bits 7..5: 1,1,0 then 1,0,1 then 0,1,1, then all set; bits 0-4
        # kept (zero from reset).
        self.assertEqual(lines, ["0xc0", "0xa0", "0x60", "0xe0"])

    def test_the_usb_host_finds_a_device_on_its_root_port(self):
        status, out, err = boot("--usb", "0.2=device:1234:5678",
                                opts={"rootdev": ""})
        self.assertEqual(status, 0, out + err)
        in_order(self, out, [
            "ohci0 at ssio0 addr 0x49000000-0x490000ff intr 26\n",
            "usb0 at ohci0: USB revision 1.0\n",
            "uhub0 at usb0: Samsung OHCI root hub",
            "ugen0 at uhub0 port 2: Zorvex USB device, class 255/0",
            "root device: "])
        self.assertNotIn("panic", out)

    def test_the_block_and_its_root_entry_choose_the_root(self):
        # (loader's block, root entry, boot arguments printed, root found
        # without asking)
        cases = [
            ("", "ld 0 4", True, True),
            ("", "ld 1 4", True, False),
            ("", "wd 0 4", True, False),
            ("", "", True, False),
            ("nomark", "ld 0 4", False, False),
            ("none", "ld 0 4", False, False),
        ]
        for block, rootdev, printed, found in cases:
            with self.subTest(block=block, rootdev=rootdev):
                opts = {"rootdev": rootdev}
                if block:
                    opts["bootinfo"] = block
                args = ()
                tmp = tempfile.TemporaryDirectory()
                if ROOT:
                    disk = os.path.join(tmp.name, "root.img")
                    shutil.copyfile(ROOT, disk)
                    args = ("--disk", disk)
                with tmp:
                    status, out, err = boot(*args, opts=opts, answers=b"halt\n\n")
                self.assertEqual("Bootloader args are" in out, printed, out)
                self.assertIn(WANT[6], out, out + err)
                if ROOT:
                    self.assertEqual("root device: " not in out, found, out)
                    if found:
                        self.assertIn("root on ld0e", out)
                else:
                    self.assertIn("root device: ", out)

    def test_a_halt_waits_for_a_key_and_resets_through_the_watchdog(self):
        status, out, err = boot(opts={"rootdev": ""}, answers=b"halt\n\n")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, ["root device: halt", "The operating system has halted.\n"
                             "Please press any key to reboot.\n\nrebooting...\n",
                             "Copyright (c) 2026 The Zorvex Project.", "root device: "])

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_first_program_runs_from_the_sd_card(self):
        # (image, its name, how sector data moves); the programmed-I/O
        # image only when it was built.
        cases = [(IMAGE, "MINI2440", "dma")]
        if SDPIO:
            cases.append((SDPIO, "MINI2440_SDPIO", "pio"))
        for image, name, path in cases:
            with self.subTest(image=name):
                self.first_program_from_the_card(image, name, path)

    def first_program_from_the_card(self, image, name, path):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "root.img")
            shutil.copyfile(ROOT, disk)
            status, out, err = boot("--disk", disk, answers=b"hello, world\n",
                                    opts={"sdi-trace": "1"}, image=image)
        self.assertEqual(status, 0, out + err)
        # PCLK counted as 50 MHz: 400 kHz for the card's identification
        # is divisor 125, 25000 kHz divisor 2.
        pres = [int(l.split()[2]) for l in err.splitlines() if l.startswith("sdi: prescaler")]
        self.assertIn(124, pres, err)
        self.assertEqual(pres[-1], 1, err)
        # Sector reads, single and multiple, and the card's registers (in
        # DMA memory of their own on a DMA host), all by the image's path.
        data = [l.split()[3:] for l in err.splitlines() if l.startswith("sdi: data cmd")]
        sectors = [d for d in data if d[0] in ("17", "18")]
        self.assertTrue(sectors, err)
        self.assertEqual({d[1] for d in sectors}, {path}, err)
        self.assertIn("18", {d[0] for d in sectors}, err)
        self.assertEqual({d[1] for d in data if d[0] in ("6", "51")}, {path}, err)
        want = [w.replace("(MINI2440)", "(%s)" % name) for w in WANT]
        in_order(self, out, want + [
            "ld0 at sdmmc0: <ZCARD>", "ld0: 4-bit width, bus clock 25.000 MHz\n",
            "boot device: ld0\n", "root on ld0e dumps on ld0b\n",
            "root file system type: ext2fs\n",
            "init: hello from the first program\n", 'init: read "hello, world"\n',
            "init: halting\n", "The operating system has halted.\n"])
        self.assertNotIn("panic", out)

    @unittest.skipUnless(ROOT and MKROOT and NOTRACE and shutil.which("debugfs"),
                         "no root image or e2fsprogs")
    def test_a_program_is_refused_tracing_and_its_file_reads_back_from_the_card(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "notrace.img")
            subprocess.run([MKROOT, disk, NOTRACE], check=True, capture_output=True)
            status, out, err = boot("--disk", disk)
            self.assertEqual(status, 0, out + err)
            self.assertIn("notrace: done", out, out + err)
            # ENOSYS is 78; SIGSYS pending from the first call on.
            for call in ("ktrace", "fktrace", "utrace"):
                self.assertIn("%s -78 sigsys 1\n" % call, out)
            self.assertIn("write 41\n", out)
            r = subprocess.run(["debugfs", "-R", "cat /sd_written.txt", disk + VOLUME],
                               capture_output=True, timeout=60)
            self.assertEqual(r.stdout, b"written on the SD card by an ARM program\n",
                             r.stderr)
            r = subprocess.run(["e2fsck", "-fn", disk + VOLUME], capture_output=True,
                               timeout=60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    @unittest.skipUnless(ROOT and MKROOT and CLOCK, "no root image or clock program")
    def test_the_clock_a_program_reads_and_sets(self):
        utc = datetime.timezone.utc
        # An hour behind the root image's times: the kernel takes the
        # clock's time rather than the file system's.
        start = datetime.datetime.now(utc).replace(microsecond=0) - datetime.timedelta(hours=1)
        want = datetime.datetime(2031, 7, 4, 12, 34, 56, tzinfo=utc)
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "clock.img")
            subprocess.run([MKROOT, disk, CLOCK], check=True, capture_output=True)
            status, out, err = boot("--disk", disk, opts={
                "rtc": str(int(start.timestamp())),
                "rtc-trace": "1"})
        self.assertEqual(status, 0, out + err)
        got = {}
        for l in out.splitlines():
            if l.startswith(("boot: ", "read: ")):
                what, rest = l.split(" ", 1)
                got[what] = rest
        self.assertIn("boot:", got, out)
        # The boot takes a few virtual seconds at most.
        self.assertLess(abs(int(got["boot:"]) - int(start.timestamp())), 60, out)
        self.assertIn("rtc: set to %d\n" % int(want.timestamp()), err)
        secs, broken = got["read:"].split()
        self.assertIn(int(secs) - int(want.timestamp()), (2, 3), out)
        self.assertEqual(broken, datetime.datetime.fromtimestamp(
            int(secs), utc).strftime("%Y-%m-%dT%H:%M:%S"), out)
        self.assertNotIn("WARNING", out)

    @unittest.skipUnless(ROOT and INSTALL, "no root image or installer image")
    def test_the_installer_runs_the_first_program_from_its_memory_disk(self):
        # (SD card in the slot, the block's root entry, the boot device it
        # names): the root is md0a every time, never the card's partition.
        cases = [
            (False, None, "<unknown>"),
            (True, None, "ld0"),
            (True, "", "<unknown>"),
        ]
        for card, rootdev, bootdev in cases:
            with self.subTest(card=card, rootdev=rootdev), \
                    tempfile.TemporaryDirectory() as tmp:
                args, opts = [], {}
                if card:
                    disk = os.path.join(tmp, "sd.img")
                    shutil.copyfile(ROOT, disk)
                    args = ["--disk", disk]
                if rootdev is not None:
                    opts["rootdev"] = rootdev
                status, out, err = boot(*args, opts=opts, answers=b"from md0\n", image=INSTALL)
                self.assertEqual(status, 0, out + err)
                in_order(self, out, [
                    "Zorvex 6.1.5 (MINI2440_INSTALL)",
                    "md0: root image of 3072 KB\n",
                    "boot device: %s\n" % bootdev,
                    "root on md0a dumps on md0b\n",
                    "root file system type: ext2fs\n",
                    "init: hello from the first program\n",
                    'init: read "from md0"\n',
                    "init: halting\n", "The operating system has halted.\n"])
                self.assertNotIn("root device: ", out)
                self.assertNotIn("panic", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

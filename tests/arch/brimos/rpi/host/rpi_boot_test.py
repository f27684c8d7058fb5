#!/usr/bin/env python3
"""The Raspberry Pi image on its simulated board: it boots from the
firmware's hand-off with its own identity, the SoC bus attaching its table
in order with the PL011 as console, the power manager, the random
generator, the SPI master and the I2C masters with the clock chip on the
second, up to the root device question; the
firmware's answer sizes memory (an unanswered or silent firmware gives
128 MiB, an answer without the memory tag panics in the page-table set-up),
its command line is cut at 254 characters, a halt resets the board through
the power manager, pin function changes print at debug level only, the
FIQ stack's page follows the vector page before the IRQ stack and FIQ
mode's stack pointer is its top (read with the debugger), and the board is
made of files of its own areas.

With a root image: the time of day comes from the clock chip on BSC1, the
first program runs from the board model's
SD card (through the SD host and its model), and two processes alternating double-precision loops on the
VFP unit print what the same program prints under qemu-arm.

A raw console takes 64 KiB in and sends 64 KiB out with nothing lost, and a
speed of 0 hangs the line up instead of dividing by it; the ARM clock's
machdep.cpu.frequency nodes read the firmware's rates, and a target below
the minimum sets the minimum; the established sources count under their
names in the event counters. A program makes memory disks: a 1 MiB
kernel-memory unit with its label, data and the end's edge cases, and a
unit a child serves from its own memory.

A program maps one page of a file shared at addresses of three cache
colours and sees through each mapping, and with read(2), the bytes stored
through another.

    rpi_boot_test.py TREE IMAGE [ROOT_IMAGE MKROOTIMG VFP_PROGRAM VFP_LINUX BULK_PROGRAM CPUFREQ_PROGRAM MD_PROGRAM ALIAS_PROGRAM]
"""

import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TREE, IMAGE = sys.argv[1], sys.argv[2]
ROOT, MKROOT, VFP, VFP_LINUX, BULK, CPUFREQ, MD, ALIAS = (sys.argv[3:11] + [None] * 8)[:8]
# The root on the SD card's partition e, the defaults for the rest.
ANSWERS = b"ld0e\n\n\n\n"

BOARD_FILES = [
    "arch/brimos/rpi/rpi.cmake",
    "arch/brimos/rpi/rpivar.h",
    "arch/brimos/rpi/rpi_machdep.cc",
    "arch/arm/broadcom/broadcom.cmake",
    "arch/arm/broadcom/bcm2835_obio.cc",
    "arch/arm/broadcom/bcm2835_intr.cc",
    "arch/arm/broadcom/bcm2835_tmr.cc",
    "arch/arm/broadcom/bcm2835_mbox.cc",
    "arch/arm/broadcom/bcm2835_space.cc",
    "dev/ic/plcom.cc",
    "sim/boards/rpi.cc",
    "sim/soc/bcm2835/bcm2835.cc",
    "sim/dev/pl011.cc",
    "sim/dev/sdhc_ctlr.cc",
    "dev/sdmmc/sdhc.cc",
    "arch/arm/broadcom/bcm2835_emmc.cc",
    "arch/arm/broadcom/bcm2835_bsc.cc",
    "arch/arm/broadcom/bcm2835_spi.cc",
    "arch/arm/broadcom/bcm2835_pmwdog.cc",
    "arch/arm/broadcom/bcm2835_rng.cc",
    "sim/soc/bcm2835/units.cc",
    "dev/md/md.cc",
    "arch/brimos/rpi/conf/RPI",
    "arch/brimos/rpi/conf/std.rpi",
    "arch/brimos/rpi/conf/files.rpi",
    "arch/brimos/rpi/conf/majors.RPI",
]

# The table's last units, after the USB host, before the root question.
UNITS = [
    "bcmspi0 at obio0 intr 54: SPI",
    "spi0 at bcmspi0: SPI bus",
    "bsciic0 at obio0 intr 53: BSC0",
    "iic0 at bsciic0: I2C bus",
    "bsciic1 at obio0 intr 53: BSC1",
    "iic1 at bsciic1: I2C bus",
    "rs5c372rtc0 at iic1 addr 0x32: RICOH RS5C372[AB] Real-time Clock",
]

# What the memory-disk program prints: {answer: value}.
WANT_MD = {
    "remount": "0", "mknod": "0",
    "md5a open": "-6",		# partition 0 of a unit that does not exist
    "md3c open": "3", "getconf": "0", "type before": "0",
    "label before": "-22",	# no label while unconfigured
    "setconf": "0", "setconf again": "-22", "label": "0", "magic ok": "1",
    "secsize": "512", "nsectors": "32", "ntracks": "64", "ncylinders": "1",
    "secpercyl": "2048", "secperunit": "2048", "rpm": "3600", "npartitions": "3",
    "p0 size": "2048", "p0 fstype": "7", "p2 size": "2048", "checksum ok": "1",
    "write": "4096", "read": "4096", "same": "1",
    "straddling read": "512", "straddling write": "512", "read at the end": "0",
    "large setconf": "0", "large write": "4096", "large read": "4096", "large same": "1",
    "md1c open": "3", "served type": "3", "served size": "65536",
    "served read": "1024", "served pattern": "1", "served write": "512",
    "served read back": "512", "served same": "1", "served straddle": "512",
    "server status": "9", "type after": "0",
    "read unconfigured": "-6",	# ENXIO once the server is gone
}

# The boot, in order.
WANT = [
    "\nZorvex/brimos (rpi) booting ...\n",
    "Copyright (c) 2026 The Zorvex Project.",
    "Zorvex 6.1.5 (RPI)",
    "total memory = 448 MB",
    "mainbus0 (root)",
    "cpu0 at mainbus0: ARM1176JZ-S r0p7",
    "vfp0 at cpu0: VFP11",
    "obio0 at mainbus0",
    "bcmicu0 at obio0",
    "bcmmbox0 at obio0: VC mailbox",
    "bcmtmr0 at obio0 intr 3: VC System Timer",
    "bcmpm0 at obio0: Power management, Reset and Watchdog controller",
    "bcmrng0 at obio0: RNG",
    "plcom0 at obio0 intr 57: PL011",
    "plcom0: console",
    "root device: ",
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


class RpiBoot(unittest.TestCase):
    def test_the_board_boots_to_the_root_question_in_table_order(self):
        status, out, err = boot()
        self.assertEqual(status, 0, out + err)
        in_order(self, out, WANT)
        in_order(self, out, WANT[:-1] + ["dotg0 at obio0 intr 9"] + UNITS + WANT[-1:])
        self.assertNotIn("panic", out)
        self.assertNotIn("does not fully support", out)
        self.assertNotIn("DE2120", out)

    def test_the_fb_option_sizes_the_frame_buffer(self):
        cases = [
            # (command line, the attach line's end, bytes the firmware gave)
            ("fb=fb:1024x768", "genfb0 at obio0\n", 1024 * 768 * 4),
            ("fb=fb", "genfb0 at obio0\n", 1280 * 720 * 4),
            ("fb=fb:", "genfb0 at obio0\n", 1280 * 720 * 4),
            ("", "genfb0 at obio0\n", 1280 * 720 * 4),
            ("fb=vga", "genfb0 at obio0: disabled\n", 0),
            ("fb=fb:800x600 console=fb",
             "genfb0 at obio0: switching to framebuffer console\n", 800 * 600 * 4),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            dump = os.path.join(tmp, "fb.raw")
            for text, line, size in cases:
                with self.subTest(text=text):
                    status, out, err = boot("--bootargs", text,
                                            "--board-opt", "fb-dump=" + dump)
                    self.assertIn(line, out, out + err)
                    self.assertEqual(os.path.getsize(dump), size)
                    os.remove(dump)

    def test_a_script_on_the_display_console_ends_with_its_input(self):
        # The root question goes to the screen, which has no keyboard:
        # the kernel waits there as for a key on the serial line, so the
        # script's lines go and its end ends the run as a serial
        # console's does.
        for answers in (ANSWERS, b"\n", b""):
            with self.subTest(answers=answers):
                status, out, err = boot("--bootargs", "console=fb", answers=answers)
                self.assertEqual(status, 0, out + err)
                self.assertIn("genfb0 at obio0: switching to framebuffer console\n", out)
                self.assertNotIn("root device:", out)
                self.assertIn("console input ended and the console is quiet; the board halted",
                              err)

    def test_memory_follows_the_firmwares_answer(self):
        cases = [
            # (board memory, firmware mode, what the kernel says)
            ([], None, "total memory = 448 MB"),
            (["--ram", "256"], None, "total memory = 192 MB"),
            ([], "unanswered", "total memory = 128 MB"),
            # The bounded wait: a firmware that never answers is one that
            # did not answer.
            ([], "silent", "total memory = 128 MB"),
            ([], "nomemory", "panic: setup_real_page_tables: out of memory"),
        ]
        for args, mode, line in cases:
            with self.subTest(args=args, mode=mode):
                opts = ["--board-opt", "firmware=" + mode] if mode else []
                status, out, err = boot(*args, *opts)
                self.assertIn(line, out, out + err)

    def test_the_command_line_is_cut_at_254_characters(self):
        # "quiet=1" ending at character 254 is kept whole; one later it
        # loses its value and quiet stays off.
        for pad, quiet in ((246, True), (247, False)):
            with self.subTest(pad=pad):
                text = "a" * pad + " quiet=1"
                text += "b" * (300 - len(text))
                status, out, err = boot("--bootargs", text)
                self.assertEqual(status, 0, out + err)
                self.assertEqual("VC System Timer" not in out, quiet, out)

    def test_a_halt_resets_the_board_through_the_power_manager(self):
        status, out, err = boot(answers=b"halt\n\n")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, ["root device: halt", "The operating system has halted.\n",
                             "Please press any key to reboot.\n", "rebooting...\n",
                             "\nZorvex/brimos (rpi) booting ...\n", "root device: "])

    def test_pin_function_changes_print_at_debug_level(self):
        # The debugger, entered before autoconfiguration, turns on the
        # debug boot flag (0x80000) at the address the image's symbol
        # table gives; the SPI and I2C masters then print each pin they
        # move to function 4, in attach order.
        nm = subprocess.run(["nm", IMAGE], capture_output=True, text=True, check=True)
        addr = [l.split()[0] for l in nm.stdout.splitlines() if l.endswith(" boothowto")]
        self.assertEqual(len(addr), 1, addr)
        moved = ["bcm2835: changing FSEL%d to 04" % pin for pin in (7, 8, 9, 10, 11, 0, 1, 2, 3)]
        status, out, err = boot("--bootargs", "kdb", answers=b"w 0x%s 0x80000\nc\n" % addr[0].encode())
        self.assertEqual(status, 0, out + err)
        self.assertEqual([l for l in out.splitlines() if "FSEL" in l], moved, out[-3000:])
        status, out, err = boot()
        self.assertNotIn("FSEL", out)

    def test_the_fiq_stack_follows_the_vector_page_and_sets_fiq_modes_pointer(self):
        # The debugger, entered before autoconfiguration (after start-up),
        # reads the stacks' allocation records {link, pa, va, size} and the
        # exception modes' stack pointers at the symbol table's addresses.
        nm = subprocess.run(["nm", IMAGE], capture_output=True, text=True, check=True)
        sym = {l.split()[2]: int(l.split()[0], 16) for l in nm.stdout.splitlines()
               if len(l.split()) == 3}
        recs = ["systempage", "fiqstack", "irqstack", "abtstack", "undstack"]
        sp = sym["_ZL13mode_stackptr"]
        cmds = "".join("x/x %#x,8\n" % sym[r] for r in recs)
        cmds += "".join("x/x %#x,1\n" % (sp + 4 * mode) for mode in (0x11, 0x12, 0x17, 0x1b))
        status, out, err = boot("--bootargs", "kdb", answers=(cmds + "c\n").encode())
        self.assertEqual(status, 0, out + err)
        words = []
        for part in out.split("db> x/x ")[1:]:
            body = part.split("db>")[0].split("\n", 1)[1]
            words.append([int(w, 16) for line in body.splitlines() if ": " in line
                          for w in line.split(": ", 1)[1].split()])
        self.assertEqual(len(words), len(recs) + 4, out[:3000])
        pa = {r: w[2] for r, w in zip(recs, words)}
        va = {r: w[4] for r, w in zip(recs, words)}
        self.assertEqual(va["systempage"], 0xFFFF0000)
        for prev, r in zip(recs, recs[1:]):
            self.assertEqual(pa[r], pa[prev] + 4096, (r, hex(pa[r]), hex(pa[prev])))
        for r, w in zip(recs[1:], words[1:]):
            self.assertEqual(w[6], 4096, r)
            self.assertEqual(va[r], 0xC0000000 + pa[r], r)
        self.assertEqual([w[0] for w in words[len(recs):]], [va[r] + 4096 for r in recs[1:]])

    @unittest.skipUnless(ROOT and MD, "no root image")
    def test_a_program_makes_memory_disks(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "md.img")
            subprocess.run([MKROOT, disk, MD], check=True, capture_output=True)
            status, out, err = boot("--disk", disk, answers=ANSWERS)
        self.assertEqual(status, 0, out + err)
        got = dict(l.rsplit(": ", 1) for l in out.splitlines()
                   if ": " in l and l.split(":")[0] in WANT_MD)
        # The label's words as the 276-byte record lays them out, the
        # checksum folded by the program; 1 MiB is 32 x 64 in one cylinder.
        want = dict(WANT_MD)
        self.assertEqual(got, want, out[-3000:])
        self.assertIn("md: done", out)
        self.assertNotIn("panic", out)

    @unittest.skipUnless(ROOT and ALIAS, "no root image")
    def test_mappings_of_one_page_at_different_colours_see_the_same_bytes(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "alias.img")
            subprocess.run([MKROOT, disk, ALIAS], check=True, capture_output=True)
            status, out, err = boot("--disk", disk, answers=ANSWERS)
        self.assertEqual(status, 0, out + err)
        # Each check's count of bytes that differ (-1: a call failed).
        keys = ["remount:", "create:", "map:", "a to b:", "b to a:", "read-only c:",
                "after c:", "one left:", "write to a:"]
        got = [l for l in out.splitlines() if any(l.startswith(k + " ") for k in keys)]
        self.assertEqual(got, [k + " 0" for k in keys], out[-3000:])
        self.assertIn("alias: done", out)
        self.assertNotIn("panic", out)

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_clock_on_bsc1_gives_the_time_of_day(self):
        # The RS5C372 model powers on at 2026-01-01 00:00:00 UTC in the
        # board's deterministic time; the root volume was written today, so
        # a time of that day can only have come over the I2C bus.
        when = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "root.img")
            shutil.copyfile(ROOT, disk)
            status, out, err = boot("--disk", disk,
                                    answers=b"ld0e\n\n\nddb\nx/d time_second\n")
        got = [l.split("zorvex:time_second:", 1)[1].strip() for l in out.split("\n")
               if "zorvex:time_second:" in l]
        self.assertEqual(len(got), 1, out[-800:])
        now = datetime.datetime.fromtimestamp(int(got[0]), datetime.timezone.utc)
        self.assertLess(abs((now - when).total_seconds()), 60, now)
        self.assertNotIn("no TOD clock present", out)

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_first_program_runs_from_the_sd_card(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "root.img")
            shutil.copyfile(ROOT, disk)
            status, out, err = boot("--disk", disk, answers=ANSWERS + b"hello, world\n")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, WANT[:-1] + [
            "sdhc0 at obio0 intr 62: SDHC controller", "sdhc0: SD Host Specification 3.0, rev.153",
            "sdmmc0 at sdhc0", "ld0 at sdmmc0: <ZCARD>", "ld0: 4-bit width",
            "root on ld0e dumps on ld0b\n", "root file system type: ext2fs\n",
            "init: hello from the first program\n", 'init: read "hello, world"\n',
            "init: halting\n", "The operating system has halted.\n"])
        self.assertNotIn("panic", out)

    @unittest.skipUnless(ROOT and shutil.which("qemu-arm"), "no root image or qemu-arm")
    def test_two_processes_keep_their_vfp_registers(self):
        ref = subprocess.run(["qemu-arm", "-cpu", "arm1176", VFP_LINUX], capture_output=True,
                             timeout=60)
        # The results' bits; the status word apart (the kernel starts a
        # process with default NaN and flush-to-zero, 0x03000000).
        def results(text):
            return sorted(l.split(" fpscr ")[0].strip() for l in text.splitlines()
                          if l.startswith(("parent:", "child:")))
        want = results(ref.stdout.decode())
        self.assertEqual(len(want), 2, ref.stdout.decode() + ref.stderr.decode())
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "vfp.img")
            subprocess.run([MKROOT, disk, VFP], check=True, capture_output=True)
            status, out, err = boot("--disk", disk, answers=ANSWERS)
        self.assertEqual(status, 0, out + err)
        got = results(out)
        self.assertEqual(got, want, out)
        for l in out.splitlines():
            if l.startswith(("parent:", "child:")):
                self.assertEqual(int(l.split(" fpscr ")[1], 16) & 0x03000000, 0x03000000, l)
        self.assertIn("vfp2: done", out)
        # Each has its own results: the two loops differ.
        self.assertNotEqual(got[0].split(": ")[1], got[1].split(": ")[1])

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_console_moves_64_kib_each_way_and_hangs_up_at_speed_0(self):
        sys.path.insert(0, os.path.join(TREE, "tests", "tools", "hostpeer"))
        from fnv import fnv1a
        data = bytes((i * 13 + i // 256) % 251 + 1 for i in range(65536))
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "bulk.img")
            subprocess.run([MKROOT, disk, BULK], check=True, capture_output=True)
            r = subprocess.run([IMAGE, "--quiet-end", "2", "--disk", disk,
                                "--board-opt", "pl011-trace=1"],
                               input=ANSWERS + data, capture_output=True, timeout=240)
        out = r.stdout
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"raw 0\n", out)
        self.assertIn(("in 65536 %08x" % fnv1a(data)).encode(), out)
        want = bytes(ord("a") + i * 7 % 26 for i in range(65536))
        i = out.find(b"out-begin\n")
        self.assertGreaterEqual(i, 0, out[-2000:])
        self.assertEqual(out[i + 10:i + 10 + 65536], want)
        self.assertEqual(out[i + 10 + 65536:i + 10 + 65536 + 9], b"\nout-end\n")
        self.assertIn(b"hangup 0", out)
        self.assertIn(b"back 0", out)
        self.assertEqual(out.count(b"speed 0"), 4, out[-400:])
        # Each speed's divisor: 3 MHz / (16 x speed) in 64ths, rounded to
        # the nearest (38400 bit/s: 4 and 56.5/64, so 57).
        divisors = [tuple(int(x) for x in l.split()[2:]) for l in r.stderr.decode().splitlines()
                    if l.startswith("pl011: divisor")]
        for speed in (9600, 38400, 57600):
            sixtyfourths = (3000000 * 8 // speed + 1) // 2
            want = (sixtyfourths // 64, sixtyfourths % 64)
            self.assertIn(want, divisors, (speed, divisors))
        # The hang-up left the divisor as it was: no divisor of 0.
        self.assertNotIn((0, 0), divisors)
        self.assertNotIn(b"panic", out)

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_cpu_frequency_nodes_read_the_firmwares_clock(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "freq.img")
            subprocess.run([MKROOT, disk, CPUFREQ], check=True, capture_output=True)
            status, out, err = boot("--disk", disk, "--board-opt", "firmware-trace=1",
                                    answers=ANSWERS)
        self.assertEqual(status, 0, out + err)
        self.assertIn("vcmbox0 at bcmmbox0", out)
        # The boot request by its physical address; the mailbox device's
        # through its DMA map, whose segments carry physical + 0x40000000.
        addrs = [int(l.split()[-1], 16) for l in err.splitlines()
                 if l.startswith("firmware: request at")]
        self.assertEqual(addrs[0], 0x1000, err)
        self.assertGreater(len(addrs), 3, err)
        for a in addrs[1:]:
            self.assertEqual(a & 0xC0000000, 0x40000000, hex(a))
        got = dict(l.split(": ", 1) for l in out.splitlines()
                   if l.startswith(("freq.", "set target")))
        # The firmware model's ARM clock: 700 MHz, between 600 and 1000;
        # 100 asked is the minimum set.
        self.assertEqual(got, {"freq.target": "700", "freq.current": "700", "freq.min": "600",
                               "freq.max": "1000", "set target": "0",
                               "freq.current after": "600"}, out)
        # The established sources count under the controller's name, each
        # by its own ("emmc" is the SD host's).
        for source in ("timer3", "uart", "emmc"):
            self.assertIn("evcnt bcm2835 pic/%s: 1" % source, out)

    def test_the_board_is_files_of_its_own_areas(self):
        for f in BOARD_FILES:
            self.assertTrue(os.path.exists(os.path.join(TREE, f)), f)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])

#!/usr/bin/env python3
"""The VOZAVEZ image on its simulated module. The banner, the serial
number from the flash's identifier space (at 0x10A, else 0x102) and the
attachments come in order; a PXA255 keeps 64 MiB whatever the SDRAM,
a PXA270 sizes it where the memory wraps and boots to the root question
with its clock running; the loader's pointer and
vector forms give the console, its speed and the arguments handed on,
read back in the debugger; each expansion board's name sets its pins,
read from the GPIO unit's model; the message ring cpu_startup fills
lies clear of lwp0's u-area and starts afresh after a reset. With a root image, the first program
runs from the card in the MMC slot (the "basix" board's).

    vozavez_boot_test.py IMAGE [ROOT_IMAGE]
"""

import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

IMAGE = sys.argv[1]
ROOT = sys.argv[2] if len(sys.argv) > 2 else None

WANT = [
    "",
    "Zorvex/brimos (vozavez) booting ...",
    "not specified 'expansion=' in the boot args.",
    "system serial: 0x00a1b2c3d4e5f607",
    "Copyright (c) 2026 The Zorvex Project.",
    "Zorvex 6.1.5 (VOZAVEZ)",
    "total memory = 65536 KB",
    "mainbus0 (root)",
    "cpu0 at mainbus0: PXA255/26x rev 6 (XScale core)",
    "pxaip0 at mainbus0: Onchip Peripheral Bus",
    "pxaintc0 at pxaip0 addr 0x40d00000-0x40d0001f: Interrupt Controller",
    "pxagpio0 at pxaip0 addr 0x40e00000-0x40e0006f: GPIO Controller",
    "com0 at pxaip0 addr 0x40100000-0x4010001f intr 22: ns16550a, working fifo",
    "com0: console",
    "saost0 at pxaip0 addr 0x40a00000-0x40a0001f: SA-11x0 OS Timer",
    "pxadmac0 at pxaip0 addr 0x40000000-0x400002ff intr 25: DMA Controller",
    "pxartc0 at pxaip0 addr 0x40900000-0x4090000f: Real-time Clock",
    "gxio0 at pxaip0",
]
# The AC'97 controller after the expansion bus, its codec named over the
# link; the I2C unit with its bus; the LCD unit with its display.
AC97 = [
    "pxaacu0 at pxaip0 addr 0x40500000-0x405005ff intr 14: AC97 Controller",
    "pxaacu0: ac97: Analog Devices AD1881A codec; headphone, no 3D stereo",
    "pxaacu0: ac97: ext id 0x1<VRA>",
    "audio0 at pxaacu0: full duplex, playback, capture, mmap, independent",
    "gxiic0 at pxaip0 addr 0x40300000-0x403016a3",
    "iic0 at gxiic0: I2C bus",
    "lcd0 at pxaip0 addr 0x44000000-0x4400021f: PXA2x0 LCD controller",
    "wsdisplay0 at lcd0 (kbdmux ignored)",
]


def opt_words(opts):
    """The machine's words for a table of board options."""
    words = []
    for name, value in (opts or {}).items():
        words += ["--board-opt", "%s=%s" % (name, value)]
    return words


def boot(*args, opts=None, answers=b""):
    r = subprocess.run([IMAGE, "--quiet-end", "3", *args, *opt_words(opts)], input=answers,
                       capture_output=True, timeout=120)
    return (r.returncode, r.stdout.decode(errors="replace").replace("\r", ""),
            r.stderr.decode(errors="replace"))


def missing(lines, want):
    """The first wanted line not found after the one before it."""
    at = 0
    for w in want:
        if w not in lines[at:]:
            return w
        at = lines.index(w, at) + 1
    return None


def with_(*tables):
    """The tables merged, a later one's entries over an earlier one's."""
    d = {}
    for t in tables:
        d.update(t)
    return d


def examine(bootargs, names, opts=None):
    """The debugger's view of the start-up's variables, entered at the root
    question."""
    cmds = "ddb\n" + "".join("x/%s %s\n" % (fmt, n) for n, fmt in names)
    rc, out, err = boot("--bootargs", bootargs, opts=opts, answers=cmds.encode())
    got = {}
    for line in out.split("\n"):
        for n, _ in names:
            key = "zorvex:%s:" % n
            if key in line:
                got[n] = line.split(key, 1)[1].strip()
    return got, out + err


def gdb_peek(bootargs, opts, names):
    """Values of kernel variables when cpu_startup is entered."""
    cmds = ["set pagination off",
            # The board's models take these signals themselves.
            "handle SIGSEGV SIGBUS SIGILL SIGUSR1 SIGUSR2 SIGALRM SIGFPE "
            "nostop noprint pass",
            "break cpu_startup",
            "run --quiet-end 3 --bootargs '%s' %s < /dev/null" % (
                " ".join(bootargs), " ".join("'%s'" % w for w in opt_words(opts)))]
    cmds += ['printf "zorvex:%s:%s\\n", %s' % (n, f, e) for n, f, e in names]
    cmds.append("kill")
    argv = ["gdb", "-nx", "-batch"]
    for c in cmds:
        argv += ["-ex", c]
    r = subprocess.run(argv + [IMAGE], capture_output=True, timeout=120,
                       stdin=subprocess.DEVNULL)
    return r.stdout.decode(errors="replace")


class Boot(unittest.TestCase):
    def test_attachments_in_order_then_the_root_question(self):
        rc, out, err = boot()
        self.assertEqual(rc, 0, err)
        self.assertEqual(missing(out.split("\n"), WANT + AC97), None, out + err)
        self.assertTrue(out.startswith("\nZorvex/brimos (vozavez) booting ...\n"), out[:200])
        self.assertTrue(out.rstrip().endswith("root device:"), out[-300:])
        self.assertNotIn("pxamci0", out)	# no expansion board gives it its pins
        self.assertNotIn("pxaudc0", out)	# PXA27x units
        self.assertNotIn("ohci0", out)

    def test_serial_number_from_the_flash(self):
        cases = [
            ({"serial": "0123456789abcdef"}, "0123456789abcdef"),
            ({"serial": "fedcba9876543210",
              "serial-at": "0x102"}, "fedcba9876543210"),
            ({"serial": "ffffffffffffffff"}, "ffffffffffffffff"),
        ]
        for opts, want in cases:
            with self.subTest(opts=opts):
                got, out = examine("", [("system_serial_high", "x"),
                                        ("system_serial_low", "x")], opts=opts)
                self.assertIn("system serial: 0x%s\n" % want, out)
                self.assertEqual(int(got["system_serial_high"], 16), int(want[:8], 16), out)
                self.assertEqual(int(got["system_serial_low"], 16), int(want[8:], 16), out)

    def test_sdram_size_by_cpu_generation(self):
        # The PXA255 is not probed; the PXA270 finds the memory's size
        # where it wraps.
        cases = [("pxa255", 128, "total memory = 65536 KB"),
                 ("pxa270", 128, "total memory = 128 MB"),
                 ("pxa270", 256, "total memory = 256 MB"),
                 ("pxa270", 64, "total memory = 65536 KB")]
        for cpu, ram, want in cases:
            with self.subTest(cpu=cpu, ram=ram):
                rc, out, err = boot("--ram", str(ram), opts={"cpu": cpu})
                self.assertIn(want + "\n", out, out[:600] + err)

    def test_a_pxa270_module_starts_its_clock_and_asks_for_the_root(self):
        # The kernel serves both generations, so the on-chip bus attaches
        # on a PXA270 with the units only it has, and the OS timer starts
        # the clock.
        rc, out, err = boot("--bootargs", "expansion=basix",
                            opts={"cpu": "pxa270"})
        want = ["cpu0 at mainbus0: PXA27x rev 7 (XScale core)\n",
                "pxaip0: kernel is configured for PXA250 and PXA270, cpu type is PXA270\n",
                "pxaintc0 at pxaip0", "pxagpio0 at pxaip0", "saost0 at pxaip0",
                "pxaudc0 at pxaip0 addr 0x40600000-0x4060045f: USB Device Controller\n",
                "ohci0 at pxaip0 addr 0x4c000000-0x4c00006f intr 3\n",
                "usb0 at ohci0: USB revision 1.0\n",
                "pxamci0 at pxaip0 addr 0x41100000-0x4110004f: MMC/SD Controller\n",
                "gxiic0 at pxaip0", "clock: hz=100 stathz=64\n",
                "uhub0 at usb0: PXA27x OHCI root hub", "root device: "]
        at = 0
        for w in want:
            found = out.find(w, at)
            self.assertGreaterEqual(found, 0, "%r not in order\n%s%s" % (w, out, err))
            at = found + len(w)
        self.assertNotIn("but CPU is PXA270", out)
        self.assertNotIn("Fatal", out)

    def test_pointer_form_takes_out_the_expansion_and_the_console(self):
        got, out = examine("expansion=netCF console=ttyS0,38400 -s",
                           [("bootargs", "s"), ("console", "s"), ("comcnspeed", "d"),
                            ("boothowto", "x")])
        self.assertEqual(got.get("bootargs"), "-s", out)
        self.assertEqual(got.get("console"), "ttyS0,38400", out)
        self.assertEqual(got.get("comcnspeed"), "38400", out)
        self.assertTrue(int(got["boothowto"], 16) & 0x2, out)	# single user
        self.assertNotIn("not specified 'expansion='", out)
        self.assertIn("com0: console", out)

    def test_vector_form_hands_the_console_argument_on(self):
        opts = {"args": "vector"}
        got, out = examine("console=ffuart -s busheader=basix", [("bootargs", "s"),
                                                                 ("console", "s")], opts=opts)
        self.assertEqual(got.get("bootargs"), "console=ffuart -s", out)
        self.assertEqual(got.get("console"), "ffuart", out)
        self.assertIn("pxamci0 at pxaip0", out)
        self.assertNotIn("not specified 'expansion='", out)

    def test_a_console_other_than_the_ffuart_attaches_none(self):
        # Neither the LCD's console nor another UART's name (which
        # changes the speed only) speaks on the FFUART.
        for form in ("vector", "pointer"):
            for args in ("console=lcd -s", "console=ttyS1,9600"):
                with self.subTest(form=form, args=args):
                    rc, out, err = boot("--bootargs", args,
                                        opts={"args": form})
                    self.assertEqual(out, "", out)
                    self.assertIn("console input ended", err)

    @unittest.skipUnless(shutil.which("gdb"), "no gdb")
    def test_vector_form_console_lcd_takes_the_lcd(self):
        # No keyboard reaches the LCD's console, so the variables are read
        # by the host's debugger as the machine-independent start begins.
        out = gdb_peek(["console=lcd -s"], {"args": "vector"},
                       [("console", "%s", "(char *)&console"),
                        ("bootargs", "%s", "(char *)&bootargs"),
                        ("lcd", "%d", "*(int *)&pxa2x0_lcd_console")])
        self.assertIn("Breakpoint 1,", out)
        for line in ("zorvex:console:lcd", "zorvex:bootargs:console=lcd -s",
                     "zorvex:lcd:1"):
            self.assertIn(line + "\n", out)

    def test_expansion_boards_set_their_pins(self):
        # (pin, code) by board as its set-up leaves them; a name matches
        # only as a whole, in any case; an unknown name changes nothing.
        etherstix = {49: 0x12, 15: 0x12, 80: 0x10}
        basix = {8: 0x11, 53: 0x11}
        cfstix = {4: 0x00, 48: 0x12, 49: 0x12, 50: 0x12, 51: 0x12, 52: 0x12, 53: 0x12,
                  54: 0x12, 55: 0x12, 56: 0x01, 57: 0x01}
        netduo = with_(etherstix, {78: 0x12, 52: 0x10})
        untouched = {8: 0x00, 15: 0x00, 49: 0x00, 53: 0x00, 78: 0x00, 80: 0x00, 4: 0x00}
        cases = [
            ("basix", basix),
            ("etherstix", etherstix),
            ("netmmc", with_(etherstix, basix)),
            ("netduo", with_(netduo, {8: 0x00, 53: 0x00})),
            ("NetDuo-MMC", with_(netduo, basix)),
            ("cfstix", cfstix),
            ("wifistix", with_(cfstix, {80: 0x30})),
            ("wifistix-cf", with_(cfstix, {80: 0x30, 18: 0x00})),
            ("netcf", with_(cfstix, {15: 0x12, 80: 0x10})),
            ("netmicrosd", {49: 0x12, 15: 0x12}),
            # Pins 107, 111 and 118 are a PXA27x's; the PXA255 has 81.
            ("netmicrosd-vx", {49: 0x12, 15: 0x12}),
            ("netcf-vx", with_(cfstix, {15: 0x12, 80: 0x10, 27: 0x00})),
            ("netwifimicrosd", with_(cfstix, {15: 0x12, 80: 0x30})),
            ("netpro-vx", with_(cfstix, {15: 0x12, 80: 0x30})),
            ("netduomm", untouched),
        ]
        # The module's own pins, whatever the board.
        module = {7: 0x30, 12: 0x11, 29: 0x01, 34: 0x01, 35: 0x01, 39: 0x12, 41: 0x12,
                  42: 0x03, 43: 0x13, 44: 0x03, 45: 0x13, 28: 0x01, 30: 0x12, 31: 0x12}
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "pins")
            for name, want in cases:
                with self.subTest(name=name):
                    rc, out, err = boot("--bootargs", "expansion=" + name,
                                        opts={"pins": path})
                    pins = {}
                    with open(path) as f:
                        for line in f:
                            p, code = line.split()
                            pins[int(p)] = int(code, 16)
                    for pin, code in sorted(with_(module, want).items()):
                        # An input's level bit is the pin's, not the table's.
                        mask = 0x33 if code & 0x10 else 0x13
                        self.assertEqual(pins[pin] & mask, code, "pin %d: 0x%02x" % (pin, pins[pin]))

    def test_a_pxa270_sets_the_pins_of_its_fourth_bank(self):
        # The module's MMC and USB host pins and the board's own, up to 120.
        module = {32: 0x12, 92: 0x01, 109: 0x01, 110: 0x01, 111: 0x01, 112: 0x01,
                  88: 0x01, 89: 0x12, 117: 0x01, 118: 0x01}
        cases = [("basix", {}),
                 ("netmicrosd-vx", {49: 0x12, 15: 0x12, 107: 0x30}),
                 ("netcf-vx", {27: 0x00, 32: 0x10, 111: 0x00, 102: 0x11,
                               105: 0x11, 79: 0x11, 107: 0x10})]
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "pins")
            for name, want in cases:
                with self.subTest(name=name):
                    boot("--bootargs", "expansion=" + name,
                         opts={"pins": path, "cpu": "pxa270"})
                    with open(path) as f:
                        pins = {int(p): int(c, 16) for p, c in (l.split() for l in f)}
                    for pin, code in sorted(with_(module, want).items()):
                        mask = 0x33 if code & 0x10 else 0x13
                        self.assertEqual(pins[pin] & mask, code, "pin %d: 0x%02x" % (pin, pins[pin]))

    def test_the_message_ring_stays_in_its_own_pages(self):
        # The ring cpu_startup maps and fills, header and all, must lie
        # clear of lwp0's u-area and the cache-clean page, or a flood of
        # messages runs over lwp0's PCB.
        reads = ["*msgbufphys", "*(*msgbufp+0xc)",
                 "*(kernelstack+8)", "*(kernelstack+0x18)",
                 "*(minidataclean+8)", "*(minidataclean+0x18)"]
        cmds = "ddb\n" + "".join("p/x %s\n" % r for r in reads)
        rc, out, err = boot("--bootargs", "expansion=basix",
                            opts={"cpu": "pxa270"}, answers=cmds.encode())
        vals = [int(line, 16) for line in out.split("\n")
                if line.startswith("        ") and line.strip() and
                all(c in "0123456789abcdef" for c in line.strip())]
        self.assertEqual(len(vals), len(reads), out[-1500:] + err)
        ring, size, ks, ks_size, mc, mc_size = vals
        end = ring + 16 + size
        self.assertGreaterEqual(size, 4096, out[-600:])
        for base, n in ((ks, ks_size), (mc, mc_size)):
            self.assertGreater(n, 0)
            self.assertTrue(end <= base or base + n <= ring,
                            "ring %#x-%#x over %#x-%#x" % (ring, end, base, base + n))

    def test_a_reset_starts_the_message_ring_afresh(self):
        # The module's start-up zero-fills every page it takes, the ring's
        # too, so after a reboot from the root question (the RAM kept
        # across the reset) the ring holds the second boot's messages
        # only.
        p = subprocess.Popen([IMAGE, "--quiet-end", "3", "--bootargs", "expansion=basix"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        out = b""
        try:
            # Each answer once the question has come; the second boot's
            # last, which the run ends on.
            for n, answer in ((1, b"reboot\n"), (2, b"ddb\nset $lines = 0\ndmesg\n")):
                while out.count(b"root device: ") < n:
                    chunk = p.stdout.read1(4096)
                    self.assertTrue(chunk, out[-1500:].decode(errors="replace"))
                    out += chunk
                if n == 1:
                    p.stdin.write(answer)
                    p.stdin.flush()
            out += p.communicate(answer, timeout=120)[0]
        finally:
            p.kill()
            p.wait()
        text = out.decode(errors="replace").replace("\r", "")
        self.assertEqual(text.count("Zorvex/brimos (vozavez) booting ..."), 2, text[-1500:])
        ring = text.rsplit("db> dmesg\n", 1)[-1]
        self.assertEqual(ring.count("Copyright (c) 2026 The Zorvex Project."), 1, ring[-3000:])
        self.assertNotIn("rebooting...", ring)

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_first_program_runs_from_the_mmc_card(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "root.img")
            shutil.copyfile(ROOT, disk)
            rc, out, err = boot("--disk", disk, "--bootargs", "expansion=basix",
                                answers=b"ld0e\n\n\n\nhello, world\n")
        self.assertEqual(rc, 0, out + err)
        lines = out.split("\n")
        want = WANT[:2] + WANT[3:] + [
            "pxamci0 at pxaip0 addr 0x41100000-0x4110004f: MMC/SD Controller",
            "sdmmc0 at pxamci0", "ld0 at sdmmc0: <ZCARD>",
            "root on ld0e dumps on ld0b", "root file system type: ext2fs",
            "init: hello from the first program", 'init: read "hello, world"',
            "init: halting", "The operating system has halted."]
        self.assertEqual(missing(lines, want), None, out + err)
        self.assertNotIn("panic", out)

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_clock_gives_the_time_of_day(self):
        # The clock's count at power-on, 2026-07-04 12:00:00 UTC; the kernel
        # takes it once the root is mounted, over the volume's own time.
        when = datetime.datetime(2026, 7, 4, 12, 0, 0, tzinfo=datetime.timezone.utc)
        base = int(when.timestamp())
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "root.img")
            shutil.copyfile(ROOT, disk)
            rc, out, err = boot("--disk", disk, "--bootargs", "expansion=basix",
                                opts={"rtc": str(base)},
                                answers=b"ld0e\n\n\nddb\nx/d time_second\n")
        self.assertNotIn("no TOD clock present", out)
        got = [l.split("zorvex:time_second:", 1)[1].strip() for l in out.split("\n")
               if "zorvex:time_second:" in l]
        self.assertEqual(len(got), 1, out[-800:])
        now = datetime.datetime.fromtimestamp(int(got[0]), datetime.timezone.utc)
        self.assertEqual(now.date(), when.date(), out[-400:])
        self.assertLess(abs((now - when).total_seconds()), 120, now)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

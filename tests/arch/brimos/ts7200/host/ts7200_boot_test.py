#!/usr/bin/env python3
"""The TS7200 image on its simulated board: no banner before the kernel's
own lines, the SoC bus with the chip's revision and clocks, the clock and
the UARTs in table order with the first as console, the board PLD with the
board's identity, jumpers and temperature, and the CompactFlash socket on
the PLD's bus; without a disk it stops at the root device question.

With the boot tests' root image behind a disk label whose 'a' is its ext2
volume, in the CompactFlash socket, wd0 attaches, the root on wd0a mounts,
the first program runs and the board halts. A raw console takes 64 KiB in
and sends 64 KiB out with nothing lost, each speed programs the divisor
7.3728 MHz / (16 x speed) - 1, and a speed of 0 hangs the line up and
keeps the divisor.

The board PLD's hw.tspld0 variables read from an ARM program follow the
PLD's registers: the model, revision and features, the options' two
flags, the jumpers (jp1 and jp6 never set).

A program reading the GPIO devices sees port F's offered pin, the line
the TS-ETH10's interrupt comes in on and so claimed by its driver, read 0
and ignore a write, while a free pin of port A driven high reads 1.

    ts7200_boot_test.py IMAGE [ROOT_IMAGE MKROOTIMG BULK_PROGRAM PLD_PROGRAM GPIO_PROGRAM]
"""

import os
import subprocess
import sys
import tempfile
import unittest

IMAGE = sys.argv[1]
ROOT, MKROOT, BULK, PLD, GPIO = (sys.argv[2:7] + [None] * 5)[:5]
TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "..", "tools"))
from rootdisk import wd0a_disk  # noqa: E402

WANT = [
    "Copyright (c) 2026 The Zorvex Project.",
    "Zorvex 6.1.5 (TS7200)",
    "total memory = 32768 KB",
    "mainbus0 (root)",
    "cpu0 at mainbus0: ARM920T rev 0 (ARM9TDMI core)",
    "epsoc0 at mainbus0: Cirrus Logic EP93xx SoC rev >E1",
    # Clock set 1 with bit 23 clear: fclk is the crystal's 14.7456 MHz.
    "epsoc0: fclk 14.75 MHz hclk 66.36 MHz pclk 33.18 MHz",
    "epclk0 at epsoc0 addr 0x80810000-0x8081008f intr 35",
    "epgpio0 at epsoc0 addr 0x80840000-0x808400cb intr 59",
    # The ports' free pins: all of A and B, F's pin 1, H's pins 3-5.
    "gpio0 at epgpio0: port A: 8 pins",
    "gpio1 at epgpio0: port B: 8 pins",
    "gpio2 at epgpio0: port F: 1 pins",
    "gpio3 at epgpio0: port H: 3 pins",
    "epcom0 at epsoc0 addr 0x808c0000-0x808c0fff intr 52: PL010",
    "epcom0: console",
    "epcom1 at epsoc0 addr 0x808d0000-0x808d0fff intr 54: PL010",
    # The USB host answers only once its clock is on; it starts when
    # interrupts run, after the SoC bus's other units.
    "ohci0 at epsoc0 addr 0x80020000-0x800200ff intr 56",
    "ohci0: OHCI version 1.0",
    "usb0 at ohci0: USB revision 1.0",
    "tspld0 at mainbus0: Technologic Systems TS-7200 rev A, features 0x0",
    "tspld0: jumpers 0x0",
    "tspld0: board temperature 25.50 degC (77.90 degF)",
    "isa0 at tspld0: PC/104 expansion bus",
    # The serial card at the first port; the other ports float high.
    "com0 at isa0 port 0x3f8-0x3ff irq 6: ns16550a, working fifo",
    # The Ethernet card at 0x300, its line from its jumpers.
    "tscs0 at isa0 port 0x300-0x30f irq 5: Technologic Systems TS-ETH10",
    "tscs0: CS8900 rev. K, address 00:d0:69:00:72:10, media UTP",
    # The digital I/O board at the second of its four ports.
    "tsdio1 at isa0 port 0x108-0x10f: Technologic Systems TS-DIO24",
    "wdc0 at tspld0",
    "atabus0 at wdc0 channel 0",
    "tsrtc0 at tspld0: mc146818 compatible time-of-day clock",
]


def boot(*args, answers=None):
    r = subprocess.run([IMAGE, "--quiet-end", "1", *args],
                       input=answers.encode() if answers else None,
                       stdin=None if answers else subprocess.DEVNULL,
                       capture_output=True, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace").replace("\r", ""), \
        r.stderr.decode(errors="replace")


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
        rc, out, err = boot()
        lines = out.split("\n")
        self.assertEqual(missing(lines, WANT), None, "console:\n" + out + err)
        # No banner: the kernel's first line is its copyright.
        first = [l for l in lines if l.strip()][0]
        self.assertEqual(first, WANT[0], out)
        self.assertNotIn("panic", out)
        # Ports C, D, E and G offer no pins: no bus of theirs, and none
        # named "gpiobus".
        self.assertEqual([l for l in lines if l.startswith("gpio") and " at epgpio0" in l],
                         [w for w in WANT if w.startswith("gpio")], out)
        self.assertNotIn("gpiobus", out)
        # No drive on the IDE card: the controller is not there.
        for unit in ("com1", "com2", "com3", "tscs1", "tscs2", "tscs3", "wdc1", "wdc2",
                     "tsdio0", "tsdio2", "tsdio3"):
            self.assertFalse([l for l in lines if l.startswith(unit + " at")], out)
        self.assertTrue(out.rstrip().endswith("root device:"), out[-400:])
        self.assertEqual(rc, 0)

    def test_the_ethernet_card_s_jumpers_choose_its_line(self):
        # The jumper register's bits 1-3: one of three lines, or none.
        for setting, irq in (("0x04", 6), ("0x08", 7), ("0x06", None)):
            rc, out, err = boot("--board-opt", "eth10=" + setting)
            lines = out.split("\n")
            found = [l for l in lines if l.startswith("tscs0 at")]
            if irq is None:
                self.assertEqual(found, [], out)
            else:
                self.assertEqual(found, ["tscs0 at isa0 port 0x300-0x30f irq %d: "
                                         "Technologic Systems TS-ETH10" % irq], out)
            self.assertIn("com0 at isa0", out)
            self.assertTrue(out.rstrip().endswith("root device:"), out[-400:])

    def test_a_drive_on_the_ide_card_attaches_behind_it(self):
        with tempfile.TemporaryDirectory() as d:
            cf, ide = os.path.join(d, "cf.img"), os.path.join(d, "ide.img")
            for path in (cf, ide):
                with open(path, "wb") as f:
                    f.truncate(4 << 20)
            rc, out, err = boot("--disk", cf, "--disk", ide)
        lines = out.split("\n")
        self.assertEqual(missing(lines, [
            "isa0 at tspld0: PC/104 expansion bus",
            "wdc1 at isa0 port 0x1f0-0x1f7 irq 7",
            "atabus0 at wdc1 channel 0",
            "wdc0 at tspld0",
            "atabus1 at wdc0 channel 0",
            "wd0 at atabus0 drive 0",
            "wd1 at atabus1 drive 0",
        ]), None, out + err)
        self.assertFalse([l for l in lines if l.startswith("wdc2 at")], out)

    def test_a_clock_chip_whose_seconds_stand_still_is_not_there(self):
        rc, out, err = boot("--board-opt", "rtc=stopped")
        self.assertNotIn("tsrtc0", out)
        self.assertIn("wdc0 at tspld0", out)
        self.assertTrue(out.rstrip().endswith("root device:"), out[-400:])


@unittest.skipIf(ROOT is None, "no root image")
class RootOnWd0(unittest.TestCase):
    def test_first_program_runs_from_wd0a_and_the_board_halts(self):
        with tempfile.TemporaryDirectory() as tmp:
            rc, out, err = boot("--disk", wd0a_disk(tmp, ROOT), answers="a line for init\n")
        lines = out.split("\n")
        want = WANT + [
            "wd0 at atabus0 drive 0",
            "root on wd0a dumps on wd0b",
            "init: hello from the first program",
            "init: halting",
            "The operating system has halted.",
            "Please press any key to reboot.",
        ]
        self.assertEqual(missing(lines, want), None, "console:\n" + out + err)
        # The clock chip gave the time of day.
        self.assertNotIn("WARNING: no TOD clock present", out)
        self.assertEqual(rc, 0)


@unittest.skipIf(BULK is None, "no console program")
class Console(unittest.TestCase):
    def test_64_kib_each_way_the_divisors_and_a_hang_up_at_speed_0(self):
        sys.path.insert(0, os.path.join(TREE, "tests", "tools", "hostpeer"))
        from fnv import fnv1a
        data = bytes((i * 13 + i // 256) % 251 + 1 for i in range(65536))
        with tempfile.TemporaryDirectory() as tmp:
            vol = os.path.join(tmp, "bulk.img")
            subprocess.run([MKROOT, vol, BULK], check=True, capture_output=True)
            r = subprocess.run([IMAGE, "--quiet-end", "2", "--disk", wd0a_disk(tmp, vol),
                                "--board-opt", "uart-trace=1"],
                               input=data, capture_output=True, timeout=240)
        out = r.stdout
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"raw 0\n", out)
        self.assertIn(("in 65536 %08x" % fnv1a(data)).encode(), out)
        want = bytes(ord("a") + i * 7 % 26 for i in range(65536))
        i = out.find(b"out-begin\n")
        self.assertGreaterEqual(i, 0, out[-2000:])
        self.assertEqual(out[i + 10:i + 10 + 65536], want)
        self.assertIn(b"hangup 0", out)
        self.assertIn(b"back 0", out)
        self.assertEqual(out.count(b"speed 0"), 4, out[-400:])
        divisors = [int(l.split()[2]) for l in r.stderr.decode().splitlines()
                    if l.startswith("ep93xx-uart1: divisor")]
        for speed, div in ((115200, 3), (57600, 7), (38400, 11), (9600, 47)):
            self.assertEqual(7372800 // (16 * speed) - 1, div)
            self.assertIn(div, divisors, (speed, divisors))
        self.assertNotIn(b"panic", out)


@unittest.skipIf(PLD is None, "no PLD program")
class Pld(unittest.TestCase):
    def test_the_variables_follow_the_registers(self):
        # (model, features, options, revision, jumpers), the attach lines,
        # and the variables that differ from the defaults.
        base = {"boardmodel": "TS-7200", "pldrev": "A", "com2_mode": "rs232",
                "blaster_present": "0", "blaster_boot": "0", "rs485_avail": "0",
                "max197adc_avail": "0", "board_temp": "25500000",
                "board_temp_5s": "25500000", "board_temp_30s": "25500000"}
        base.update({"jp%d" % i: "0" for i in range(1, 7)})
        rows = [
            ("0,0,0,1,0x18", ["Technologic Systems TS-7200 rev A, features 0x0",
                              "tspld0: jumpers 0x0"], {}),
            ("1,3,4,2,0x00", ["Technologic Systems TS-7250 rev B, features 0x3"
                              "<MAX197-ADC,RS485>", "tspld0: jumpers 0x4c<JP4,JP5,>"],
             {"boardmodel": "TS-7250", "pldrev": "B", "blaster_present": "1",
              "rs485_avail": "1", "max197adc_avail": "1", "jp4": "1", "jp5": "1"}),
            ("8,4,2,1,0x1b", ["Technologic Systems TS-7200 rev A, features 0x4",
                              "tspld0: jumpers 0x23<JP2,JP3,>"],
             {"blaster_boot": "1", "jp2": "1", "jp3": "1"}),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            vol = os.path.join(tmp, "pld.img")
            subprocess.run([MKROOT, vol, PLD], check=True, capture_output=True)
            disk = wd0a_disk(tmp, vol)
            for regs, lines, diff in rows:
                with self.subTest(regs=regs):
                    rc, out, err = boot("--disk", disk, "--board-opt", "pld=" + regs)
                    for l in lines:
                        self.assertIn(l, out)
                    got = dict(l[len("hw.tspld0."):].split(": ", 1) for l in out.split("\n")
                               if l.startswith("hw.tspld0."))
                    want = dict(base, **diff)
                    self.assertEqual(got, want, out)
                    self.assertEqual(rc, 0, err)


@unittest.skipIf(GPIO is None, "no GPIO program")
class Gpio(unittest.TestCase):
    def test_a_claimed_pin_reads_0_through_the_device(self):
        with tempfile.TemporaryDirectory() as tmp:
            vol = os.path.join(tmp, "gpio.img")
            subprocess.run([MKROOT, vol, GPIO], check=True, capture_output=True)
            rc, out, err = boot("--disk", wd0a_disk(tmp, vol))
        self.assertEqual(missing(out.split("\n"), [
            "tscs0 at isa0 port 0x300-0x30f irq 5: Technologic Systems TS-ETH10",
            "gpio: gpio2 open 0",
            "gpio: gpio2 pin 0 reads 0",
            "gpio: gpio2 pin 0 write 1 0",
            "gpio: gpio2 pin 0 then reads 0",
            "gpio: gpio0 open 0",
            "gpio: gpio0 pin 2 set output 0",
            "gpio: gpio0 pin 2 write 1 0",
            "gpio: gpio0 pin 2 then reads 1",
            "The operating system has halted.",
        ]), None, "console:\n" + out + err)
        self.assertEqual(rc, 0, err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

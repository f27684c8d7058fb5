#!/usr/bin/env python3
"""The SMDK2410 image on its simulated board: it boots with no banner of
its own, the SoC bus attaching its units with the clocks the start-up set
(MPLLCON 0x0005c040, CLKDIVN 3), UART 0 as console, and the system clock
on PWM timers 3 and 4, up to the root device question; the start-up's
steps show on the LEDs in order; the buttons held at power-on toggle
single-user mode; the console is set up once though its start-up is
called twice; a halt waits for a key and the board resets through the
watchdog.

With a root image: the first program runs from the board model's
stand-in disk; a program sets the console's speeds through termios (each
supported one reaches UBRDIV as the data sheet's rounded PCLK / (16 x
speed) - 1, one more than 3 % off and 0 are refused), TIOCMGET never
reports DTR, and a break reaches UCON; a break on the console's line
enters the debugger and is not the program's input.

    smdk2410_boot_test.py TREE IMAGE [ROOT_IMAGE MKROOTIMG LINES_PROGRAM]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "..", "tools"))
from board_image import clear_placement  # noqa: E402

TREE, IMAGE = sys.argv[1], sys.argv[2]
ROOT, MKROOT, LINES = (sys.argv[3:6] + [None] * 3)[:3]
PCLK = 50000000
# The root on the stand-in disk's partition e, the defaults for the rest.
ANSWERS = b"wd0e\n\n\n\n"
# A line of the script that sends a break instead of its text.
BREAK = "~BREAK~"

# The boot, in order.
WANT = [
    "Copyright (c) 2026 The Zorvex Project.",
    "Zorvex 6.1.5 (SMDK2410)",
    "total memory = 32768 KB",
    "mainbus0 (root)",
    "cpu0 at mainbus0: ARM920T",
    "ssio0 at mainbus0: fclk 200 MHz hclk 100 MHz pclk 50 MHz\n",
    "sscom0 at ssio0 unit 0: UART0 addr=50000000\n",
    "sscom0: console (major=198)\n",
    "sscom1 at ssio0 unit 1: UART1 addr=50004000\n",
    "ssextio0 at ssio0\n",
    "ohci0 at ssio0 addr 0x49000000-0x490000ff intr 26\n",
    "clock: hz=100 stathz = 64 PCLK=50000000 prescaler=2 tc=24414\n",
    "root device: ",
]


def boot(*args, opts=None, answers=b""):
    for name, value in (opts or {}).items():
        args += ("--board-opt", "%s=%s" % (name, value))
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


class Smdk2410Boot(unittest.TestCase):
    def test_the_board_boots_to_the_root_question_in_order(self):
        with tempfile.TemporaryDirectory() as tmp:
            leds = os.path.join(tmp, "leds")
            status, out, err = boot(opts={"leds": leds})
            with open(leds) as f:
                lines = f.read().splitlines()
        self.assertEqual(status, 0, out + err)
        in_order(self, out, WANT)
        self.assertNotIn("booting ...", out)
        self.assertNotIn("panic", out)
        self.assertNotIn("stray interrupt", out)
        self.assertEqual(lines, ["image_at_load_address 1"] + [str(i) for i in range(1, 11)])

    def test_an_image_loaded_elsewhere_moves_to_its_load_address(self):
        # Above and below the load address, overlapping its extent either
        # way, and clear of it. A placement ending past SDRAM's first
        # 32 MiB does not start (the sanitizer build's image is too long
        # to lie clear of its load address below that): not tested.
        places = ["0x30300000", "0x30100000"]
        clear = clear_placement(IMAGE, 0x30200000, 0x32000000)
        if clear is not None:
            places.append("0x%08x" % clear)
        for at in places:
            with self.subTest(at=at):
                with tempfile.TemporaryDirectory() as tmp:
                    leds = os.path.join(tmp, "leds")
                    status, out, err = boot("--load-at", at, opts={"leds": leds})
                    with open(leds) as f:
                        first = f.readline().strip()
                self.assertEqual(first, "image_at_load_address 1", err)
                self.assertIn("root device: ", out, out + err)

    def test_the_console_is_set_up_once_though_its_start_up_runs_twice(self):
        # initarm starts it, and the start-up steps call it again: one
        # divisor written before the root question.
        status, out, err = boot(opts={"uart-trace": "1"})
        self.assertEqual(status, 0, out + err)
        self.assertIn("root device: ", out)
        self.assertEqual(err.count("uart0: ubrdiv 26\n"), 1, err)
        self.assertNotIn("uart1: ubrdiv", err)

    def test_a_halt_waits_for_a_key_and_resets_through_the_watchdog(self):
        status, out, err = boot(answers=b"halt\n\n")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, ["root device: halt", "The operating system has halted.\n",
                             "Please press any key to reboot.\n\n", "rebooting...\n",
                             "Copyright (c) 2026 The Zorvex Project.", "root device: "])

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_first_program_runs_from_the_stand_in_disk(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "root.img")
            shutil.copyfile(ROOT, disk)
            status, out, err = boot("--disk", disk, answers=ANSWERS + b"hello, world\n")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, WANT[:-2] + [
            "wdc0 at mainbus0: stand-in task-file controller", WANT[-2],
            "wd0 at atabus0 drive 0", "root on wd0e dumps on wd0b\n", "root file system type: ext2fs\n",
            "init: hello from the first program\n", 'init: read "hello, world"\n',
            "init: halting\n", "The operating system has halted.\n"])
        self.assertNotIn("panic", out)

    @unittest.skipUnless(ROOT, "no root image")
    def test_the_buttons_held_at_power_on_toggle_single_user_and_the_debugger(self):
        # The button on port F bit 0: the first program is told "-s"; on
        # bit 2: the kernel stops in the debugger first ("c" goes on).
        for held, single, debugger in ((0x0, False, False), (0x1, True, False),
                                       (0x4, False, True), (0x5, True, True)):
            with self.subTest(held=held):
                with tempfile.TemporaryDirectory() as tmp:
                    disk = os.path.join(tmp, "root.img")
                    shutil.copyfile(ROOT, disk)
                    answers = (b"c\n" if debugger else b"") + ANSWERS + b"x\n"
                    status, out, err = boot("--disk", disk, answers=answers,
                                            opts={"buttons": str(held)})
                self.assertIn("init: hello from the first program\n", out, out + err)
                self.assertEqual("db> " in out, debugger, out)
                self.assertEqual('"-s"' in out.split("init: hello from the first program")[1],
                                 single, out)

    @unittest.skipUnless(ROOT, "no root image")
    def test_a_break_on_the_console_enters_the_debugger_and_is_not_input(self):
        # The console's magic sequence is the break alone: it stops the
        # kernel while the first program reads the console, and the
        # program reads only the line typed after the debugger goes on.
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "root.img")
            shutil.copyfile(ROOT, disk)
            status, out, err = boot("--disk", disk, "--break-marker", BREAK,
                                    answers=ANSWERS + BREAK.encode() + b"\nc\nhello, world\n")
        self.assertEqual(status, 0, out + err)
        in_order(self, out, ["init: hello from the first program\n", "Stopped in pid ",
                             "db> c\n", 'init: read "hello, world"\n', "init: halting\n"])
        self.assertEqual(out.count("Stopped in pid "), 1, out)
        self.assertNotIn("panic", out)

    @unittest.skipUnless(ROOT and MKROOT and LINES, "no root image")
    def test_a_program_sets_the_console_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "lines.img")
            subprocess.run([MKROOT, disk, LINES], check=True, capture_output=True)
            status, out, err = boot("--disk", disk, answers=ANSWERS,
                                    opts={"uart-trace": "1"})
        self.assertEqual(status, 0, out + err)
        results = dict((int(l.split()[1]), int(l.split()[2])) for l in out.splitlines()
                       if l.startswith("speed "))
        for speed in (9600, 19200, 38400, 57600, 115200):
            self.assertEqual(results.get(speed), 0, out)
        self.assertEqual(results.get(1500000), -22, out)
        self.assertEqual(results.get(0), -22, out)
        divisors = [int(l.split()[2]) for l in err.splitlines() if l.startswith("uart0: ubrdiv")]
        for speed in (9600, 19200, 38400, 57600, 115200):
            self.assertIn(round(PCLK / (16 * speed)) - 1, divisors, err)
        modem = [l for l in out.splitlines() if l.startswith("modem ")]
        self.assertEqual(len(modem), 1, out)
        r, bits = (int(x) for x in modem[0].split()[1:])
        self.assertEqual(r, 0)
        self.assertEqual(bits & 0x2, 0, "TIOCM_DTR reported")
        self.assertEqual(bits & 0x1, 0x1, "TIOCM_LE")
        self.assertEqual(bits & 0x4, 0x4, "TIOCM_RTS")
        self.assertIn("break 0 0", out)
        self.assertIn("uart0: break", err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

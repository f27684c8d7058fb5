#!/usr/bin/env python3
"""The power manager's watchdog as a program on the booted Raspberry Pi
drives it through /dev/watchdog: it is listed, a 16-second period is
refused, the default arms 15 seconds, a tickle and a disarm are taken;
armed for one second and left untickled, it resets the board, which boots
again before the program can say it was not reset.

    rpi_wdog_test.py IMAGE MKROOTIMG WDOG_PROGRAM
"""

import os
import subprocess
import sys
import tempfile
import unittest

IMAGE, MKROOT, PROG = sys.argv[1:4]
# Root, dump, type, first program; the boot after the reset finds no
# answers left and waits at the root question until the run ends.
ANSWERS = b"ld0e\n\n\n\n"
BOOT = "\nZorvex/brimos (rpi) booting ...\n"

WANT = {
    "open": "0", "list": "1", "first is bcmpm0": "1",
    "period 16": "-22",		# above the counter's 15 seconds
    "default period": "0", "armed period": "15",
    "tickle": "0", "disarm": "0", "arm untickled": "0",
}


class RpiWdog(unittest.TestCase):
    def test_an_untickled_watchdog_resets_the_board(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "wdog.img")
            subprocess.run([MKROOT, disk, PROG], check=True, capture_output=True)
            subprocess.run(["debugfs", "-w", "-f", "-", disk + "?offset=1048576"],
                           input=b"cd /dev\nmknod watchdog c 101 1\nsif watchdog mode 020600\n",
                           check=True, capture_output=True)
            r = subprocess.run([IMAGE, "--quiet-end", "2", "--disk", disk], input=ANSWERS,
                               capture_output=True, timeout=180)
        out = r.stdout.decode(errors="replace").replace("\r", "")
        self.assertEqual(r.returncode, 0, out[-2000:])
        first, _, again = out.partition("arm untickled: 0\n")
        got = dict(l.rsplit(": ", 1) for l in (first + "arm untickled: 0").splitlines()
                   if ": " in l and l.rsplit(": ", 1)[0] in WANT)
        self.assertEqual(got, WANT, out[-3000:])
        self.assertNotIn("wdog: not reset", out)
        self.assertIn(BOOT, again, out[-2000:])
        # The card is the boot device again; its root is on partition e,
        # so after partition a fails to mount the board asks.
        rebooted = again.split(BOOT, 1)[1]
        self.assertIn("boot device: ld0\n", rebooted)
        self.assertIn("root device (default ld0a): ", rebooted)
        self.assertNotIn("panic", out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])

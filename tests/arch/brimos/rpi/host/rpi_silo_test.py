#!/usr/bin/env python3
"""A burst at the line rate past a program that stopped reading, on the
booted Raspberry Pi: the program sends ENQ, the board's far end answers
with N bytes while the program sleeps, and the program then reads what the
terminal kept. The terminal's queue holds 1024 characters; one arriving at
a full queue flushes it (IMAXBEL clear) or is dropped with a bell (IMAXBEL
set). The driver's ring drains into the terminal all the while, so the
driver's one-minute error report never comes.

    rpi_silo_test.py IMAGE MKROOTIMG SILO_PROGRAM
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

IMAGE, MKROOT, PROG = sys.argv[1:4]
ANSWERS = b"ld0e\n\n\n\n"
QSIZE = 1024


def burst(n):
    # Records of five decimal digits and a space, counting from 0.
    return "".join("%05d " % k for k in range(n // 6 + 1))[:n]


def terminal_keeps(data, bell):
    q = ""
    for c in data:
        if len(q) >= QSIZE:
            if not bell:
                q = ""
            continue
        q += c
    return q


class RpiSilo(unittest.TestCase):
    def test_a_burst_past_a_stopped_reader_keeps_what_the_terminal_holds(self):
        with tempfile.TemporaryDirectory() as tmp:
            disk = os.path.join(tmp, "silo.img")
            subprocess.run([MKROOT, disk, PROG], check=True, capture_output=True)
            for n in (700, 8192):
                with self.subTest(n=n):
                    # The program sleeps 80 s of board time: no quiet end
                    # before it is done.
                    r = subprocess.run([IMAGE, "--quiet-end", "100", "--disk", disk,
                                        "--board-opt", "uart-answer=%d" % n],
                                       input=ANSWERS, capture_output=True, timeout=180)
                    out = r.stdout.decode(errors="replace").replace("\r", "")
                    self.assertEqual(r.returncode, 0, out[-2000:])
                    self.assertIn("silo: done\n", out, out[-2000:])
                    kept = re.findall(r"\nkept (\d+):([0-9 ]*)\nread again\n", out)
                    want = [terminal_keeps(burst(n), bell) for bell in (False, True)]
                    self.assertEqual([k for _, k in kept], want, out[-3000:])
                    self.assertEqual([int(c) for c, _ in kept], [len(w) for w in want])
                    self.assertNotIn("silo overflow", out)
                    self.assertNotIn("panic", out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])

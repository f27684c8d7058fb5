#!/usr/bin/env python3
"""The performance counters as the first program sees them on the IQ80321:
counter types, configuration refusals, a cycle count that grows, the
kernel's profiling clock holding a counter, a child's totals at its exit,
the parent's count kept across the switches, the superuser's hold on the
profiling clock, and overflows counted through the monitor's interrupt.

    iq80321_pmc_test.py IMAGE MKROOTIMG PROGRAM
"""

import os
import subprocess
import sys
import tempfile
import unittest

IMAGE, MKROOT, PROGRAM = sys.argv[1:4]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "..", "tools"))
from rootdisk import wd0a_disk  # noqa: E402

WANT = [
    "counters: 3",
    "type -1: 00010000 ",
    "type 0: 00010001 ",
    "type 1: 00010002 ",
    "type 2: 00010002 ",
    "type 3: ffffffff ",
    "start unconfigured: -6",
    "configure ccnt 0x102: -19",
    "configure ccnt 0x100: 0",
    "start ccnt: 0",
    "start ccnt again: -36",
    "ccnt grows: 1",
    "configure pmn0 0x0e: -19",
    "configure pmn0 0x13: -19",
    "configure index 3: -22",
    "value index 3: -22",
    "stop pmn1 unconfigured: -6",
    "operation 9: -22",
    "info 9: -22",
    "profile ccnt: -16",
    "profile pmn1: 0",
    "configure pmn1 kernel-owned: -16",
    "stop profiling pmn1: 0",
    "configure pmn1 freed: 0",
    "child: 1",
    "children counted: 1",
    "parent kept its own: 1",
    "value survives: 1",
    "user profiling: 0",
    "stop ccnt: 0",
    "stop ccnt again: 0",
    "configure ccnt 100000: 0",
    "start ccnt: 0",
    "ccnt overflowed often: 1",
    "stop ccnt: 0",
    "pmc: done",
]


class Counters(unittest.TestCase):
    def test_what_the_first_program_sees(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "root.img")
            subprocess.run([MKROOT, root, PROGRAM], check=True, capture_output=True)
            r = subprocess.run([IMAGE, "--quiet-end", "1", "--disk", wd0a_disk(tmp, root)],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
        out = r.stdout.decode(errors="replace").replace("\r", "")
        lines = out.split("\n")
        got = [l for l in lines if any(l.startswith(w.split(":")[0] + ":") for w in WANT)]
        self.assertEqual(got, WANT, "console:\n" + out + r.stderr.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

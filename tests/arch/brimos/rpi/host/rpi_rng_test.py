#!/usr/bin/env python3
"""The random generator's words as a program on the booted Raspberry Pi
sees them: its source is credited 32 bits a word, and the bytes read from
/dev/urandom and /dev/random follow the generator model's output (the
board is deterministic, so the same model sequence gives the same bytes
and another sequence other bytes). A generator with no words credits
nothing, and /dev/random then has nothing for a reader that will not
wait.

    rpi_rng_test.py IMAGE MKROOTIMG RNG_PROGRAM
"""

import os
import subprocess
import sys
import tempfile
import unittest

IMAGE, MKROOT, PROG = sys.argv[1:4]
ANSWERS = b"ld0e\n\n\n\n"
NODES = (b"cd /dev\nmknod random c 52 0\nsif random mode 020644\n"
         b"mknod urandom c 52 1\nsif urandom mode 020644\n")


def run(disk, opt):
    r = subprocess.run([IMAGE, "--quiet-end", "2", "--disk", disk, "--board-opt", opt],
                       input=ANSWERS, capture_output=True, timeout=120)
    out = r.stdout.decode(errors="replace").replace("\r", "")
    got = {}
    for l in out.splitlines():
        w = l.split()
        if w and w[0] in ("source", "estimate", "urandom", "random"):
            got[w[0]] = w[1:]
    return r.returncode, out, got


class RpiRng(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.disk = os.path.join(cls.tmp.name, "rng.img")
        subprocess.run([MKROOT, cls.disk, PROG], check=True, capture_output=True)
        subprocess.run(["debugfs", "-w", "-f", "-", cls.disk + "?offset=1048576"],
                       input=NODES, check=True, capture_output=True)
        cls.runs = {}
        for name, opt in (("a", "rng-seed=1"), ("a again", "rng-seed=1"), ("b", "rng-seed=2"),
                          ("none", "rng-words=0")):
            cls.runs[name] = run(cls.disk, opt)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_run_halts_after_its_answers(self):
        for name, (status, out, got) in self.runs.items():
            with self.subTest(run=name):
                self.assertEqual(status, 0, out[-2000:])
                self.assertIn("rng: done", out, out[-2000:])
                self.assertNotIn("panic", out)
                self.assertEqual(sorted(got), ["estimate", "random", "source", "urandom"])

    def test_the_generator_is_credited_by_its_words(self):
        # "source" 0 bcmrng0, type 5 (generator), flags 0x100 (no timing
        # estimate), then its total: 32 bits for each word it gave.
        _, out, got = self.runs["a"]
        src = got["source"]
        self.assertEqual(src[:6], ["0", "bcmrng0", "type", "5", "flags", "256"], out[-2000:])
        self.assertGreater(int(src[7]), 0)
        self.assertEqual(int(src[7]) % 32, 0)
        self.assertEqual(got["estimate"][0], "0")
        _, out, none = self.runs["none"]
        self.assertEqual(none["source"][7], "0", out[-2000:])
        # Without its credit the pool holds too little for /dev/random,
        # which refuses a reader that will not wait (EAGAIN).
        self.assertEqual(none["random"], ["-35"], out[-2000:])
        self.assertGreater(int(got["estimate"][1]), int(none["estimate"][1]))

    def test_the_devices_bytes_follow_the_generators_output(self):
        a, again, b = (self.runs[k][2] for k in ("a", "a again", "b"))
        for dev in ("urandom", "random"):
            with self.subTest(dev=dev):
                self.assertEqual(a[dev][0], "16", a[dev])
                self.assertEqual(b[dev][0], "16", b[dev])
                self.assertEqual(a[dev], again[dev])
                self.assertNotEqual(a[dev], b[dev])
        self.assertNotEqual(a["urandom"], a["random"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])

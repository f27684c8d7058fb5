#!/usr/bin/env python3
"""The AC'97 controller's playback as a WAV file read by python's own wave
module: two 16-bit channels at the rate the codec was set to, the ring's
frames in order and round again."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

BINARY = sys.argv.pop(1)
CASE = "pxaacu.playback_delivers_the_ring_in_order_and_round_again"


class Wav(unittest.TestCase):
    def test_the_played_ring_is_in_the_wav(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "out.wav")
            env = dict(os.environ, ZORVEX_PXA_ACU_WAV=path)
            r = subprocess.run([BINARY, "--gtest_filter=" + CASE], env=env,
                               capture_output=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
            with wave.open(path, "rb") as w:
                self.assertEqual(w.getnchannels(), 2)
                self.assertEqual(w.getsampwidth(), 2)
                self.assertEqual(w.getframerate(), 8000)
                n = w.getnframes()
                data = w.readframes(n)
        self.assertGreaterEqual(n, 512 + 256)
        for i in range(n):
            left, right = struct.unpack_from("<hh", data, 4 * i)
            k = i % 512
            self.assertEqual((left, right), (k, -1 - k), "frame %d" % i)


if __name__ == "__main__":
    unittest.main()

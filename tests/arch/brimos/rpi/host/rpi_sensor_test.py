#!/usr/bin/env python3
"""The SoC's temperature as a program on the booted Raspberry Pi reads it:
the sensor dictionary of /dev/sysmon's minor 0 (copied out by
tests/userprog/envsys_prog.c, read by plistlib) holds vcmbox0's sensor
"temperature" with the firmware model's value in microkelvin and its
maximum; a firmware that does not answer the
temperature leaves the sensor invalid.

    rpi_sensor_test.py IMAGE MKROOTIMG ENVSYS_PROGRAM
"""

import os
import plistlib
import subprocess
import sys
import tempfile
import unittest

IMAGE, MKROOT, PROG = sys.argv[1:4]
ANSWERS = b"ld0e\n\n\n\n"


def microkelvin(mc):
    return mc * 1000 + 273150000


def run(opt):
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "sensor.img")
        subprocess.run([MKROOT, disk, PROG], check=True, capture_output=True)
        r = subprocess.run([IMAGE, "--quiet-end", "2", "--disk", disk, "--board-opt", opt],
                           input=ANSWERS, capture_output=True, timeout=180)
    out = r.stdout.decode(errors="replace").replace("\r", "")
    _, _, rest = out.partition("--- dictionary ---\n")
    text, end, _ = rest.partition("--- end ---\n")
    return r.returncode, out, plistlib.loads(text.encode()) if end else None


class RpiSensor(unittest.TestCase):
    def test_the_temperature_reaches_a_program(self):
        cases = [
            # (the firmware's temperature, the sensor's state and value)
            ("51234", "valid", microkelvin(51234)),
            ("-5000", "valid", microkelvin(-5000)),
            ("fail", "invalid", None),
        ]
        for temp, state, value in cases:
            with self.subTest(temp=temp):
                status, out, d = run("temp=" + temp)
                self.assertEqual(status, 0, out[-2000:])
                self.assertIsNotNone(d, out[-3000:])
                self.assertIn("envsys: done", out)
                self.assertNotIn("panic", out)
                sensors = d.get("vcmbox0", [])
                self.assertEqual(len(sensors), 2, d)
                s = sensors[0]
                self.assertEqual(s.get("description"), "temperature", s)
                self.assertEqual(s.get("type"), "Temperature", s)
                self.assertEqual(s.get("state"), state, s)
                # The model's maximum, 85 degrees, read at attach.
                self.assertEqual(s.get("max-value"), microkelvin(85000), s)
                if value is not None:
                    self.assertEqual(s.get("cur-value"), value, s)
                self.assertIn("sensor 0: temperature", out.splitlines())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])

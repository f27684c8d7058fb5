#!/usr/bin/env python3
"""A TWSI bus whose clock line a device holds low (board option twsi=held-low):
no step of a transfer ever ends, so each of the driver's waits runs to its
bound of a million passes and reads a status it did not expect; the clock
chip's read fails and the board takes the root's time and goes on to its
first program. In deterministic and in real time, where the waits must end
in the board's time (about 3 s each) rather than after a million host
sleeps.

    twsi_held_low_test.py IMAGE ROOT_IMAGE
"""

import os
import shutil
import subprocess
import sys
import tempfile

WANT = ("iic0: unexpected status 0xf8: expect 0x8\n"
        "iic0: unexpected status 0xf8: expect 0x18\n"
        "pcf8563rtc0: read failed\n"
        "WARNING: preposterous TOD clock time\n"
        "WARNING: using filesystem time\n")
FIRST = "init: hello from the first program\n"

failed = False
for mode in ([], ["--realtime"]):
    with tempfile.TemporaryDirectory() as tmp:
        disk = os.path.join(tmp, "root.img")
        shutil.copyfile(sys.argv[2], disk)
        try:
            # Each wait is some 3 s of silence in board time, and in real
            # time a loaded host runs its million passes slower than that.
            r = subprocess.run([sys.argv[1], "--quiet-end", "40", "--disk", disk,
                                "--board-opt", "twsi=held-low"] + mode,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
            out = r.stdout.decode(errors="replace").replace("\r", "")
        except subprocess.TimeoutExpired as e:
            out = (e.stdout or b"").decode(errors="replace").replace("\r", "")
            out += "\n(no end within 240 s)\n"
    if WANT not in out or FIRST not in out:
        print("%s: want\n%s and the first program\n--- console ---\n%s"
              % (mode or "deterministic", WANT, out[-3000:]))
        failed = True
sys.exit(1 if failed else 0)

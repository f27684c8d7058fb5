#!/usr/bin/env python3
"""Booting zorvex-DE2120-wd0e from the root image sets the clock from the
PCF8563 behind the TWSI unit once the root is mounted: silently when the
chip agrees with the root's time stamp (2026-01-01) or is ahead of it,
with the time-of-day warnings and the root's time when it does not answer
or is behind.

    image_rtc_test.py IMAGE ROOT_IMAGE
"""

import os
import subprocess
import sys


def boot(rtc):
    opts = ["--board-opt", "rtc=" + rtc] if rtc is not None else []
    out = subprocess.run([sys.argv[1], "--quiet-end", "1", "--disk", sys.argv[2]] + opts,
                         stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=120).stdout
    return out.decode(errors="replace").replace("\r", "")


CASES = [
    (None, "pcf8563rtc0 at iic0 addr 0x51: NXP PCF8563 Real-time Clock\n", []),
    ("absent", "pcf8563rtc0: read failed\n"
     "WARNING: preposterous TOD clock time\n"
     "WARNING: using filesystem time\n", []),
    # 1990: the chip counts 2000 on, so it reads 2090, which it believes.
    ("631152000", "pcf8563rtc0 at iic0", ["WARNING"]),
    # 2023-11-14: 778 days behind the root.
    ("1700000000", "WARNING: clock lost 778 days\nWARNING: using filesystem time\n", []),
]

failed = False
for rtc, want, unwanted in CASES:
    out = boot(rtc)
    if want not in out or any(u in out for u in unwanted) or "root file system type" not in out:
        print("rtc=%s: want %r, none of %r\n--- console ---\n%s"
              % (rtc, want, unwanted, out))
        failed = True
    if rtc is None and "WARNING" in out:
        print("a plausible chip time gives no warning\n--- console ---\n%s" % out)
        failed = True
sys.exit(1 if failed else 0)

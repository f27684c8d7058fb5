#!/usr/bin/env python3
"""The USB FM tuner on the booted board: the tuner model (--usb
PORT=fmtuner, which logs each vendor request on standard error) and the
root image's first program (tests/userprog/udsbr_prog.c) on /dev/radio0:
tuning to 100000 kHz sends the divider computed here from the tuner's
formula, then the latch and sound on; volume 0 tunes again and stops the
sound; the information read back is 100000 kHz, volume 0, stereo
detection, stereo (the model answers bit 0 clear).

    udsbr_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
WANT = ["udsbr0: Zorvex FM Radio, rev 1.10/1.00, addr 2", "radio0 at udsbr0",
        "open 0", "tune 0", "volume 0 0", "get 0", "freq 100000", "volume 0",
        "caps 1", "info 1", "udsbr: done"]


def req(r, v, i):
    return "fmtuner: request %x value %x index %x" % (r, v, i)


divider = (100000 * 1000 + 10700001) // 12500
assert divider == 8856
TUNE = [req(1, divider >> 8, divider & 0xff), req(0, 0x96, 0xb7)]
REQS = TUNE + [req(0, 0, 0xc7), req(2, 1, 0)] + TUNE + [req(0, 0x16, 0x1c), req(2, 0, 0),
                                                         req(0, 0, 0x24)]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, stdout=subprocess.DEVNULL)
    p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=fmtuner"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
out = p.stdout.decode(errors="replace").replace("\r", "")
lines = out.split("\n")
if p.returncode != 0:
    failures.append("status %d %s" % (p.returncode, p.stderr.decode()[-1500:]))
at = 0
for w in WANT:
    if w not in lines[at:]:
        failures.append("missing after line %d: %r\n%s" % (at, w, out[-3000:]))
        break
    at = lines.index(w, at) + 1
logged = [ln for ln in p.stderr.decode(errors="replace").split("\n")
          if ln.startswith("fmtuner: ")]
if logged != REQS:
    failures.append("requests:\n%s\nwanted:\n%s" % ("\n".join(logged), "\n".join(REQS)))
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")

#!/usr/bin/env python3
"""A bridge-class IrDA dongle on the booted board: the dongle model facing
a mirror (--usb PORT=irda logs each header and frame on standard error and
sends frames back) and the frame program (tests/userprog/ustir_prog.c) on
/dev/irframe0: the frame device's defaults at open (9600 bit/s, 12 extra
flags) send the one header 0x12 (48 flags, 9600), the frame goes behind a
zero header byte, and the program reads its own 5 bytes back.

    uirda_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
DATA = bytes([0x10, 0x7D, 0xC0, 0xC1, 0x20])
WANT = ["uirda0: USB-IrDA protocol version 1.00", "irframe0 at uirda0: SIR, MIR, FIR",
        "open 0", "write 5", "read 5", "frame " + " ".join(str(b) for b in DATA), "ustir: done"]
LOG = ["irda: header 12", "irda: sent " + " ".join("%02x" % b for b in DATA)]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, stdout=subprocess.DEVNULL)
    p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=irda"],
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
logged = [ln for ln in p.stderr.decode(errors="replace").split("\n") if ln.startswith("irda: ")]
if logged != LOG:
    failures.append("on the wire:\n%s\nwanted:\n%s" % ("\n".join(logged), "\n".join(LOG)))
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")

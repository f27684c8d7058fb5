#!/usr/bin/env python3
"""The STIr4200 on the booted board: the adapter model facing a mirror
(--usb PORT=stir4200 logs each SIR frame sent on standard error and sends
it back) and the root image's first program (tests/userprog/ustir_prog.c)
on /dev/irframe0: the frame on the wire is the one built here with the
frame check of python3-crcmod's CRC-16/X-25 (12 extra flags, the frame
device's default), and the program reads its own 5 bytes back.

    ustir_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

import crcmod.predefined

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
X25 = crcmod.predefined.mkCrcFun("x-25")
assert X25(b"123456789") == 0x906E
DATA = bytes([0x10, 0x7D, 0xC0, 0xC1, 0x20])


def stuff(b):
    return bytes([0x7D, b ^ 0x20]) if b in (0xC0, 0xC1, 0x7D) else bytes([b])


f = X25(DATA)
SIR = b"\xff" * 12 + b"\xc0" + b"".join(stuff(b) for b in DATA + bytes([f & 0xFF, f >> 8])) + \
    b"\xc1"
WANT = ["open 0", "write 5", "read 5", "frame " + " ".join(str(b) for b in DATA), "ustir: done"]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, stdout=subprocess.DEVNULL)
    p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=stir4200"],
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
sent = [ln for ln in p.stderr.decode(errors="replace").split("\n") if ln.startswith("stir: sent")]
want = "stir: sent " + " ".join("%02x" % b for b in SIR)
if sent != [want]:
    failures.append("on the wire:\n%s\nwanted:\n%s" % ("\n".join(sent), want))
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")

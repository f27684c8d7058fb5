#!/usr/bin/env python3
"""The USB printer on the booted board: the printer model (--usb
PORT=printer:PATH appends what its bulk OUT endpoint takes to PATH) and the
root image's first program (tests/userprog/ulpt_prog.c) on /dev/ulpt0: a
second open EBUSY, 10000 bytes printed in one write, 5 more through the
node that skips the reset; the file holds exactly those bytes.

    ulpt_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import subprocess
import sys
import tempfile

build, prog, mkroot = sys.argv[1:4]
IMAGE = os.path.join(build, "zorvex-DE2120-wd0e")
EBUSY = 16
DATA = bytes((i * 7 + 3) & 0xff for i in range(10000))
WANT = [
    "ulpt0: using bi-directional mode",
    "open 0", "open again -%d" % EBUSY, "write 10000", "close 0", "open noreset 0",
    "write 5", "ulpt: done",
]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    paper = os.path.join(tmp, "paper")
    subprocess.run([mkroot, root, prog], check=True, stdout=subprocess.DEVNULL)
    p = subprocess.run([IMAGE, "--disk", root, "--usb", "0.1=printer:" + paper],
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
    got = open(paper, "rb").read() if os.path.exists(paper) else b""
    if got != DATA + DATA[:5]:
        failures.append("printed %d bytes, not the program's %d" % (len(got), len(DATA) + 5))
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")

#!/usr/bin/env python3
"""The booted SMDK2410's keyboard joined to its display through input
multiplexer 1 (tests/userprog/smdk2410_keys_prog.c). Three groups of key
code bytes from the board model's keyboard:

- at 20 s, while the program reads a line from screen 0's terminal:
  0x00, 0x80 and 0xf3 (nothing), 'a' (byte 0x0d), shift (0x12) with 'a'
  and Return (0x5a): the terminal gives "aA\\n" (the keymap's keysyms,
  Return as a carriage return the line discipline turns into a newline);
- at 40 s, while no one holds the keyboard (disabled): 'x' (0x0e, 0x8e),
  read from the keyboard (the model shifts them out) and never seen by
  the program (a program cannot tell whether the driver or the keyboard
  class dropped them: the driver's side is sskbd_test.cc's);
- at 60 s, with the keyboard's own node open: twenty bytes at once (codes
  1-10 down, then up); the ring takes 15, the 16th waits until the soft
  interrupt drained it, and all twenty events arrive in order.

The model's trace gives the oracle for the SPI side: SPPRE 249 on
channel 1 (100 kHz from the board's 50 MHz PCLK), every byte shifted out,
and the one attention left unanswered after 15 bytes.

    smdk2410_keys_test.py IMAGE PROGRAM MKROOTIMG [terminal|ring]
"""

import os
import re
import subprocess
import sys
import tempfile

from answers import missing_in_order

image, prog, mkroot, what = sys.argv[1:5]
KEY_DOWN, KEY_UP = 2, 1
G1 = "00,80,f3,0d,8d,12,0d,8d,92,5a,da@20000"
G2 = "0e,8e@40000"
G3 = ",".join("%02x" % b for b in list(range(0x02, 0x0c)) + list(range(0x82, 0x8c))) + "@60000"
failures = []


with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, capture_output=True)
    p = subprocess.run([image, "--quiet-end", "60", "--disk", root,
                        "--board-opt", "keys=" + ";".join([G1, G2, G3]),
                        "--board-opt", "spi-trace=1"],
                       input=b"\n\n\n\n", capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    err = p.stderr.decode(errors="replace")
    lines = out.split("\n")
    trace = [l[len("s3c2410-spi: "):] for l in err.split("\n") if l.startswith("s3c2410-spi: ")]
    if what == "terminal":
        for pat in [r"^wsdisplay0 at lcd0 kbdmux 1$", r"^wskbd0 at sskbd0 mux 1$"]:
            if not re.search(pat, out, re.M):
                failures.append("no line %r" % pat)
        failures += missing_in_order(lines, ["addscreen 0", "open screen 0", "open keyboard 0",
                                             "keys: done"])
        got = [l for l in lines if l.startswith("screen ")]
        if got != ["screen byte %d" % c for c in b"aA\n"]:
            failures.append("the terminal's line %r" % got)
    else:
        events = ["event %d %d" % (KEY_DOWN, c) for c in range(1, 11)] + \
                 ["event %d %d" % (KEY_UP, c) for c in range(1, 11)]
        failures += missing_in_order(lines, ["open keyboard 0", "close keyboard 0", "sleep 0",
                                             "open keyboard 0"] + events + ["keys: done"])
        # Nothing of what came while the keyboard was disabled.
        if "event %d 13" % KEY_DOWN in lines:
            failures.append("a key sent while the keyboard was disabled arrived")
        if [t for t in trace if "SPPRE" in t] != ["channel 1 SPPRE 249, clock 100000 Hz"]:
            failures.append("prescaler writes %r" % [t for t in trace if "SPPRE" in t])
        shifted = [t for t in trace if t.startswith("shifted ")]
        want = G1.split("@")[0].split(",") + G2.split("@")[0].split(",") + \
            G3.split("@")[0].split(",")
        if shifted != ["shifted 0x" + b for b in want]:
            failures.append("bytes shifted out %r" % shifted)
        unanswered = [t for t in trace if t.startswith("attention unanswered")]
        if unanswered != ["attention unanswered after 15 bytes"]:
            failures.append("unanswered attentions %r" % unanswered)
    if failures:
        print(out[-4000:])
        print(err[-2000:])
        for f in failures:
            print("FAIL:", f)
        sys.exit(1)
    print("ok")

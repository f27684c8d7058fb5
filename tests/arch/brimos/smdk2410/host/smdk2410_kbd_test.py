#!/usr/bin/env python3
"""The booted SMDK2410's keyboard: the board model's keyboard on SPI
channel 1 sends key code bytes once the first program waits on the
keyboard's wskbd; bytes 0x00, 0x80 and 0xf3 (0x73 with bit 7) give no
event, byte 0x0d gives key 12 down and 0x8d key 12 up, and the keymap
gives key 12 the keysyms 'a' and, shifted, 'A'.

    smdk2410_kbd_test.py IMAGE PROGRAM MKROOTIMG
"""

import os
import re
import subprocess
import sys
import tempfile

from answers import missing_in_order

image, prog, mkroot = sys.argv[1:4]
KEY_DOWN, KEY_UP = 2, 1
failures = []

with tempfile.TemporaryDirectory() as tmp:
    root = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, root, prog], check=True, capture_output=True)
    p = subprocess.run([image, "--quiet-end", "2", "--disk", root,
                        "--board-opt", "keys=00,80,f3,0d,8d"],
                       input=b"\n\n\n\n", capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    for pat in [r"^ssspi1 at ssio0", r"^sskbd0 at ssspi1 intr 1$", r"^wskbd0 at sskbd0"]:
        if not re.search(pat, out, re.M):
            failures.append("no line %r" % pat)
    answers = ["open keyboard 0", "gtype 0", "type 7",
               "read 16", "event type %d" % KEY_DOWN, "event value 12",
               "read 16", "event type %d" % KEY_UP,
               "getmap 0", "plain %d" % ord("a"), "shifted %d" % ord("A"), "kbd: done"]
    failures += missing_in_order(lines, answers)
    if failures:
        print(out[-3000:])
        print(p.stderr.decode(errors="replace")[-1000:])
        for f in failures:
            print("FAIL:", f)
        sys.exit(1)
    print("ok")

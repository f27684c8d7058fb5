#!/usr/bin/env python3
"""The frame buffer of the booted RPI: the firmware model allocates it for
the "fb" boot option, the kernel paints a program's text into it, and the
model dumps its bytes as the run ends.

The root image's first program (tests/userprog/rpifb_prog.c) writes two
lines (the second in yellow) through the VT100 emulation, asks for the
picture, the colour map and the virtual-terminal requests, and paints a
block through a mapping of the frame buffer. Checked here from the dump: every pixel of the two lines is
what the tree's 8x16 font and the console colours give, by the painting
rules (blue, green, red bytes: the firmware's pixel order is BGR), the
rest of the text area is the black background, and the mapped block holds
the program's pixels.

    rpifb_board_test.py IMAGE PROGRAM MKROOTIMG
"""

import os
import re
import subprocess
import sys
import tempfile

import fbtext

image, prog, mkroot = sys.argv[1:4]
W, H = 640, 480
LINES = [("Hello from Zorvex", 7), ("genfb0: 640x480, 32 bits", 11)]
CMAP = {0: (0, 0, 0), 7: (199, 199, 199), 11: (255, 255, 0)}
failures = []


def pixel(dump, x, y):
    return fbtext.pixel(dump, W, x, y)


with tempfile.TemporaryDirectory() as tmp:
    root, dumpf = os.path.join(tmp, "root.img"), os.path.join(tmp, "fb.raw")
    subprocess.run([mkroot, root, prog], check=True, capture_output=True)
    p = subprocess.run([image, "--quiet-end", "2", "--disk", root, "--bootargs",
                        "fb=fb:%dx%d" % (W, H), "--board-opt", "fb-dump=" + dumpf],
                       input=b"ld0e\n\n\n\n", capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    for pat in [r"^genfb0 at obio0$", r"^wsdisplay0 at genfb0"]:
        if not re.search(pat, out, re.M):
            failures.append("no line %r" % pat)
    text_bytes = len("Hello from Zorvex\r\n\033[1;33mgenfb0: 640x480, 32 bits\033[m\r\n")
    answers = ["open cfg 0", "addscreen 0", "open screen 0", "write %d" % text_bytes,
               "drain 0", "type 56", "ginfo 0", "height 480", "width 640", "depth 32",
               "cmsize 256", "linebytes 2560", "busid 0", "bustype 2", "fbinfo 0",
               "fbi offset 0", "fbi size %d" % (H * W * 4), "fbi width %d" % W, "fbi height %d" % H,
               "fbi stride %d" % (W * 4), "fbi bpp 32", "fbi type 0", "fbi alpha 0", "fbi flags 1",
               "cmap 255 1 %d" % (199 << 16 | 199 << 8 | 199),
               "cmap 9 1 %d" % (255 << 16), "cmap 256 1 -22", "cmap 200 57 -22", "vt active 1", "vt activate 0 -22",
               "vt activate 1 0", "vt openqry -6", "vt setmode signal 0 -22",
               "vt setmode signal 64 -22", "vt setmode 0", "vt getmode 0", "vt mode 1",
               "vt relsig 30", "vt reldisp 1 -22", "usl_detachack: not detaching",
               "vt setmode auto 0", "mode 1 0",
               "mmap 0", "rpifb: done"]
    for a in answers:
        if a not in lines:
            failures.append("missing %r" % a)
    # Eight bits each for red, green and blue, in some order of the three bytes.
    rgb = sorted(int(l.split()[-1]) for l in lines if re.match(r"^fbi (red|green|blue) \d+$", l))
    if rgb != [0 << 8 | 8, 8 << 8 | 8, 16 << 8 | 8]:
        failures.append("colour fields %r" % rgb)
    dump = open(dumpf, "rb").read() if os.path.exists(dumpf) else b""
    if len(dump) != W * H * 4:
        failures.append("a dump of %d bytes" % len(dump))
    else:
        glyph = fbtext.font()
        bad = 0
        for row in range(30):
            text, colour = LINES[row] if row < len(LINES) else ("", 0)
            for col in range(80):
                ch = text[col] if col < len(text) else " "
                bits = glyph(ch)
                for y in range(16):
                    for x in range(8):
                        px, py = col * 8 + x, row * 16 + y
                        if 560 <= px < 624 and 440 <= py < 472:
                            continue
                        on = ch != " " and bits[y] & (0x80 >> x)
                        want = CMAP[colour] if on else CMAP[0]
                        # The cursor sits inverted after the last line.
                        if row == 2 and col == 0:
                            want = tuple(255 - v for v in want)
                        if pixel(dump, px, py) != want:
                            bad += 1
        if bad:
            failures.append("%d pixels of the text differ from the font's" % bad)
        block = sum(1 for y in range(440, 472) for x in range(560, 624)
                    if pixel(dump, x, y) != (x & 0xff, y & 0xff, 0x5a))
        if block:
            failures.append("%d pixels of the mapped block differ" % block)
    if failures:
        print(out[-3000:])
        print(p.stderr.decode(errors="replace")[-1000:])
        for f in failures:
            print("FAIL:", f)
        sys.exit(1)
    print("ok")

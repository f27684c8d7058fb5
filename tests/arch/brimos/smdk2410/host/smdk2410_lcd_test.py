#!/usr/bin/env python3
"""Text on the booted SMDK2410's LCD: the first program adds a 40x25bpp8
screen on wsdisplay0, writes two lines through the VT100 emulation (the
second in bold yellow) and asks the display's requests; then it adds a
second screen of the same type, writes a line on it while screen 0 is
shown and switches to it twice (VT_ACTIVATE: the second asks for the
shown screen). The board model dumps
the panel's picture (as the controller scans it from RAM) as the run ends;
every pixel of the shown area is checked against the tree's 8x16 font in
the console colours of the controller's 5:6:5 palette.

    smdk2410_lcd_test.py TREE IMAGE PROGRAM MKROOTIMG [DUMP_VARIABLE]

On the SMDK2410 the picture is the second screen's. The MINI2440's kernel
has no terminal switch, so its panel keeps showing screen 0: its board
model names the picture's file in the variable given (the SMDK2410's by
default).
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "..", "tools"))
from wsfont_data import bold8x16  # noqa: E402

tree, image, prog, mkroot = sys.argv[1:5]
board = sys.argv[5] if len(sys.argv) > 5 else "SMDK2410"
# Bold yellow on a screen type with colours but no highlight: the
# emulation shows it in red.
LINES = [("Hello from Zorvex", 7), ("lcd0: 240x320", 1)]
SWITCHES = board == "SMDK2410"
SECOND = "The second screen"
if SWITCHES:
    LINES = [(SECOND, 7)]
failures = []


def c565(v):
    return (((v >> 11) & 0x1f) * 255 // 31, ((v >> 5) & 0x3f) * 255 // 63, (v & 0x1f) * 255 // 31)


# Black, red, light grey as 5:6:5.
CMAP = {0: c565(0x0000), 1: c565(0xc000), 7: c565(0xe71c)}


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not m:
        return 0, 0, b""
    return int(m.group(1)), int(m.group(2)), data[m.end():]


with tempfile.TemporaryDirectory() as tmp:
    root, dumpf = os.path.join(tmp, "root.img"), os.path.join(tmp, "lcd.ppm")
    subprocess.run([mkroot, root, prog], check=True, capture_output=True)
    p = subprocess.run([image, "--quiet-end", "2", "--disk", root,
                        "--board-opt", "lcd-dump=" + dumpf],
                       input=b"\n\n\n\n", capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    lines = out.split("\n")
    for pat in [r"^lcd0 at ssio0$", r"^wsdisplay0 at lcd0",
                r"^lcd0: Allocating LCD frame buffer of size 128000$"]:
        if not re.search(pat, out, re.M):
            failures.append("no line %r" % pat)
    text_bytes = len("Hello from Zorvex\r\n\033[1;33mlcd0: 240x320\033[m\r\n")
    answers = ["open cfg 0", "addscreen 0", "open screen 0", "write %d" % text_bytes,
               "drain 0", "video 1", "ginfo 0", "height 320", "width 240", "depth 16",
               "linebytes 480", "gconf 1 -22", "gconf 0 0", "gconf bpp 16", "lcd: done"]
    if SWITCHES:
        answers += ["addscreen 1 0", "open screen 1 0", "write 1 %d" % (len(SECOND) + 2),
                    "drain 1 0", "activate 2 0", "activate 2 again 0", "video 1"]
    for a in answers:
        if a not in lines:
            failures.append("missing %r" % a)
    w, h, px = read_ppm(dumpf) if os.path.exists(dumpf) else (0, 0, b"")
    # The 320 x 400 screen's first 320 lines: the panel's line count.
    if (w, h) != (320, 320) or len(px) != w * h * 3:
        failures.append("a picture of %d x %d (%d bytes)" % (w, h, len(px)))
    else:
        glyph = bold8x16(tree)
        bad = 0
        for row in range(20):
            text, colour = LINES[row] if row < len(LINES) else ("", 0)
            for col in range(40):
                ch = text[col] if col < len(text) else " "
                bits = glyph(ch)
                for y in range(16):
                    for x in range(8):
                        px_x, px_y = col * 8 + x, row * 16 + y
                        on = ch != " " and bits[y] & (0x80 >> x)
                        want = CMAP[colour] if on else CMAP[0]
                        o = (px_y * w + px_x) * 3
                        got = tuple(px[o:o + 3])
                        # The cursor sits inverted after the last line.
                        if row == len(LINES) and col == 0:
                            continue
                        if got != want:
                            bad += 1
        if bad:
            failures.append("%d pixels of the text differ from the font's" % bad)
    if failures:
        print(out[-3000:])
        print(p.stderr.decode(errors="replace")[-1000:])
        for f in failures:
            print("FAIL:", f)
        sys.exit(1)
    print("ok")

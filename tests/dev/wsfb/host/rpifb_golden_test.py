#!/usr/bin/env python3
"""A fixed text on the frame buffer of the booted RPI, checked twice.

The root image's first program (tests/userprog/rpifb_golden_prog.c)
writes text through the VT100 emulation of a new screen: two lines and a
screen clear, plain, coloured, bright, underlined and reversed text,
cursor motions, a line erase and a scroll by two lines, then it leaves
the cursor at a known cell and halts; the model dumps the frame buffer.

First oracle: the whole frame is painted here from the tree's 8x16 font
and the console's sixteen colours by the painting rules (a set bit in the
foreground, a clear one in the background, the underline on the cell's
second-to-last scan line, the cursor's cell inverted), from a screen
written out by hand for the program's text, not by an emulator.

Second oracle: the top of the frame, converted to PNG here, must equal
the committed golden picture (rpifb_golden.png) as ffmpeg decodes it.
The picture was made once from the painting above, with no board
(--write-golden), so a change of the font or of this painting shows too.

    rpifb_golden_test.py IMAGE PROGRAM MKROOTIMG
    rpifb_golden_test.py --write-golden
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

import fbtext

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rpifb_golden.png")
W, H = 640, 480
COLS, ROWS = W // 8, H // 16
# The golden picture: the rows that hold text and the cursor.
CROP_ROWS = 10
# The console's colours 0..15 (red, green, blue).
COLOURS = [(0, 0, 0), (127, 0, 0), (0, 127, 0), (127, 127, 0),
           (0, 0, 127), (127, 0, 127), (0, 127, 127), (199, 199, 199),
           (127, 127, 127), (255, 0, 0), (0, 255, 0), (255, 255, 0),
           (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
PLAIN = (7, 0, False)
failures = []


def screen():
    """The cells the program's text leaves: (character, foreground,
    background, underlined) by row and column, and the cursor."""
    cells = [[(" ",) + PLAIN for _ in range(COLS)] for _ in range(ROWS)]

    def put(row, col, s, attr=PLAIN):
        for i, ch in enumerate(s):
            cells[row][col + i] = (ch,) + attr

    # Before the scroll, in 0-based rows and columns; the clear leaves
    # nothing of the first two lines.
    put(0, 0, "scrolled off")
    put(1, 0, "and this too")
    put(2, 0, "plain text")
    put(3, 0, "red ", (1, 0, False))
    put(3, 4, "green ", (2, 0, False))
    put(3, 10, "blue on grey", (4, 7, False))
    put(4, 0, "bright", (15, 0, False))
    put(4, 7, "under", (7, 0, True))
    put(4, 13, "reverse", (0, 7, False))
    put(4, 21, "all", (14, 1, True))
    for i, (ch, fg, bg) in enumerate([("3", 3, 0), ("5", 5, 0), ("6", 6, 0), ("7", 7, 0),
                                      ("8", 8, 0), (" ", 7, 0), ("g", 7, 2), ("y", 7, 3),
                                      ("b", 7, 4), ("m", 7, 5), ("c", 7, 6)]):
        put(5, i, ch, (fg, bg, False))
    put(7, 11, "moved")
    put(7, 19, "fwd")       # three columns on from "moved"
    put(5, 22, "up")        # two rows up from after "fwd"
    put(11, 0, "xxx")       # the rest of "xxxxxxxx" erased
    put(29, 0, "bottom")
    # Two line feeds on the last row scroll the screen by two lines.
    cells = cells[2:] + [[(" ",) + PLAIN for _ in range(COLS)] for _ in range(2)]
    return cells, (8, 39)


def expected_frame():
    """The frame's (red, green, blue) by pixel, a list by row."""
    glyph = fbtext.font()
    cells, (crow, ccol) = screen()
    frame = []
    for py in range(H):
        row, y = divmod(py, 16)
        line = []
        for col in range(COLS):
            ch, fg, bg, ul = cells[row][col]
            bits = 0 if ch == " " else glyph(ch)[y]
            if ul and y == 14:
                bits = 0xff
            for x in range(8):
                rgb = COLOURS[fg] if bits & (0x80 >> x) else COLOURS[bg]
                if (row, col) == (crow, ccol):
                    rgb = tuple(255 - v for v in rgb)
                line.append(rgb)
        frame.append(line)
    return frame


def dump_rgb(dump, rows):
    """The top ROWS pixel rows of the dump as packed red, green, blue bytes."""
    out = bytearray()
    for y in range(rows):
        for x in range(W):
            out += bytes(fbtext.pixel(dump, W, x, y))
    return bytes(out)


def png(rgb, width, height):
    """An 8-bit RGB PNG of the packed pixels, every row unfiltered."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    stride = width * 3
    raw = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def frame_rgb(frame, rows):
    """The top ROWS pixel rows of a painted frame as packed bytes."""
    return b"".join(bytes(rgb) for line in frame[:rows] for rgb in line)


def ffmpeg_rgb(path):
    """The picture's pixels as ffmpeg decodes them."""
    p = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo",
                        "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=60)
    if p.returncode != 0:
        failures.append("ffmpeg: %s" % p.stderr.decode(errors="replace")[-300:])
    return p.stdout


if sys.argv[1:] == ["--write-golden"]:
    with open(GOLDEN, "wb") as f:
        f.write(png(frame_rgb(expected_frame(), CROP_ROWS * 16), W, CROP_ROWS * 16))
    sys.exit(0)
image, prog, mkroot = sys.argv[1:4]
with tempfile.TemporaryDirectory() as tmp:
    root, dumpf = os.path.join(tmp, "root.img"), os.path.join(tmp, "fb.raw")
    subprocess.run([mkroot, root, prog], check=True, capture_output=True)
    p = subprocess.run([image, "--quiet-end", "2", "--disk", root, "--bootargs",
                        "fb=fb:%dx%d" % (W, H), "--board-opt", "fb-dump=" + dumpf],
                       input=b"ld0e\n\n\n\n", capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if not re.search(r"^golden: cfg 0 addscreen 0 write [1-9]", out, re.M):
        failures.append("the program's screen or its write failed")
    dump = open(dumpf, "rb").read() if os.path.exists(dumpf) else b""
    if len(dump) != W * H * 4:
        failures.append("a dump of %d bytes" % len(dump))
    else:
        want = expected_frame()
        bad = {}
        for py in range(H):
            for px in range(W):
                if fbtext.pixel(dump, W, px, py) != want[py][px]:
                    cell = (py // 16, px // 8)
                    bad[cell] = bad.get(cell, 0) + 1
        if bad:
            cells = sorted(bad)[:8]
            failures.append("%d cells differ from the font's painting, first %s"
                            % (len(bad), ", ".join("row %d col %d" % c for c in cells)))
        picture = png(dump_rgb(dump, CROP_ROWS * 16), W, CROP_ROWS * 16)
        got_png = os.path.join(tmp, "frame.png")
        with open(got_png, "wb") as f:
            f.write(picture)
        golden = ffmpeg_rgb(GOLDEN)
        if len(golden) != W * CROP_ROWS * 16 * 3:
            failures.append("the golden picture holds %d bytes of pixels" % len(golden))
        elif ffmpeg_rgb(got_png) != golden:
            failures.append("the frame differs from the golden picture")
    if failures:
        print(out[-3000:])
        print(p.stderr.decode(errors="replace")[-1000:])
        for f in failures:
            print("FAIL:", f)
        sys.exit(1)
    print("ok")

#!/usr/bin/python3
"""Renders a character grid with a font table as a 16-bit console would
(the 16 console colours, red in bits 0-4, green 5-10, blue 11-15, set glyph
bits in the foreground, an inverted cursor cell), writes the kernel's frame
buffer as a PNG, and exits 1 at the first pixel that differs.

    render_check.py REQUEST PNG
"""
import sys
import numpy as np
from PIL import Image

CMAP = [(0, 0, 0), (127, 0, 0), (0, 127, 0), (127, 127, 0), (0, 0, 127), (127, 0, 127),
        (0, 127, 127), (199, 199, 199), (127, 127, 127), (255, 0, 0), (0, 255, 0),
        (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def pixel16(c):
    r, g, b = CMAP[c]
    return (r >> 3) | (g >> 2) << 5 | (b >> 3) << 11


def main():
    raw = open(sys.argv[1], "rb").read()
    hdr = np.frombuffer(raw[:68], dtype="<u4")
    (w, h, _stride, fw, fh, fst, first, nchars, rows, cols, tx, ty, fg, bg, crow, ccol,
     margin) = [int(v) for v in hdr]
    crow = crow - (1 << 32) if crow >= 1 << 31 else crow
    ccol = ccol - (1 << 32) if ccol >= 1 << 31 else ccol
    off = 68
    grid = np.frombuffer(raw[off:off + rows * cols * 4], dtype="<u4").reshape(rows, cols)
    off += rows * cols * 4
    font = np.frombuffer(raw[off:off + nchars * fh * fst], dtype=np.uint8)
    font = font.reshape(nchars, fh, fst)
    off += nchars * fh * fst
    got = np.frombuffer(raw[off:off + w * h * 2], dtype="<u2").reshape(h, w)

    # Each glyph's bits as an fh x fw boolean array.
    bits = np.unpackbits(font, axis=2)[:, :, :fw].astype(bool)
    want = np.full((h, w), margin, dtype=np.uint16)
    f, b = pixel16(fg), pixel16(bg)
    for r in range(rows):
        for c in range(cols):
            g = int(grid[r, c])
            if first <= g < first + nchars:
                cell = np.where(bits[g - first], f, b).astype(np.uint16)
            else:
                cell = np.full((fh, fw), b, dtype=np.uint16)
            if (r, c) == (crow, ccol):
                cell = cell ^ 0xffff
            y, x = ty + r * fh, tx + c * fw
            want[y:y + fh, x:x + fw] = cell

    def rgb(a):
        out = np.zeros(a.shape + (3,), dtype=np.uint8)
        out[..., 0] = (a & 0x1f) << 3
        out[..., 1] = ((a >> 5) & 0x3f) << 2
        out[..., 2] = ((a >> 11) & 0x1f) << 3
        return out

    Image.fromarray(rgb(got)).save(sys.argv[2])
    diff = np.argwhere(got != want)
    if len(diff):
        y, x = diff[0]
        print("%s: %d pixels differ, first at x %d y %d: %04x, want %04x" %
              (sys.argv[2], len(diff), x, y, got[y, x], want[y, x]), file=sys.stderr)
        Image.fromarray(rgb(want)).save(sys.argv[2].replace(".png", ".want.png"))
        return 1
    return 0


sys.exit(main())

"""The tree's 8x16 console font and the pixels of a 32-bit frame-buffer
dump in the firmware's pixel order (blue, green, red bytes), for the
board tests that read text back from the RPI's frame buffer."""

import os
import re

TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..")


def font():
    """A function from a character to its 16 row bytes."""
    with open(os.path.join(TREE, "dev", "wsfont", "bold8x16.h")) as f:
        text = f.read()
    body = text[text.index("{", text.index("bold8x16_data")) + 1:]
    body = re.sub(r"//[^\n]*", "", body[:body.index("};")])
    data = [int(x, 16) for x in re.findall(r"0x[0-9a-fA-F]+", body)]
    return lambda ch: data[(ord(ch) - 1) * 16:(ord(ch) - 1) * 16 + 16]


def pixel(dump, width, x, y):
    """The (red, green, blue) of one pixel."""
    o = (y * width + x) * 4
    b, g, r = dump[o], dump[o + 1], dump[o + 2]
    return (r, g, b)


def cell_rows(dump, width, col, row, x0=0, y0=0):
    """The 16 row bytes of a character cell of a text area at (x0, y0), a
    bit set where the pixel is not the black background."""
    rows = []
    for y in range(16):
        bits = 0
        for x in range(8):
            if pixel(dump, width, x0 + col * 8 + x, y0 + row * 16 + y) != (0, 0, 0):
                bits |= 0x80 >> x
        rows.append(bits)
    return rows


def screen_text(dump, width, height):
    """The text of the screen, one string a row (trailing spaces cut), read
    by matching every cell against the font; the cursor's cell is the
    glyph inverted. A cell no glyph matches reads as '?'. The cells are
    centred on the frame, as the raster console places them."""
    glyph = font()
    table = {}
    for code in range(0x21, 0x7f):
        table[tuple(glyph(chr(code)))] = chr(code)
    table[tuple([0] * 16)] = " "
    lines = []
    x0, y0 = width % 8 // 2, height % 16 // 2
    for row in range(height // 16):
        line = ""
        for col in range(width // 8):
            bits = tuple(cell_rows(dump, width, col, row, x0, y0))
            inverted = tuple(b ^ 0xff for b in bits)
            line += table.get(bits, table.get(inverted, "?"))
        lines.append(line.rstrip())
    return lines

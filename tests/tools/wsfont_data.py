"""The tree's built-in 8 x 16 font, read from its header, for tests that
check painted glyphs against it: glyph(ch) gives the character's 16 rows,
the leftmost pixel in bit 7."""

import os
import re


def bold8x16(tree):
    with open(os.path.join(tree, "dev", "wsfont", "bold8x16.h")) as f:
        text = f.read()
    body = text[text.index("{", text.index("bold8x16_data")) + 1:]
    body = re.sub(r"//[^\n]*", "", body[:body.index("};")])
    data = [int(x, 16) for x in re.findall(r"0x[0-9a-fA-F]+", body)]
    return lambda ch: data[(ord(ch) - 1) * 16:(ord(ch) - 1) * 16 + 16]

#!/usr/bin/env python3
"""The EDID fixtures of the RPI's display: one 128-byte version 1.3 block
per monitor, built with the parser tests' layout helpers, whose one
detailed timing is the preferred mode.

    mkedid.py DIR      writes DIR/<name>.bin for each monitor below
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "videomode", "host"))
from edid_blocks import detailed, text, vendor  # noqa: E402

# name: (product, pixel clock kHz, (h active, sync offset, sync width, blanking),
#        (the same vertically), sync flags, size in cm)
MONITORS = {
    "vga640x480": (0x0640, 25175, (640, 16, 96, 160), (480, 10, 2, 45), 0x18, (32, 24)),
    "fhd1920x1080": (0x1920, 148500, (1920, 88, 44, 280), (1080, 4, 5, 45), 0x1e, (53, 30)),
}


def block(m):
    product, clk, h, v, flags, (wcm, hcm) = m
    b = [0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0]
    b += vendor("ZRV") + [product & 0xff, product >> 8, 1, 0, 0, 0, 1, 36, 1, 3]
    b += [0x80, wcm, hcm, 120, 0x0e]	# digital, gamma 2.2, sRGB, preferred timing
    b += [0xee, 0x91, 0xa3, 0x54, 0x4c, 0x99, 0x26, 0x0f, 0x50, 0x54]
    b += [0x20, 0, 0]			# established: 640x480 at 60 Hz
    b += [1, 1] * 8
    # The image size in mm, which the helper leaves unset.
    wmm, hmm = wcm * 10, hcm * 10
    d = detailed(clk, h, v, flags)
    d[12:15] = [wmm & 0xff, hmm & 0xff, (wmm >> 8) << 4 | hmm >> 8]
    b += d
    b += [0, 0, 0, 0xfd, 0, 56, 76, 30, 83, (clk + 9999) // 10000, 0, 0x0a] + [0x20] * 6
    b += text(0xfc, "Zorvex %d" % v[0])
    b += [0, 0, 0, 0x10] + [0] * 14	# dummy
    b += [0]
    assert len(b) == 127, len(b)
    return bytes(b + [-sum(b) & 0xff])


if __name__ == "__main__":
    for name, m in MONITORS.items():
        with open(os.path.join(sys.argv[1], name + ".bin"), "wb") as f:
            f.write(block(m))

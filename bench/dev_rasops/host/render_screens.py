#!/usr/bin/python3
"""The peer of the painter benchmark: numpy renders the same 80 x 25
screens from the same font table, for at least the given seconds, and
prints the characters per second; with --check it compares one screen with
the kernel's pixels first.

    render_screens.py FONT PIXELS SECONDS LAST_SCREEN
"""
import sys
import time
import numpy as np

FG = (199 >> 3) | (199 >> 2) << 5 | (199 >> 3) << 11


def main():
    font = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(254, 16, 1)
    bits = np.unpackbits(font, axis=2)[:, :, :8].astype(bool)
    cells = np.where(bits, np.uint16(FG), np.uint16(0)).astype(np.uint16)
    cell_index = np.arange(25 * 80).reshape(25, 80)

    def screen(s):
        grid = (s * 7 + cell_index) % 254
        return cells[grid].transpose(0, 2, 1, 3).reshape(400, 640)

    # The kernel's last screen must be ours.
    got = np.fromfile(sys.argv[2], dtype="<u2").reshape(400, 640)
    last = int(sys.argv[4])
    if not np.array_equal(got, screen(last)):
        print("the kernel's screen differs from the rendering", file=sys.stderr)
        return 1
    limit = float(sys.argv[3])
    n, s = 0, 0
    t0 = time.perf_counter()
    while True:
        screen(s)
        s += 1
        n += 2000
        t = time.perf_counter() - t0
        if t >= limit:
            break
    print("%d %.6f" % (n, t))
    return 0


sys.exit(main())

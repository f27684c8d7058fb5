#!/usr/bin/python3
"""Replays a byte stream on pyte's screen and compares its characters and
cursor with the grid the kernel's VT100 emulation left."""

import struct
import sys

import pyte


def main():
    data = open(sys.argv[1], "rb").read()
    n, rows, cols, crow, ccol = struct.unpack_from("<5I", data)
    stream = data[20:20 + n]
    grid = struct.unpack_from("<%dI" % (rows * cols), data, 20 + n)
    dblwid = data[20 + n + rows * cols * 4:][:rows]
    screen = pyte.Screen(cols, rows)
    bad = 0
    # Bytes as they are (no UTF-8), so that character sets can be designated.
    pyte.ByteStream(screen).feed(b"\x1b%@" + stream)
    for r in range(rows):
        ours = "".join(chr(g) for g in grid[r * cols:(r + 1) * cols])
        theirs = "".join(screen.buffer[r][c].data for c in range(cols))
        if dblwid[r]:
            # The host screen keeps such a row single: each character of
            # ours fills two cells, the second left blank.
            if ours[1::2].strip():
                print("row %d: double-width row with odd cells %r" % (r, ours))
                bad += 1
            ours = ours[0::2] + " " * (cols - cols // 2)
        if ours != theirs:
            print("row %d:\n ours   %r\n theirs %r" % (r, ours, theirs))
            bad += 1
    # The host terminal parks past the last column where we keep a flag.
    x = min(screen.cursor.x, cols - 1)
    if (screen.cursor.y, x) != (crow, ccol):
        print("cursor ours %d,%d theirs %d,%d" % (crow, ccol, screen.cursor.y, x))
        bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

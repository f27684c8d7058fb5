#!/usr/bin/python3
"""Paints a character grid at 1, 2, 24 or 32 bits a pixel by these rules
and exits 1 at the first byte that differs from the kernel's frame buffer:

- colours are the 16 console colours; at 24 and 32 bits a pixel holds red
  in bits 0-7, green in 8-15 and blue in 16-23, stored lowest byte first
  (three bytes at 24 bits, four at 32);
- at 1 bit colour 0 is pixel 0 and any other colour pixel 1; at 2 bits
  colour 0 is 0, 8 is 1, 15 is 3 and the rest 2; pixels are packed from
  the most significant bit of each byte;
- a set glyph bit (leftmost pixel in the most significant bit) paints the
  cell's foreground, a clear one its background; an underlined cell has
  its second-to-last line in the foreground.

    golden.py REQUEST
"""
import sys
import numpy as np

CMAP = [(0, 0, 0), (127, 0, 0), (0, 127, 0), (127, 127, 0), (0, 0, 127), (127, 0, 127),
        (0, 127, 127), (199, 199, 199), (127, 127, 127), (255, 0, 0), (0, 255, 0),
        (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def value(depth, c):
    if depth == 1:
        return 1 if c else 0
    if depth == 2:
        return {0: 0, 8: 1, 15: 3}.get(c, 2)
    r, g, b = CMAP[c]
    return r | g << 8 | b << 16


def main():
    raw = open(sys.argv[1], "rb").read()
    hdr = [int(v) for v in np.frombuffer(raw[:44], dtype="<u4")]
    depth, w, h, stride, fw, fh, fst, first, nchars, rows, cols = hdr
    off = 44
    n = rows * cols
    grid = np.frombuffer(raw[off:off + 4 * n], dtype="<u4").reshape(rows, cols)
    off += 4 * n
    fgs = np.frombuffer(raw[off:off + n], dtype=np.uint8).reshape(rows, cols)
    bgs = np.frombuffer(raw[off + n:off + 2 * n], dtype=np.uint8).reshape(rows, cols)
    uls = np.frombuffer(raw[off + 2 * n:off + 3 * n], dtype=np.uint8).reshape(rows, cols)
    off += 3 * n
    font = np.frombuffer(raw[off:off + nchars * fh * fst], dtype=np.uint8)
    font = font.reshape(nchars, fh, fst)
    off += nchars * fh * fst
    got = raw[off:off + h * stride]
    bits = np.unpackbits(font, axis=2)[:, :, :fw].astype(bool)

    pix = np.zeros((h, w), dtype=np.uint32)
    for r in range(rows):
        for c in range(cols):
            g = int(grid[r, c])
            f, b = value(depth, int(fgs[r, c])), value(depth, int(bgs[r, c]))
            if first <= g < first + nchars and g != 32:
                cell = np.where(bits[g - first], f, b).astype(np.uint32)
            else:
                cell = np.full((fh, fw), b, dtype=np.uint32)
            if uls[r, c]:
                cell[fh - 2, :] = f
            pix[r * fh:(r + 1) * fh, c * fw:(c + 1) * fw] = cell

    want = bytearray(h * stride)
    for y in range(h):
        line = pix[y]
        if depth >= 24:
            nb = depth // 8
            b = np.zeros((w, nb), dtype=np.uint8)
            for k in range(nb):
                b[:, k] = (line >> (8 * k)) & 0xff
            want[y * stride:y * stride + w * nb] = b.tobytes()
        else:
            per = 8 // depth
            packed = np.zeros(w // per, dtype=np.uint32)
            for i in range(per):
                packed = packed << depth | line[i::per]
            want[y * stride:y * stride + w // per] = packed.astype(np.uint8).tobytes()
    for i, (a, b) in enumerate(zip(got, want)):
        if a != b:
            y, x = divmod(i, stride)
            print(f"depth {depth}: byte {i} (line {y}, byte {x}) is {a:#04x}, want {b:#04x}")
            return 1
    if len(got) != len(want):
        print(f"depth {depth}: {len(got)} bytes, want {len(want)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

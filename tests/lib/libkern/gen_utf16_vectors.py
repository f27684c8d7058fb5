#!/usr/bin/env python3
"""Valid names in UTF-8 and their UTF-16 units, by python's codecs."""
import random
import sys

rng = random.Random(16)
ranges = [(0x20, 0x7e), (0xa0, 0x7ff), (0x800, 0xd7ff), (0xe000, 0xfffd), (0x10000, 0x10ffff)]
out = []
for i in range(64):
    cps = []
    for _ in range(rng.randint(0, 40)):
        lo, hi = rng.choice(ranges)
        cps.append(rng.randint(lo, hi))
    text = ''.join(map(chr, cps))
    u8 = text.encode('utf-8')
    u16 = text.encode('utf-16-le')
    units = [u16[j] | u16[j + 1] << 8 for j in range(0, len(u16), 2)]
    # The way back only for names without surrogate pairs (they are not combined).
    back = int(all(c <= 0xffff for c in cps))
    out.append('{%d, "%s", %d, {%s}, %d},' % (
        len(u8), ''.join('\\x%02x' % b for b in u8), len(units),
        ', '.join('0x%04x' % u for u in units), back))
with open(sys.argv[1], 'w') as f:
    f.write('\n'.join(out) + '\n')

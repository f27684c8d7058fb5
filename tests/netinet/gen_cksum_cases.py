#!/usr/bin/env python3
"""Writes cksum_cases.h: byte strings with the RFC 1071 checksum of a span
of each, computed here by the RFC's own rule (16-bit big-endian words,
ones'-complement sum, end-around carry, complement)."""
import random

def rfc1071(b):
    if len(b) % 2:
        b = b + b"\0"
    s = sum((b[i] << 8) | b[i + 1] for i in range(0, len(b), 2))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF

rnd = random.Random(1071)
cases = []
for n in (1, 2, 3, 20, 33, 255, 1000, 1501, 4000):
    data = bytes(rnd.randrange(256) for _ in range(n))
    for off, ln in ((0, n), (1, n - 1), (n // 3, n - n // 3), (0, n // 2 | 1)):
        if ln <= 0 or off + ln > n:
            continue
        cases.append((data, off, ln, rfc1071(data[off:off + ln])))
# The published example of RFC 1071 section 3: 00 01 f2 03 f4 f5 f6 f7 sums to ddf2.
vec = bytes([0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7])
assert rfc1071(vec) == (~0xDDF2 & 0xFFFF)
cases.append((vec, 0, 8, rfc1071(vec)))

with open("cksum_cases.h", "w") as f:
    f.write("// Written by gen_cksum_cases.py: do not edit.\n")
    for i, (d, off, ln, c) in enumerate(cases):
        f.write("static const uint8_t cksum_data_%d[] = {%s};\n" % (i, ",".join(str(x) for x in d)))
    f.write("static const struct cksum_case { const uint8_t *data; int size, off, len; uint16_t sum; }"
            " cksum_cases[] = {\n")
    for i, (d, off, ln, c) in enumerate(cases):
        f.write("\t{cksum_data_%d, %d, %d, %d, 0x%04x},\n" % (i, len(d), off, ln, c))
    f.write("};\n")

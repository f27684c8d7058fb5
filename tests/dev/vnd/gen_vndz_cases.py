#!/usr/bin/env python3
"""Writes vndz_cases.h: a compressed image of three 1024-byte blocks made
with python's zlib, for the vnode disk's test. The data of byte i is
(i * 5 + i // 1024) & 0xff; block 1 is stored (level 0), the others are
deflated."""
import struct
import sys
import zlib

BLK, N = 1024, 3
data = bytes((i * 5 + i // BLK) & 0xff for i in range(BLK * N))
blocks = [zlib.compress(data[i * BLK:(i + 1) * BLK], 0 if i == 1 else 9) for i in range(N)]
hdr = b"#!/bin/sh\n" + bytes(118) + struct.pack(">II", BLK, N)
off = len(hdr) + 8 * (N + 1)
table = []
for b in blocks:
    table.append(off)
    off += len(b)
table.append(off)
img = hdr + b"".join(struct.pack(">Q", o) for o in table) + b"".join(blocks)
out = ["// Made by gen_vndz_cases.py; do not edit.",
       "#pragma once",
       "constexpr unsigned VNDZ_BLK = %d, VNDZ_N = %d;" % (BLK, N),
       "constexpr unsigned vndz_offsets[] = {%s};" % ", ".join(str(o) for o in table),
       "alignas(8) constexpr unsigned char vndz_image[] = {"]
for i in range(0, len(img), 16):
    out.append("\t" + ", ".join("0x%02x" % c for c in img[i:i + 16]) + ",")
out.append("};")
with open(sys.argv[1] if len(sys.argv) > 1 else "vndz_cases.h", "w") as f:
    f.write("\n".join(out) + "\n")

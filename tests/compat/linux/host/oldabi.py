#!/usr/bin/env python3
"""Marks a linked ARM ELF file as an old-convention program: ELF flags 0
(no EABI version), which makes qemu-arm decode the call number from the SWI
immediate and lay out records the old way, and OS/ABI 0, which is all
qemu-arm accepts. The kernel takes the file as Linux by its GNU ABI note.
The variants are the probe's other cases:

    oldabi.py IN OUT [osabi3 | word2 | nonote]

osabi3: OS/ABI byte 3 and the note's type spoiled (Linux by the byte
alone); word2: the note's OS word 2 (refused); nonote: the note's type
spoiled (no mark, no interpreter: refused).
"""
import os
import struct
import sys

data = bytearray(open(sys.argv[1], "rb").read())
if data[:4] != b"\x7fELF" or data[4] != 1 or struct.unpack_from("<H", data, 18)[0] != 40:
    sys.exit("oldabi: %s is not a 32-bit ARM ELF file" % sys.argv[1])
data[7] = 0
struct.pack_into("<I", data, 36, 0)
variant = sys.argv[3] if len(sys.argv) > 3 else ""
if variant:
    tag = struct.pack("<III", 4, 16, 1) + b"GNU\0"
    at = data.find(tag)
    if at < 0:
        sys.exit("oldabi: no GNU ABI note in %s" % sys.argv[1])
    if variant in ("osabi3", "nonote"):
        struct.pack_into("<I", data, at + 8, 0x99)
    if variant == "osabi3":
        data[7] = 3
    if variant == "word2":
        struct.pack_into("<I", data, at + 16, 2)
with open(sys.argv[2], "wb") as f:
    f.write(data)
os.chmod(sys.argv[2], 0o755)

#!/usr/bin/env python3
"""A RAID component label written from the on-disk table alone
(struct.pack at the table's offsets, nothing shared with the C++): the
392 bytes as they lie on a disk, and the values of the fields a reader
must find, as macros. Output: a C++ include."""
import struct
import sys

# (offset, field, value), every field a little-endian 32-bit integer.
FIELDS = [
    (0, "version", 2),
    (4, "serialNumber", -20260101),
    (8, "modCounter", 77),
    (12, "row", 0),
    (16, "column", 1),
    (20, "numRows", 1),
    (24, "numColumns", 3),
    (28, "clean", 1),
    (32, "status", 0),
    (36, "sectorsPerStripeUnit", 32),
    (40, "stripeUnitsPerParityUnit", 1),
    (44, "stripeUnitsPerReconUnit", 1),
    (48, "parityConfig", ord("5")),
    (52, "maxOutstanding", 100),
    (56, "blockSize", 512),
    (60, "numBlocks", 0x7fffffc0),
    (64, "partitionSize", 0x7fffffff),
    (68, "parityMapModCount", 76),
    (72, "parityMapFlags", 0),
    (76, "parityMapTickMs", 40),
    (80, "parityMapCooldown", 8),
    (84, "parityMapRegions", 64),
    (200, "autoconfigure", 1),
    (204, "rootPartition", 1),
    (208, "lastUnit", 2),
    (212, "configOrder", 0),
    (216, "numBlocksHi", 1),
    (220, "partitionSizeHi", 1),
]

label = bytearray(392)
for off, _, value in FIELDS:
    struct.pack_into("<i" if value < 0 else "<I", label, off, value)

with open(sys.argv[1], "w") as f:
    f.write("// Written by gen_component_label.py.\n")
    f.write("static const uint8_t component_label[392] = {\n")
    for i in range(0, len(label), 12):
        f.write("\t" + ", ".join("0x%02x" % b for b in label[i:i + 12]) + ",\n")
    f.write("};\n")
    for _, name, value in FIELDS:
        f.write("#define LABEL_%s (%d)\n" % (name, value))

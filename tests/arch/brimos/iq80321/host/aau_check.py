#!/usr/bin/env python3
"""What data-mover requests should have left in their outputs, computed
here from the same bytes the kernel handed the accelerator.

    aau_check.py FILE

FILE: one record per request: four little-endian words (operation, byte
count, inputs, fill byte), then the output's bytes, then each input's.
Operations: 0 zero, 1 fill8, 2 copy and XOR of the inputs. Prints the
number of the first record whose output is not what its operation gives
(from 1), or 0.
"""

import struct
import sys



def expected(op, n, byte, inputs):
    if op == 0:
        return bytes(n)
    if op == 1:
        return bytes([byte]) * n
    acc = bytearray(inputs[0])
    for b in inputs[1:]:
        for i, v in enumerate(b):
            acc[i] ^= v
    return bytes(acc)


with open(sys.argv[1], "rb") as f:
    data = f.read()
at, k = 0, 0
while at < len(data):
    k += 1
    op, n, ninputs, byte = struct.unpack_from("<4I", data, at)
    at += 16
    bufs = [data[at + i * n:at + (i + 1) * n] for i in range(ninputs + 1)]
    at += (ninputs + 1) * n
    if bufs[0] != expected(op, n, byte, bufs[1:]):
        print(k)
        sys.exit(0)
print(0)

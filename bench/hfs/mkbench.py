#!/usr/bin/env python3
"""The HFS+ volume of the read benchmark: files "one" (a single extent)
and "frag" (200 extents, most of them in the extents overflow tree), each
SIZE bytes of the given data file, written by the tests' image writer.

    mkbench.py DATA OUT
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "fs", "hfs", "host"))
import hfs_img  # noqa: E402

EXTENTS = 200


def main():
    data_path, out = sys.argv[1:3]
    with open(data_path, "rb") as f:
        data = f.read()
    nblk = (len(data) + hfs_img.BS - 1) // hfs_img.BS
    v = hfs_img.Vol("hplus", total_blocks=2 * nblk + EXTENTS + 2048)
    v.folder(1, "Bench", cnid=2)
    v.file(2, "one", data)
    # Taken blocks one run apart split the second copy into EXTENTS pieces.
    run = (nblk + EXTENTS - 1) // EXTENTS
    b = next(i for i in range(v.total) if not v.used[i])
    for k in range(1, EXTENTS):
        v.used[b + k * (run + 1) - 1] = True
    v.file(2, "frag", data)
    with open(out, "wb") as f:
        f.write(v.build())


if __name__ == "__main__":
    main()

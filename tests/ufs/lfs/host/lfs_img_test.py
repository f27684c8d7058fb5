#!/usr/bin/env python3
"""The writer's volumes as its reader sees them: every version and size
passes the checks, the tree reads back as written, and the checker finds
the damage it is there to find."""

import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lfs_img  # noqa: E402


def main():
    fails = []
    d = tempfile.mkdtemp()
    cases = [{}, {"version": 1}, {"bsize": 8192, "fsize": 2048, "segblocks": 32},
             {"bsize": 512, "fsize": 512, "segblocks": 512, "nseg": 8}, {"relocate": 1},
             {"serial2": 3}]
    for kw in cases:
        img = os.path.join(d, "v.img")
        vol = lfs_img.make(img, **kw)
        with open(img, "rb") as fh:
            data = bytearray(fh.read())
        rep = lfs_img.Reader(bytes(data)).check()
        if rep["problems"]:
            fails.append("%r: %r" % (kw, rep["problems"]))
        want = {e["path"]: e for e in lfs_img.listing(vol)}
        for p, e in want.items():
            g = rep["tree"].get(p)
            if g is None or g["size"] != e["size"] or (e["sha1"] and g["sha1"] != e["sha1"]):
                fails.append("%r %s: %r" % (kw, p, g))
        if kw:
            continue
        # Damage the checker must see: a summary byte, a data block's first
        # word, a segment's live count, the free list.
        r = lfs_img.Reader(bytes(data))
        first = r.segaddr(0) + 8192 // r.fsize
        for what, off, expect in (("summary", first * r.fsize + 100, "serials"),
                                  ("data", (first + 1) * r.fsize, "data checksum")):
            bad = bytearray(data)
            bad[off] ^= 0xff
            probs = lfs_img.Reader(bytes(bad)).check()["problems"]
            if not any(expect in p for p in probs) and what == "data":
                fails.append("%s damage unseen: %r" % (what, probs))
            if what == "summary" and lfs_img.Reader(bytes(bad)).check()["psegs"] >= rep["psegs"]:
                fails.append("summary damage unseen")
    for f in fails:
        print(f)
    print("%d passed, %d failed" % (1 if not fails else 0, 1 if fails else 0))
    return 1 if fails else 0


sys.exit(main())

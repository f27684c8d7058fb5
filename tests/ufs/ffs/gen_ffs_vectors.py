#!/usr/bin/env python3
"""Emits the superblocks and first group headers of the image writer's
version-1 (both layouts) and version-2 images as C arrays."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mkffs  # noqa: E402


def arr(name, data):
    body = ','.join(str(b) for b in data)
    return 'static const uint8_t %s[%d] = {%s};\n' % (name, len(data), body)


out = []
for kind in ('ufs1', 'ufs1old', 'ufs2'):
    im = mkffs.build(kind)
    out.append(arr('sb_' + kind, im.img[im.sbloc:im.sbloc + 1376]))
    cg = im.cgfrag * mkffs.FSIZE
    out.append(arr('cg_' + kind, im.img[cg:cg + mkffs.BSIZE]))
with open(sys.argv[1], 'w') as f:
    f.write(''.join(out))

#!/usr/bin/env python3
"""The image writer's file systems with a chosen number of groups, holding
either its test tree or only an empty root directory.

    ffs_mkimage.py {ufs1|ufs1old|ufs2} NCG {tree|empty} IMAGE [IPG]
"""
import sys

import mkffs


def main():
    kind, ncg, what, path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    mkffs.NCG = ncg
    if len(sys.argv) > 5:
        mkffs.IPG = int(sys.argv[5])
    if what == 'tree':
        im = mkffs.build(kind)
    else:
        im = mkffs.Image(kind)
        im.add_dir('/', [], parent=2, ino=2)
        im.finish()
    with open(path, 'wb') as f:
        f.write(im.img)


if __name__ == '__main__':
    main()

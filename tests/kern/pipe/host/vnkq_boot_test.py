#!/usr/bin/env python3
"""Vnode events through kqueue on the booted board: the first program of a
root image (tools/mkrootimg.sh) watches files and a directory on the ext2
root, on an FFS second disk (tests/ufs/ffs/mkffs.py) and on tmpfs, and
prints one "fs what: value" line per answer.

    vnkq_boot_test.py BUILD_DIR PROGRAM MKROOTIMG MKFFS IMAGES_DIR
"""

import os
import re
import subprocess
import sys

import board_lines

EINVAL = 22
DELETE, WRITE, EXTEND, ATTRIB, LINK, RENAME, REVOKE = 0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40
EV_ONESHOT, EV_EOF = 0x10, 0x8000


# FAT has no second names (link EOPNOTSUPP, so nothing to rename or unlink
# of the pair); a mode request rewrites the entry's attributes, noted.
EOPNOTSUPP, ENOENT = 45, 2
FAT = [
    ("mkdir", 0), ("watch dir", 0), ("nothing yet", 0),
    ("create: dir", WRITE), ("watch file", 0),
    ("append: file", WRITE | EXTEND), ("overwrite: file", WRITE),
    ("chmod: file", ATTRIB),
    ("link", -EOPNOTSUPP), ("link: file", 0), ("link: dir", 0),
    ("rename", -ENOENT), ("rename: file", 0), ("rename: dir", 0),
    ("unlink one of two", -ENOENT), ("unlink one of two: file", 0),
    ("unlink one of two: dir", 0),
    ("mkdir: dir", WRITE | LINK), ("rmdir: dir", WRITE | LINK),
    ("watch read", 0), ("read ready", 1), ("read data", 5),
    ("write filter", -EINVAL),
    ("unlink last: file", DELETE), ("unlink last: dir", WRITE),
    ("revoke", 0), ("revoke: file", REVOKE), ("revoke: file eof", 1),
    ("revoke: read", 1), ("revoke: read flags", EV_EOF | EV_ONESHOT),
    ("revoke: read gone", 0), ("cleanup", 0),
]


def WANT(fs):
    # ext2 and FFS post delete on a file losing any name; tmpfs only on
    # its last, a link change before.
    one_of_two = LINK if fs == "tmpfs" else DELETE
    if fs == "msdos":
        return FAT
    return [
        ("mkdir", 0), ("watch dir", 0), ("nothing yet", 0),
        ("create: dir", WRITE), ("watch file", 0),
        ("append: file", WRITE | EXTEND), ("overwrite: file", WRITE),
        ("chmod: file", ATTRIB),
        ("link", 0), ("link: file", LINK), ("link: dir", WRITE),
        ("rename", 0), ("rename: file", RENAME), ("rename: dir", WRITE),
        ("unlink one of two", 0), ("unlink one of two: file", one_of_two),
        ("unlink one of two: dir", WRITE),
        ("mkdir: dir", WRITE | LINK), ("rmdir: dir", WRITE | LINK),
        ("watch read", 0), ("read ready", 1), ("read data", 5),
        ("write filter", -EINVAL),
        ("unlink last: file", DELETE), ("unlink last: dir", WRITE),
        ("revoke", 0), ("revoke: file", REVOKE), ("revoke: file eof", 1),
        ("revoke: read", 1), ("revoke: read flags", EV_EOF | EV_ONESHOT),
        ("revoke: read gone", 0), ("cleanup", 0),
    ]


def main():
    build, program, mkroot, mkffs, images = sys.argv[1:6]
    os.makedirs(images, exist_ok=True)
    ffs, fat, disk = (os.path.join(images, n) for n in ("ffs.fs", "fat.fs", "second.img"))
    subprocess.run([sys.executable, mkffs, "ufs2", ffs, "--swap", "65536"], check=True)
    if os.path.exists(fat):
        os.remove(fat)
    subprocess.run(["mkfs.fat", "-C", "-F", "16", fat, "16384"], check=True,
                   capture_output=True)
    # The second disk: FFS in its first partition (wd1e), FAT in its
    # second (wd1f).
    parts = [open(ffs, "rb").read(), open(fat, "rb").read()]
    starts = [2048, 2048 + len(parts[0]) // 512]
    with open(disk, "wb") as f:
        f.truncate((starts[1] + len(parts[1]) // 512 + 2048) * 512)
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=%d, size=%d, type=a9\n"
                   b"start=%d, size=%d, type=06\n" % (starts[0], len(parts[0]) // 512,
                                                     starts[1], len(parts[1]) // 512),
                   check=True)
    with open(disk, "r+b") as f:
        for st, data in zip(starts, parts):
            f.seek(st * 512)
            f.write(data)
    out = board_lines.boot(build, program, mkroot, images, extra_disks=[disk])
    # The answers carry their file system in front of the name.
    out = re.sub(r"^(ext2|ffs|tmpfs|msdos) ", r"\1/", out, flags=re.M)
    want = [("ext2/remount", 0)] + [("ext2/" + k, v) for k, v in WANT("ext2")]
    want += [("ffs/mount", 0)] + [("ffs/" + k, v) for k, v in WANT("ffs")]
    want += [("tmpfs/mount", 0)] + [("tmpfs/" + k, v) for k, v in WANT("tmpfs")]
    want += [("msdos/mount", 0)] + [("msdos/" + k, v) for k, v in WANT("msdos")]
    return board_lines.compare(out, want, "vnkq: done\n", line=r"^([a-z0-9/ :]+): (-?\d+)$")


if __name__ == "__main__":
    sys.exit(main())

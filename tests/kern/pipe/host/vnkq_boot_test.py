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

EINVAL = 22
DELETE, WRITE, EXTEND, ATTRIB, LINK, RENAME, REVOKE = 0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40
EV_ONESHOT, EV_EOF = 0x10, 0x8000


def want(fs):
    # ext2 and FFS post delete on a file losing any name; tmpfs only on
    # its last, a link change before.
    one_of_two = LINK if fs == "tmpfs" else DELETE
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
    root = os.path.join(images, "root.img")
    ffs = os.path.join(images, "ffs.img")
    subprocess.run([mkroot, root, program], check=True)
    subprocess.run([sys.executable, mkffs, "ufs2", ffs, "--swap", "65536"], check=True)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk", ffs],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    got = re.findall(r"^(ext2|ffs|tmpfs) ([a-z0-9 :]+): (-?\d+)$", out, re.M)
    failures = []
    expect = [("ext2", "remount", 0)] + [("ext2", k, v) for k, v in want("ext2")]
    expect += [("ffs", "mount", 0)] + [("ffs", k, v) for k, v in want("ffs")]
    expect += [("tmpfs", "mount", 0)] + [("tmpfs", k, v) for k, v in want("tmpfs")]
    got = [(fs, k, int(v)) for fs, k, v in got]
    for i, w in enumerate(expect):
        g = got[i] if i < len(got) else None
        if g != w:
            failures.append("line %d: %r, wanted %r" % (i, g, w))
    if "vnkq: done\n" not in out:
        failures.append("no complete run")
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n%s" % out)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

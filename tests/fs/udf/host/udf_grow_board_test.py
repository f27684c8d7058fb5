#!/usr/bin/env python3
"""UDF files grown out of their entry, on the booted board: fresh mkudffs
volumes (512-byte blocks on the second disk whole, 512- and 2048-byte
blocks in image files behind the vnode disk) get files made with a few
bytes or exactly the entry's room for data, then grown through the same
descriptor by a write at an offset or a truncation. After a fresh mount
every file must read back byte for byte as it was written, and the
volume must check clean (udfinfo, the tree checker's view of the disk).

    udf_grow_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import udf_check
import udf_tree_check

build, program, mkroot, images = sys.argv[1:5]
SIZE = 4 << 20
# tag, device, block size, revision, image in the root ("-": the disk)
VOLUMES = [
    ("v201-512", "/dev/wd1c", 512, "2.01", "-"),
    ("v102-512", "/dev/vnd0c", 512, "1.02", "/udf/v102-512.img"),
    ("v201-2048", "/dev/vnd0c", 2048, "2.01", "/udf/v201-2048.img"),
    ("v102-2048", "/dev/vnd0c", 2048, "1.02", "/udf/v102-2048.img"),
]


def room(bs, rev):
    """Bytes of data an entry this kernel makes holds: an Extended File
    Entry (216 bytes) on 2.01, a File Entry (176) with the creation-time
    attribute (56) on 1.02."""
    return bs - (216 if rev == "2.01" else 176 + 56)


def cases(bs, rev):
    r = room(bs, rev)
    # name, first bytes, op, offset, length
    return [
        ("gap600", 10, "w", 600, 5),
        ("gap3000", 10, "w", 3000, 5),
        ("gap70000", 10, "w", 70000, 5),
        ("cut70000", 10, "t", 70000, 0),
        ("at10", 10, "w", 10, 5),
        ("first300-at70000", 300, "w", 70000, 5),
        ("room", r, "-", 0, 0),
        ("room-plus1", r, "w", r, 1),
        ("room-plus-block", r, "w", r, bs),
        ("room-cut-plus1", r, "t", r + 1, 0),
    ]


def pattern(i, seed):
    return 1 + (i * 7 + seed * 31 + (i >> 8)) % 251


def expected(first, op, off, length):
    data = bytearray(pattern(i, 1) for i in range(first))
    if op == "w":
        data.extend(bytes(max(0, off + length - len(data))))
        for i in range(off, off + length):
            data[i] = pattern(i, 2)
    elif op == "t" and off > len(data):
        data.extend(bytes(off - len(data)))
    return bytes(data)


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer.fnv import fnv1a  # noqa: E402


def main():
    failures = []
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program, "32"], check=True)
    tab = []
    cmds = ["mkdir udf"]
    baseline = {}
    for tag, dev, bs, rev, image in VOLUMES:
        path = os.path.join(images, tag + ".img")
        with open(path, "wb") as f:
            f.truncate(SIZE)
        subprocess.run(["mkudffs", "--media-type=hd", "--udfrev=" + rev, "-b", str(bs), path],
                       check=True, capture_output=True)
        baseline[tag] = udf_tree_check.check(path, bs)[2]
        tab.append("V %s %s %d %s %d" % (tag, dev, bs, image, SIZE // (bs * 128)))
        tab += ["F %s %d %s %d %d" % c for c in cases(bs, rev)]
        if image != "-":
            cmds.append("write %s %s" % (path, image))
    with open(os.path.join(images, "grow.tab"), "w") as f:
        f.write("\n".join(tab) + "\n")
    cmds.append("write %s grow.tab" % os.path.join(images, "grow.tab"))
    rootfs = root + "?offset=%d" % (2048 * 512)
    subprocess.run(["debugfs", "-w", "-f", "-", rootfs], input="\n".join(cmds).encode(),
                   capture_output=True, check=True)
    disk = os.path.join(images, "v201-512.img")
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk",
                        disk], stdin=subprocess.DEVNULL, capture_output=True, timeout=200)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "udf: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode()[-2000:]))

    def said(tag, what):
        m = re.search("^" + re.escape(tag + " " + what) + " (.*)$", out, re.M)
        return m.group(1).strip() if m else None

    rows = []
    for tag, dev, bs, rev, image in VOLUMES:
        back = os.path.join(images, tag + "-back.img")
        if image == "-":
            shutil.copy(disk, back)
        else:
            subprocess.run(["debugfs", "-R", "dump %s %s" % (image, back), rootfs],
                           capture_output=True, check=True)
        steps = ["mount-rw", "unmount-rw", "mount-ro", "unmount-ro"]
        if image != "-":
            steps += ["vnd", "vnd-unconfig"]
        for k in steps:
            if said(tag, k) != "0":
                failures.append("%s %s: %r" % (tag, k, said(tag, k)))
        info = subprocess.run(["udfinfo", back], capture_output=True).stdout.decode()
        info = dict(l.split("=", 1) for l in info.splitlines() if "=" in l)
        if info.get("integrity") != "closed":
            failures.append("%s: udfinfo integrity=%r" % (tag, info.get("integrity")))
        lines, problems = udf_check.check(back, bs)
        failures += ["%s: %s" % (tag, x) for x in problems]
        tree, problems, leaked = udf_tree_check.check(back, bs)
        failures += ["%s: %s" % (tag, x) for x in problems]
        if leaked != baseline[tag]:
            failures.append("%s: blocks used by nothing: %r"
                            % (tag, sorted(leaked - baseline[tag])))
        nodes = dict(tree)
        for name, first, op, off, length in cases(bs, rev):
            want = expected(first, op, off, length)
            got = said(tag, "read " + name)
            made = said(tag, "made " + name)
            words = got.split() if got else []
            board = (len(words) == 14 and int(words[0]) == len(want) and
                     int(words[1], 16) == fnv1a(want))
            node = nodes.get("/" + name)
            disk_ok = node is not None and bytes(node["content"]) == want
            embedded = node is not None and node["inicb"]
            rows.append((tag, name, len(want), made, "yes" if board else "NO",
                         "yes" if disk_ok else "NO", "yes" if embedded else "no"))
            if made != "0" or not board or not disk_ok:
                head = " ".join("%02x" % int(w, 16) for w in words[2:])
                failures.append("%s %s: made %s, read %s bytes %s first %s; want %d bytes "
                                "%08x first %s" % (tag, name, made, words[:1], words[1:2],
                                                   head, len(want), fnv1a(want),
                                                   " ".join("%02x" % b for b in want[:12])))
            # The room is what the entry holds: one byte more leaves it.
            if name == "room" and not embedded:
                failures.append("%s room: %d bytes are not held in the entry" % (tag, first))
            if name == "room-plus1" and embedded:
                failures.append("%s room-plus1: still in the entry" % tag)
    print("%-10s %-18s %7s %4s %5s %5s %8s" % ("volume", "file", "size", "made", "board",
                                              "disk", "in entry"))
    for r in rows:
        print("%-10s %-18s %7d %4s %5s %5s %8s" % r)
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n" + out)
    return 1 if failures else 0


sys.exit(main())

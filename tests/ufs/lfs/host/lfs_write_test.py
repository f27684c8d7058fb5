#!/usr/bin/env python3
"""Writes on the booted board: an ARM program changes a writer volume
(versions 1 and 2) mounted writable on wd1, unmounts it, mounts it again
read-only and prints what it reads back; the checker then walks the
image: every summary, checksum and inode-map entry, the free list, the
live byte counts and block counts, and the clean flag.

    lfs_write_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import lfs_img  # noqa: E402

build, program, mkroot, images = sys.argv[1:5]
EINVAL, EPERM, EOPNOTSUPP = 22, 1, 45


def pat(seed, off, n):
    return bytes((((((i + 1) * 2654435761) & 0xffffffff) ^ ((seed * 40503) & 0xffffffff))
                  >> 13) & 255 for i in range(off, off + n))


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer.fnv import fnv1a  # noqa: E402


LONG = bytes(ord("a") + i % 26 for i in range(150))
# Path -> (type bits, links, contents); None: must be gone.
WANT = {
    "/mnt/w/one": (0o100000, 1, pat(1, 0, 1)),
    "/mnt/w/direct": (0o100000, 1, pat(2, 0, 5 * 4096 + 100)),
    "/mnt/w/indirect": (0o100000, 1, pat(3, 0, 70 * 4096 + 7)),
    "/mnt/w/grown": (0o100000, 1, pat(4, 0, 9100)),
    "/mnt/w/large": (0o100000, 1, pat(10, 0, 2 << 20)),
    "/mnt/w/moved": (0o100000, 2, pat(5, 0, 3000)),
    "/mnt/w/other": (0o100000, 2, pat(5, 0, 3000)),
    "/mnt/w/shortlink": (0o120000, 1, b"target"),
    "/mnt/w/longlink": (0o120000, 1, LONG),
    "/mnt/w/dev": (0o020000, 1, b""),
    "/mnt/w/cut": (0o100000, 1, pat(7, 0, 5000)),
    "/mnt/w/gone": None,
    "/mnt/w/d": (0o040000, 2, None),
    "/mnt/w/e/f": (0o100000, 1, pat(6, 0, 12345)),
    "/mnt/hello.txt": None,
    "/mnt/twelve": (0o100000, 1, bytes((i * 7) & 255 for i in range(12 * 4096))),
    "/mnt/w/rewritten": (0o100000, 1, pat(9, 0, 4096) + pat(8, 4096, 2 * 4096)),
    # Written through mappings.
    "/mnt/w/mapped": (0o100000, 1, pat(11, 0, 3 * 4096 + 500)),
    "/mnt/w/mapmix": (0o100000, 1, pat(14, 0, 100) + pat(12, 100, 3996) +
                      pat(13, 4096, 4095) + b"\x5a"),
    "/mnt/w/mapasync": (0o100000, 1, pat(16, 0, 5000)),
}
PROBES = {"gone-ino": None, "gone-gen": None, "mount-rw": 0, "rename-into-own": EINVAL, "write-unlinked": 4, "unmount-rw": 0,
          "map-ifile": EOPNOTSUPP, "write-ifile": EPERM,
          "mount-ro": 0, "unmount-ro": 0}


def boot(root, disk):
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk",
                        disk], stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    return p.returncode, p.stdout.decode(errors="replace").replace("\r", "")


def main():
    fails = []
    fail = fails.append
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    vols = {"v2": {}, "v1": {"version": 1}}
    outs = {}
    with ThreadPoolExecutor(max_workers=2) as ex:
        futs = {}
        for k, kw in vols.items():
            img = os.path.join(images, k + ".img")
            # The ifile by name, so the program can read an inode-map entry.
            vol = lfs_img.Volume(**kw)
            lfs_img.sample_tree(vol)
            vol.link_ifile = True
            vol.build()
            with open(img, "wb") as fh:
                fh.write(vol.img)
            r = os.path.join(images, "root-%s.img" % k)
            shutil.copyfile(root, r)
            futs[k] = ex.submit(boot, r, img)
        outs = {k: f.result() for k, f in futs.items()}
    for k, (rc, out) in outs.items():
        n = len(fails)
        if rc != 0 or "lfsw: done\n" not in out:
            fail("%s: run status %d" % (k, rc))
        probes = {m.group(1): int(m.group(2))
                  for m in re.finditer(r"^(\S+) (-?\d+)$", out, re.M)}
        for tag, v in PROBES.items():
            if v is not None and probes.get(tag) != v:
                fail("%s %s: %r, want %r" % (k, tag, probes.get(tag), v))
        for tag, v in probes.items():
            # The rename onto another name of the same file drops the
            # source name (the UFS layer's choice): either answer is fine.
            if tag not in PROBES and v != 0 and tag != "unlink-third":
                fail("%s %s: %d" % (k, tag, v))
        got = {}
        for m in re.finditer(r"^f (\S+) (.*)$", out, re.M):
            got[m.group(1)] = m.group(2).split()
        for path, want in WANT.items():
            g = got.get(path)
            if want is None:
                if g != ["err", "2"]:
                    fail("%s %s: %r, want gone" % (k, path, g))
                continue
            if g is None or g[0] == "err":
                fail("%s %s: %r" % (k, path, g))
                continue
            mode, nlink, size, total, h = int(g[0], 16), int(g[1], 16), int(g[2], 16), \
                int(g[3]), int(g[4], 16)
            if mode & 0o170000 != want[0] or nlink != want[1]:
                fail("%s %s: mode %o links %d" % (k, path, mode, nlink))
            if want[2] is not None and (size != len(want[2]) or total != len(want[2]) or
                                        h != fnv1a(want[2])):
                fail("%s %s: size %d read %d sum %08x" % (k, path, size, total, h))
        with open(os.path.join(images, k + ".img"), "rb") as fh:
            rd = lfs_img.Reader(fh.read())
        rep = rd.check()
        # The file removed while open: its entry free, its version one up.
        ino = probes.get("gone-ino")
        sb = rd.sb
        ifile = rd.read_file(rd.dinode_at(sb["idaddr"], 1))
        o = rd.bsize * (sb["cleansz"] + sb["segtabsz"] + (ino or 0) // sb["ifpb"]) + \
            ((ino or 0) % sb["ifpb"]) * (12 if rd.v == 1 else 20)
        ent = struct.unpack_from("<IiI", ifile, o) if ino and o + 12 <= len(ifile) else None
        if ent is None or ent[0] != probes.get("gone-gen", -1) + 1 or ent[1] != 0:
            fail("%s removed-while-open inode %r entry %r" % (k, ino, ent))
        if rep["problems"] or not rep["clean"]:
            fail("%s checker: %r clean %r" % (k, rep["problems"][:10], rep["clean"]))
        # The changes' vnodes went out in flagged partial segments, each
        # sequence closed by one without the continued flag.
        if not rep.get("dirop_psegs") or not rep.get("dirop_ends"):
            fail("%s directory-operation summaries %r, ends %r" %
                 (k, rep.get("dirop_psegs"), rep.get("dirop_ends")))
        tree = rep.get("tree", {})
        many = sorted(p for p in tree if p.startswith("/w/many/"))
        if many != ["/w/many/m%03d" % i for i in range(350) if i % 3]:
            fail("%s checker: %d names in /w/many" % (k, len(many)))
        held = sorted(p for p in tree if p.startswith("/w/held/"))
        if held != ["/w/held/h%03d" % i for i in range(400)]:
            fail("%s checker: %d names in /w/held" % (k, len(held)))
        for path, want in WANT.items():
            p = path[len("/mnt"):]
            t = tree.get(p)
            if want is None:
                if t is not None:
                    fail("%s checker %s still there" % (k, p))
            elif t is None or (want[2] is not None and
                               t["sha1"] != hashlib.sha1(want[2]).hexdigest()):
                fail("%s checker %s: %r" % (k, p, t))
        if len(fails) != n:
            print("--- %s console ---\n%s" % (k, out[-5000:]))
    for f in fails:
        print(f)
    if not fails:
        shutil.rmtree(images, ignore_errors=True)
    return 1 if fails else 0


sys.exit(main())

#!/usr/bin/env python3
"""Two log-structured volumes at once on the booted board: the second
disk holds a version 2 volume and a version 1 volume in its two DOS
partitions, each with two segments marked dirty that hold no bytes and
lack the empty mark. The ARM program mounts both, counts the kernel's
"lfs_writer" threads (one for both, none after the last unmount, one
again at the next mount), frees inodes 40 and 300 before 100 and then 5
on the first, 5 and then 6 on the second, and writes a large file on
each. The checker then walks both volumes: the version 2 free list
begins 5 and links 40, 100, 300; the version 1 list begins 6, 5 (the
last freed first); the log moved past
the marked segments, so each got the empty mark (and so may have been
cleaned since).

    lfs_two_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import lfs_img  # noqa: E402

build, program, mkroot, images = sys.argv[1:5]
STALE = (2, 3)
BIGLEN = 1 << 20


def big(seed):
    return bytes((((i * 2654435761) & 0xffffffff ^ seed) >> 11) & 255 for i in range(BIGLEN))


def main():
    fails = []
    fail = fails.append
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    vols = []
    for kw in ({"version": 2}, {"version": 1}):
        vol = lfs_img.Volume(stale=STALE, **kw)
        lfs_img.sample_tree(vol)
        vol.build()
        vols.append(bytes(vol.img))
    starts = [2048]
    starts.append(starts[0] + len(vols[0]) // 512 + 2048)
    disk = os.path.join(images, "disk.img")
    with open(disk, "wb") as fh:
        fh.truncate((starts[1] + len(vols[1]) // 512 + 2048) * 512)
    table = "label: dos\n" + "".join("start=%d, size=%d, type=83\n" % (s, len(v) // 512)
                                     for s, v in zip(starts, vols))
    subprocess.run(["sfdisk", "-q", disk], input=table.encode(), check=True,
                   capture_output=True)
    with open(disk, "r+b") as fh:
        for s, v in zip(starts, vols):
            fh.seek(s * 512)
            fh.write(v)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk",
                        disk], stdin=subprocess.DEVNULL, capture_output=True, timeout=280)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    # Kernel notices may land inside the program's buffered lines.
    out = out.replace("WARNING: the log-structured file system is experimental\n", "")
    probes = {m.group(1): int(m.group(2)) for m in re.finditer(r"^(\S+) (-?\d+)$", out, re.M)}
    if p.returncode != 0 or "lfs2: done\n" not in out:
        fail("run status %d" % p.returncode)
    want = {"writers-none": 0, "mount-a": 0, "writers-a": 1, "writer-priority": 123,
            "mount-b": 0, "writers-ab": 1,
            "mkdir-fl": 0, "big-a": 0, "big-b": 0, "writers-busy": 1, "unmount-a": 0,
            "writers-b-left": 1, "unmount-b": 0, "writers-after": 0, "mount-again": 0,
            "writers-again": 1, "ino-big-again": 1, "unmount-again": 0, "writers-end": 0}
    for tag, v in want.items():
        if probes.get(tag) != v:
            fail("%s: %r, want %r" % (tag, probes.get(tag), v))
    at = {int(m.group(1)): int(m.group(2)) for m in re.finditer(r"^fl-at (\d+) (-?\d+)$", out,
                                                                re.M)}
    unl = {int(m.group(1)): int(m.group(2)) for m in re.finditer(r"^unlink (\d+) (-?\d+)$", out,
                                                                 re.M)}
    for ino in (40, 100, 300):
        if at.get(ino, -1) < 0 or unl.get(ino) != 0:
            fail("inode %d: file %r, unlink %r" % (ino, at.get(ino), unl.get(ino)))
    with open(disk, "rb") as fh:
        raw = fh.read()
    heads = {int(m.group(1)): int(m.group(2))
             for m in re.finditer(r"^unlink-head (\d) (-?\d+)$", out, re.M)}
    if heads != {0: 0, 1: 0, 2: 0}:
        fail("unlinks of the future list heads: %r" % heads)
    gone = {"/fl/f%03d" % at[i] for i in (40, 100, 300) if at.get(i, -1) >= 0}
    for k, (s, v, seed) in enumerate(zip(starts, vols, (0x1234, 0x5678))):
        tag = "v%d" % (2 - k)
        rd = lfs_img.Reader(raw[s * 512:s * 512 + len(v)])
        rep = rd.check()
        if rep["problems"] or not rep["clean"]:
            fail("%s checker: %r clean %r" % (tag, rep["problems"][:10], rep["clean"]))
        tree = rep.get("tree", {})
        t = tree.get("/big")
        if t is None or t["sha1"] != hashlib.sha1(big(seed)).hexdigest():
            fail("%s /big: %r" % (tag, t))
        if tree.get("/hello.txt") is None or tree.get("/frag") is not None:
            fail("%s: /hello.txt %r, /frag %r" % (tag, tree.get("/hello.txt"),
                                                 tree.get("/frag")))
        # The sample tree's /frag is inode 5, /twelve 6: below every free
        # inode, the head; in version 1 the last freed leads.
        chain = rep.get("free", [])
        head = [5] if k == 0 else [6, 5]
        if chain[:len(head)] != head:
            fail("%s free list head %r, want %r" % (tag, chain[:4], head))
        for seg in STALE:
            nb, _, _, fl = rep["seguse"][seg]
            if nb != 0 or (fl & lfs_img.SEGUSE_DIRTY and not fl & lfs_img.SEGUSE_EMPTY):
                fail("%s segment %d: %d bytes, flags %#x" % (tag, seg, nb, fl))
        if k == 0:
            names = sorted(x for x in tree if x.startswith("/fl/"))
            made = probes.get("fl-made", 0)
            if names != sorted({"/fl/f%03d" % i for i in range(made)} - gone):
                fail("v2 /fl: %d names of %d made" % (len(names), made))
            chain = rep.get("free", [])
            i = chain.index(40) if 40 in chain else -1
            if i < 0 or chain[i:i + 3] != [40, 100, 300]:
                fail("v2 free list around 40: %r" % chain[max(i, 0):max(i, 0) + 5])
    if fails:
        print("--- console ---\n" + out[-6000:])
    for f in fails:
        print(f)
    if not fails:
        shutil.rmtree(images, ignore_errors=True)
    return 1 if fails else 0


sys.exit(main())

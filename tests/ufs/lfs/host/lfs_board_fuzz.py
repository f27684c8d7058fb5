#!/usr/bin/env python3
"""The kernel side of a bounded fuzz: writer volumes with random damage to
the superblock copies, the ifile's blocks and the inode blocks, each the
second disk of a booted board whose first program mounts and walks it.
Every run must end by itself with the program's last line: no panic.

    lfs_board_fuzz.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import random
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import lfs_img  # noqa: E402

build, program, mkroot, images = sys.argv[1:5]
ROUNDS = 36


def boot(root, disk):
    try:
        p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk",
                            disk], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return -1, "timed out"
    return p.returncode, p.stdout.decode(errors="replace").replace("\r", "")


def main():
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    base = os.path.join(images, "base.img")
    vol = lfs_img.make(base, version=2)
    with open(base, "rb") as fh:
        clean = fh.read()
    r = lfs_img.Reader(clean)
    fs = r.fsize
    ifd = r.dinode_at(r.sb["idaddr"], 1)
    ifile = [r.bmap(ifd, lbn) for lbn in range((len(r.read_file(ifd)) + r.bsize - 1) // r.bsize)]
    regions = {
        "super": [(a * fs, 512) for a in r.sb["sboffs"][:2]],
        # The used parts: cleaner information, segment table, map entries.
        "ifile": [(ifile[0] * fs, 28), (ifile[1] * fs, r.sb["nseg"] * 24),
                  (ifile[2] * fs, (max(vol.files) + 2) * 20)],
        # The inodes themselves, not the empty slots after them.
        "inode": [(a * fs, 128) for a in sorted(set(vol.inode_addr.values()))],
    }
    rng = random.Random(0x1f5)
    runs = {}
    for i in range(ROUNDS):
        kind = ("super", "ifile", "inode")[i % 3]
        img = bytearray(clean)
        for _ in range(rng.randint(1, 12)):
            off, n = rng.choice(regions[kind])
            p = off + rng.randrange(n)
            if rng.random() < 0.5:
                img[p] = rng.randrange(256)
            else:
                img[p:p + 4] = rng.choice([b"\0\0\0\0", b"\xff\xff\xff\xff", b"\0\0\0\x80",
                                          rng.randbytes(4)])
        path = os.path.join(images, "fuzz-%02d-%s.img" % (i, kind))
        with open(path, "wb") as fh:
            fh.write(img)
        runs[i] = path
    fails = []
    with ThreadPoolExecutor(max_workers=4) as ex:
        futs = {}
        for i, path in runs.items():
            rr = os.path.join(images, "root-%02d.img" % i)
            shutil.copyfile(root, rr)
            futs[i] = ex.submit(boot, rr, path)
        for i, f in futs.items():
            rc, out = f.result()
            if rc != 0 or "lfs: done\n" not in out:
                fails.append(i)
                print("--- %s (status %d) ---\n%s" % (runs[i], rc, out[-3000:]))
    print("%d passed, %d failed" % (ROUNDS - len(fails), len(fails)))
    if not fails:
        shutil.rmtree(images, ignore_errors=True)
    return 1 if fails else 0


sys.exit(main())

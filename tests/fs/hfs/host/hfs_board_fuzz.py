#!/usr/bin/env python3
"""A bounded fuzz of the kernel side on the booted board: random damage to
the volume header and to the catalog and extents B-tree nodes of the
writer's H+ image; the root image's first program mounts each damaged
volume from the second disk and walks and reads it. Every boot must end
with the program's last line and no panic; no hang (the board's own
quiet-end and a time limit stop it).

    hfs_board_fuzz.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR [ROUNDS]
"""

import os
import random
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

build, program, mkroot, images = sys.argv[1:5]
rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 48
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import hfs_img  # noqa: E402


def fork_range(vh, off, bsize):
    start, count = struct.unpack(">II", vh[off + 16:off + 24])
    return start * bsize, (start + count) * bsize


def damaged(pristine, rng):
    img = bytearray(pristine)
    vh = pristine[1024:1536]
    bsize = struct.unpack(">I", vh[0x28:0x2c])[0]
    areas = [(1024, 1536), fork_range(vh, 0x110, bsize), fork_range(vh, 0xc0, bsize)]
    for _ in range(rng.randint(1, 8)):
        lo, hi = areas[rng.choice((0, 1, 1, 2))]
        img[rng.randrange(lo, hi)] = rng.randrange(256)
    return bytes(img)


def main():
    os.makedirs(images, exist_ok=True)
    root = os.path.join(images, "fuzz-root.img")
    subprocess.run([mkroot, root, program], check=True, capture_output=True)
    pristine, _, _ = hfs_img.make("hplus")
    rng = random.Random(0x48465321)
    paths = []
    for i in range(rounds):
        p = os.path.join(images, "fuzz-%03d.img" % i)
        with open(p, "wb") as f:
            f.write(damaged(pristine, rng))
        paths.append(p)

    def boot(disk):
        # Each boot reads its own copy of the root disk.
        mine = disk + ".root"
        subprocess.run(["cp", "--sparse=always", root, mine], check=True)
        try:
            p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", mine,
                                "--disk", disk], stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=240)
            return disk, p.stdout.decode(errors="replace").replace("\r", "")
        except subprocess.TimeoutExpired:
            return disk, "(timed out)"
        finally:
            os.remove(mine)

    failures, mounted = [], 0
    with ThreadPoolExecutor(max_workers=4) as ex:
        for disk, out in ex.map(boot, paths):
            if "hfs: done" not in out or "panic" in out:
                failures.append((disk, out[-2000:]))
            mounted += "\nmount 0\n" in out
    for disk, tail in failures:
        print("%s:\n%s" % (disk, tail))
    if not failures:
        for p in paths:
            os.remove(p)
        os.remove(root)
    print("%d damaged volumes, %d mounted, %d failures" % (rounds, mounted, len(failures)))
    # Most damage leaves the volume mountable: the walk is what is tried.
    if mounted < rounds // 4:
        print("too few damaged volumes mounted to exercise the walk")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

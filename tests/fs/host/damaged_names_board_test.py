#!/usr/bin/env python3
"""Damaged directory names on the booted board: clean ISO 9660 images
(xorriso, Rock Ridge and plain) and HFS+ images (our writer) get, with a
fixed seed, names broken in their directory records: a NUL or a '/' in the
name, an empty name, or "." and ".." where no such entry belongs. The root
image's first program mounts each from the second disk and walks it by
name. No entry it sees may have an empty, NUL-holding or slash-holding
name, the walk must end, and the file system says so once per mount on the
console. The clean ISO images walk without a word of it.

    damaged_names_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import random
import re
import shutil
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

build, program, mkroot, images = sys.argv[1:5]
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "hfs", "host"))
import hfs_img  # noqa: E402

SECTOR = 2048
ROUNDS_ISO = 15
ROUNDS_HFS = 15
TOLD = "directory entries with unusable names skipped"


def iso_clean(kind, d):
    """An image of iso_img.py's "rr" tree, with Rock Ridge or plain."""
    os.makedirs(d)
    r = subprocess.run(["python3", os.path.join(here, "..", "cd9660", "host", "iso_img.py"),
                        "rr", "-R" if kind == "rr" else "", d], capture_output=True)
    if r.returncode != 0:
        sys.exit("iso_img.py: " + r.stderr.decode(errors="replace"))
    return open(os.path.join(d, "img"), "rb").read()


def iso_records(img):
    """Offsets of every directory record but "." and "..", tree order."""
    root = 16 * SECTOR + 156
    out, seen = [], set()

    def walk(extent, size):
        if extent in seen or extent * SECTOR + size > len(img):
            return
        seen.add(extent)
        pos, end, index = extent * SECTOR, extent * SECTOR + size, 0
        while pos < end:
            n = img[pos]
            if n == 0:
                pos = (pos // SECTOR + 1) * SECTOR
                continue
            if index >= 2:
                out.append(pos)
                if img[pos + 25] & 2:
                    walk(*struct.unpack("<I4xI", img[pos + 2:pos + 14]))
            index += 1
            pos += n

    walk(*struct.unpack("<I4xI", img[root + 2:root + 14]))
    return out


def nm_entry(img, rec):
    """Offset and length of a record's inline NM entry, or None."""
    n, idlen = img[rec], img[rec + 32]
    p = rec + 33 + idlen + (0 if idlen % 2 else 1)
    while p + 4 <= rec + n:
        sig, ln = img[p:p + 2], img[p + 2]
        if ln < 4:
            return None
        if sig == b"NM" and ln >= 6:
            return p, ln
        p += ln
    return None


def iso_damage(pristine, rr, rng):
    img = bytearray(pristine)
    recs = iso_records(pristine)
    done = []
    for _ in range(rng.randint(1, 3)):
        rec = rng.choice(recs)
        how = rng.choice(("nul", "slash", "dot", "empty"))
        if rr:
            nm = nm_entry(img, rec)
            if nm is None:
                continue
            p, ln = nm
            if how == "dot":
                img[p + 4] = rng.choice((0x02, 0x04))
            elif how == "empty":
                img[p + 5:p + ln] = b"\0" * (ln - 5)
            else:
                img[p + 5 + rng.randrange(ln - 5)] = 0 if how == "nul" else ord("/")
        else:
            idlen = img[rec + 32]
            ident = bytes(img[rec + 33:rec + 33 + idlen])
            stem = ident.split(b";")[0]
            if how == "dot":
                img[rec + 32] = 1
                img[rec + 33] = rng.choice((0, 1))
            elif how == "empty":
                img[rec + 33] = ord(";")
            elif stem:
                img[rec + 33 + rng.randrange(len(stem))] = 0 if how == "nul" else ord("/")
        done.append(how)
    return bytes(img), done


def hfs_records(img):
    """Offsets of the catalog's folder and file records (below the root)."""
    vh = img[1024:1536]
    bsize = struct.unpack(">I", vh[0x28:0x2c])[0]
    start, count = struct.unpack(">II", vh[0x110 + 16:0x110 + 24])
    base, nodesize = start * bsize, hfs_img.NODE
    out = []
    for node in range(count * bsize // nodesize):
        nb = base + node * nodesize
        if img[nb + 8] != 0xFF:
            continue
        nrec = struct.unpack(">H", img[nb + 10:nb + 12])[0]
        for i in range(nrec):
            off = struct.unpack(">H", img[nb + nodesize - 2 * (i + 1):nb + nodesize - 2 * i])[0]
            r = nb + off
            keylen, parent, namelen = struct.unpack(">HIH", img[r:r + 8])
            rtype = struct.unpack(">H", img[r + 2 + keylen:r + 4 + keylen])[0]
            if rtype in (1, 2) and parent >= 2 and namelen >= 1:
                out.append(r)
    return out


def hfs_damage(pristine, rng):
    img = bytearray(pristine)
    done = []
    for _ in range(rng.randint(1, 3)):
        r = rng.choice(hfs_records(pristine))
        namelen = struct.unpack(">H", img[r + 6:r + 8])[0]
        how = rng.choice(("nul", "empty", "dot"))
        if how == "nul":
            i = rng.randrange(namelen)
            img[r + 8 + 2 * i:r + 10 + 2 * i] = b"\0\0"
        elif how == "empty":
            img[r + 6:r + 8] = b"\0\0"
        else:
            n = rng.choice((1, 2)) if namelen >= 2 else 1
            img[r + 6:r + 8] = struct.pack(">H", n)
            img[r + 8:r + 8 + 2 * n] = b"\0." * n
        done.append(how)
    return bytes(img), done


def main():
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True, capture_output=True)
    clean = {"rr": iso_clean("rr", os.path.join(images, "rr")),
             "plain": iso_clean("plain", os.path.join(images, "plain")),
             "hfs": hfs_img.make("hplus")[0]}
    rng = random.Random(0x6e616d65)
    cases = [(kind, clean[kind], None) for kind in clean]
    for i in range(ROUNDS_ISO):
        kind = "rr" if i % 2 == 0 else "plain"
        img, how = iso_damage(clean[kind], kind == "rr", rng)
        cases.append((kind, img, how))
    for i in range(ROUNDS_HFS):
        img, how = hfs_damage(clean["hfs"], rng)
        cases.append(("hfs", img, how))
    paths = []
    for i, (kind, img, how) in enumerate(cases):
        p = os.path.join(images, "%02d-%s.img" % (i, kind))
        with open(p, "wb") as f:
            f.write(img)
        paths.append(p)

    def boot(disk):
        mine = disk + ".root"
        shutil.copyfile(root, mine)
        try:
            p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", mine,
                                "--disk", disk], stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=240)
            return p.stdout.decode(errors="replace").replace("\r", "")
        except subprocess.TimeoutExpired:
            return "(timed out)"
        finally:
            os.remove(mine)

    with ThreadPoolExecutor(max_workers=4) as ex:
        outs = list(ex.map(boot, paths))
    failures, told = [], 0
    walks = {}
    for (kind, _, how), disk, out in zip(cases, paths, outs):
        name = os.path.basename(disk)
        why = []
        if "namewalk: done\n" not in out or "panic" in out:
            why.append("no last line or a panic")
        m = re.search(r"^walk (\d+) bad (\d+) (\w+)$", out, re.M)
        if m is None:
            why.append("no walk (%s)" % (re.search(r"^mount .*$", out, re.M) or [""])[0])
        else:
            walks[name] = int(m.group(1))
            if m.group(2) != "0" or m.group(3) != "ends":
                why.append("walk: %s" % m.group(0))
        bad = re.findall(r"^bad .*$", out, re.M)
        if bad:
            why.append("entries: %s" % ", ".join(bad[:4]))
        n = out.count(TOLD)
        # The writer's tree holds a name outside the BMP, which has no
        # UTF-8 form for a listing.
        if how is None and n != (kind == "hfs"):
            why.append("a clean image told %d times of unusable names" % n)
        if n > 1:
            why.append("told %d times in one mount" % n)
        told += n
        if why:
            failures.append("%s (%s): %s\n%s" % (name, how, "; ".join(why), out[-1500:]))
    for f in failures:
        print(f)
    print("%d damaged images, %d told of unusable names, %d failures" %
          (ROUNDS_ISO + ROUNDS_HFS, told, len(failures)))
    # The damage is to names: most images must have shown some.
    if told < (ROUNDS_ISO + ROUNDS_HFS) // 2:
        print("too few images told of unusable names: the damage missed the names")
        return 1
    if not failures:
        shutil.rmtree(images, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A cut during writes: an ARM program writes files on a writer volume,
each followed by a waiting fsync (every other one written through a
shared mapping and msync'ed with MS_SYNC), which writes partial segments
and no checkpoint; the board is reset at a table of times inside that
run and boots again, and the same program then mounts the volume
writable, which rolls the partial segments after the checkpoint
forward, and reads back what is there. Every synced file must read back
intact (every third sync removes an older file: a removal followed by
a sync must be gone, and no inode may outlive its names) and the
checker must pass on the volume the roll-forward left;
at least one cut must have fallen between a partial segment and the
next checkpoint (the mount says how many partial segments it took).

    lfs_crash_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import lfs_img  # noqa: E402

build, program, mkroot, images = sys.argv[1:5]
FILESIZE = 3000


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer.fnv import fnv1a  # noqa: E402


def content(i):
    return bytes((i * 31 + k * 7) & 255 for k in range(FILESIZE))


def boot(root, disk, *extra):
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk",
                        disk] + list(extra), stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=240)
    return p.returncode, p.stdout.decode(errors="replace").replace("\r", "")


def main():
    fails = []
    fail = fails.append
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    pristine = os.path.join(images, "pristine.img")
    lfs_img.make(pristine)
    # A run without a cut: how long the writes last, in machine time.
    disk = os.path.join(images, "full.img")
    shutil.copyfile(pristine, disk)
    r = os.path.join(images, "root-full.img")
    shutil.copyfile(root, r)
    rc, out = boot(r, disk)
    m1, m2 = re.search(r"^start (\d+)$", out, re.M), re.search(r"^end (\d+)$", out, re.M)
    if rc != 0 or m1 is None or m2 is None:
        print(out[-3000:])
        print("full run failed")
        return 1
    if "msync failed" in out:
        fail("full run: msync failed")
    rep = lfs_img.Reader(open(disk, "rb").read()).check()
    if rep["problems"] or not rep["clean"]:
        fail("full run: %r clean %r" % (rep["problems"][:8], rep["clean"]))
    start, end = int(m1.group(1)) // 1000 + 1, int(m2.group(1)) // 1000
    times = sorted(set(t for t in (start, (start + end) // 2, end - 1) if start <= t < end))
    if not times:
        fail("the writes last under a second (%s..%s)" % (m1.group(1), m2.group(1)))

    def one(at):
        d = os.path.join(images, "cut-%d.img" % at)
        shutil.copyfile(pristine, d)
        rr = os.path.join(images, "root-cut-%d.img" % at)
        shutil.copyfile(root, rr)
        rc1, out1 = boot(rr, d, "--reset-button", str(at))
        rep1 = lfs_img.Reader(open(d, "rb").read()).check()
        return out1, rep1, rc1
    rolled_total = 0

    with ThreadPoolExecutor(max_workers=3) as ex:
        res = dict(zip(times, ex.map(one, times)))
    for at, (out1, rep1, rc2) in res.items():
        out2 = out1
        synced = [int(x) for x in re.findall(r"^s (\d+)$", out1, re.M)]
        rolled = [int(x) for x in re.findall(r"^lfs: rolled forward (\d+) partial segments$",
                                             out1, re.M)]
        rolled_total += sum(rolled)
        print("reset at %ds: %d files synced, %d partial segments rolled forward" %
              (at, len(synced), sum(rolled)))
        if "msync failed" in out1:
            fail("reset at %ds: msync failed" % at)
        if re.search(r"^end \d+$", out1, re.M) or "lfsc: done" not in out1:
            fail("reset at %ds: the cut missed the writes, or no second run" % at)
        if rep1["problems"] or rep1["after_checkpoint"]:
            fail("reset at %ds: checker %r, after the checkpoint %r" %
                 (at, rep1["problems"][:8], rep1["after_checkpoint"][:8]))
        got = {int(m.group(1)): (int(m.group(2)), int(m.group(3), 16))
               for m in re.finditer(r"^r (\d+) (\d+) ([0-9a-f]+)\s*$", out2, re.M)}
        if rc2 != 0 or len(re.findall(r"^mount 0$", out2, re.M)) != 2:
            fail("reset at %ds: second boot %d\n%s" % (at, rc2, out2[-2000:]))
        # A removal is kept once a later file's sync has returned.
        events = re.findall(r"^([su]) (\d+)$", out1, re.M)
        removed, kept_removed = set(), set()
        for k, (kind, num) in enumerate(events):
            if kind == "u":
                removed.add(int(num))
                if any(e[0] == "s" for e in events[k + 1:]):
                    kept_removed.add(int(num))
        for i in synced:
            if i in kept_removed:
                if i in got:
                    fail("reset at %ds: removed file %d still there" % (at, i))
            elif i in removed and i not in got:
                continue
            elif got.get(i) != (FILESIZE, fnv1a(content(i))):
                fail("reset at %ds: file %d read back %r" % (at, i, got.get(i)))
        if not kept_removed:
            fail("reset at %ds: no removal was kept" % at)
        # No inode outlives its last name: the map holds the ifile, the
        # root and what the tree names.
        named = set(v["ino"] for v in rep1["tree"].values() if v)
        if rep1["inodes"] != len(named) + 2:
            fail("reset at %ds: %d inodes in the map, %d named" % (at, rep1["inodes"], len(named)))
    if not rolled_total:
        fail("no cut fell between a partial segment and the next checkpoint")
    for f in fails:
        print(f)
    if not fails:
        shutil.rmtree(images, ignore_errors=True)
    return 1 if fails else 0


sys.exit(main())

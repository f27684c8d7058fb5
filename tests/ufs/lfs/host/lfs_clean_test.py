#!/usr/bin/env python3
"""The cleaner interface on the booted board: an ARM program with a small
cleaner of its own fills a 40-segment volume on wd1, removes every other
file and cleans, three rounds; it grows the volume into the rest of its
partition and shrinks it back; every surviving file is checked after
each step and after a read-only remount, and the checker then walks the
image. Also the answers of the cleaner's calls and control commands,
and a writer held at the log wrap until the cleaner lets it pass.

    lfs_clean_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import lfs_img  # noqa: E402

build, program, mkroot, images = sys.argv[1:5]
EINVAL, ENOENT, EBUSY, EALREADY, EOPNOTSUPP = 22, 2, 16, 37, 45

PROBES = {
    "mount-rw": 0, "open-root": 0, "open-raw": 0, "ifilefh": 0, "wrapstatus": 0,
    "wrapstatus-value": 0, "inval-past-end": EINVAL, "resize-negative": EINVAL,
    "resize-same": 0, "rewind-none-below": ENOENT, "stopwrap": 0,
    "stopwrap-again": EALREADY, "wrappass": 0, "wrapgo": 0, "wrappass-unheld": EALREADY,
    "wrapgo-unheld": EBUSY, "stopwrap-second-root": 0, "stopwrap-after-close": 0,
    "wrapgo-after-close": 0, "wrapstatus-other-file": EOPNOTSUPP, "segwait-timeout": 0, "fcntl-segwait-timeout": 0,
    "segclean-nofs": ENOENT, "segclean-past-end": EINVAL, "segclean-live": EBUSY,
    "segclean-clean": EALREADY, "bmapv-nofs": ENOENT, "bmapv-too-many": EINVAL, "markv-too-many": EINVAL,
    "fcntl-bmapv-too-many": EINVAL, "bmapv": 0, "bmapv-free-first": 0,
    "bmapv-free-second": 88, "bmapv-root-inode-placed": 1, "inval-live": EBUSY, "markv-ino0": EINVAL,
    "fcntl-markv-ino0": EINVAL, "cleaner-errors": 0, "pcleanwrites-counted": 1, "fuzz-unexpected": 0,
    "wrap-inval": 0, "wrap-at-top": 1, "wrap-clean-below": 1, "wrap-stop": 0, "wrap-waiting": 1, "wrap-held": 1,
    "wrap-still-waiting": 1, "wrap-bmapv": 0, "wrap-pass": 0, "wrap-child-done": 1,
    "wrap-child-status": 0, "wrap-go": 0, "wrap-going": 0, "wrap-verify": 0,
    "wrap-inval-left": 0, "resize-grow": 0,
    "grown-nclean-up": 4, "resize-shrink-not-invalid": EBUSY, "inval-added": 0,
    "resize-shrink": 0, "verify-resized": 0, "unmount-rw": 0, "mount-ro": 0,
    "verify-ro": 0, "unmount-ro": 0,
}


RESIZE_PROBES = {
    "v1": {"mount-rw": 0, "resize-v1": EOPNOTSUPP, "unmount-rw": 0},
    "big": {"mount-rw": 0, "resize-grow-table": 0, "ifile-grew-by": 1, "put-after-grow": 0,
            "verify-after-grow": 0, "old-files-found": 3, "unmount-rw": 0},
}


def boot(root, img):
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk",
                        img], stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    return p.returncode, p.stdout.decode(errors="replace").replace("\r", "")


def resize_volumes(root, fail):
    """A first-version volume refuses resize; one of 168 segments grows to
    172, one usage-table block more: the inode map moves up a block."""
    kws = {"v1": {"version": 1}, "big": {"nseg": 168, "segblocks": 64}}
    for k, kw in kws.items():
        img = os.path.join(images, k + ".img")
        vol = lfs_img.Volume(**kw)
        lfs_img.sample_tree(vol)
        vol.link_ifile = True
        vol.build()
        with open(img, "wb") as fh:
            fh.write(vol.img)
            fh.write(bytes(4 * vol.seglen * vol.fsize))
        r = os.path.join(images, "root-%s.img" % k)
        shutil.copyfile(root, r)
        rc, out = boot(r, img)
        probes = {m.group(1): int(m.group(2))
                  for m in re.finditer(r"^(\S+) (-?\d+)$", out, re.M)}
        n = 0
        for tag, v in RESIZE_PROBES[k].items():
            if probes.get(tag) != v:
                fail("%s %s: %r, want %r" % (k, tag, probes.get(tag), v))
                n += 1
        with open(img, "rb") as fh:
            rd = lfs_img.Reader(fh.read())
        rep = rd.check()
        if rep["problems"] or not rep["clean"]:
            fail("%s checker: %r clean %r" % (k, rep["problems"][:10], rep["clean"]))
            n += 1
        if k == "big" and (rd.sb["nseg"] != 172 or rd.sb["segtabsz"] != 2):
            fail("big: nseg %d segtabsz %d" % (rd.sb["nseg"], rd.sb["segtabsz"]))
            n += 1
        if n:
            print("--- %s console ---\n%s" % (k, out[-4000:]))


def main():
    fails = []
    fail = fails.append
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    img = os.path.join(images, "v.img")
    vol = lfs_img.Volume(nseg=40, segblocks=64)
    lfs_img.sample_tree(vol)
    vol.link_ifile = True
    vol.build()
    with open(img, "wb") as fh:
        fh.write(vol.img)
        # Four more segments of partition for the volume to grow into.
        fh.write(bytes(4 * 64 * 4096))
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--quiet-end", "120",
                        "--disk", root, "--disk", img],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    # The kernel's log-wrap notices may land inside a program's line.
    out = re.sub(r"/mnt: (wrappass=\d+|waiting at log wrap|disabled log wrap|"
                 r"re-enabled log wrap)\n", "", out)
    if p.returncode != 0 or "lfsc: done\n" not in out:
        fail("run status %d" % p.returncode)
    probes = {m.group(1): int(m.group(2)) for m in re.finditer(r"^(\S+) (-?\d+)$", out, re.M)}
    for tag, v in PROBES.items():
        if probes.get(tag) != v:
            fail("%s: %r, want %r" % (tag, probes.get(tag), v))
    if "/mnt: waiting at log wrap" not in p.stdout.decode(errors="replace"):
        fail("no notice of the writer waiting at the log wrap")
    rounds = re.findall(r"^round (\d) cleaned (\d+) nclean (-?\d+) (-?\d+) bad (\d+)$", out, re.M)
    if len(rounds) != 3:
        fail("rounds: %r" % rounds)
    for r, n, before, after, bad in rounds:
        if int(n) == 0 or int(after) <= int(before) or int(bad) != 0:
            fail("round %s: cleaned %s, clean segments %s -> %s, %s files differ" %
                 (r, n, before, after, bad))
    with open(img, "rb") as fh:
        rd = lfs_img.Reader(fh.read())
    rep = rd.check()
    if rep["problems"] or not rep["clean"]:
        fail("checker: %r clean %r" % (rep["problems"][:10], rep["clean"]))
    if fails:
        print("--- console ---\n%s" % out[-6000:])
    resize_volumes(root, fail)
    for f in fails:
        print(f)
    if not fails:
        shutil.rmtree(images, ignore_errors=True)
    return 1 if fails else 0


sys.exit(main())

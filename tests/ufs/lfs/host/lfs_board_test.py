#!/usr/bin/env python3
"""Log-structured volumes on the booted board: volumes the python writer
makes (versions 1 and 2, other sizes, a second superblock copy that is
older, a primary copy that names another place) are the second disk in
turn; the root image's first program mounts /dev/wd1c and prints what
it reads, compared here with what the writer put in; the checker reads
each volume again afterwards. Damaged volumes must be refused (or their
damaged inodes), never crash the board.

    lfs_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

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
ENOENT, EIO, EINVAL, ENOTBLK, EROFS, E2BIG, ESTALE = 2, 5, 22, 15, 30, 7, 70


def boot(root, disk):
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk",
                        disk], stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    return p.returncode, p.stdout.decode(errors="replace").replace("\r", "")


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer.fnv import fnv1a  # noqa: E402


def probe(out, tag):
    m = re.search("^" + re.escape(tag) + r" (-?\d+)$", out, re.M)
    return int(m.group(1)) if m else None


def entries(out):
    res = {}
    for m in re.finditer(r"^(?:t (\d+) )?e (\S+) (.*)$", out, re.M):
        path = "/" if m.group(2) == "-" else bytes.fromhex(m.group(2)).decode("utf-8", "replace")
        f = m.group(3).split()
        if f[0] == "stat":
            res.setdefault(path, {"err": int(f[1])})
            continue
        ino, mode, nlink, uid, gid, size, mtime = [int(x, 16) for x in f[:7]]
        res.setdefault(path, {"ino": ino, "mode": mode, "nlink": nlink, "size": size,
                              "read": int(f[7]), "sum": int(f[8], 16),
                              "type": int(m.group(1)) if m.group(1) else None})
    return res


def patch_sb(path, copies=(0, 1), **fields):
    with open(path, "r+b") as fh:
        img = bytearray(fh.read())
        r = lfs_img.Reader(bytes(img))
        for k in copies:
            o = r.sb["sboffs"][k] * (r.fsize if r.v == 2 else 512)
            sb = lfs_img.sb_unpack(bytes(img[o:o + 512]))
            sb.update(fields)
            raw = bytearray(lfs_img.sb_pack(sb))
            struct.pack_into("<I", raw, 508, lfs_img.cksum(bytes(raw[:508])))
            img[o:o + 512] = raw
        fh.seek(0)
        fh.write(img)


def patch_imap(path, ino, daddr):
    """Points an inode's map entry at another block."""
    with open(path, "r+b") as fh:
        img = bytearray(fh.read())
        r = lfs_img.Reader(bytes(img))
        ifd = r.dinode_at(r.sb["idaddr"], 1)
        bs = r.bsize
        lbn = r.sb["cleansz"] + r.sb["segtabsz"] + ino // r.sb["ifpb"]
        a = r.bmap(ifd, lbn)
        o = a * r.fsize + (ino % r.sb["ifpb"]) * (12 if r.v == 1 else 20) + 4
        struct.pack_into("<i", img, o, daddr)
        assert bs
        fh.seek(0)
        fh.write(img)


def main():
    fails = []
    fail = fails.append
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    good = {
        "v2": {},
        "v1": {"version": 1},
        "v2-8k": {"bsize": 8192, "fsize": 2048, "segblocks": 32},
        "v2-512": {"bsize": 512, "fsize": 512, "segblocks": 512, "nseg": 8},
        "v2-older2": {"serial2": 3, "bfree2": -100},
        "v2-equal": {"bfree2": -100},
        "v1-older2": {"version": 1, "serial2": 3, "bfree2": -100},
        "v2-relocated": {"relocate": 1},
    }
    vols = {}
    for k, kw in good.items():
        img = os.path.join(images, k + ".img")
        vols[k] = (img, lfs_img.make(img, **kw))
    # Damage: the checks mount must make before dividing or indexing.
    bad = {
        "nseg0": {"nseg": 0}, "fsize3000": {"fsize": 3000}, "fsize256": {"fsize": 256},
        "frag": {"frag": 2}, "ffshift": {"ffshift": 11}, "ssize0": {"ssize": 0},
        "ssize-part": {"ssize": 65536 + 1024}, "ifpb": {"ifpb": 7}, "sepb": {"sepb": 0},
        "inopb": {"inopb": 0}, "sumsize-big": {"sumsize": 8192}, "sumsize-small": {"sumsize": 40},
        "offset-past": {"offset": 0x7fffff00}, "idaddr-past": {"idaddr": 0x7fffff00},
        "sboffs1": {"sboffs": [8, 1] + [0] * 8}, "bsize": {"bsize": 1 << 17},
        "version3": {"version": 3}, "inodefmt": {"inodefmt": 1}
    }
    for k, fields in bad.items():
        img = os.path.join(images, "bad-" + k + ".img")
        shutil.copyfile(vols["v2"][0], img)
        patch_sb(img, **fields)
        vols["bad-" + k] = (img, None)
    # Copies that name each other as their place: followed once, refused.
    img = os.path.join(images, "bad-cycle.img")
    lfs_img.make(img, relocate=1, cycle=1)
    vols["bad-cycle"] = (img, None)
    bad["cycle"] = None
    # An inode map entry naming a block without that inode: the lookup fails.
    img = os.path.join(images, "bad-imap.img")
    shutil.copyfile(vols["v2"][0], img)
    patch_imap(img, 4, vols["v2"][1].inode_addr[6])
    vols["bad-imap"] = (img, None)
    # An inode block holding /hello.txt twice: the later slot is the copy
    # the lookup takes (here cut to 5 bytes).
    img = os.path.join(images, "dup-ino.img")
    shutil.copyfile(vols["v2"][0], img)
    with open(img, "r+b") as fh:
        raw = bytearray(fh.read())
        v = vols["v2"][1]
        base = v.inode_addr[4] * v.fsize
        slots = [struct.unpack_from("<I", raw, base + j + 4)[0] for j in range(0, v.ibsize, 128)]
        assert slots[0] == 4 and slots[3] == 0, slots
        later = bytearray(raw[base:base + 128])
        struct.pack_into("<Q", later, 8, 5)
        raw[base + 3 * 128:base + 4 * 128] = later
        fh.seek(0)
        fh.write(raw)
    vols["dup-ino"] = (img, None)
    # An inode whose size the block tree cannot hold: EIO, and the vnode
    # built for it must not stay behind as a live inode.
    img = os.path.join(images, "bad-size.img")
    shutil.copyfile(vols["v2"][0], img)
    with open(img, "r+b") as fh:
        raw = bytearray(fh.read())
        base = vols["v2"][1].inode_addr[7] * vols["v2"][1].fsize
        for j in range(0, vols["v2"][1].fsize, 128):
            if struct.unpack_from("<I", raw, base + j + 4)[0] == 7:
                struct.pack_into("<Q", raw, base + j + 8, 77 << 40)
        fh.seek(0)
        fh.write(raw)
    vols["bad-size"] = (img, None)
    with ThreadPoolExecutor(max_workers=4) as ex:
        futs = {}
        for k, (img, _) in vols.items():
            r = os.path.join(images, "root-%s.img" % k)
            shutil.copyfile(root, r)
            futs[k] = ex.submit(boot, r, img)
        outs = {k: f.result() for k, f in futs.items()}
    for k, (rc, out) in outs.items():
        if rc != 0 or "lfs: done\n" not in out:
            fail("%s: run status %d" % (k, rc))
            print("--- %s console ---\n%s" % (k, out[-3000:]))
    for k in good:
        img, vol = vols[k]
        out = outs[k][1]
        n = len(fails)
        if probe(out, "mount") != 0:
            fail("%s: mount %r" % (k, probe(out, "mount")))
        if "WARNING: the log-structured file system is experimental" not in out:
            fail("%s: no warning" % k)
        got = entries(out)
        for e in lfs_img.listing(vol):
            g = got.get(e["path"])
            f = vol.files[e["ino"]]
            if g is None or "err" in g:
                fail("%s %s: %r" % (k, e["path"], g))
                continue
            want = {"ino": e["ino"], "size": e["size"], "nlink": e["nlink"]}
            if e["kind"] != "dir":
                want.update(read=e["size"], sum=fnv1a(f["data"]))
            want["type"] = {"dir": 4, "reg": 8, "lnk": 10}[e["kind"]]
            for f2, v in want.items():
                if g.get(f2) != v:
                    fail("%s %s: %s %r, want %r" % (k, e["path"], f2, g.get(f2), v))
        if got.get("/missing", {}).get("err") != ENOENT:
            fail("%s missing: %r" % (k, got.get("/missing")))
        if got.get("/dir/sub/../sub/inner", {}).get("size") != 11:
            fail("%s ..: %r" % (k, got.get("/dir/sub/../sub/inner")))
        wants = {"mount-short": EINVAL, "mount-notblk": ENOTBLK, "create": EROFS,
                 "mkdir": EROFS, "truncate": EROFS, "unmount": 0, "mount-rw": 0,
                 "unmount-rw": 0, "getfh-small": E2BIG, "getfh-small-size": 28, "getfh": 0,
                 "getfh-size": 28, "fhopen": 0, "fhread": 11, "fhopen-len15": EINVAL,
                 "fhopen-len17": EINVAL, "fhopen-ino0": ESTALE, "fhopen-ident": ESTALE,
                 "fhopen-gen": ESTALE, "update-rw": 0,
                 "sysctl-flushindir": 1, "sysctl-dostats-was": 1, "sysctl-dostats": 0,
                 "sysctl-pcleanwrites": 0, "bmapv": 0, "bmapv-count": EINVAL,
                 "bmapv-nofs": ENOENT}
        for tag, v in wants.items():
            if probe(out, tag) != v:
                fail("%s %s: %r, want %r" % (k, tag, probe(out, tag), v))
        # The copy mount chose: the second only when strictly older.
        sb = vol.sb
        bfree = sb["bfree"] + (good[k].get("bfree2", 0) if "serial2" in good[k] else 0)
        m = re.search(r"^statvfs 0 (.*)$", out, re.M)
        words = [int(x, 16) for x in m.group(1).split()] if m else []
        want = bfree - sb["dmeta"] * sb["nclean"] // sb["nseg"]
        if words[6:7] != [want]:
            fail("%s statvfs bfree %r, want %d" % (k, words[6:7], want))
        # The block-map query against the writer's placement.
        with open(img, "rb") as fh:
            rd = lfs_img.Reader(fh.read())
        ia = vol.inode_addr
        bs, fsz = vol.bsize, vol.fsize

        def addr(ino, lbn):
            return rd.bmap(rd.dinode_at(ia[ino], ino), lbn)
        want_bi = [(ia[4], 0), (addr(4, 0), fsz), (addr(5, 0), bs if 1792 >= bs else -(-1792 // fsz) * fsz),
                   (addr(7, 20), bs), (addr(7, 4), bs), (0, 0), (777, 0), (0, 0), (0, 0),
                   (vol.sb["idaddr"], 0)]
        got_bi = [tuple(int(x) for x in m.groups()) for m in
                  re.finditer(r"^bi \d+ (-?\d+) (-?\d+)$", out, re.M)]
        if got_bi != want_bi:
            fail("%s bmapv %r, want %r" % (k, got_bi, want_bi))
        # After the writable mount and unmount: clean, both copies rewritten.
        with open(img, "rb") as fh:
            rep = lfs_img.Reader(fh.read()).check()
        if rep["problems"] or not rep["clean"]:
            fail("%s after unmount: %r clean %r" % (k, rep["problems"], rep["clean"]))
        if len(fails) != n:
            print("--- %s console ---\n%s" % (k, out[-4000:]))
    for k in bad:
        out = outs["bad-" + k][1]
        if probe(out, "mount") not in (EINVAL, EIO):
            fail("bad %s: mount %r" % (k, probe(out, "mount")))
    out = outs["bad-imap"][1]
    got = entries(out)
    if probe(out, "mount") != 0 or got.get("/hello.txt", {}).get("err") != EIO or \
            got.get("/twelve", {}).get("size") != vols["v2"][1].bsize * 12:
        fail("bad imap: mount %r hello %r" % (probe(out, "mount"), got.get("/hello.txt")))
    # The lookup that finds no such inode says where it looked.
    v = vols["v2"][1]
    bad_block = v.inode_addr[6]
    seg = (bad_block - v.start) // v.seglen
    for line in ["searched %d entries" % (v.ibsize // 128),
                 "block is 0x%x (seg %d)" % (bad_block, seg)]:
        if line + "\n" not in out:
            fail("bad imap: no %r on the console" % line)
    if not re.search(r"^offset is 0x[0-9a-f]+ \(seg \d+\)$", out, re.M):
        fail("bad imap: no offset line on the console")
    got = entries(outs["dup-ino"][1])
    for path in ("/hello.txt", "/dir/hard"):
        if got.get(path, {}).get("size") != 5 or got.get(path, {}).get("read") != 5:
            fail("dup ino %s: %r, want the later copy's 5 bytes" % (path, got.get(path)))
    if got.get("/frag", {}).get("size") != 256 * 7:
        fail("dup ino frag: %r" % got.get("/frag"))
    got = entries(outs["bad-size"][1])
    if got.get("/indirect", {}).get("err") != EIO or got.get("/hello.txt", {}).get("size") != 11:
        fail("bad size: indirect %r" % got.get("/indirect"))
    for f in fails:
        print(f)
    if not fails:
        shutil.rmtree(images, ignore_errors=True)
    return 1 if fails else 0


sys.exit(main())

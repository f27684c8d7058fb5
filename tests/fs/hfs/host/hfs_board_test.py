#!/usr/bin/env python3
"""HFS+ on the booted board: volumes the python writer makes (H+, HX, an
H+ volume in an HFS wrapper, journaled clean and dirty, damaged ones) and a
plain HFS volume hformat makes are the second disk in turn; the root
image's first program mounts /dev/wd1c and prints what it reads, compared
here with what the writer put in.

    hfs_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import json
import os
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

build, program, mkroot, images = sys.argv[1:5]
here = os.path.dirname(os.path.abspath(__file__))
EPERM, ENOENT, EIO, EBADF, EISDIR, EINVAL, EROFS, ENAMETOOLONG, ENOTDIR, EOPNOTSUPP = \
    1, 2, 5, 9, 21, 22, 30, 63, 20, 45
DT = {"reg": 8, "dir": 4}


def boot(root, disk):
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk",
                        disk], stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    return p.returncode, p.stdout.decode(errors="replace").replace("\r", "")


def make(kind, fault=None):
    img = os.path.join(images, "%s-%s.img" % (kind, fault or "ok"))
    args = ["python3", os.path.join(here, "hfs_img.py"), kind, img] + ([fault] if fault else [])
    lines = subprocess.run(args, check=True, capture_output=True).stdout.decode().splitlines()
    return img, json.loads(lines[0]), [json.loads(x) for x in lines[1:]]


def probe(out, tag):
    m = re.search("^" + re.escape(tag) + r" (-?\d+)$", out, re.M)
    return int(m.group(1)) if m else None


def entries(out):
    """path -> fields, from the walk and the lookups ('e' lines)."""
    res = {}
    for m in re.finditer(r"^(?:t (\d+) )?e (\S+) (.*)$", out, re.M):
        path = "/" if m.group(2) == "-" else bytes.fromhex(m.group(2)).decode("utf-8", "replace")
        f = m.group(3).split()
        if f[0] == "stat":
            res.setdefault(path, {"err": int(f[1])})
            continue
        ino, mode, nlink, uid, gid, size, mtime = [int(x, 16) for x in f[:7]]
        res.setdefault(path, {"ino": ino, "mode": mode, "nlink": nlink, "uid": uid,
                              "gid": gid, "size": size, "mtime": mtime, "read": int(f[7]),
                              "sum": f[8], "type": int(m.group(1)) if m.group(1) else None})
    return res


def check_tree(kind, head, lst, out, fail):
    got = entries(out)
    walked = {p for p in got if p.startswith("/") and p != "/"}
    for e in lst:
        path = e["path"]
        g = got.get(path)
        if g is None or "err" in g:
            fail("%s %s: %r" % (kind, path, g))
            continue
        if e.get("dir"):
            if g["mode"] & 0o170000 != 0o040000 or g["size"] != 512 or g["nlink"] != 2 or \
                    g["type"] != 4 or g["ino"] != e["cnid"]:
                fail("%s %s: dir %r" % (kind, path, g))
            continue
        want_mode = e["mode"] or 0o100755
        want = {"ino": e["cnid"], "mode": want_mode, "size": e["size"], "read": e["size"],
                "sum": e["sum"], "uid": e["uid"], "gid": e["gid"], "nlink": e.get("link", 1)}
        for k, v in want.items():
            if g[k] != v:
                fail("%s %s: %s %r, want %r" % (kind, path, k, g[k], v))
        if g["type"] not in (None, 8):
            fail("%s %s: d_type %r" % (kind, path, g["type"]))
        if path == "/old" and g["mtime"] != 0:
            fail("%s /old: mtime %d" % (kind, g["mtime"]))
    # A name outside the BMP has no UTF-8 form in a listing: an empty name
    # would send a walk by name into the directory itself, so the listing
    # leaves the record out; its name still finds it.
    names = {e["path"] for e in lst if e["path"].count("/") == 1 and
             ord(e["path"][-1]) < 0x10000}
    astral = [e for e in lst if ord(e["path"][-1]) >= 0x10000][0]
    if re.search(r"^t \d+ e 2f ", out, re.M):
        fail("%s: an empty-named record in the listing" % kind)
    if got.get(astral["path"], {}).get("size") != 7:
        fail("%s: the astral name finds %r" % (kind, got.get(astral["path"])))
    top = {p for p in walked if p.count("/") == 1 and got[p].get("type") is not None}
    if top != names:
        fail("%s root listing %r, want %r" % (kind, sorted(top), sorted(names)))
    # Lookups.
    foo = got.get("/FOO", {})
    if kind == "hx":
        if foo.get("err") != ENOENT:
            fail("hx FOO: %r" % foo)
    elif foo.get("ino") != got.get("/Foo", {}).get("ino") or got.get("/zwj", {}).get("ino") != \
            got.get("/zw\u200cj", {}).get("ino"):
        fail("%s folding: FOO %r zwj %r" % (kind, foo, got.get("/zwj")))
    rs = got.get("/rsrcfile/rsrc", {})
    if rs.get("size") != 3000 or rs.get("read") != 3000:
        fail("%s rsrc: %r" % (kind, rs))
    if "err" not in got.get("/hello.txt/rsrc", {}):
        fail("%s hello.txt/rsrc found" % kind)
    if got.get("/missing", {}).get("err") != ENOENT:
        fail("%s missing: %r" % (kind, got.get("/missing")))
    if got.get("/dir/sub/../inner", {}).get("size") != 11:
        fail("%s ..: %r" % (kind, got.get("/dir/sub/../inner")))
    small = re.search(r"^small (\d+) (\d+)$", out, re.M)
    if small is None or int(small.group(2)) != 40 or int(small.group(1)) < 10:
        fail("%s small buffers: %r" % (kind, small and small.groups()))
    # Refusals.
    wants = {"mount-short": EINVAL, "remount": EOPNOTSUPP, "long": ENAMETOOLONG, "chmod": EROFS,
             "chown": EROFS, "truncate-file": EROFS, "truncate-dir": EISDIR,
             "open-write": EROFS, "create": EROFS, "mkdir": EROFS, "unmount": 0}
    for tag, v in wants.items():
        if probe(out, tag) != v:
            fail("%s %s: %r, want %r" % (kind, tag, probe(out, tag), v))
    m = re.search(r"^statvfs 0 (.*)$", out, re.M)
    words = [int(x, 16) for x in m.group(1).split()] if m else []
    # The block counts as 64-bit words after the four 32-bit sizes.
    if words[4:5] != [head["total"]] or words[6:7] != [head["free"]] or \
            words[12:13] != [head["files"]]:
        fail("%s statvfs %r, want %r" % (kind, words[:16], head))


def hpls_names(img):
    """The root names the hfsplus reader sees, or None when it cannot read
    the image."""
    home = os.path.join(images, "home-" + os.path.basename(img))
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home)
    try:
        if subprocess.run(["hpmount", img], env=env, capture_output=True, stdin=subprocess.DEVNULL,
                          timeout=10).returncode != 0:
            return None
        p = subprocess.run(["hpls", "-a"], env=env, capture_output=True, timeout=10,
                           stdin=subprocess.DEVNULL)
        return p.stdout.decode(errors="replace").split() if p.returncode == 0 else None
    except (OSError, subprocess.TimeoutExpired):
        return None


def main():
    failures = []
    fail = failures.append
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    runs = {}
    for kind in ("hplus", "hx", "wrapper", "jclean", "jdirty"):
        runs[kind] = make(kind)
    faults = ("node256", "node65536", "recoff", "reccount", "keylen", "flinkloop",
              "indexcycle", "noext")
    for f in faults:
        runs["fault-" + f] = make("hplus", f)
    plain = os.path.join(images, "plain.img")
    with open(plain, "wb") as fh:
        fh.truncate(4 << 20)
    have_hformat = shutil.which("hformat") is not None and subprocess.run(
        ["hformat", "-l", "Plain", plain], capture_output=True).returncode == 0
    if have_hformat:
        runs["plain"] = (plain, None, None)
    roots = {}
    with ThreadPoolExecutor(max_workers=3) as ex:
        futs = {}
        for k, (img, _, _) in runs.items():
            r = os.path.join(images, "root-%s.img" % k)
            shutil.copyfile(root, r)
            futs[k] = ex.submit(boot, r, img)
        outs = {k: f.result() for k, f in futs.items()}
    for k, (rc, out) in outs.items():
        if rc != 0 or "hfs: done\n" not in out:
            fail("%s: run status %d" % (k, rc))
            print("--- %s console ---\n%s" % (k, out[-3000:]))
    for kind in ("hplus", "hx", "wrapper", "jclean"):
        img, head, lst = runs[kind]
        out = outs[kind][1]
        if probe(out, "mount") != 0:
            fail("%s mount %r" % (kind, probe(out, "mount")))
            print("--- %s console ---\n%s" % (kind, out[-3000:]))
            continue
        n = len(failures)
        check_tree(kind, head, lst, out, fail)
        if len(failures) != n:
            print("--- %s console ---\n%s" % (kind, out[-6000:]))
    out = outs["jdirty"][1]
    if probe(out, "mount") != EIO or "volume journal is dirty; not mounting" not in out:
        fail("jdirty: mount %r" % probe(out, "mount"))
    if have_hformat:
        out = outs["plain"][1]
        if probe(out, "mount") != EPERM or \
                "hfs: Plain HFS volumes not currently supported" not in out:
            fail("plain: mount %r" % probe(out, "mount"))
    for f in faults:
        out = outs["fault-" + f][1]
        if "hfs: done\n" not in out:
            fail("fault %s: no clean end" % f)
    for f in failures:
        print(f)
    if not failures:
        shutil.rmtree(images, ignore_errors=True)
    return 1 if failures else 0


sys.exit(main())

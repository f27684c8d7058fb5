#!/usr/bin/env python3
"""UDF name changes on the booted board: fresh mkudffs volumes (2.01 in
wd1f, 1.02 in wd1g) are changed by an ARM program (mkdir, create, write,
link, symlink, rename, rmdir, remove, truncate, chmod, chown, utimes, a
full volume); the results, the tree read back after a fresh mount, udfinfo
and the tree checker must agree.

    udf_ns_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import udf_check
import udf_tree_check

build, program, mkroot, images = sys.argv[1:5]
BS = 512
EPERM, ENOENT, EINVAL, ENOSPC, ENAMETOOLONG, ENOTEMPTY, ENOTSUP = 1, 2, 22, 28, 63, 66, 86
WANT = {"mount-rw": 0, "mkdir-d": 0, "mkdir-s": 0, "create-f": 0, "create-small": 0,
        "link": 0, "symlink-in": 0, "symlink-rel": 0, "symlink-127": ENAMETOOLONG,
        "lstat-ln3": ENOENT, "unlink-dir": EPERM, "mkdir-of": 0, "create-of-a": 0,
        "rmdir-files-only": ENOTEMPTY, "rmdir-subdir": ENOTEMPTY, "rename-below": EINVAL,
        "rename-file": 0, "rename-dir": 0, "rename-over": 0, "mkfifo": ENOTSUP,
        "lstat-fifo": ENOENT, "truncate": 0, "chmod": 0, "chown": 0, "utimes": 0,
        "mkdir-gone": 0, "rmdir-gone": 0, "create-tmp": 0, "unlink-tmp": 0, "rmdir-of": 0,
        "utimes-mtime": 1000000001, "utimes-usec": 234567, "create-cut": 0, "truncate-cut": 0, "pwrite-far": 1, "many": 0, "unmount-rw": 0, "mount-ro": 0, "unmount-ro": 0}
WANT_FILL = {"fill-error": ENOSPC, "fill-size-kept": 1, "unlink-fill": 0}


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer.fnv import fnv1a_hex  # noqa: E402


def pattern(n, seed):
    return bytes((i * 7 + seed) % 251 for i in range(n))


def expected_tree():
    t = {"/d": "dir 2", "/s2": "dir 2",
         "/d/f": "100755 1 4242 100 " + fnv1a_hex(pattern(5000, 1)[:100]),
         "/d/ln2": "lnk ../x/./y", "/ln1": "lnk /mnt/d/f",
         "/d/small2": "file 1 10 " + fnv1a_hex(pattern(10, 3)),
         "/moved": "file 1 3 " + fnv1a_hex(pattern(3, 2)), "/cut": "file 1 0 " + fnv1a_hex(b""),
         "/far": "file 1 %d -big-" % ((100 << 20) + 1)}
    for i in range(40):
        if i % 3:
            t["/d/many-%02d" % i] = "file 1 0 " + fnv1a_hex(b"")
    return t


def tree_line(f):
    # path mode nlink N uid N size N content
    path, mode, nlink, uid, size, content = f[0], f[1], f[3], f[5], f[7], f[8]
    if mode.startswith("40"):
        return path, "dir %s" % nlink
    if mode.startswith("120"):
        return path, "lnk %s" % content
    if path == "/d/f":
        return path, "%s %s %s %s %s" % (mode, nlink, uid, size, content)
    return path, "file %s %s %s" % (nlink, size, content)


def made(path, size, rev):
    with open(path, "wb") as f:
        f.truncate(size)
    subprocess.run(["mkudffs", "--media-type=hd", "--udfrev=" + rev, "-b", str(BS), path],
                   check=True, capture_output=True)


def info(path):
    out = subprocess.run(["udfinfo", path], capture_output=True).stdout.decode()
    return dict(l.split("=", 1) for l in out.splitlines() if "=" in l)


def main():
    failures = []
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    vols = [("v201", os.path.join(images, "v201.img"), 4 << 20, "2.01"),
            ("v102", os.path.join(images, "v102.img"), 2 << 20, "1.02")]
    baseline = {}
    for tag, path, size, rev in vols:
        made(path, size, rev)
        baseline[tag] = udf_tree_check.check(path, BS)[2]
    # MBR: a small first partition, then the two volumes (wd1f, wd1g).
    at = [2048, 4096, 4096 + (4 << 20) // 512 + 2048]
    disk = os.path.join(images, "disk.img")
    with open(disk, "wb") as f:
        f.truncate(at[2] * 512 + (2 << 20))
    subprocess.run(["sfdisk", "-q", disk], input=(
        "label: dos\nstart=%d, size=%d, type=83\nstart=%d, size=%d, type=83\n"
        "start=%d, size=%d, type=83\n" % (at[0], 1024, at[1], (4 << 20) // 512, at[2],
                                          (2 << 20) // 512)).encode(), check=True)
    with open(disk, "r+b") as f:
        for (tag, path, size, rev), a in zip(vols, at[1:]):
            f.seek(a * 512)
            f.write(open(path, "rb").read())
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk",
                        disk], stdin=subprocess.DEVNULL, capture_output=True, timeout=200)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "udf: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode()[-2000:]))
    for (tag, path, size, rev), a in zip(vols, at[1:]):
        want = dict(WANT, **(WANT_FILL if tag == "v201" else {}))
        for k, val in want.items():
            m = re.search("^" + tag + " " + re.escape(k) + " (.*)$", out, re.M)
            if m is None or m.group(1).strip() != str(val):
                failures.append("%s %s: want %r, got %r" % (tag, k, val, m and m.group(1)))
        got = dict(tree_line(l.split(" ")[2:]) for l in out.splitlines()
                   if l.startswith(tag + " node "))
        exp = expected_tree()
        for k in sorted(set(got) | set(exp)):
            if got.get(k) != exp.get(k):
                failures.append("%s %s: got %r, want %r" % (tag, k, got.get(k), exp.get(k)))
        back = os.path.join(images, tag + "-back.img")
        with open(disk, "rb") as f, open(back, "wb") as o:
            f.seek(a * 512)
            o.write(f.read(size))
        # The independent reader and the checker.
        i = info(back)
        if i.get("integrity") != "closed":
            failures.append("%s: udfinfo integrity=%r" % (tag, i.get("integrity")))
        files = sum(1 for k, val in exp.items() if not val.startswith("dir"))
        dirs = 1 + sum(1 for val in exp.values() if val.startswith("dir"))
        if (i.get("numfiles"), i.get("numdirs")) != (str(files), str(dirs)):
            failures.append("%s: udfinfo files %r dirs %r, want %d %d"
                            % (tag, i.get("numfiles"), i.get("numdirs"), files, dirs))
        lines, problems = udf_check.check(back, BS)
        failures += ["%s: %s" % (tag, x) for x in problems]
        tree, problems, leaked = udf_tree_check.check(back, BS)
        failures += ["%s: %s" % (tag, x) for x in problems]
        if leaked != baseline[tag]:
            failures.append("%s: blocks used by nothing: %r" % (tag, sorted(leaked - baseline[tag])))
        nodes = dict(tree)
        d, f = nodes.get("/d"), nodes.get("/d/f")
        if d is not None and f is not None:
            # 1.02 directories are File Entries with the creation time as an
            # attribute, 2.01 ones Extended File Entries.
            if d["efe"] != (rev != "1.02") or (rev == "1.02" and d["l_ea"] != 56):
                failures.append("%s: /d entry efe=%r l_ea=%d" % (tag, d["efe"], d["l_ea"]))
            if f["perm"] != 0x5CA5 or f["uid"] != 0xFFFFFFFF or f["gid"] != 0xFFFFFFFF:
                failures.append("%s: /d/f perm %#x uid %#x gid %#x"
                                % (tag, f["perm"], f["uid"], f["gid"]))
            if tuple(f["mtime"][9:12]) != (23, 45, 67):
                failures.append("%s: /d/f mtime fraction %r" % (tag, tuple(f["mtime"][9:12])))
        cut = nodes.get("/cut")
        if cut is not None and (not cut["inicb"] or cut["recorded"] != 0):
            failures.append("%s: /cut cut to 0 not inside its entry again" % tag)
        far = nodes.get("/far")
        if far is not None and far["recorded"] != 1:
            failures.append("%s: /far records %d blocks" % (tag, far["recorded"]))
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n" + out)
    return 1 if failures else 0


sys.exit(main())

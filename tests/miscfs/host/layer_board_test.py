#!/usr/bin/env python3
"""The layered file systems on the booted board: an ext2 volume made by
mke2fs -d is the second disk; the root image's first program mounts it and
a tmpfs, stacks null, overlay, umap and union mounts on them and prints
what each view shows. Checked here against the lower file systems seen
directly in the same run, and after the halt against e2fsck and debugfs.

    layer_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import shutil
import subprocess
import sys

build, program, mkroot, images = sys.argv[1:5]
ENOENT, EIO, EBUSY, EXDEV, ENXIO, EACCES, EPERM = 2, 5, 16, 18, 6, 13, 1
EINVAL, EROFS, EISDIR, ENOTEMPTY, EOPNOTSUPP = 22, 30, 21, 66, 45


def make_lower(path):
    tree = path + ".d"
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree + "/d/sub")
    with open(tree + "/d/a", "w") as f:
        f.write("an ext2 file\n")
    with open(tree + "/d/sub/b", "w") as f:
        f.write("a deeper ext2 file\n" * 300)
    # umap: owners the maps translate, or do not.
    os.makedirs(tree + "/m")
    os.chmod(tree + "/m", 0o777)
    for name, uid, gid, mode in (("owned3000", 3000, 200, 0o644), ("secret", 2000, 200, 0o600),
                                 ("grp", 2000, 999, 0o644), ("last", 2063, 215, 0o644)):
        with open(tree + "/m/" + name, "w") as f:
            f.write(name + " data\n")
        os.chown(tree + "/m/" + name, uid, gid)
        os.chmod(tree + "/m/" + name, mode)
    # union: lower-only files and directories, and one in both layers.
    os.makedirs(tree + "/ldir/deep")
    os.makedirs(tree + "/priv")
    with open(tree + "/priv/f", "w") as f:
        f.write("private\n")
    os.chmod(tree + "/priv", 0o700)
    with open(tree + "/ldir/deep/f", "w") as f:
        f.write("deep\n")
    with open(tree + "/race", "w") as f:
        f.write("raced over\n" * 2000)
    os.makedirs(tree + "/both")
    os.makedirs(tree + "/full")
    os.makedirs(tree + "/lempty")
    for name, data in (("lfile", "lower bytes\n" * 100), ("ltrunc", "to be truncated\n"),
                       ("lgone", "removed through the union\n"), ("lmove", "stays\n"),
                       ("ldir/in", "inside a lower directory\n"), ("full/keep", "keep\n"),
                       ("both/l", "lower half\n"), ("llink", "linked above\n"),
                       ("lchmod", "chmod me\n")):
        with open(tree + "/" + name, "w") as f:
            f.write(data)
    os.chmod(tree + "/lfile", 0o640)
    os.chmod(tree + "/ltrunc", 0o600)
    if os.path.exists(path):
        os.unlink(path)
    subprocess.run(["truncate", "-s", "8M", path], check=True)
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", tree, path],
                   check=True, env=dict(os.environ, E2FSPROGS_FAKE_TIME="1767225600"))
    shutil.rmtree(tree)


def debugfs(img, cmd):
    return subprocess.run(["debugfs", "-R", cmd, img], capture_output=True).stdout.decode()


def main():
    failures = []
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    lower = os.path.join(images, "lower.img")
    make_lower(lower)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk",
                        lower], stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "layer: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode()[-3000:]))

    def got(name):
        m = re.search("^" + re.escape(name) + " (.*)$", out, re.M)
        return m.group(1).strip() if m else None

    def want(name, value):
        v = got(name)
        if v != str(value):
            failures.append("%s: want %r, got %r" % (name, str(value), v))

    want("tmpfs-mount", 0)
    want("ext2-mount", 0)
    # null over both lower file systems.
    for tag in ("tmpfs", "ext2"):
        sames = re.findall(r"^same " + tag + r" (.*)$", out, re.M)
        if len(sames) < 3 or any(s != "0 0 ino 1 size 1 mode 1 dev 1 sum 1" for s in sames[:3]):
            failures.append("null %s views differ: %r" % (tag, sames))
    sect = out.split("null tmpfs\n")[-1].split("null ext2\n")
    if len(sect) == 2:
        for name, text in zip(("tmpfs", "ext2"), sect):
            up = re.search(r"^ls upper (.*)$", text, re.M)
            lo = re.search(r"^ls lower (.*)$", text, re.M)
            if not up or not lo or sorted(up.group(1).split()) != sorted(lo.group(1).split()):
                failures.append("null %s listing %r vs %r" % (name, up and up.group(1),
                                                              lo and lo.group(1)))
            for key, value in (("null-mount", 0), ("null-dot", 1), ("null-create", 0),
                               ("null-rename", 0), ("null-rename-below", "%d 0" % ENOENT),
                               ("null-mkdir", 0), ("null-unlink", 0),
                               ("null-unlink-below", ENOENT), ("null-rename-xdev", EXDEV),
                               ("null-mkfifo", 0), ("null-trunc-fifo", 0),
                               ("null-fifo-after", 1), ("null-unlink-fifo", 0),
                               ("null-trunc-dir", EISDIR), ("null-mmap", "0 1"),
                               # ext2 keeps no advisory locks of its own.
                               ("null-advlock", 3 if name == "tmpfs" else -200 - EOPNOTSUPP),
                               ("null-lower-busy", EBUSY), ("null-unmount", 0)):
                m = re.search("^" + key + " (.*)$", text, re.M)
                if m is None or m.group(1) != str(value):
                    failures.append("%s %s: want %s, got %r" % (name, key, value,
                                                                m and m.group(1)))
            m = re.search(r"^null-create-sum (-?\d+) (-?\d+)$", text, re.M)
            if not m or m.group(1) != m.group(2) or int(m.group(1)) < 0:
                failures.append("%s null-create-sum %r" % (name, m and m.group(0)))
    else:
        failures.append("null sections missing")
    # Mount records.
    for key, value in (("mnt-missing", ENOENT), ("mnt-short", EINVAL), ("mnt-mount", 0),
                       ("mnt-getargs", "112 0"), ("mnt-update", EOPNOTSUPP), ("mnt-chdir", 0),
                       ("mnt-busy", EBUSY), ("mnt-force", 0), ("ro-mount", 0),
                       ("ro-open", EROFS), ("ro-chmod", EROFS), ("ro-unlink", EROFS),
                       ("ro-read", 1), ("ro-unmount", 0), ("nodev-mount", 0),
                       ("nodev-open", ENXIO), ("nodev-unmount", 0)):
        want(key, value)
    # overlay.
    for key, value in (("ov-mount", 0), ("ov-pre", 1), ("ov-pre-stat", "1 1"),
                       ("ov-write", 0), ("ov-unmount", 0), ("ov-below", 19)):
        want(key, value)
    ls = got("ls overlay")
    if ls is None or not {"pre", "new"} <= set(ls.split()):
        failures.append("overlay listing %r" % ls)
    st = got("ov-statvfs")
    if st is None or not st.startswith("0 overlay ") or not st.endswith("from /tmp/ov"):
        failures.append("overlay statvfs %r" % st)
    want("final-unmount-ext2", 0)
    want("final-unmount-tmpfs", 0)

    # The ext2 volume after the run, by tools we did not write.
    fsck = subprocess.run(["e2fsck", "-fn", lower], capture_output=True)
    if fsck.returncode != 0:
        failures.append("e2fsck: %d\n%s" % (fsck.returncode, fsck.stdout.decode()[-2000:]))
    if debugfs(lower, "cat /d/moved") != "written through the layer":
        failures.append("debugfs cat /d/moved: %r" % debugfs(lower, "cat /d/moved"))
    names = set(debugfs(lower, "ls /d").split())
    if not {"a", "sub", "moved", "dir"} <= names or names & {"gone", "new", "fifo"}:
        failures.append("debugfs ls /d: %r" % sorted(names))
    for check in extra_checks:
        check(out, lower, failures, got, want)
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n" + out)
    return 1 if failures else 0


def umap_checks(out, lower, failures, got, want):
    for key, value in (("umap-65", EINVAL), ("umap-17", EINVAL), ("umap-negative", EINVAL),
                       ("umap-gnegative", EINVAL), ("umap-64-16", 0),
                       ("umap-last", "1063 115"), ("umap-64-16-unmount", 0), ("umap-mount", 0),
                       ("umap-getargs", "128 0 1 1"), ("umap-owned3000", "32767 100"),
                       ("umap-grp", "1000 65534"), ("umap-secret-upper", 0),
                       ("umap-secret-lower", EACCES), ("umap-create", 0),
                       ("umap-user-mount", EPERM), ("umap-child", 0),
                       ("umap-unmount", 0)):
        want(key, value)
    up, low = got("umap-made-upper"), got("umap-made-lower")
    if not up or not low or up.split()[0] != "1000" or low.split()[0] != "2000":
        failures.append("umap made: upper %r lower %r" % (up, low))
    m = re.search(r"User:\s+(\d+)", debugfs(lower, "stat /m/made"))
    if not m or m.group(1) != "2000":
        failures.append("debugfs stat /m/made: %r" % (m and m.group(1)))


def listing(got, tag):
    v = got("ls " + tag)
    return v.split() if v else None


def union_checks(out, lower, failures, got, want):
    for key, value in (("union-mode0", EINVAL), ("union-mount", 0),
                       ("union-getargs", "8 0 1"), ("union-traverse", 0),
                       ("union-copyup-open", 0), ("union-copyup-sum", 1),
                       ("union-copyup-view", 1), ("union-trunc-open", 0),
                       ("union-unlink", 0), ("union-unlink-after", ENOENT),
                       ("union-rename", EXDEV), ("union-rmdir-full", ENOTEMPTY),
                       ("union-both-nlink", 2), ("union-create", 0),
                       ("union-create-above", 0), ("union-advlock", 3),
                       ("union-link", 0), ("union-link-same", "1 2"),
                       ("union-link-above", "0 0"), ("union-chmod", 0),
                       ("union-trunc-dir", EISDIR), ("union-mkdir", 0),
                       ("union-symlink", 0), ("union-symlink-read", 1),
                       ("union-rmdir-lower", 0), ("union-rmdir-after", ENOENT),
                       ("union-openl-opens", "0 0"), ("union-openl-read", "7 1"),
                       ("race-lookups", "0 0"),
                       ("race-one-node", 1), ("race-sum", 1), ("race-unmount-child", 0),
                       ("union-unmount", 0), ("union-lower-kept", 0), ("union-lower-sum", 1),
                       ("union-ext2-rw", EOPNOTSUPP), ("union-ext2-ro", 0),
                       ("union-ext2-ro-write", EROFS), ("union-ext2-ro-read", 1),
                       ("union-ext2-ro-unmount", 0), ("union-replace", 0),
                       ("union-replace-unmount", 0), ("union-below", 0),
                       ("union-inner-mount", 0), ("union-inner", 1), ("union-inner-dotdot", 1),
                       ("union-inner-unmount", 0),
                       ("union-below-root", 0), ("union-below-user", ENOENT),
                       ("union-below-unmount", 0)):
        want(key, value)
    # Shadow 0777 less the mask 022; copy-up keeps 0640; truncation 0666 less it.
    sh = got("union-shadow")
    if not sh or sh.split()[:2] != ["0", "000041ed"]:
        failures.append("shadow mode %r" % sh)
    cu = got("union-copyup-mode")
    if not cu or cu.split()[:3] != ["0", "000081a0", "1200"]:
        failures.append("copy-up mode and size %r" % cu)
    tr = got("union-trunc")
    if not tr or tr.split() != ["0", "000081a4", "0"]:
        failures.append("truncating copy-up %r" % tr)
    if listing(got, "shadow") != [".", ".."]:
        failures.append("shadow listing %r" % listing(got, "shadow"))
    up, low, un = listing(got, "up-before"), listing(got, "ext2-before"), listing(got, "union")
    if not up or not low or un != up + low:
        failures.append("union listing %r, want %r + %r" % (un, up, low))
    # chmod copies the bytes up with the new mode; mkdir makes 0755 above.
    ch = got("union-chmod-above")
    if not ch or ch.split() != ["0", "00008184", "9"]:
        failures.append("chmod copy-up %r" % ch)
    md = got("union-mkdir-above")
    if not md or md.split()[:2] != ["0", "000041ed"]:
        failures.append("mkdir above %r" % md)
    wd = listing(got, "whiteout-dir")
    if not wd or "lempty(wh)" not in wd or not {"llink", "llink2", "lchmod", "newdir",
                                                  "lsym"} <= set(wd):
        failures.append("whiteout-dir listing %r" % wd)
    wh = listing(got, "whiteout")
    if not wh or "lgone(wh)" not in wh:
        failures.append("whiteout listing %r" % wh)
    both = listing(got, "union-both")
    if not both or "u" not in both or "l" not in both:
        failures.append("both listing %r" % both)
    if listing(got, "replace") != [".", "..", "r1"]:
        failures.append("replace listing %r" % listing(got, "replace"))

    def fields(tag):
        v = got(tag)
        if not v:
            return None
        w = v.split()
        return dict(zip(w[2::2], w[3::2])) | {"type": w[1], "error": w[0]}

    e, t, u = fields("ext2-statvfs"), fields("tmpfs-statvfs"), fields("union-statvfs")
    if not e or not t or not u:
        failures.append("statvfs lines missing")
    else:
        used = (int(e["blocks"]) - int(e["bfree"])) * int(e["bsize"]) // int(t["bsize"])
        files = int(e["files"]) - int(e["ffree"])
        if (int(u["blocks"]) != int(t["blocks"]) + used or
                int(u["files"]) != int(t["files"]) + files or u["from"] != "<above>:/tmp/up"):
            failures.append("union statvfs %r from tmpfs %r ext2 %r" % (u, t, e))
    # ext2 itself unchanged by the union.
    data = subprocess.run(["debugfs", "-R", "cat /lfile", lower], capture_output=True).stdout
    if data != b"lower bytes\n" * 100:
        failures.append("debugfs cat /lfile changed")
    names = set(debugfs(lower, "ls /").split())
    if (not {"lgone", "lmove", "ltrunc", "llink", "lchmod", "lempty"} <= names or
            names & {"newfile", "llink2", "newdir", "lsym"}):
        failures.append("debugfs ls / %r" % sorted(names))


extra_checks = [umap_checks, union_checks]

if __name__ == "__main__":
    sys.exit(main())

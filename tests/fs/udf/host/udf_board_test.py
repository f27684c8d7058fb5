#!/usr/bin/env python3
"""UDF on the booted board: the second disk has an MBR with ext2 in
partition 1 (wd1e) and UDF volumes mkudffs made and udf_img.py filled in
partitions 2 (wd1f, UDF 2.01, Extended File Entries, short allocation) and
3 (wd1g, UDF 1.02, File Entries, data inside them); the root image's first program tries the mount
refusals, mounts wd1f and prints every node, compared here with the
writer's manifest and with udfinfo.

    udf_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import udf_check

build, program, mkroot, images = sys.argv[1:5]
here = os.path.dirname(os.path.abspath(__file__))
EINVAL, ENOTBLK = 22, 15
UDF_AT, EXT2_AT, EXT2_SECTORS = 8192, 2048, 4096


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer.fnv import fnv1a  # noqa: E402


def main():
    failures = []
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    udf = os.path.join(images, "udf.img")
    manifest = subprocess.run(["python3", os.path.join(here, "udf_img.py"), udf, str(8 << 20),
                               "512", "--media-type=hd --udfrev=2.01", "tree", "short"],
                              check=True, capture_output=True).stdout.decode()
    old = os.path.join(images, "udf102.img")
    manifest102 = subprocess.run(["python3", os.path.join(here, "udf_img.py"), old,
                                  str(4 << 20), "512", "--media-type=hd --udfrev=1.02", "tree",
                                  "inicb"], check=True, capture_output=True).stdout.decode()
    info = subprocess.run(["udfinfo", udf], capture_output=True).stdout.decode()
    infov = dict(l.split("=", 1) for l in info.splitlines() if "=" in l)
    ext2 = os.path.join(images, "ext2.img")
    with open(ext2, "wb") as f:
        f.truncate(EXT2_SECTORS * 512)
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", ext2], check=True)
    disk = os.path.join(images, "disk.img")
    usize = os.path.getsize(udf)
    old_at = UDF_AT + usize // 512 + 2048
    osize = os.path.getsize(old)
    with open(disk, "wb") as f:
        f.truncate(old_at * 512 + osize)
    subprocess.run(["sfdisk", "-q", disk],
                   input=("label: dos\nstart=%d, size=%d, type=83\nstart=%d, size=%d, type=83\n"
                          "start=%d, size=%d, type=83\n"
                          % (EXT2_AT, EXT2_SECTORS, UDF_AT, usize // 512, old_at, osize // 512)
                          ).encode(), check=True)
    with open(disk, "r+b") as f:
        for path, at in ((ext2, EXT2_AT), (udf, UDF_AT), (old, old_at)):
            f.seek(at * 512)
            f.write(open(path, "rb").read())
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk",
                        disk], stdin=subprocess.DEVNULL, capture_output=True, timeout=200)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "udf: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode()[-2000:]))

    def want(name, value):
        m = re.search("^" + re.escape(name) + " (.*)$", out, re.M)
        if m is None or m.group(1).strip() != str(value):
            failures.append("%s: want %r, got %r" % (name, value, m and m.group(1)))

    want("mount-71", EINVAL)
    want("mount-v2", EINVAL)
    want("mount-chr", ENOTBLK)
    want("mount-ext2", EINVAL)
    want("mount-rw", 0)
    want("pwrite-big", 4)
    want("pwrite-hello", 5)
    want("pwrite-empty", 1)
    want("rw-flag-rdonly", 0)
    want("mount-ro", 0)
    want("bfree", int(infov.get("freeblocks", "-1")) - 128 - 2)
    want("bavail", 0)
    want("files", int(infov.get("numfiles", "-1")) + int(infov.get("numdirs", "-1")))
    if "mount_udf: unrecognized argument structure version\n" not in out:
        failures.append("console lacks the version message")
    if "downgrading access to read-only" in out:
        failures.append("the read-write mount was downgraded")
    # The read-write mount opened the volume and closed it again: two more
    # integrity descriptors and a terminator, counts as made.
    back = os.path.join(images, "udf-back.img")
    with open(disk, "rb") as f, open(back, "wb") as o:
        f.seek(UDF_AT * 512)
        o.write(f.read(usize))
    want("mount-102-rw", 0)
    want("rw-102-flag-rdonly", 0)
    want("unmount-102-rw", 0)
    back102 = os.path.join(images, "udf102-back.img")
    with open(disk, "rb") as f, open(back102, "wb") as o:
        f.seek(old_at * 512)
        o.write(f.read(osize))
    # The grown file took two blocks; nothing else moved.
    for img, made, used in ((back, udf, 2), (back102, old, 0)):
        lines, problems = udf_check.check(img, 512)
        failures += ["%s: %s" % (os.path.basename(img), p) for p in problems]
        if lines != ["lvid 0 closed", "lvid 1 open", "lvid 2 closed", "term 3"]:
            failures.append("%s: integrity sequence %r" % (os.path.basename(img), lines))
        minfo = subprocess.run(["udfinfo", made], capture_output=True).stdout.decode()
        minfov = dict(l.split("=", 1) for l in minfo.splitlines() if "=" in l)
        binfo = subprocess.run(["udfinfo", img], capture_output=True).stdout.decode()
        binfov = dict(l.split("=", 1) for l in binfo.splitlines() if "=" in l)
        if "freeblocks" in minfov:
            minfov["freeblocks"] = str(int(minfov["freeblocks"]) - used)
        for k in ("numfiles", "numdirs", "freeblocks"):
            if binfov.get(k) != minfov.get(k):
                failures.append("%s: udfinfo %s: %r, made %r"
                                % (os.path.basename(img), k, binfov.get(k), minfov.get(k)))
        if binfov.get("integrity") != "closed":
            failures.append("%s: udfinfo integrity=%r"
                            % (os.path.basename(img), binfov.get("integrity")))
    want("mount-102", 0)
    want("unmount-102", 0)
    # The two rewritten files: new contents, modification times of the run.
    big = bytearray((i * 7 + i // 2048) % 251 for i in range(300 * 1024))
    big[5000:5004] = b"ABCD"
    grown = b"\0" * 4999 + b"E"
    rewritten = {"/dir/big.dat": (len(big), "%08x" % fnv1a(big)),
                 "/hello.txt": (11, "%08x" % fnv1a(b"HELLO, udf\n")),
                 "/empty": (len(grown), "%08x" % fnv1a(grown))}

    def settle(line, fixed):
        f = line.split(" ")
        if f[0] in rewritten:
            f[7] = "-"
            if fixed:
                f[2] = str(rewritten[f[0]][0])
                f[9] = rewritten[f[0]][1]
        return " ".join(f)

    for tag, man in (("node ", manifest), ("old ", manifest102)):
        got = sorted((settle(l[len(tag):], False) for l in out.splitlines()
                      if l.startswith(tag)), key=lambda s: s.encode())
        exp = [settle(l, tag == "node ") for l in man.splitlines() if not l.startswith("#")]
        if got != exp:
            failures.append("%stree differs:\n" % tag + "\n".join(
                "got  %s\nwant %s" % (g, w) for g, w in
                zip(got + [""] * len(exp), exp + [""] * len(got)) if g != w))
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n" + out)
    return 1 if failures else 0


sys.exit(main())

#!/usr/bin/env python3
"""NTFS on the booted board: mkntfs makes two volumes in the MBR
partitions of the second disk (a plain one filled through the ntfs-3g
FUSE driver, a compressed one filled by ntfscp); the root image's first
program mounts them from /dev/wd1e and /dev/wd1f and prints what it reads,
compared here with the sources and with ntfscat, ntfsls and ntfsinfo.

    ntfs_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import random
import re
import shutil
import struct
import subprocess
import sys

build, program, mkroot, images = sys.argv[1:5]
ENOENT, EBUSY, EINVAL, EROFS, EFBIG, EOPNOTSUPP = 2, 16, 22, 30, 27, 45
MIB = 1 << 20
PART_E, PART_F = 2048, 2048 + 24 * MIB // 512
SIZE_E, SIZE_F = 24 * MIB, 8 * MIB
failures = []


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer.fnv import fnv1a  # noqa: E402


def run(*cmd, **kw):
    return subprocess.run(list(cmd), check=True, capture_output=True, **kw).stdout


def plain_volume(img, mnt):
    """The volume ntfs-3g fills; returns {path: bytes} of its files."""
    with open(img, "wb") as f:
        f.truncate(SIZE_E)
    run("mkntfs", "-F", "-q", "-s", "512", "-c", "1024", img)
    os.makedirs(mnt, exist_ok=True)
    run("ntfs-3g", "-o", "streams_interface=windows", img, mnt)
    src = {}
    try:
        rnd = random.Random(7)

        def put(path, data):
            with open(os.path.join(mnt, path), "wb") as f:
                f.write(data)
            src["/mnt/" + path] = data

        put("hello.txt", b"hello, ntfs\n")
        put("README.TXT", b"read me\n")
        put("longfilename.txt", b"a long name\n")
        os.setxattr(os.path.join(mnt, "README.TXT"), "system.ntfs_dos_name", b"README.TXT")
        os.setxattr(os.path.join(mnt, "longfilename.txt"), "system.ntfs_dos_name",
                    b"LONGFI~1.TXT")
        put("big.bin", bytes(rnd.getrandbits(8) for _ in range(300000)))
        put("w.bin", bytes((i * 7) & 0xff for i in range(5000)))
        put("f.txt", b"unnamed stream\n")
        with open(os.path.join(mnt, "f.txt:s"), "wb") as f:
            f.write(b"the stream named s\n")
        # A sparse file: data, a hole, data.
        with open(os.path.join(mnt, "sparse.bin"), "wb") as f:
            f.write(b"S" * 4096)
            f.seek(MIB - 100)
            f.write(b"E" * 100)
        src["/mnt/sparse.bin"] = b"S" * 4096 + bytes(MIB - 100 - 4096) + b"E" * 100
        os.makedirs(os.path.join(mnt, "sub"))
        src["/mnt/sub"] = None
        for i in range(1000):
            put("sub/n%04d" % i, b"n%04d\n" % i)
        os.makedirs(os.path.join(mnt, "sub/deep"))
        src["/mnt/sub/deep"] = None
        put("sub/deep/leaf.txt", b"leaf\n")
    finally:
        subprocess.run(["umount", mnt], check=False)
    return src


def patch_times(img, name, t):
    """Sets the index entry's times of a root file to NT time t."""
    data = bytearray(open(img, "rb").read())
    pat = name.encode("utf-16-le")
    at, done = 0, 0
    while True:
        at = data.find(pat, at + 1)
        if at < 0:
            break
        if data[at - 2] != len(name) or struct.unpack_from("<I", data, at - 90)[0] == 0x30:
            continue
        start = at - 82
        for k in range(4):
            off = start + 24 + 8 * k
            if any((off + j) % 512 >= 510 for j in range(8)):
                continue
            struct.pack_into("<Q", data, off, t)
        done += 1
    open(img, "wb").write(data)
    return done


def comp_volume(img, tmp):
    with open(img, "wb") as f:
        f.truncate(SIZE_F)
    run("mkntfs", "-F", "-q", "-C", "-s", "512", "-c", "4096", img)
    rnd = random.Random(11)
    files = {
        "comp.txt": b"".join(b"line %06d of a compressible text\n" % i for i in range(6000)),
        "rand.bin": bytes(rnd.getrandbits(8) for _ in range(150000)),
    }
    for name, data in files.items():
        p = os.path.join(tmp, name)
        open(p, "wb").write(data)
        run("ntfscp", img, p, name)
    return files


def main():
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    e = os.path.join(images, "e.img")
    fimg = os.path.join(images, "f.img")
    src = plain_volume(e, os.path.join(images, "mnt"))
    if patch_times(e, "hello.txt", 116444736000000001) == 0:
        failures.append("no index entry of hello.txt to patch")
    # The oracle agrees with the sources before the board sees the volume.
    for path, data in src.items():
        if data is not None and path.count("/") == 2 and \
                run("ntfscat", e, path[len("/mnt/"):]) != data:
            failures.append("ntfscat %s differs from its source" % path)
    comp = comp_volume(fimg, images)
    info = run("ntfsinfo", "-F", "comp.txt", fimg).decode()
    if "Compressed" not in info:
        failures.append("comp.txt is not compressed:\n" + info)
    disk = os.path.join(images, "disk.img")
    with open(disk, "wb") as f:
        f.truncate(PART_F * 512 + SIZE_F)
    subprocess.run(["sfdisk", "-q", disk], check=True, capture_output=True,
                   input=("label: dos\nstart=%d, size=%d, type=7\nstart=%d, size=%d, type=7\n"
                          % (PART_E, SIZE_E // 512, PART_F, SIZE_F // 512)).encode())
    with open(disk, "r+b") as f:
        f.seek(PART_E * 512)
        f.write(open(e, "rb").read())
        f.seek(PART_F * 512)
        f.write(open(fimg, "rb").read())

    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk",
                        disk], stdin=subprocess.DEVNULL, capture_output=True, timeout=280)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    # The kernel's lines may land inside the program's (buffered) ones.
    for msg in ("ntfs_mount(): MNT_UPDATE not supported\n",
                "ntfs_write: CAN'T WRITE BEYOND END OF FILE\n"):
        if msg not in out:
            failures.append("console lacks %r" % msg)
        out = out.replace(msg, "")
    if p.returncode != 0 or "ntfs: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode()[-2000:]))

    def want(name, value):
        m = re.search("^" + re.escape(name) + " (.*)$", out, re.M)
        if m is None or m.group(1).strip() != value:
            failures.append("%s: want %r, got %r" % (name, value, m and m.group(1)))

    want("mount-127", str(EINVAL))
    want("mount-notntfs", str(EINVAL))
    want("mount", "0")
    want("getargs", "0 0 1000 100 %d 0" % 0o640)
    want("update", str(EINVAL))
    want("lookup-readme", str(ENOENT))
    want("hash stream-data", "%d %08x" % (len(src["/mnt/f.txt"]), fnv1a(src["/mnt/f.txt"])))
    s = b"the stream named s\n"
    want("hash stream-s", "%d %08x" % (len(s), fnv1a(s)))
    want("stream-x", str(ENOENT))
    sp = src["/mnt/sparse.bin"]
    want("range sparse-hole", "4096 %08x" % fnv1a(bytes(4096)))
    want("range sparse-end", "100 %08x" % fnv1a(b"E" * 100))
    want("write-last", "1")
    want("write-first", "1")
    want("write-past", str(EFBIG))
    want("write-hole", str(EOPNOTSUPP))
    want("range write-hole-after", "4096 %08x" % fnv1a(bytes(4096)))
    want("unmount-busy", str(EBUSY))
    want("unmount", "0")
    want("mount-nocase", "0")
    want("lookup-readme-nocase", "0")
    want("unmount-forced", "0")
    want("mount-allnames", "0")
    want("write-rdonly", str(EROFS))
    want("unmount-last", "0")

    # The tree: every file and directory, with what stat and read show.
    seen = {}
    for m in re.finditer(r"^f (\S+) (\d+) (\d+) (.*)$", out, re.M):
        seen[m.group(1)] = (int(m.group(2)), int(m.group(3)), m.group(4).split())
    w = bytearray(src["/mnt/w.bin"])
    for path, data in src.items():
        if path not in seen:
            failures.append("%s not listed" % path)
            continue
        dtype, fileno, f = seen[path]
        if len(f) < 8:
            failures.append("%s: %r" % (path, f))
            continue
        mode, nlink, uid, gid, size, ino = int(f[0], 16), int(f[1]), int(f[2]), int(f[3]), \
            int(f[4]), int(f[7])
        isdir = data is None
        # The record counts a DOS name as a link of its own.
        if dtype != (4 if isdir else 8) or mode != (0o40640 if isdir else 0o100640) or \
                uid != 1000 or gid != 100 or ino != fileno or \
                nlink != (2 if path.endswith("longfilename.txt") else 1):
            failures.append("%s: type %d mode %o links %d uid %d gid %d ino %d/%d" % (
                path, dtype, mode, nlink, uid, gid, ino, fileno))
        if not isdir:
            if size != len(data) or f[8:10] != [str(len(data)), "%08x" % fnv1a(data)] or \
                    f[10] != "x0":
                failures.append("%s: size %d read %s, source %d %08x" % (
                    path, size, f[8:], len(data), fnv1a(data)))
    extra = set(p for p in seen if not p.startswith("/mnt/$")) - set(src)
    if extra:
        failures.append("listed but not made: %s" % sorted(extra)[:10])
    hello = seen.get("/mnt/hello.txt")
    if hello and hello[2][5:7] != ["0", "100"]:
        failures.append("hello.txt mtime %s, want 0 s 100 ns" % hello[2][5:7])
    dirs = dict((m.group(1), m.group(2, 3, 4)) for m in
                re.finditer(r"^dir (\S+) (\S+) (\d+) (\d+)$", out, re.M))
    if dirs.get("/mnt") != ("..", "5", "528"):
        failures.append("root listing starts %s" % (dirs.get("/mnt"),))
    if dirs.get("/mnt/sub", ("",))[0] != ".":
        failures.append("sub listing starts %s" % (dirs.get("/mnt/sub"),))
    m = re.search(r"^ls all (.*)$", out, re.M)
    if m is None or "LONGFI~1.TXT" not in m.group(1).split() or \
            "longfilename.txt" not in m.group(1).split():
        failures.append("all names: %s" % (m and m.group(1)))

    # Compressed volume.
    for name, data in comp.items():
        want("hash comp-" + name, "%d %08x" % (len(data), fnv1a(data)))
        cat = run("ntfscat", fimg, name)
        if cat != data:
            failures.append("ntfscat %s differs from its source" % name)
    c = comp["comp.txt"]
    want("range comp-mid", "3000 %08x" % fnv1a(c[70000:73000]))
    want("write-comp", str(EOPNOTSUPP))

    # The writes reached the disk, inside the file, and nothing else moved.
    with open(disk, "rb") as f:
        f.seek(PART_E * 512)
        open(e, "wb").write(f.read(SIZE_E))
    w[0] = ord("A")
    w[-1] = ord("Z")
    if run("ntfscat", e, "w.bin") != bytes(w):
        failures.append("ntfscat w.bin does not show the two writes")
    if run("ntfscat", e, "sparse.bin") != sp:
        failures.append("ntfscat sparse.bin changed")
    winfo = run("ntfsinfo", "-F", "w.bin", e).decode()
    if not re.search(r"Data size:\s+5000\b", winfo):
        failures.append("w.bin sizes after the writes:\n" + winfo)
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n" + out[-20000:])
    return 1 if failures else 0


sys.exit(main())

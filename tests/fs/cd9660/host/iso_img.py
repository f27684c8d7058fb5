#!/usr/bin/env python3
# Images for the ISO 9660 tests: a source tree laid out here, written by
# xorriso, and the tree's listing as the kernel's walk prints it
# ("path mode-octal size checksum-or-target", sorted).
import os, stat, subprocess, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer.fnv import fnv1a  # noqa: E402

def layout(src, kind):
    os.makedirs(os.path.join(src, "dir/sub"))
    def w(p, data, mode=0o644):
        with open(os.path.join(src, p), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(src, p), mode)
    w("hello.txt", b"hello, iso\n", 0o640)
    w("empty", b"")
    w("dir/big.dat", bytes((i * 7 + i // 2048) % 251 for i in range(300 * 1024)))
    w("dir/sub/deep.dat", b"z" * 5000)
    if kind == "names":
        w("readme.txt", b"r1")
        w("readme", b"r2")
        w("file.txt", b"one")
        w("filf.txt", b"two")
        w("data", b"d1")
        w("datb", b"d2")
        w("datc", b"d3")
    if kind == "joliet":
        w("caf\u00e9", b"e")
        w("\u4e2d", b"c")
    if kind == "rr":
        os.symlink("/usr/bin", os.path.join(src, "abs"))
        os.symlink("../lib", os.path.join(src, "dir/rel"))
        os.chmod(os.path.join(src, "dir/sub"), 0o750)
        d = src
        for i in range(10):
            d = os.path.join(d, "d%d" % i)
            os.mkdir(d)
        with open(os.path.join(d, "leaf"), "wb") as f:
            f.write(b"leaf\n")
        os.utime(os.path.join(src, "hello.txt"), (1000000000, 1100000000))
        os.chmod(src, 0o751)

def listing(src, plain):
    lines = []
    for root, dirs, files in os.walk(src):
        for n in dirs + files:
            p = os.path.join(root, n)
            rel = "/" + os.path.relpath(p, src)
            st = os.lstat(p)
            if plain:
                rel = rel.lower()
            if stat.S_ISLNK(st.st_mode):
                if plain:
                    continue
                t = os.readlink(p)
                lines.append("%s %o %d %s\n" % (rel, st.st_mode, len(t), t))
            elif stat.S_ISDIR(st.st_mode):
                mode = 0o40555 if plain else st.st_mode
                lines.append("%s %o 0 -\n" % (rel, mode))
            else:
                data = open(p, "rb").read()
                mode = 0o100555 if plain else st.st_mode
                lines.append("%s %o %d %08x\n" % (rel, mode, len(data), fnv1a(data)))
    lines.sort(key=lambda s: s.encode())
    return "".join(lines)

def main():
    kind, opts, d = sys.argv[1], sys.argv[2], sys.argv[3]
    src, img = os.path.join(d, "src"), os.path.join(d, "img")
    layout(src, kind)
    plain = "-R" not in opts.split() and "-r" not in opts.split()
    cmd = ["xorriso", "-as", "mkisofs", "-quiet", "-o", img] + opts.split() + \
        (["--norock"] if plain else []) + [src]
    r = subprocess.run(cmd, capture_output=True)
    if r.returncode != 0:
        sys.stderr.write(r.stderr.decode(errors="replace"))
        sys.exit(1)
    sys.stdout.write(listing(src, plain))

main()

#!/usr/bin/env python3
"""ISO 9660 on the booted board: an image xorriso made (Rock Ridge and
Joliet) is the second disk; the root image's first program mounts it from
/dev/wd1c and prints what it reads, compared here with the source tree.

    cd9660_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import shutil
import subprocess
import sys

build, program, mkroot, images = sys.argv[1:5]
here = os.path.dirname(os.path.abspath(__file__))
EROFS = 30


def main():
    failures = []
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    tree = os.path.join(images, "tree")
    os.makedirs(tree)
    listing = subprocess.run(["python3", os.path.join(here, "iso_img.py"), "joliet", "-R -J",
                              tree], check=True, capture_output=True).stdout.decode()
    src = {}
    for line in listing.splitlines():
        path, mode, size, sum_ = line.split(" ")
        src[path] = (int(mode, 8), int(size), sum_)
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk",
                        os.path.join(tree, "img")], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if p.returncode != 0 or "cd9660: done\n" not in out:
        failures.append("run: status %d\n%s" % (p.returncode, p.stderr.decode()[-2000:]))

    def want_line(name, value):
        m = re.search("^" + re.escape(name) + " (.*)$", out, re.M)
        if m is None or m.group(1).strip() != value:
            failures.append("%s: want %r, got %r" % (name, value, m and m.group(1)))

    want_line("mount-rw", str(EROFS))
    for tag in ("rr", "joliet", "plain"):
        want_line("mount-" + tag, "0")
    files = re.findall(r"^file /mnt(\S+) (\S+) (\d+) (\d+) (\S+) *$", out, re.M)
    if len(files) != 4:
        failures.append("%d file lines" % len(files))
    for path, mode, size, total, h in files:
        smode, ssize, ssum = src[path]
        # The Joliet mount (the last big.dat line) shows plain attributes.
        if int(size) != ssize or int(total) != ssize or h != ssum:
            failures.append("%s: size %s read %s sum %s, source %d %s" % (path, size, total, h,
                                                                         ssize, ssum))
    rr_modes = [int(m, 16) for p, m, *_ in files[:3]]
    if rr_modes != [src[p][0] for p, *_ in files[:3]]:
        failures.append("rock ridge modes %s" % [oct(m) for m in rr_modes])
    if files and int(files[-1][1], 16) != 0o100555:
        failures.append("joliet mode %s" % files[-1][1])

    def names(tag):
        m = re.search(r"^ls " + re.escape(tag) + r"((?: [0-9a-f]+)*)$", out, re.M)
        return [bytes.fromhex(x) for x in m.group(1).split()] if m else None

    top = sorted(n.encode() for n in os.listdir(os.path.join(tree, "src")))
    rr = names("rr")
    if rr is None or sorted(rr[2:]) != top:
        failures.append("rock ridge names %r, source %r" % (rr, top))
    utf8 = names("joliet-utf8")
    if utf8 is None or sorted(utf8[2:]) != top:
        failures.append("joliet names %r, source %r" % (utf8, top))
    eight = names("joliet-8bit")
    if eight is None or b"caf\xe9" not in eight or b"?" not in eight:
        failures.append("joliet 8-bit names %r" % eight)
    plain = names("plain")
    if plain is None or b"hello.txt" not in plain or b"dir" not in plain:
        failures.append("plain names %r" % plain)
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n" + out)
    return 1 if failures else 0


sys.exit(main())

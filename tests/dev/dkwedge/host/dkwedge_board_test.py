#!/usr/bin/env python3
"""Wedges on the booted board: sgdisk gives the second disk a GPT of two
partitions, found at boot as dk0 and dk1. The root image's first program
writes through dk0 while it opens and closes the parent's raw partition
ten times (block and character device) and reads dk0 back; after the halt
the writes must be on the image where sgdisk put the partition.

    dkwedge_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import shutil
import subprocess
import sys

build, program, mkroot, images = sys.argv[1:5]
SECTOR = 512
DISK = 8192
PARTS = [(2048, 4095, "one"), (4096, 6143, "two")]
CHUNK = 8192
EBUSY = 16


def pattern(seed):
    return bytes((i * 7 + i // 512 + seed) & 0xff for i in range(CHUNK))


def main():
    failures = []
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    disk = os.path.join(images, "gpt.img")
    subprocess.run([mkroot, root, program], check=True, capture_output=True)
    with open(disk, "wb") as f:
        f.truncate(DISK * SECTOR)
    args = ["sgdisk", "-a", "1"]
    for i, (first, last, name) in enumerate(PARTS):
        args += ["-n", "%d:%d:%d" % (i + 1, first, last), "-c", "%d:%s" % (i + 1, name)]
    subprocess.run(args + [disk], check=True, capture_output=True)
    before = open(disk, "rb").read()
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk", disk],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    if "dkwedge: done\n" not in out or "panic" in out:
        failures.append("run: status %d, no last line or a panic" % p.returncode)
    for unit, (first, last, name) in enumerate(PARTS):
        if not re.search(r"^dk%d at wd1: %s$" % (unit, name), out, re.M):
            failures.append("dk%d is not wd1's partition %s" % (unit, name))

    def answer(tag):
        m = re.search("^" + re.escape(tag) + " (.*)$", out, re.M)
        return m.group(1).strip() if m else None

    # The parent's block device has one opener at a time, the open
    # wedges; its character device opens and closes beside them.
    for tag, want in (("dk0-open", "0"), ("write-first", str(CHUNK)),
                      ("block-opens", "0"), ("block-error", str(EBUSY)),
                      ("char-opens", "10"), ("char-error", "0"),
                      ("read-first", "%d 1" % CHUNK), ("write-second", str(CHUNK)),
                      ("read-second", "%d 1" % CHUNK), ("dk0-close", "0")):
        got = answer(tag)
        if got != want:
            failures.append("%s: want %r, got %r" % (tag, want, got))

    # cmp on the host: both writes where sgdisk put the first partition,
    # the rest of the disk as it was.
    after = os.path.join(images, "want.img")
    want = bytearray(before)
    base = PARTS[0][0] * SECTOR
    want[base:base + CHUNK] = pattern(1)
    want[base + 3 * CHUNK:base + 4 * CHUNK] = pattern(2)
    with open(after, "wb") as f:
        f.write(want)
    c = subprocess.run(["cmp", disk, after], capture_output=True)
    if c.returncode != 0:
        failures.append("cmp: %s" % (c.stdout.decode() + c.stderr.decode()).strip())
    for f in failures:
        print(f)
    if failures:
        print("--- console ---\n" + out)
    else:
        shutil.rmtree(images, ignore_errors=True)
    return 1 if failures else 0


sys.exit(main())

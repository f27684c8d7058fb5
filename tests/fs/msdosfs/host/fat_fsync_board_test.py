#!/usr/bin/env python3
"""fsync on FAT and the disk's cache: a volume mkfs.fat made is the booted
DE2120's second SATA disk; the ARM program writes a file per case and
syncs it as the case says. The disk model's command log (the board's
sata-log option) must show, for a case asking for the cache flush, the
file's data writes (and, for a whole-file sync, its directory entry's),
then a flush, before anything of the next case; for the others no flush
in between. fsck.fat -n checks the volume afterwards.

    fat_fsync_board_test.py BUILD_DIR PROGRAM MKROOTIMG IMAGES_DIR
"""

import os
import re
import shutil
import struct
import subprocess
import sys

build, program, mkroot, images = sys.argv[1:5]
SECTORS = 16
# As the program's table: fsync_range's flags or plain fsync, whether the
# cache is flushed, whether the directory entry is written first. The
# last case only bounds the one before it.
CASES = [
    ("FFILESYNC|FDISKSYNC", True, True),
    ("FFILESYNC", False, True),
    ("FDATASYNC|FDISKSYNC", True, False),
    ("fsync", False, True),
    ("FFILESYNC", None, None),
]


def sector_bytes(i, k):
    line = b"zorvex fsync case %d sector %02d\n" % (i, k)
    return (line * 18)[:512]


def main():
    shutil.rmtree(images, ignore_errors=True)
    os.makedirs(images)
    root = os.path.join(images, "root.img")
    subprocess.run([mkroot, root, program], check=True)
    img = os.path.join(images, "fat16.img")
    with open(img, "wb") as f:
        f.truncate(8000 * 512)
    subprocess.run(["mkfs.fat", "-F", "16", "-s", "1", img], check=True, capture_output=True)
    log = os.path.join(images, "sata.log")
    p = subprocess.run([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", root, "--disk", img,
                        "--board-opt", "sata-log=" + log],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    out = p.stdout.decode(errors="replace").replace("\r", "")
    failures = []
    if p.returncode != 0 or "fatsync: done\n" not in out:
        failures.append("run: status %d\n%s\n%s" % (p.returncode, out[-3000:],
                                                    p.stderr.decode(errors="replace")[-2000:]))
    for key in ["mount 0 0"] + ["write %d %d" % (i, SECTORS * 512) for i in range(len(CASES))] + \
            ["fsync %d 0" % i for i in range(len(CASES))] + ["unmount 0 0"]:
        if not re.search("^" + key + r" *$", out, re.M):
            failures.append("console lacks %r" % key)

    with open(img, "rb") as f:
        data = f.read()
    # Where each case's sectors and its directory entry landed.
    files, entries = [], []
    for i in range(len(CASES)):
        lbas = set()
        for k in range(SECTORS):
            at = data.find(sector_bytes(i, k))
            if at < 0 or at % 512:
                failures.append("case %d: sector %d not in the image" % (i, k))
            else:
                lbas.add(at // 512)
        files.append(lbas)
        at = data.find(b"F%d      BIN" % i)
        entries.append(at // 512 if at >= 0 and at % 32 == 0 else None)
        if entries[-1] is None:
            failures.append("case %d: no directory entry" % i)

    # The second disk's commands: ("write", first, count) or ("flush",).
    cmds = []
    with open(log) as f:
        for line in f:
            w = line.split()
            if w[0] != "port1":
                continue
            if w[1] == "write":
                cmds.append(("write", int(w[2]), int(w[3])))
            elif w[1] == "flush":
                cmds.append(("flush",))

    def touches(c, lbas):
        return c[0] == "write" and any(c[1] <= s < c[1] + c[2] for s in lbas)

    def first(lbas, start=0):
        return next((n for n in range(start, len(cmds)) if touches(cmds[n], lbas)), None)

    rows = []
    if not failures:
        for i, (how, flush, entry) in enumerate(CASES[:-1]):
            begin, nxt = first(files[i]), first(files[i + 1])
            if begin is None or nxt is None or nxt < begin:
                failures.append("case %d: data writes at %r, the next case's at %r" %
                                (i, begin, nxt))
                continue
            last = max(n for n in range(begin, nxt) if touches(cmds[n], files[i]))
            flushes = [n for n in range(last + 1, nxt) if cmds[n] == ("flush",)]
            stray = [n for n in range(begin, last) if cmds[n] == ("flush",)]
            wrote_entry = [n for n in range(begin, flushes[0] if flushes else nxt)
                           if touches(cmds[n], {entries[i]})]
            rows.append((how, last - begin + 1, len(flushes), len(wrote_entry)))
            if flush and len(flushes) != 1:
                failures.append("case %d (%s): %d flushes after the data, want one" %
                                (i, how, len(flushes)))
            if not flush and flushes:
                failures.append("case %d (%s): flushed" % (i, how))
            if flush and stray:
                failures.append("case %d (%s): a flush among the data writes" % (i, how))
            if flush and entry and not wrote_entry:
                failures.append("case %d (%s): the entry not written before the flush" %
                                (i, how))
            if entry and flush is False and not wrote_entry:
                failures.append("case %d (%s): the entry not written" % (i, how))
    r = subprocess.run(["fsck.fat", "-n", img], capture_output=True)
    if r.returncode != 0:
        failures.append("fsck.fat -n: %d\n%s" % (r.returncode, r.stdout.decode(errors="replace")))
    print("%-22s %14s %8s %14s" % ("case", "commands span", "flushes", "entry writes"))
    for row in rows:
        print("%-22s %14d %8d %14d" % row)
    for f in failures:
        print(f)
    return 1 if failures else 0


sys.exit(main())

#!/usr/bin/env python3
"""Journaled FFS on the booted board. The DE2120 image boots an FFS root
(UFS2 from our image writer, in an MBR partition with room after the file
system) whose /sbin/init is the journal program (tests/userprog/wapbl_prog.c):
it makes the root writable, creates files without and then with a journal
(-o log), printing "c N" once step N is committed, and halts.

Scenarios:
  journaled_root   the whole run; the image is consistent (our checker) and
                   The Sleuth Kit lists every file.
  reset_midway     the board's reset button pressed at chosen virtual
                   instants inside the journaled phase; the next boot (the
                   same program) makes the root writable, which replays the
                   log; every step reported committed before the reset is
                   on the disk and the image is consistent.

    wapbl_boot_test.py IMAGE PROGRAM MKFFS CHECKER WORKDIR SCENARIO
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

image, program, mkffs, checker, work, wanted = sys.argv[1:7]
failures = []
PART = 2048 * 512


def make_disk(path):
    fsimg = path + ".fs"
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", program], check=True)
    with open(path, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["sfdisk", "-q", path], input=b"label: dos\nstart=2048, type=a9\n",
                   check=True)
    with open(fsimg, "rb") as src, open(path, "r+b") as dst:
        dst.seek(PART)
        dst.write(src.read())
    n = os.path.getsize(fsimg)
    os.unlink(fsimg)
    return n


def boot(disk, *args):
    p = subprocess.run([image, "--disk", disk, *args], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=600)
    return p.returncode, p.stdout.decode(errors="replace").replace("\r", ""), \
        p.stderr.decode(errors="replace")


def fs_of(disk, fslen):
    with open(disk, "rb") as f:
        f.seek(PART)
        return f.read(fslen)


def check_image(name, disk, fslen):
    """Our checker and fls over the file system; fls's listing."""
    with tempfile.NamedTemporaryFile(suffix=".fs") as t:
        t.write(fs_of(disk, fslen))
        t.flush()
        r = subprocess.run([sys.executable, checker, t.name], capture_output=True, text=True)
        if r.returncode != 0:
            failures.append("%s: checker: %s" % (name, r.stdout[-2000:]))
        r = subprocess.run(["fls", "-r", "-p", "-f", "ufs2", t.name], capture_output=True,
                           text=True)
        if r.returncode != 0:
            failures.append("%s: fls: %s" % (name, r.stderr))
        return set(l.split("\t", 1)[1] for l in r.stdout.splitlines() if "\t" in l)


def expected(dir, steps):
    """The names in dir after steps steps of the program's phase."""
    names = set()
    for i in range(steps):
        names.add("%s/c%d" % (dir, i))
        if i % 5 == 4:
            names.discard("%s/c%d" % (dir, i - 1))
            names.add("%s/m%d" % (dir, i - 1))
            names.discard("%s/c%d" % (dir, i - 2))
    return names


def full_run(disk):
    status, out, err = boot(disk)
    if status != 0 or "halting" not in out or "the board halted" not in err:
        failures.append("run: status %d\n--- console ---\n%s\n%s" % (status, out[-3000:], err))
        return None
    return out


def journaled_root():
    disk = os.path.join(work, "journaled.img")
    fslen = make_disk(disk)
    out = full_run(disk)
    if out is None:
        return
    files = int(re.findall(r"^c (\d+)$", out, re.M)[-1]) + 1
    names = check_image("journaled root", disk, fslen)
    for d in ("p", "j"):
        missing = expected(d, files) - names
        if missing:
            failures.append("journaled root: missing %s" % sorted(missing)[:10])


def reset_midway():
    disk = os.path.join(work, "reset.img")
    fslen = make_disk(disk)
    pristine = disk + ".orig"
    shutil.copy(disk, pristine)
    out = full_run(disk)
    if out is None:
        return
    start = int(re.search(r"^log-start (\d+)$", out, re.M).group(1))
    done = int(re.search(r"^log-done (\d+)$", out, re.M).group(1))
    # The button counts whole seconds of the machine's time, which runs a
    # little ahead of the program's clock: seconds well inside the phase.
    first, last = start // 1000 + 2, done // 1000 - 2
    for at in sorted(set((first, (first + last) // 2, last))):
        shutil.copy(pristine, disk)
        status, out, err = boot(disk, "--reset-button", str(at))
        name = "reset at %ds" % at
        if status != 0 or "replayed" not in out:
            failures.append("%s: status %d\n--- console ---\n%s\n%s" % (name, status,
                                                                      out[-3000:], err))
            continue
        committed = re.findall(r"^c (\d+)$", out, re.M)
        steps = int(committed[-1]) + 1 if committed else 0
        names = check_image(name, disk, fslen)
        print("%s: %d steps committed, %d names in /j" % (name, steps,
                                                         sum(n.startswith("j/") for n in names)))
        if steps == 0 or steps == 60:
            failures.append("%s: the reset missed the journaled phase" % name)
        missing = expected("j", steps) - names
        # A later step may have landed too: only names no later step
        # removes must be there.
        later = set()
        for k in range(steps + 1, steps + 3):
            later |= expected("j", steps) - expected("j", k)
        missing -= later
        if missing:
            failures.append("%s: %d steps committed, missing %s" % (name, steps,
                                                                  sorted(missing)[:10]))


os.makedirs(work, exist_ok=True)
{"journaled_root": journaled_root, "reset_midway": reset_midway}[wanted]()
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

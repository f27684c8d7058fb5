"""What the benchmark drivers share: booting an image (or running a qemu-arm
program) while the host times the console lines that bracket each phase,
the root disks the boards boot from, and medians over runs.

A phase NAME is bracketed by the console lines "NAME-start" and
"NAME-done"; a line "NAME-us N" (the program timing itself by the board's
clock, or the qemu-arm build by the host's) can stand in for the host's
timing."""

import collections
import os
import select
import statistics
import subprocess
import sys
import time

PART = 2048 * 512           # where the one partition of a root disk starts

# What watch saw: {mark: host time}, the console text, the exit status and,
# when it was piped, what the program wrote on its standard error.
Run = collections.namedtuple("Run", "seen text status err")


def watch(cmd, cwd=None, marks=(), timeout=600, stderr=subprocess.DEVNULL, kill=False,
          line_end="\n", lines=None):
    """Runs cmd, reading its console until it closes, then kills it (KILL)
    or waits for it; one still running after TIMEOUT seconds is killed.
    Returns a Run whose seen holds the time each of MARKS was first seen
    followed by LINE_END. LINES, when given, gets every complete line with
    the time it was first seen complete."""
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=stderr)
    seen, text, done, end = {}, "", 0, time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            kill = True
            break
        r, _, _ = select.select([p.stdout], [], [], min(left, 1))
        if not r:
            continue
        chunk = os.read(p.stdout.fileno(), 65536)
        now = time.monotonic()
        if not chunk:
            break
        text += chunk.decode(errors="replace").replace("\r", "")
        for m in marks:
            if m not in seen and m + line_end in text:
                seen[m] = now
        if lines is not None:
            last = text.rfind("\n") + 1
            if last > done:
                lines.extend((l, now) for l in text[done:last - 1].split("\n"))
                done = last
    if kill:
        p.kill()
    p.wait(timeout=60)
    err = p.stderr.read().decode(errors="replace") if stderr == subprocess.PIPE else ""
    return Run(seen, text, p.returncode, err)


def timed(cmd, cwd, phases, timeout=600):
    """Runs cmd; returns ({phase: seconds}, console text, exit status)."""
    marks = [ph + e for ph in phases for e in ("-start", "-done")]
    seen, text, rc, _ = watch(cmd, cwd, marks, timeout, stderr=subprocess.STDOUT, line_end="")
    out = {}
    for l in text.splitlines():
        w = l.split()
        if len(w) == 2 and w[0].endswith("-us") and w[0][:-3] in phases:
            out[w[0][:-3]] = int(w[1]) / 1e6
    for ph in phases:
        if ph not in out and ph + "-done" in seen and ph + "-start" in seen:
            out[ph] = seen[ph + "-done"] - seen[ph + "-start"]
    if rc != 0 or any(ph not in out for ph in phases):
        sys.stderr.write(text[-3000:])
    return out, text, rc


def marked(cmd, cwd, marks, timeout=600):
    """Runs a board whose console must show each of MARKS (anywhere);
    returns ({mark: host time}, exit status). On a failure, the tails of
    the console and of the standard error are written out."""
    run = watch(cmd, cwd, marks, timeout, stderr=subprocess.PIPE, line_end="")
    if run.status != 0 or any(m not in run.seen for m in marks):
        sys.stderr.write(run.text[-3000:] + run.err[-2000:])
    return run.seen, run.status


def console_us(text, prefixes):
    """The "NAME-us N" style lines of the console whose NAME starts with one
    of PREFIXES: {first word: second word}."""
    return dict(l.split() for l in text.splitlines()
                if l.startswith(tuple(prefixes)) and len(l.split()) == 2)


def root_disk(path, fsimg, ptype="a9", size=16 << 20):
    """A disk of SIZE bytes at PATH with a DOS label whose one partition,
    from sector 2048 to the end, holds the file system image FSIMG."""
    with open(path, "wb") as f:
        f.truncate(size)
    subprocess.run(["sfdisk", "-q", path], input=("label: dos\nstart=2048, type=%s\n" % ptype)
                   .encode(), check=True)
    with open(fsimg, "rb") as src, open(path, "r+b") as dst:
        dst.seek(PART)
        dst.write(src.read())


def ffs_root_disk(tmp, mkffs, prog, quiet=False):
    """A root disk in TMP whose FFS (UFS2) holds PROG as /sbin/init; its path."""
    fsimg = os.path.join(tmp, "root.fs")
    subprocess.run([sys.executable, mkffs, "ufs2", fsimg, "--root", prog], check=True,
                   stdout=subprocess.DEVNULL if quiet else None)
    disk = os.path.join(tmp, "root.img")
    root_disk(disk, fsimg)
    return disk


def sectors(path):
    """The 512-byte sectors the file at PATH fills."""
    return (os.path.getsize(path) + 511) // 512


def volumes_disk(path, parts, total, quiet=False):
    """A disk of TOTAL sectors at PATH with a DOS label and, for each
    (start sector, image, type) of PARTS, a partition the image's size
    holding it."""
    with open(path, "wb") as f:
        f.truncate(total * 512)
    table = "label: dos\n" + "".join("start=%d, size=%d, type=%s\n" % (s, sectors(img), t)
                                     for s, img, t in parts)
    subprocess.run(["sfdisk", "-q", path], input=table.encode(), check=True, capture_output=quiet)
    with open(path, "r+b") as f:
        for s, img, _ in parts:
            f.seek(s * 512)
            with open(img, "rb") as g:
                f.write(g.read())


def medians(rows):
    """The median of each column of ROWS (equal-length sequences)."""
    return [statistics.median(r[i] for r in rows) for i in range(len(rows[0]))]


def host_namespace(name):
    """This benchmark into a network namespace of its own (tests/tools/
    hostpeer); without root or /dev/net/tun it says it skipped and ends."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "tools"))
    from hostpeer import ns
    if not ns.try_enter_here():
        print("%s: skipped (needs root, /dev/net/tun and a network namespace)" % name)
        sys.exit(0)


def repeated(runs, one, name):
    """one() RUNS times, each a boot returning its figures (a sequence) or
    None when it failed, which ends the benchmark; the medians."""
    rows = []
    for i in range(runs):
        row = one()
        if row is None:
            print("%s: run %d of %d failed" % (name, i + 1, runs))
            sys.exit(1)
        rows.append(row)
    return medians(rows)

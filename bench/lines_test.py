#!/usr/bin/env python3
"""The benchmarks' result lines: line() writes what check() accepts and
what bench.sh holds every benchmark to; every timed phase is held to the
one minimum, its length on standard error; no driver under bench/ writes
a ratio of its own, past bench/benchlib.py (and bench/host/benchlib.h, its twin
for the drivers in C++), nor a result line with no phases to check, in
either language; the run's picture is drawn from the result lines alone.

    lines_test.py SOURCE"""
import ast
import contextlib
import io
import os
import re
import subprocess
import sys
import tempfile

src = sys.argv[1]
sys.path.insert(0, os.path.join(src, "bench"))
import benchlib  # noqa: E402

failures = []
out = io.StringIO()
with contextlib.redirect_stdout(out):
    benchlib.line("nfs client 64 MiB write", 34.2, "nfs-cp", 393, "MB/s")
    benchlib.line("getpid", 121, "qemu-arm", 700, "ns/call", lower=True,
                  unlike="qemu-arm runs on the host's kernel")
    benchlib.line("tiny", 0.0001234, "peer", 12345.6, "things/s")
    benchlib.line("ubc", 2184, "host tmpfs", 5191, "MB/s", unlike="the host's read(2)")
    benchlib.skipped("smbfs", "needs root")
want = ["nfs client 64 MiB write: 34.2 MB/s; nfs-cp 393 MB/s; ratio 0.087",
        "getpid: 121 ns/call; qemu-arm 700 ns/call; ratio 5.79 (not like for like: qemu-arm runs "
        "on the host's kernel)",
        "tiny: 1.23e-04 things/s; peer 12346 things/s; ratio 1.00e-08",
        "ubc: 2184 MB/s; host tmpfs 5191 MB/s; ratio 0.421 (not like for like: the host's "
        "read(2))",
        "smbfs: skipped (needs root)"]
got = out.getvalue().splitlines()
if got != want:
    failures.append("line() wrote %r, not %r" % (got, want))
if benchlib.check(got):
    failures.append("check() refuses line()'s own lines: %r" % benchlib.check(got))
bad = ["pipe: 64 MiB in 64 KiB writes between two processes, median of 3",
       "    zorvex           1891.0 MB/s",
       "ratio procfs/proc2: 0.01234 (host time)",
       "kern_tty pty raw: 9.78 MB/s; host pty 1.75 MB/s"]
if benchlib.check(bad) != bad:
    failures.append("check() takes lines outside the convention: %r" %
                    [l for l in bad if l not in benchlib.check(bad)])

# Every timed phase is held to the one minimum, ours and the peer's: its
# length on standard error, and a short one fails the run naming it, with
# no result line.
# (phases, exit status, the line on standard output)
PHASES = [
    ([("ours", 0.25), ("qemu-arm", 3.0)], None, None),
    ([("ours", 0.2), ("host", 0.2)], None, None),
    ([("ours", 0.1999), ("qemu-arm", 3.0)], 1,
     "bench x: the timed phase ours of 0.1999 s, under 0.2 s"),
    ([("ours", 0.5), ("host tmpfs", 0.012)], 1,
     "bench x: the timed phase host tmpfs of 0.0120 s, under 0.2 s"),
    ([("write", 0.4), ("read", 0.3), ("nfs-cp read", 0.0)], 1,
     "bench x: the timed phase nfs-cp read of 0.0000 s, under 0.2 s"),
]
for phases, status, said in PHASES:
    for how in ("line", "rates"):
        if how == "rates" and len(phases) != 2:
            continue
        out, err, rc = io.StringIO(), io.StringIO(), None
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                if how == "line":
                    benchlib.line("bench x", 1, "peer", 1, "MB/s", phases=phases)
                else:
                    benchlib.rates("bench x", 64, phases[0][1], phases[1][0], phases[1][1], "MB/s")
            except SystemExit as e:
                rc = e.code
        lengths = ["bench x: phase %s %.3f s" % (n, t) for n, t in phases]
        got = out.getvalue().splitlines()
        if rc != status or (said is not None and got != [said]) or (
                said is None and (len(got) != 1 or benchlib.check(got))):
            failures.append("%s() with phases %r: exit %r and %r, not %r and %r" %
                            (how, phases, rc, got, status, said or "one result line"))
        if err.getvalue().splitlines() != lengths:
            failures.append("%s() with phases %r wrote %r on standard error, not %r" %
                            (how, phases, err.getvalue().splitlines(), lengths))

# A ratio written in a driver's own words, in Python or in C++.
OWN = re.compile(r"""\b(print|printf)\s*\([^;]*["'][^"']*\bratio\b""", re.S)
for d, subdirs, files in os.walk(os.path.join(src, "bench")):
    subdirs[:] = [s for s in subdirs if s != "__pycache__"]
    for f in files:
        if not f.endswith((".py", ".cc")) or f in ("benchlib.py", "lines_test.py"):
            continue
        path = os.path.join(d, f)
        text = open(path, errors="replace").read()
        for stmt in re.split(r";\n|\n\n", text):
            if OWN.search(stmt):
                failures.append("%s writes a ratio itself (bench/benchlib's line() does)" %
                                os.path.relpath(path, src))
                break

# A result line whose phases are never checked: every driver, under bench/
# or a test run as one, hands line() the phases its figures rest on.
for top in ("bench", "tests"):
    for d, subdirs, files in os.walk(os.path.join(src, top)):
        subdirs[:] = [s for s in subdirs if s != "__pycache__"]
        for f in files:
            if not f.endswith(".py") or f in ("benchlib.py", "lines_test.py"):
                continue
            path = os.path.join(d, f)
            text = open(path, errors="replace").read()
            if "benchlib" not in text:
                continue
            for n in ast.walk(ast.parse(text)):
                if not isinstance(n, ast.Call):
                    continue
                fn = n.func
                named = (isinstance(fn, ast.Name) and fn.id == "line") or (
                    isinstance(fn, ast.Attribute) and fn.attr == "line" and
                    isinstance(fn.value, ast.Name) and fn.value.id == "benchlib")
                if named and not any(k.arg == "phases" for k in n.keywords):
                    failures.append("%s:%d writes a result line with no phases to check" %
                                    (os.path.relpath(path, src), n.lineno))

# The same for the drivers in C++: a figure over a timed phase goes through
# bench_timed, or follows bench_phase, which check it; bench_line alone is
# kept for a figure that is no time (a count, a memory cost), as its text or
# a comment just above it says.
UNTIMED = re.compile(r"not a time|no (timed |host )?phase")
for d, subdirs, files in os.walk(os.path.join(src, "bench")):
    for f in files:
        if not f.endswith(".cc"):
            continue
        path = os.path.join(d, f)
        lines = open(path, errors="replace").read().split("\n")
        for i, l in enumerate(lines):
            if not re.search(r"\bbench_line\s*\(", l):
                continue
            call = "\n".join(lines[i:i + 4]).split(";")[0]
            before = "\n".join(lines[max(0, i - 5):i])
            comments = " ".join(c for c in before.split("\n") if c.strip().startswith("//"))
            if "bench_phase(" in before or UNTIMED.search(call) or UNTIMED.search(comments):
                continue
            failures.append("%s:%d writes a result line with no phases to check" %
                            (os.path.relpath(path, src), i + 1))

# bench.sh's summary: one row per result line, failed driver and skipped
# figure, with the goal of the figures bench/goals.txt names.
run = ["== bench_fileio_boot",
       "fileio_boot read 768 MiB in 64 KiB reads: 451 MB/s; qemu-arm 5369 MB/s; ratio 0.084 "
       "(not like for like: the host's page cache)",
       "fileio_boot write 768 MiB in 64 KiB writes + fsync: 600 MB/s; qemu-arm 1000 MB/s; "
       "ratio 0.6",
       "== bench_nfs",
       "== bench_nfs: no result within 600 s, stopped",
       "== bench_smbfs",
       "smbfs: skipped (needs root)",
       "getpid: 121 ns/call; qemu-arm 700 ns/call; ratio 5.79"]
want = [("fileio_boot read 768 MiB in 64 KiB reads", "451 MB/s", "qemu-arm 5369", "0.084",
         ">= 0.25 below"),
        ("fileio_boot write 768 MiB in 64 KiB writes + fsync", "600 MB/s", "qemu-arm 1000",
         "0.6", ">= 0.6 met"),
        ("bench_nfs", "no result within 600 s, stopped", "", "", ""),
        ("smbfs", "skipped (needs root)", "", "", ""),
        ("getpid", "121 ns/call", "qemu-arm 700", "5.79", "")]
table = benchlib.summary(run)
rows = [tuple(c.strip() for c in re.split(r"\s{2,}", r)) for r in table[1:]]
rows = [r + ("",) * (5 - len(r)) for r in rows]
if rows != want or not table[0].startswith("figure"):
    failures.append("summary() made %r of %r, not %r" % (table, run, want))
if not benchlib.goals():
    failures.append("bench/goals.txt names no goal")

# Areas: each driver belongs to the directory whose cmake file declares it,
# names made of variables included; one declared nowhere is "other".
areas = benchlib.areas(os.path.join(src, "bench"),
                       ["bench_fileio_boot", "bench_softint_latency", "bench_no_such"])
if areas != {"bench_fileio_boot": "fileio", "bench_softint_latency": "arch_arm",
             "bench_no_such": "other"}:
    failures.append("areas() gave %r" % areas)

# Limits: a driver's own, else the default; every driver has one.
with tempfile.TemporaryDirectory() as tmp:
    lim = os.path.join(tmp, "limits.txt")
    with open(lim, "w") as f:
        f.write("# seconds\n300 *\n40 bench_gbe_tap  # measured\n")
    got = benchlib.limits(["bench_gbe_tap", "bench_nfs"], lim)
    if got != [(40, "bench_gbe_tap"), (300, "bench_nfs")]:
        failures.append("limits() gave %r" % got)
if any(s is None for s, _ in benchlib.limits(["bench_no_such"])):
    failures.append("bench/limits.txt gives no limit to a driver it does not name")

# The picture: a PNG of the run's results, drawn by the interpreter that
# bench.sh uses for it (the system's, with its matplotlib package); none,
# and a reason, for a run without a result line.
py = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
with tempfile.TemporaryDirectory() as tmp:
    png = os.path.join(tmp, "ratios.png")
    for lines, ok in ((run, True), (["== bench_smbfs", "smbfs: skipped (needs root)"], False)):
        if os.path.exists(png):
            os.unlink(png)
        r = subprocess.run([py, os.path.join(src, "bench", "benchlib.py"), "plot", png],
                           input="\n".join(lines), capture_output=True, text=True)
        drawn = os.path.exists(png) and open(png, "rb").read(8) == b"\x89PNG\r\n\x1a\n"
        if (r.returncode == 0) != ok or drawn != ok or (not ok and "no picture" not in r.stderr):
            failures.append("plot of %r: exit %d, picture %s, %r" % (lines, r.returncode, drawn,
                                                                     r.stderr))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)

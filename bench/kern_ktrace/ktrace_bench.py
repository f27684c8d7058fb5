#!/usr/bin/env python3
"""getpid calls per second on the booted board, untraced and then traced
(system calls and returns, version 2 records) to a file of the ext2 root,
timed on the host between the console lines that bracket each phase; the
trace file is read back with debugfs and its records counted.

    ktrace_bench.py IMAGE PROGRAM MKROOTIMG
"""

import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import line, watch  # noqa: E402

image, prog, mkroot = sys.argv[1:4]
CALLS, UNTRACED_CALLS = 1200000, 16000000    # as ktrace_getpid.c
MARKS = ("untraced-start", "untraced-done", "traced-start", "traced-done", "bench-done")


def timed(cmd, cwd, timeout=600):
    lines = []
    run = watch(cmd, cwd, (), timeout, stderr=subprocess.PIPE, lines=lines)
    # Whole lines only: "traced-done" is the tail of "untraced-done".
    seen, text = {}, run.text
    for l, t in lines:
        if l in MARKS and l not in seen:
            seen[l] = t
    for l in text.splitlines():
        if l.startswith(("untraced-us ", "traced-us ")):
            seen[l.split()[0]] = int(l.split()[1]) / 1e6
    if any(m not in seen for m in MARKS):
        sys.stderr.write(text[-2000:])
    return seen


with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "disk.img")
    # Room for the trace: 60 bytes a record, two records a call.
    subprocess.run([mkroot, disk, prog, "320"], check=True, stdout=subprocess.DEVNULL)
    seen = timed([image, "--disk", disk], tmp)
    if any(m not in seen for m in MARKS):
        print("bench_ktrace_getpid: the board run failed")
        sys.exit(1)
    out = os.path.join(tmp, "trace")
    subprocess.run(["debugfs", "-R", "dump /trace %s" % out, disk + "?offset=1048576"],
                   check=True, capture_output=True)
    data = open(out, "rb").read()
    n, off = 0, 0
    while off + 8 <= len(data):
        length, typ, ver = struct.unpack_from("<ihh", data, off)
        n += 1
        off += 48 + length
    # The host's time between the marks: the board's clock in deterministic
    # time charges nothing for the kernel's work, which tracing is.
    phases = (seen["untraced-done"] - seen["untraced-start"],
              seen["traced-done"] - seen["traced-start"])
    untraced, traced = UNTRACED_CALLS / phases[0], CALLS / phases[1]
    sys.stderr.write("ktrace: %d records, %d bytes\n" % (n, len(data)))
    line("ktrace getpid, %d calls traced" % CALLS, traced, "untraced", untraced, "calls/s",
         unlike="the peer writes no records",
         phases=[("traced", phases[1]), ("untraced", phases[0])])

#!/usr/bin/env python3
"""kern.hostname reads and getpid calls on the booted board: the DE2120
image boots a root disk whose /sbin/init is the sysctl benchmark program
(bench/kern_sysctl/sysctl_bench.c), which reads kern.hostname COUNT times
through __sysctl and then calls getpid COUNT times (the system-call floor).
The same program's Linux build, reading the host name through uname, runs
under qemu-arm as the peer in the same run. The board's phases are timed
on the host between the console lines that bracket them; under qemu-arm the
program times itself. Medians of RUNS runs.

    sysctl_bench.py IMAGE PROGRAM_ZORVEX PROGRAM_LINUX MKROOTIMG QEMU_ARM COUNT [RUNS]
"""

import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import line, watch  # noqa: E402

image, prog, prog_linux, mkroot, qemu = sys.argv[1:6]
count = int(sys.argv[6])
runs = int(sys.argv[7]) if len(sys.argv) > 7 and sys.argv[7].isdigit() else 1
MARKS = ("hostname-start", "hostname-done", "getpid-start", "getpid-done")


def timed(cmd, cwd, timeout=600):
    """Runs cmd; returns {mark: host time seen, or the program's own
    microseconds}, and whether it ended well."""
    run = watch(cmd, cwd, MARKS, timeout, stderr=subprocess.PIPE)
    seen, text = run.seen, run.text
    for l in text.splitlines():
        if l.startswith(("hostname-us ", "getpid-us ")):
            seen[l.split()[0]] = int(l.split()[1]) / 1e6
    ok = run.status == 0 and "sysctl-bench: ok" in text and all(m in seen for m in MARKS)
    if not ok:
        sys.stderr.write(text[-2000:] + run.err[-2000:])
    return seen, ok


def rates(seen):
    h = seen.get("hostname-us", seen["hostname-done"] - seen["hostname-start"])
    g = seen.get("getpid-us", seen["getpid-done"] - seen["getpid-start"])
    return count / h, count / g


with tempfile.TemporaryDirectory() as tmp:
    master = os.path.join(tmp, "master.img")
    subprocess.run([mkroot, master, prog], check=True)
    ours, ref = [], []
    for i in range(runs):
        disk = os.path.join(tmp, "disk.img")
        subprocess.run(["cp", "--sparse=always", master, disk], check=True)
        seen, ok = timed([image, "--disk", disk], tmp)
        if not ok:
            print("bench_sysctl_boot: the board run failed")
            sys.exit(1)
        ours.append(rates(seen))
        seen, ok = timed([qemu, "-cpu", "arm926", prog_linux], tmp)
        if not ok:
            print("bench_sysctl_boot: the qemu-arm run failed")
            sys.exit(1)
        ref.append(rates(seen))
    for k, what, peer in ((0, "kern.hostname reads", "uname"), (1, "getpid calls", "getpid")):
        o = statistics.median(x[k] for x in ours)
        q = statistics.median(x[k] for x in ref)
        line("sysctl_boot %s" % what, o, "qemu-arm %s" % peer, q, "calls/s",
             unlike=None if peer == "getpid" else "qemu-arm answers uname from the host kernel",
             phases=[("ours", count / o), ("qemu-arm " + peer, count / q)])

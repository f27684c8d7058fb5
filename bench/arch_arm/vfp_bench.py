#!/usr/bin/env python3
"""Floating point on the booted RPI: its image boots a root disk (ld0e)
whose /sbin/init is tests/userprog/vfp_two_prog.c built long, two
processes taking turns through double-precision loops on the VFP unit.
The same program's Linux build runs under qemu-arm -cpu arm1176 as the
peer; both must print the same result bits (the status registers differ:
a process here starts in run-fast mode). Each side's phase is timed on
the host between the lines "vfp-start" and "vfp-done"; medians of RUNS
runs.

    vfp_bench.py IMAGE PROGRAM_ZORVEX PROGRAM_LINUX MKROOTIMG QEMU_ARM [RUNS]
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import line, timed  # noqa: E402

image, prog, prog_linux, mkroot, qemu = [os.path.abspath(a) if os.path.exists(a) else a
                                         for a in sys.argv[1:6]]
runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1


def results(text):
    """The two processes' result bits, or None (the status registers
    differ by design: a process here starts in run-fast mode)."""
    r = sorted(re.findall(r"^((?:parent|child): [0-9a-f ]+)fpscr", text, re.M))
    return r if len(r) == 2 else None


with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
    ours, ref = [], []
    for i in range(runs):
        out, text, status = timed([image, "--quiet-end", "2", "--disk", disk], tmp, ("vfp",), 300,
                                  typed=b"ld0e\n\n\n\n")
        got = results(text)
        if "vfp" not in out or got is None:
            print("bench_vfp_boot: the board run failed (status %d)" % status, file=sys.stderr)
            sys.exit(1)
        ours.append(out["vfp"])
        out, text, status = timed([qemu, "-cpu", "arm1176", prog_linux], tmp, ("vfp",), 300)
        if status != 0 or "vfp" not in out:
            print("bench_vfp_boot: the qemu-arm run failed (status %d)" % status, file=sys.stderr)
            sys.exit(1)
        if results(text) != got:
            print("bench_vfp_boot: results differ: ours %r qemu-arm %r" % (got, results(text)),
                  file=sys.stderr)
            sys.exit(1)
        ref.append(out["vfp"])

z, q = statistics.median(ours), statistics.median(ref)
line("vfp two processes taking turns through 1200 stretches of a double-precision "
     "recurrence on the RPI's VFP unit", z * 1e3, "qemu-arm -cpu arm1176", q * 1e3, "ms",
     lower=True, phases=[("ours", z), ("qemu-arm -cpu arm1176", q)])

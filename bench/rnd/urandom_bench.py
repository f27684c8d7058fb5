#!/usr/bin/env python3
"""16-byte /dev/urandom reads per second from an ARM program: the DE2120
image boots a root disk whose /sbin/init is the benchmark program
(bench/rnd/urandom_loop.c) and whose /dev/urandom is the random device;
the same program's Linux build reads the host's /dev/urandom under
qemu-arm as the peer. The board's loop is timed on the host between the
console lines that bracket it, qemu-arm's by the program; medians of RUNS
runs.

    urandom_bench.py IMAGE PROGRAM_ZORVEX PROGRAM_LINUX MKROOTIMG QEMU_ARM [RUNS]
"""

import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import line, watch  # noqa: E402

image, prog, prog_linux, mkroot, qemu = [os.path.abspath(a) if os.path.exists(a) else a
                                         for a in sys.argv[1:6]]
runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1
READS = 900000
MARKS = ("read-start", "read-done")


def timed(cmd, cwd, timeout=600):
    run = watch(cmd, cwd, MARKS, timeout, stderr=subprocess.PIPE, line_end="")
    seen, text = run.seen, run.text
    for l in text.splitlines():
        if l.startswith("read-us "):
            seen["read-us"] = int(l.split()[1]) / 1e6
    last = [l.strip() for l in text.splitlines() if l.startswith("read-done")]
    if run.status != 0 or any(m not in seen for m in MARKS):
        sys.stderr.write(text[-2000:] + run.err[-2000:])
    return seen, (last[0] if last else ""), run.status


with tempfile.TemporaryDirectory() as tmp:
    master = os.path.join(tmp, "master.img")
    subprocess.run([mkroot, master, prog], check=True)
    subprocess.run(["debugfs", "-w", "-f", "-", master + "?offset=1048576"],
                   input=b"cd /dev\nmknod urandom c 52 1\nsif urandom mode 020644\n",
                   check=True, capture_output=True)
    want = "read-done %08x" % READS
    ours, ref = [], []
    for i in range(runs):
        disk = os.path.join(tmp, "disk.img")
        subprocess.run(["cp", "--sparse=always", master, disk], check=True)
        seen, last, status = timed([image, "--disk", disk], tmp)
        if status != 0 or any(m not in seen for m in MARKS) or last != want:
            print("bench_rnd_urandom: the board run failed (status %d, %r)" % (status, last))
            sys.exit(1)
        ours.append(READS / (seen["read-done"] - seen["read-start"]))
        os.unlink(disk)
        seen, last, status = timed([qemu, "-cpu", "arm926", prog_linux], tmp)
        if status != 0 or "read-us" not in seen or last != want:
            print("bench_rnd_urandom: the qemu-arm run failed (status %d, %r)" % (status, last))
            sys.exit(1)
        ref.append(READS / seen["read-us"])
    o, q = statistics.median(ours), statistics.median(ref)
    line("rnd_urandom 16-byte /dev/urandom reads", o, "qemu-arm", q, "reads/s",
         unlike="qemu-arm reads the host's /dev/urandom",
         phases=[("ours", READS / o), ("qemu-arm", READS / q)])

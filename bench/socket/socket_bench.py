#!/usr/bin/env python3
"""Local stream socket throughput: MIB MiB in 64 KiB writes from a child
to its parent over a socket pair, from the socket program's BENCH build
(tests/kern/socket/sock_prog.c) as /sbin/init of an FFS root on the
booted board, against the same program's Linux build under qemu-arm. The
board run is timed on the host between the console lines that bracket the
transfer; the qemu-arm run times itself. Medians of RUNS runs.

    socket_bench.py IMAGE PROGRAM_ZORVEX PROGRAM_LINUX MKFFS QEMU_ARM MIB [RUNS]
"""

import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import ffs_root_disk, rates, watch  # noqa: E402

image, prog, prog_linux, mkffs, qemu, mib = sys.argv[1:7]
runs = int(sys.argv[7]) if len(sys.argv) > 7 and sys.argv[7].isdigit() else 3
mib = int(mib)


def timed(cmd, cwd):
    seen, text, _, _ = watch(cmd, cwd, ("sock-start", "sock-done"), kill=True)
    for l in text.splitlines():
        if l.startswith("sock-us "):
            seen["us"] = int(l.split()[1]) / 1e6
    if "sock-start" not in seen or "sock-done" not in seen:
        print("bench_socket: a run did not finish:\n" + text[-2000:])
        sys.exit(1)
    return seen.get("us", seen["sock-done"] - seen["sock-start"])


with tempfile.TemporaryDirectory() as tmp:
    disk = ffs_root_disk(tmp, mkffs, prog)
    base = "/dev/shm" if os.path.isdir("/dev/shm") else tmp
    ours, ref = [], []
    for _ in range(runs):
        ours.append(timed([image, "--disk", disk], tmp))
        with tempfile.TemporaryDirectory(dir=base) as d:
            ref.append(timed([qemu, "-cpu", "arm926", prog_linux], d))
    rates("socket local stream, %d MiB in 64 KiB writes" % mib, mib * 1.048576,
          statistics.median(ours), "qemu-arm", statistics.median(ref), "MB/s")

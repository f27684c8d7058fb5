#!/usr/bin/env python3
"""semop round trips between two Linux-emulated processes on the booted
SheevaPlug (bench/compat_linux/linux_semop.c through the IPC row, from
its SD card, the native preinit giving it the console) against the
native System V benchmark (bench/sysvipc/sysvipc.c) on the same board in
the same run. Each round trip is two semop pairs. Medians of RUNS runs.

    linux_semop_bench.py IMAGE PROGRAM_DIR NATIVE_PROGRAM MKROOTIMG [RUNS]
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import rates, timed  # noqa: E402

image, progs, native, mkroot = [os.path.abspath(a) for a in sys.argv[1:5]]
runs = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 1
PAIRS = 2 * 450000     # as both programs


def card(tmp, name, init, prog=None):
    """A card image whose /sbin/init is INIT (and /bin/linux_prog PROG)."""
    disk = os.path.join(tmp, name)
    subprocess.run([mkroot, disk, init], check=True, capture_output=True)
    if prog is not None:
        # The Linux program beside the native first program, by debugfs.
        part = "%s?offset=%d" % (disk, 2048 * 512)
        subprocess.run(["debugfs", "-w", "-R", "mkdir /bin", part], check=True,
                       capture_output=True)
        subprocess.run(["debugfs", "-w", "-R", "write %s /bin/linux_prog" % prog, part],
                       check=True, capture_output=True)
        subprocess.run(["debugfs", "-w", "-R", "sif /bin/linux_prog mode 0100755", part],
                       check=True, capture_output=True)
    return disk


if shutil.which("debugfs") is None:
    print("linux_semop_boot semop pairs between two Linux processes: skipped (no debugfs)")
    sys.exit(0)
with tempfile.TemporaryDirectory() as tmp:
    lin = card(tmp, "linux.img", os.path.join(progs, "linux_preinit.zorvex.elf"),
               os.path.join(progs, "linux_semop"))
    nat = card(tmp, "native.img", native)
    ours, ref = [], []
    for i in range(runs):
        for disk, into in ((lin, ours), (nat, ref)):
            out, _, status = timed([image, "--disk", disk], tmp, ("sem",))
            if status != 0 or "sem" not in out:
                print("linux_semop_boot: a board run failed (status %d)" % status)
                sys.exit(1)
            into.append(out["sem"])

rates("linux_semop_boot semop pairs between two Linux processes", PAIRS,
      statistics.median(ours), "native", statistics.median(ref), "pairs/s")

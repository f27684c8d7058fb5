#!/usr/bin/env python3
"""File write and read on the booted board: the DE2120 image boots a root
disk whose /sbin/init is the file benchmark program (bench/fileio/fileio.c)
and whose /r.dat holds FILE_MIB MiB; the program writes /w.dat in 64 KiB
writes and fsyncs it, then reads /r.dat in 64 KiB reads, PASSES times. The same program's
Linux build runs under qemu-arm on host files as the peer. Each phase is
timed on the host between the console lines that bracket it (under
qemu-arm, by the program with the host's clock; medians of RUNS runs); afterwards the disk is checked with e2fsck -fn and /w.dat read
back with debugfs.

    fileio_bench.py IMAGE PROGRAM_ZORVEX PROGRAM_LINUX MKROOTIMG QEMU_ARM FILE_MIB PASSES [RUNS]
"""

import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import line, watch  # noqa: E402

image, prog, prog_linux, mkroot, qemu, mib, passes = [
    os.path.abspath(a) if os.path.exists(a) else a for a in sys.argv[1:8]]
# Other benchmarks' options (bench.sh passes its own to every benchmark)
# are not ours.
runs = int(sys.argv[8]) if len(sys.argv) > 8 and sys.argv[8].isdigit() else 3
mib, passes = int(mib), int(passes)
MARKS = ("write-start", "write-done", "read-start", "read-done")


def timed(cmd, cwd, timeout=600):
    """Runs cmd; returns {mark: host time it was seen}, the last line, status."""
    run = watch(cmd, cwd, MARKS, timeout, stderr=subprocess.PIPE, line_end="")
    seen, text = run.seen, run.text
    for l in text.splitlines():
        if l.startswith(("write-us ", "read-us ")):
            seen[l.split()[0]] = int(l.split()[1]) / 1e6
    last = [l for l in text.splitlines() if l.startswith("read-done")]
    if run.status != 0 or any(m not in seen for m in MARKS):
        sys.stderr.write(text[-2000:] + run.err[-2000:])
    return seen, (last[0] if last else ""), run.status


def expected_write():
    """What the program writes: a 64 KiB pattern whose first byte is the
    chunk's number."""
    chunk = bytearray(((i * 7 + i // 251) & 0xFF) for i in range(65536))
    out = bytearray()
    for i in range(mib * 16):
        chunk[0] = i & 0xFF
        out += chunk
    return bytes(out)


def rates(seen):
    w = seen.get("write-us", seen["write-done"] - seen["write-start"])
    r = seen.get("read-us", seen["read-done"] - seen["read-start"])
    return mib * 1.048576 / w, passes * mib * 1.048576 / r, w, r


with tempfile.TemporaryDirectory() as tmp:
    work = os.path.join(tmp, "linux")
    os.makedirs(work)
    data = os.path.join(work, "r.dat")
    with open(data, "wb") as f:
        f.write(bytes((i * 13 + i // 4093) & 0xFF for i in range(1 << 20)) * mib)
    master = os.path.join(tmp, "master.img")
    # Room for both files and the inode tables, which grow with the disk.
    subprocess.run([mkroot, master, prog, str(mib * 3)], check=True)
    fsimg = master + "?offset=1048576"
    subprocess.run(["debugfs", "-w", "-R", "write %s r.dat" % data, fsimg], check=True,
                   capture_output=True)
    ours, ref, want = [], [], None
    for i in range(runs):
        disk = os.path.join(tmp, "disk.img")
        subprocess.run(["cp", "--sparse=always", master, disk], check=True)
        # Silent while it reads: a long read must not look like a board
        # that stopped.
        seen, last, status = timed([image, "--quiet-end", "600", "--disk", disk], tmp)
        if status != 0 or any(m not in seen for m in MARKS):
            print("bench_fileio_boot: the board run failed (status %d)" % status)
            sys.exit(1)
        fsck = subprocess.run(["e2fsck", "-fn", disk + "?offset=1048576"], capture_output=True)
        if fsck.returncode != 0:
            print("bench_fileio_boot: e2fsck -fn finds the disk damaged:\n" +
                  fsck.stdout.decode(errors="replace"))
            sys.exit(1)
        dump = os.path.join(tmp, "w.out")
        subprocess.run(["debugfs", "-R", "dump /w.dat %s" % dump, disk + "?offset=1048576"],
                       check=True, capture_output=True)
        with open(dump, "rb") as f:
            wrote = f.read()
        os.unlink(dump)
        if wrote != expected_write():
            print("bench_fileio_boot: /w.dat on the disk is not what the program wrote")
            sys.exit(1)
        ours.append(rates(seen))
        want = want or last
        if last != want:
            print("bench_fileio_boot: the board read other data: %r, %r" % (last, want))
            sys.exit(1)
        os.unlink(disk)
        seen, last, status = timed([qemu, "-cpu", "arm926", prog_linux], work)
        if status != 0 or any(m not in seen for m in MARKS) or last != want:
            print("bench_fileio_boot: the qemu-arm run failed (status %d, %r)" % (status, last))
            sys.exit(1)
        ref.append(rates(seen))
    for k, what in ((0, "write %d MiB in 64 KiB writes + fsync" % mib),
                    (1, "read %d MiB in 64 KiB reads, %d passes (cold on the board)" %
                     (mib, passes))):
        o = statistics.median(x[k] for x in ours)
        q = statistics.median(x[k] for x in ref)
        line("fileio_boot %s" % what, o, "qemu-arm", q, "MB/s",
             unlike="qemu-arm's file is the host's, in its page cache",
             phases=[("ours", statistics.median(x[k + 2] for x in ours)),
                     ("qemu-arm", statistics.median(x[k + 2] for x in ref))])

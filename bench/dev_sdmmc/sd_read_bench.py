#!/usr/bin/env python3
"""One card image read through ld0 by the same program: on the Raspberry
Pi's SD host, then on the TWINTAIL's PXA MMC host (MB/s of wall time
between the phase's console lines); and, in the Raspberry Pi's boot, a
kernel-memory md unit read the same way against the host reading a file
of the same size on tmpfs. Medians of RUNS runs.

    sd_read_bench.py RPI_IMAGE TWINTAIL_IMAGE PROGRAM [RUNS]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from benchlib import line, repeated, timed, MIN_PHASE  # noqa: E402

# As the program is built (sd_read_bench.cmake).
LD_BYTES, LD_PASSES, MD_BYTES, MD_PASSES = 16 << 20, 3, 8 << 20, 16
CHUNK = 65536
FS_SECTORS = 8192


def make_card(tmp, prog):
    """LD_BYTES of card: a small ext2 root at sector 2048 with PROG as
    /sbin/init and the device nodes (the card's disk as ld0 or as wd0),
    the rest zero."""
    root = os.path.join(tmp, "root")
    os.makedirs(os.path.join(root, "sbin"))
    os.makedirs(os.path.join(root, "dev"))
    shutil.copyfile(prog, os.path.join(root, "sbin/init"))
    os.chmod(os.path.join(root, "sbin/init"), 0o755)
    fs = os.path.join(tmp, "fs.img")
    with open(fs, "wb") as f:
        f.truncate(FS_SECTORS * 512)
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-E", "root_owner=0:0",
                    "-d", root, fs], check=True)
    subprocess.run(["debugfs", "-w", "-f", "-", fs], check=True, capture_output=True,
                   input=b"cd /dev\nmknod console c 2 0\nsif console mode 020600\n"
                   b"mknod rld0c c 55 2\nsif rld0c mode 020600\n"
                   b"mknod rmd3c c 9 26\nsif rmd3c mode 020600\n"
                   b"mknod rwd0c c 16 2\nsif rwd0c mode 020600\n")
    card = os.path.join(tmp, "card.img")
    with open(card, "wb") as f:
        f.truncate(LD_BYTES)
    subprocess.run(["sfdisk", "-q", card], input=b"2048,%d,83\n" % FS_SECTORS, check=True,
                   capture_output=True)
    with open(fs, "rb") as src, open(card, "r+b") as dst:
        dst.seek(2048 * 512)
        dst.write(src.read())
    return card


def tmpfs_seconds(tmp):
    """The host reading MD_BYTES on tmpfs MD_PASSES times in CHUNKs."""
    path = os.path.join(tmp, "md.bin")
    with open(path, "wb") as f:
        f.write(bytes(MD_BYTES))
    fd = os.open(path, os.O_RDONLY)
    t0 = time.monotonic()
    passes = 0
    # As many passes as twice MIN_PHASE needs, a multiple of ours: a phase
    # just over the minimum falls under it on a loaded host.
    while passes == 0 or time.monotonic() - t0 < 2 * MIN_PHASE:
        for _ in range(MD_PASSES):
            for off in range(0, MD_BYTES, CHUNK):
                os.pread(fd, CHUNK, off)
        passes += MD_PASSES
    s = time.monotonic() - t0
    os.close(fd)
    os.unlink(path)
    return s, passes


def main():
    rpi, twintail, prog = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 1
    shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory() as tmp, tempfile.TemporaryDirectory(dir=shm) as fast:
        card = make_card(tmp, prog)

        def boot(image, phases, opts):
            disk = os.path.join(tmp, "run.img")
            shutil.copyfile(card, disk)
            out, text, rc = timed([image, "--quiet-end", "5", "--disk", disk] + opts,
                                  None, phases, typed=b"ld0e\n\n\n\n")
            want = ["ld-bytes %d" % (LD_BYTES * LD_PASSES)]
            if "md" in phases:
                want.append("md-bytes %d" % (MD_BYTES * MD_PASSES))
            if rc != 0 or any(ph not in out for ph in phases) or \
                    any(w not in text.splitlines() for w in want):
                sys.stderr.write(text[-3000:])
                for l in text.splitlines():
                    if l.startswith(("ld-failed ", "md-failed ")):
                        print("bench_sd_read: a part could not run (%s)" % l)
                return None
            return out

        def one():
            r = boot(rpi, ["ld", "md"], [])
            p = boot(twintail, ["ld"], ["--board-opt", "sd=sd"])
            if r is None or p is None:
                return None
            hs, hp = tmpfs_seconds(fast)
            return r["ld"], p["ld"], r["md"], hs, hp
        ld_s, pxa_s, md_s, host_s, host_passes = repeated(runs, one, "bench_sd_read")
    mb = LD_BYTES * LD_PASSES / 1e6
    line("sd_read sequential 64 KiB reads of a 16 MiB card through ld0 on the RPI's SD host",
         mb / ld_s, "the TWINTAIL's PXA MMC host", mb / pxa_s, "MB/s",
         phases=[("ours", ld_s), ("the TWINTAIL's PXA MMC host", pxa_s)])
    line("md_read sequential 64 KiB reads of an 8 MiB kernel-memory md unit on the RPI",
         MD_BYTES * MD_PASSES / 1e6 / md_s, "host reads of tmpfs",
         MD_BYTES * host_passes / 1e6 / host_s, "MB/s",
         unlike="the host reads its page cache with no system call emulation between",
         phases=[("ours", md_s), ("host reads of tmpfs", host_s)])


if __name__ == "__main__":
    main()

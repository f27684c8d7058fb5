#!/usr/bin/env python3
"""One disk image read by the same program in 64 KiB sequential requests:
through wd0 on the TS7200's CompactFlash (programmed I/O on its ATA
model) and through wd0 on the DE2120's SATA disk (MB/s of wall time
between the phase's console lines). Medians of RUNS runs, each boot with
a time limit.

    cf_read_bench.py TS7200_IMAGE DE2120_IMAGE PROGRAM [RUNS]

The TS7200 image asks for its root: the answer names the card's first
DOS partition, as the DE2120-wd0e image has it built in. The PC Card
benchmark of the TWINTAIL runs the same card through against_sata.
"""

import os
import shutil
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
sys.path.insert(0, os.path.join(here, "..", "dev_sdmmc"))
from benchlib import line, repeated, timed  # noqa: E402
from sd_read_bench import make_card, LD_BYTES  # noqa: E402

# As wd_read_bench.cmake builds cfreadprog_v4t (not sdreadprog's count).
LD_PASSES = 4


def read_seconds(tmp, card, cmd, typed):
    """One boot of cmd(disk) on a fresh copy of CARD, typed TYPED at the
    console: the seconds of its "ld" phase, or None when the boot failed or
    read less than the whole card."""
    disk = os.path.join(tmp, "run.img")
    shutil.copyfile(card, disk)
    out, text, rc = timed(cmd(disk), None, ["ld"], typed=typed)
    if rc != 0 or "ld" not in out or \
            "ld-bytes %d" % (LD_BYTES * LD_PASSES) not in text.splitlines():
        sys.stderr.write(text[-3000:])
        return None
    return out["ld"]


def against_sata(name, runs, prog, de2120, cmd, typed, what):
    """The card read through cmd(disk) and through the DE2120's SATA disk,
    RUNS times; the benchmark's line, or exit 1."""
    with tempfile.TemporaryDirectory() as tmp:
        card = make_card(tmp, prog)

        def one():
            cf = read_seconds(tmp, card, cmd, typed)
            wd = read_seconds(tmp, card, lambda d: [de2120, "--quiet-end", "5", "--disk", d], None)
            if cf is None or wd is None:
                return None
            return cf, wd
        cf_s, wd_s = repeated(runs, one, "bench_" + name)
    mb = LD_BYTES * LD_PASSES / 1e6
    line(what, mb / cf_s, "wd0 on the DE2120's SATA disk", mb / wd_s, "MB/s",
         unlike="another board, its CPU and its disk controller",
         phases=[("ours", cf_s), ("wd0 on the DE2120's SATA disk", wd_s)])


def main():
    ts7200, de2120, prog = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 1
    against_sata("cf_read", runs, prog, de2120,
                 lambda d: [ts7200, "--quiet-end", "5", "--disk", d], b"wd0e\n\n\n\n",
                 "cf_read sequential 64 KiB reads of a 16 MiB image through wd0 on the "
                 "TS7200's CompactFlash")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""One disk image read by the same program in 4 KiB and in 64 KiB
sequential requests: through ld0 on the Raspberry Pi's SD host, and
through wd0 on the DE2120's SATA disk (MB/s of wall time between the
phase's console lines). Medians of RUNS runs, each boot with a time limit.

    ld_wd_read_bench.py RPI_IMAGE DE2120_IMAGE PROGRAM [RUNS]
"""

import os
import shutil
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
sys.path.insert(0, here)
from benchlib import line, repeated, timed  # noqa: E402
from sd_read_bench import make_card, LD_BYTES  # noqa: E402

PHASES = ["small", "ld"]
# As sd_read_bench.cmake builds ldwdreadprog: passes enough that no
# phase is under MIN_PHASE.
LD_PASSES = 8


def main():
    rpi, de2120, prog = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 1
    with tempfile.TemporaryDirectory() as tmp:
        card = make_card(tmp, prog)

        def boot(image, typed):
            disk = os.path.join(tmp, "run.img")
            shutil.copyfile(card, disk)
            out, text, rc = timed([image, "--quiet-end", "5", "--disk", disk], None, PHASES,
                                  typed=typed)
            want = ["%s-bytes %d" % (ph, LD_BYTES * LD_PASSES) for ph in PHASES]
            if rc != 0 or any(ph not in out for ph in PHASES) or \
                    any(w not in text.splitlines() for w in want):
                sys.stderr.write(text[-3000:])
                return None
            return out

        def one():
            ld = boot(rpi, b"ld0e\n\n\n\n")
            wd = boot(de2120, None)
            if ld is None or wd is None:
                return None
            return ld["small"], ld["ld"], wd["small"], wd["ld"]
        ld4, ld64, wd4, wd64 = repeated(runs, one, "bench_ld_wd_read")
    mb = LD_BYTES * LD_PASSES / 1e6
    for size, ours, peer in (("4 KiB", ld4, wd4), ("64 KiB", ld64, wd64)):
        line("ld_wd_read sequential %s reads of a 16 MiB image through ld0 on the RPI's SD host"
             % size, mb / ours, "wd0 on the DE2120's SATA disk", mb / peer, "MB/s",
             unlike="another board, its CPU and its disk controller",
             phases=[("ld0 " + size, ours), ("wd0 " + size, peer)])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""One card image read through ld0 by the same program on the booted
MINI2440: the SD interface's data through the DMA controller
(zorvex-MINI2440-ld0e) against programmed I/O through its FIFO
(zorvex-MINI2440_SDPIO), MB/s of wall time between the phase's console
lines. Medians of RUNS runs.

    mini2440_sd_bench.py DMA_IMAGE PIO_IMAGE PROGRAM [RUNS]
"""

import os
import shutil
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from benchlib import line, repeated, timed  # noqa: E402
from sd_read_bench import make_card, LD_BYTES  # noqa: E402

# As sd_read_bench.cmake builds sdreadprog_v4t (not sdreadprog's count).
LD_PASSES = 3


def main():
    dma, pio, prog = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 1
    with tempfile.TemporaryDirectory() as tmp:
        card = make_card(tmp, prog)

        def boot(image):
            disk = os.path.join(tmp, "run.img")
            shutil.copyfile(card, disk)
            # No typed input: the halt's wait for a key ends the run.
            out, text, rc = timed([image, "--quiet-end", "2", "--disk", disk], None, ["ld"])
            if "ld" not in out or "ld-bytes %d" % (LD_BYTES * LD_PASSES) not in text.splitlines():
                sys.stderr.write(text[-3000:])
                return None
            return out["ld"]

        def one():
            d = boot(dma)
            p = boot(pio)
            if d is None or p is None:
                return None
            return d, p
        dma_s, pio_s = repeated(runs, one, "bench_mini2440_sd_read")
    mb = LD_BYTES * LD_PASSES / 1e6
    line("mini2440_sd_read sequential 64 KiB reads of a 16 MiB card through ld0 by DMA",
         mb / dma_s, "programmed I/O on the same host", mb / pio_s, "MB/s",
         phases=[("DMA", dma_s), ("programmed I/O", pio_s)])


if __name__ == "__main__":
    main()

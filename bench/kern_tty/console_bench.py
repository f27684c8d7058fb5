#!/usr/bin/env python3
"""Console characters per second: the same program writes CON_BYTES of
text lines to its console on the booted Raspberry Pi (the PL011 model)
and on the DE2120 (its 16550 model), both from one card image, in the
same run. Wall time on the host from the "con-start" line to the
"con-done" line; every byte between them is checked, so a lost or doubled
character fails the run. Medians of RUNS runs, each boot with a time
limit.

    console_bench.py RPI_IMAGE DE2120_IMAGE PROGRAM [RUNS]
"""

import os
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
sys.path.insert(0, os.path.join(here, "..", "dev_sdmmc"))
from benchlib import rates, repeated, watch  # noqa: E402
from sd_read_bench import make_card  # noqa: E402

# As the program is built (console_bench.cmake).
CON_BYTES = 4 << 20
LINE, CHUNK = 64, 4096


def expected(size=CON_BYTES):
    one = bytes((10 if i % LINE == LINE - 1 else 97 + (i // LINE) % 26) for i in range(CHUNK))
    return one * (size // CHUNK)


def boot(image, disk, typed):
    """Boots IMAGE from DISK; (seconds from the "con-start" line to the
    "con-done" line, the text between them), or None."""
    lines = []
    run = watch([image, "--quiet-end", "5", "--disk", disk], marks=(), lines=lines,
                stderr=subprocess.STDOUT, typed=typed)
    names = [l for l, _ in lines]
    if "con-start" not in names or "con-done" not in names:
        sys.stderr.write(run.text[-3000:])
        return None
    a, b = names.index("con-start"), names.index("con-done")
    return lines[b][1] - lines[a][1], "".join(l + "\n" for l in names[a + 1:b]).encode()


def main():
    rpi, de2120, prog = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 1
    want = expected()
    with tempfile.TemporaryDirectory() as tmp:
        card = make_card(tmp, prog)

        def one_board(image, typed):
            disk = os.path.join(tmp, "run.img")
            shutil.copyfile(card, disk)
            got = boot(image, disk, typed)
            if got is None:
                return None
            if got[1] != want:
                sys.stderr.write("%s: %d bytes between the marks, %d written; they differ\n"
                                 % (image, len(got[1]), len(want)))
                return None
            return got[0]

        def one():
            pl = one_board(rpi, b"ld0e\n\n\n\n")
            ns = one_board(de2120, None)
            return None if pl is None or ns is None else (pl, ns)
        pl_s, ns_s = repeated(runs, one, "bench_console")
    rates("console output of 4 MiB of text lines through the RPI's PL011", CON_BYTES, pl_s,
          "the DE2120's 16550", ns_s, "chars/s", unlike="another board and its CPU model")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""One disk image read by the same program in 64 KiB sequential requests:
through wd0 on an ATA PC Card in the TWINTAIL's socket 0, in I/O mode and
in memory mode (polled, through its data window), each against wd0 on
the DE2120's SATA disk in the same run (MB/s of wall time between the
phase's console lines). Medians of RUNS runs, each boot with a time limit.

    cf_card_bench.py TWINTAIL_IMAGE DE2120_IMAGE PROGRAM [RUNS]

The TWINTAIL image asks for its root: the answer names the card's first
DOS partition, as the DE2120-wd0e image has it built in.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dev_ata"))
from cf_read_bench import against_sata  # noqa: E402


def main():
    twintail, de2120, prog = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 1
    for kind, mode in (("ata", "I/O"), ("atamem", "memory")):
        against_sata("cf_card_read", runs, prog, de2120,
                     lambda d, kind=kind: [twintail, "--quiet-end", "5", "--board-opt",
                                           "pccard=0=%s:%s" % (kind, d)], b"wd0e\n\n\n\n",
                     "cf_card_read sequential 64 KiB reads of a 16 MiB image through wd0 on an "
                     "ATA PC Card in the TWINTAIL, %s mode" % mode)


if __name__ == "__main__":
    main()

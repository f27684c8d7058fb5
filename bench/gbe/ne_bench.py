#!/usr/bin/env python3
"""TCP from the host into an ARM sink over the TWINTAIL's on-board ne0
against the DE2120's mvgbe0, each with a host TAP as its cable, in the
same run: the TWINTAIL image roots on wd0e of an ATA PC Card whose
/sbin/init is bench/gbe/sink.c on ne0, the DE2120-wd0e image on its SATA
disk with the same sink on mvgbe0 (10.9.0.2 on each); the host (10.9.0.1
on the TAP, in a network namespace of this script's own) sends MIB MiB
(GBE_MIB to mvgbe0) in 64 KiB writes, timed from the connection to the board's "gbe-done" line.
One run unless RUNS is given (the median then). Needs root and /dev/net/tun.

    ne_bench.py TWINTAIL_IMAGE NE_SINK DE2120_IMAGE GBE_SINK MKROOTIMG [RUNS]
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import rates, sinks_tcp  # noqa: E402

MIB, TAP = 4, "zbne"
GBE_MIB = 128      # mvgbe0 is far faster than ne0: more, for as long a phase


def main():
    tw_image, ne_prog, de_image, gbe_prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:6]]
    runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1

    def boards(tmp):
        ne_root = os.path.join(tmp, "ne.img")
        gbe_root = os.path.join(tmp, "gbe.img")
        subprocess.run([mkroot, ne_root, ne_prog], check=True, capture_output=True)
        subprocess.run([mkroot, gbe_root, gbe_prog], check=True, capture_output=True)
        # The TWINTAIL's root question answered wd0e, then the defaults.
        return [([tw_image, "--realtime", "--tap", TAP,
                  "--board-opt", "pccard=1=ata:" + ne_root], "wd0e\n\n\n\n", {}),
                ([de_image, "--realtime", "--ram", "128", "--disk", gbe_root, "--tap", TAP],
                 None, {})]
    ne_s, gbe_s = sinks_tcp("bench_ne_tcp", TAP, runs, [MIB << 20, GBE_MIB << 20], 65536,
                            boards)
    rates("ne_tcp TCP %d MiB host -> ARM sink in 64 KiB writes, ne0 (TWINTAIL, NE2000) over "
          "the TAP" % MIB, MIB * 1.048576, ne_s, "mvgbe0 (DE2120) over the TAP", gbe_s, "MB/s",
          unlike="a 10 Mbit/s chip against a gigabit port, on other boards",
          peer_amount=GBE_MIB * 1.048576)


main()

#!/usr/bin/env python3
"""TCP from the host into an ARM sink over the IQ80321's fxp0 (the i8255x
card model in slot 6) against the TWINTAIL's on-board ne0, each with a
host TAP as its cable: the IQ80321 image boots a root on wd0a of a
labelled disk whose /sbin/init is bench/gbe/sink.c on fxp0, the TWINTAIL
image a root on wd0e of its CompactFlash card with the same sink on ne0
(10.9.0.2 on each); the host (10.9.0.1 on the TAP, in a network namespace
of this script's own) sends FXP_MIB MiB to fxp0 and MIB MiB to ne0 in
64 KiB writes, timed from the
connection to the board's "gbe-done" line. Medians of RUNS runs. Needs
root and /dev/net/tun.

    fxp_tcp_bench.py IQ80321_IMAGE FXP_SINK TWINTAIL_IMAGE NE_SINK MKROOTIMG [RUNS]
"""

import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from benchlib import rates, sinks_tcp  # noqa: E402
sys.path.insert(0, os.path.join(here, "..", "..", "tools"))
from rootdisk import wd0a_disk  # noqa: E402

MIB, TAP = 4, "zbfx"
FXP_MIB = 256       # fxp0 is far faster than ne0: more, for as long a phase


def main():
    iq_image, fxp_prog, tw_image, ne_prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:6]]
    runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1

    def boards(tmp):
        fxp_root = os.path.join(tmp, "fxp.img")
        ne_root = os.path.join(tmp, "ne.img")
        subprocess.run([mkroot, fxp_root, fxp_prog], check=True, capture_output=True)
        subprocess.run([mkroot, ne_root, ne_prog], check=True, capture_output=True)
        # The IQ80321 roots on wd0a of a labelled disk; the TWINTAIL on
        # its CompactFlash card, the root question answered wd0e, then
        # the defaults.
        return [([iq_image, "--realtime", "--disk", wd0a_disk(tmp, fxp_root), "--tap", TAP],
                 None, {}),
                ([tw_image, "--realtime", "--tap", TAP,
                  "--board-opt", "pccard=1=ata:" + ne_root], "wd0e\n\n\n\n", {})]
    fxp_s, ne_s = sinks_tcp("bench_fxp_tcp", TAP, runs, [FXP_MIB << 20, MIB << 20], 65536,
                            boards)
    rates("fxp_tcp TCP %d MiB host -> ARM sink in 64 KiB writes, fxp0 (IQ80321, i82559) over "
          "the TAP" % FXP_MIB, FXP_MIB * 1.048576, fxp_s, "ne0 (TWINTAIL) over the TAP", ne_s,
          "MB/s", peer_amount=MIB * 1.048576)


main()

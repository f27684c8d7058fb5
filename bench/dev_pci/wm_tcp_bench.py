#!/usr/bin/env python3
"""TCP from the host into an ARM sink over the HDL-G's wm0 (its on-board
i82541GI model at device 2) against the DE2120's mvgbe0 (the Marvell port
model), each with a host TAP as its cable: the HDL-G image boots a root
on wd0a of a labelled disk whose /sbin/init is bench/gbe/sink.c on wm0,
the DE2120 image a root on wd0e with the same sink on mvgbe0 (10.9.0.2 on
each); the host (10.9.0.1 on the TAP, in a network namespace of this
script's own) sends MIB MiB (GBE_MIB to mvgbe0) in 64 KiB writes, timed from the connection
to the board's "gbe-done" line. Every board run has benchlib's time
limit. Medians of RUNS runs. Needs root and /dev/net/tun.

    wm_tcp_bench.py HDLG_IMAGE WM_SINK DE2120_IMAGE MVGBE_SINK MKROOTIMG [RUNS]
"""

import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from benchlib import rates, sinks_tcp  # noqa: E402
sys.path.insert(0, os.path.join(here, "..", "..", "tools"))
from rootdisk import wd0a_disk  # noqa: E402

MIB, TAP = 64, "zbwm"
GBE_MIB = 256       # mvgbe0 is far faster: more, for as long a phase


def main():
    hdlg_image, wm_prog, de_image, mv_prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:6]]
    runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1

    def boards(tmp):
        wm_root = os.path.join(tmp, "wm.img")
        mv_root = os.path.join(tmp, "mvgbe.img")
        subprocess.run([mkroot, wm_root, wm_prog], check=True, capture_output=True)
        subprocess.run([mkroot, mv_root, mv_prog], check=True, capture_output=True)
        # The HDL-G roots on wd0a of a labelled disk.
        return [([hdlg_image, "--realtime", "--disk", wd0a_disk(tmp, wm_root), "--tap", TAP],
                 None, {}),
                ([de_image, "--realtime", "--ram", "128", "--disk", mv_root, "--tap", TAP],
                 None, {})]
    wm_s, mv_s = sinks_tcp("bench_wm_tcp", TAP, runs, [MIB << 20, GBE_MIB << 20], 65536, boards)
    rates("wm_tcp TCP %d MiB host -> ARM sink in 64 KiB writes, wm0 (HDL_G, i82541GI) over "
          "the TAP" % MIB, MIB * 1.048576, wm_s, "mvgbe0 (DE2120) over the TAP", mv_s, "MB/s",
          peer_amount=GBE_MIB * 1.048576)


main()

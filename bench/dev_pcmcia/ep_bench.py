#!/usr/bin/env python3
"""TCP from the host into an ARM sink over an EtherLink III (3c589) card in
socket 0 of the booted TWINTAIL against the same board's on-board ne0, in
the same run: each boot roots on wd0e of an ATA PC Card in socket 1 whose
/sbin/init is bench/gbe/sink.c on ep0 (the card's cable the TAP) or on
ne0 (the board's --tap), 10.9.0.2 on each; the host (10.9.0.1 on the TAP,
in a network namespace of this script's own) sends MIB MiB in 64 KiB
writes, timed from the connection to the board's "gbe-done" line. One
run unless RUNS is given (the median then). Needs root and /dev/net/tun.

    ep_bench.py TWINTAIL_IMAGE EP_SINK NE_SINK MKROOTIMG [RUNS]
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import rates, sinks_tcp  # noqa: E402

MIB, TAP = 4, "zbep"


def main():
    image, ep_prog, ne_prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:5]]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 1

    def boards(tmp):
        ep_root = os.path.join(tmp, "ep.img")
        ne_root = os.path.join(tmp, "ne.img")
        subprocess.run([mkroot, ep_root, ep_prog], check=True, capture_output=True)
        subprocess.run([mkroot, ne_root, ne_prog], check=True, capture_output=True)
        # The root question answered wd0e, then the defaults.
        return [([image, "--realtime",
                  "--board-opt", "pccard=0=ep:3c589:tap=%s,1=ata:%s" % (TAP, ep_root)],
                 "wd0e\n\n\n\n", {}),
                ([image, "--realtime", "--tap", TAP,
                  "--board-opt", "pccard=1=ata:" + ne_root], "wd0e\n\n\n\n", {})]
    ep_s, ne_s = sinks_tcp("bench_ep_tcp", TAP, runs, MIB << 20, 65536, boards)
    rates("ep_tcp TCP %d MiB host -> ARM sink in 64 KiB writes, ep0 (TWINTAIL, EtherLink III "
          "PC Card) over the TAP" % MIB, MIB * 1.048576, ep_s, "ne0 (TWINTAIL, on board) over "
          "the TAP", ne_s, "MB/s")


main()

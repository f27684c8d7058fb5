#!/usr/bin/env python3
"""TCP from the host into an ARM sink over the PXA270 module's smsh0 (the
LAN9118 model on the expansion bus) against the DE2120's mvgbe0, each
with a host TAP as its cable, in the same run: the VOZAVEZ image roots on
ld0e, the card in the module's MMC slot, whose /sbin/init is
bench/gbe/sink.c on smsh0; the DE2120-wd0e image on its SATA disk with
the same sink on mvgbe0 (10.9.0.2 on each); the host (10.9.0.1 on the
TAP, in a network namespace of this script's own) sends MIB MiB
(GBE_MIB to mvgbe0) in 64 KiB writes, timed from the connection to the board's "gbe-done" line.
The module gets "basix", a board that leaves the MMC pins alone (the
Ethernet boards' reset pin is the PXA270's MMC clock); smsh0 answers at
its configured address and pin all the same. Medians of RUNS runs. Needs
root and /dev/net/tun.

    smsh_bench.py VOZAVEZ_IMAGE SMSH_SINK DE2120_IMAGE GBE_SINK MKROOTIMG [RUNS]
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import rates, sinks_tcp  # noqa: E402

MIB, TAP = 64, "zbsmsh"
GBE_MIB = 256       # mvgbe0 is far faster: more, for as long a phase


def main():
    vz_image, smsh_prog, de_image, gbe_prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:6]]
    runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1

    def boards(tmp):
        smsh_root = os.path.join(tmp, "smsh.img")
        gbe_root = os.path.join(tmp, "gbe.img")
        subprocess.run([mkroot, smsh_root, smsh_prog], check=True, capture_output=True)
        subprocess.run([mkroot, gbe_root, gbe_prog], check=True, capture_output=True)
        # The module's root question answered ld0e, then the defaults.
        return [([vz_image, "--realtime", "--disk", smsh_root, "--tap", TAP,
                  "--bootargs", "expansion=basix", "--board-opt", "cpu=pxa270",
                  "--board-opt", "ether=lan9118"], "ld0e\n\n\n\n", {}),
                ([de_image, "--realtime", "--ram", "128", "--disk", gbe_root, "--tap", TAP],
                 None, {})]
    smsh_s, gbe_s = sinks_tcp("bench_smsh_tcp", TAP, runs, [MIB << 20, GBE_MIB << 20], 65536,
                              boards)
    rates("smsh_tcp TCP %d MiB host -> ARM sink in 64 KiB writes, smsh0 (VOZAVEZ, LAN9118) "
          "over the TAP" % MIB, MIB * 1.048576, smsh_s, "mvgbe0 (DE2120) over the TAP", gbe_s,
          "MB/s", unlike="a 100 Mbit/s chip by programmed I/O against a gigabit port, "
          "on other boards", peer_amount=GBE_MIB * 1.048576)


main()

#!/usr/bin/env python3
"""TCP from the host into an ARM sink over an NE2000-class card (ne1:
"ne:codes", "ne:dl10019", "ne:rtl8019", "ne:ax88190", "ne:ax88790",
"ne:dl10022"), an SMC card (sm0: "sm:upper", "sm:c111"), an EtherLink III
card (ep0: "ep:3c562", "ep:3c574", "ep:0035", "ep:003d", "ep:0556",
"ep:0cf1"), an MB86960 card (mbe0: "mbe:j182v1", "mbe:itcfj182",
"mbe:r280", "mbe:mbh10302", "mbe:nid") or a Xircom card (xi0:
"xircom:ce0", "xircom:mako", "xircom:dingo") in socket 0 of the booted
TWINTAIL against the same board's on-board ne0, in the same run (the
3c589, the FMV-J182 "Ver.02" and the "ce" have benchmarks of their own
families: ep_bench.py, mbe_bench.py, xi_bench.py). One driver runs every
KIND given, ne0 booted once for all of them, as the peer of each: each boot roots
on wd0e of an ATA PC Card in socket 1 whose /sbin/init is
bench/gbe/sink.c on the card's interface (its cable the TAP) or on ne0
(the board's --tap), 10.9.0.2 on each; the host (10.9.0.1 on the TAP, in
a network namespace of this script's own) sends MIB MiB (CARD_MIB to
the faster cards) in 64 KiB writes, timed from the connection to the board's "gbe-done" line. One
run unless RUNS is given (the median then). Needs root and /dev/net/tun.

    card_eth_bench.py KIND[,KIND...] TWINTAIL_IMAGE NE_SINK MKROOTIMG CARD_SINK... [RUNS]
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import rates, sinks_tcp  # noqa: E402

MIB = 4
# Kind: the card, its interface, the chip's name.
CARDS = {"ne": ("ne:codes", "ne1", "NE2000"), "sm": ("sm:upper", "sm0", "SMC91C96"),
         "ne_dl10019": ("ne:dl10019", "ne1", "DL10019"),
         "ne_rtl8019": ("ne:rtl8019", "ne1", "RTL8019"),
         "ne_ax88190": ("ne:ax88190", "ne1", "AX88190"),
         "ne_ax88790": ("ne:ax88790", "ne1", "AX88790"),
         "ne_dl10022": ("ne:dl10022", "ne1", "DL10022"),
         "sm_c111": ("sm:c111", "sm0", "SMC91C111"),
         "ep_3c562": ("ep:3c562", "ep0", "EtherLink III 3C562"),
         "ep_3c574": ("ep:3c574", "ep0", "EtherLink III 3C574"),
         "ep_0035": ("ep:0035", "ep0", "EtherLink III 0x0035"),
         "ep_003d": ("ep:003d", "ep0", "EtherLink III 0x003D"),
         "ep_0556": ("ep:0556", "ep0", "EtherLink III 0x0556"),
         "ep_0cf1": ("ep:0cf1", "ep0", "EtherLink III 0x0CF1"),
         "mbe_j182v1": ("mbe:j182v1", "mbe0", "MB86960 FMV-J182 Ver.01"),
         "mbe_itcfj182": ("mbe:itcfj182", "mbe0", "MB86960 ITCFJ182"),
         "mbe_r280": ("mbe:r280", "mbe0", "MB86960 R280"),
         "mbe_mbh10302": ("mbe:mbh10302", "mbe0", "MB86960 MBH10302"),
         "mbe_nid": ("mbe:nid", "mbe0", "MB86960 node-id"),
         "xi_ce0": ("xircom:ce0", "xi0", "Xircom CE variant 0"),
         "xi_mako": ("xircom:mako", "xi0", "Xircom CE mako"),
         "xi_dingo": ("xircom:dingo", "xi0", "Xircom CE dingo")}
# A card far faster than ne0 would get more here, for as long a phase (ne0
# keeps MIB); the SMC cards once took 16 MiB in 0.2 s, and now move 1.1 MB/s
# as the others do, so 64 MiB made their phase a minute long.
CARD_MIB = {}


def main():
    kinds = sys.argv[1].split(",")
    image, ne_prog, mkroot = [os.path.abspath(a) for a in sys.argv[2:5]]
    # The sink of each kind's interface, in the order of KINDS.
    progs = [os.path.abspath(a) for a in sys.argv[5:5 + len(kinds)]]
    rest = sys.argv[5 + len(kinds):]
    runs = int(rest[0]) if rest and rest[0].isdigit() else 1
    tap = "zbcardc"

    def boards(tmp):
        out = []
        for kind, prog in zip(kinds, progs):
            card_root = os.path.join(tmp, "card-%s.img" % kind)
            subprocess.run([mkroot, card_root, prog], check=True, capture_output=True)
            # The root question answered wd0e, then the defaults.
            out.append(([image, "--realtime", "--board-opt",
                         "pccard=0=%s:tap=%s,1=ata:%s" % (CARDS[kind][0], tap, card_root)],
                        "wd0e\n\n\n\n", {}))
        # ne0 last, once, after the cards.
        ne_root = os.path.join(tmp, "ne.img")
        subprocess.run([mkroot, ne_root, ne_prog], check=True, capture_output=True)
        out.append(([image, "--realtime", "--tap", tap,
                     "--board-opt", "pccard=1=ata:" + ne_root], "wd0e\n\n\n\n", {}))
        return out
    card_mib = [CARD_MIB.get(kind, MIB) for kind in kinds]
    got = sinks_tcp("bench_pcmcia_cards_tcp", tap, runs,
                    [m << 20 for m in card_mib] + [MIB << 20], 65536, boards)
    ne_s = got[-1]
    for kind, mib, card_s in zip(kinds, card_mib, got[:-1]):
        _, ifname, chip = CARDS[kind]
        rates("%s_pcmcia_tcp TCP %d MiB host -> ARM sink in 64 KiB writes, %s (TWINTAIL, %s PC "
              "Card) over the TAP" % (kind, mib, ifname, chip), mib * 1.048576, card_s,
              "ne0 (TWINTAIL, on board) over the TAP", ne_s, "MB/s", peer_amount=MIB * 1.048576)

main()

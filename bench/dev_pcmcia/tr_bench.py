#!/usr/bin/env python3
"""Frames through the TWINTAIL's token-ring card against its on-board
Ethernet, from one program: COUNT echo requests, each answered before the
next, through tr0 to the ring's emulated station in a boot with the card,
then as many through ne0 and the board's TAP to the host's stack (in a
network namespace of this script's own) in a boot with the TAP (a TAP's
idle waits for the host would slow the ring's side); frames per second
(request and reply) of wall time between each phase's console lines.
Medians of RUNS runs. Needs root and /dev/net/tun.

    tr_bench.py TWINTAIL_IMAGE PROGRAM MKROOTIMG [RUNS]
"""

import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from benchlib import host_namespace, rates, repeated, timed  # noqa: E402
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "tools"))
from hostpeer import link  # noqa: E402

# Echoes through the TAP and, ten times as many for as long a phase (the
# ring's station answers at once), through the ring, as tr_bench.cmake
# builds the program.
COUNT, RING_COUNT, TAP = 10000, 100000, "zbtr"


def main():
    image, prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:4]]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[4].isdigit() else 1
    host_namespace("bench_tr_echo")
    link.tap_make(TAP, ["10.9.0.1/24"])
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root.img")
        subprocess.run([mkroot, root, prog], check=True, capture_output=True)
        ata = "1=ata:" + root

        def phase(name, cards, opts):
            out, text, rc = timed([image, "--quiet-end", "60", "--board-opt", "pccard=" + cards] +
                                  opts, None, [name], typed=b"wd0e\n\n\n\n")
            want = RING_COUNT if name == "tr" else COUNT
            if rc != 0 or name not in out or "%s-replies: %d\n" % (name, want) not in text:
                sys.stderr.write(text[-3000:])
                return None
            return out[name]

        def one():
            t = phase("tr", "0=tr," + ata, [])
            n = phase("ne", ata, ["--tap", TAP])
            return None if None in (t, n) else (t, n)
        tr_s, ne_s = repeated(runs, one, "bench_tr_echo")
    rates("tr_echo %d ICMP echoes from a program through tr0 (TROPIC card) to the ring's "
          "station" % RING_COUNT, 2 * RING_COUNT, tr_s, "ne0 to the host over the TAP", ne_s,
          "frames/s", peer_amount=2 * COUNT,
          unlike="an emulated station on the ring against the host's stack")


main()

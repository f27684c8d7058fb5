#!/usr/bin/env python3
"""TCP from the host into an ARM sink through the AX88772 model at high
speed, against the same transfer over mvgbe0 in the same run: the DE2120
image boots a root disk whose /sbin/init is bench/gbe/sink.c, built for
axe0 (10.9.7.2, the model's cable the TAP zb1) or for mvgbe0 (10.9.0.2, the
port model's cable the TAP zb0); the host, in a network namespace of this
script's own, sends MIB MiB (GBE_MIB to mvgbe0) in 64 KiB writes, timed
from the connection to
the board's "gbe-done" line. Copies per received frame go to standard
error: through axe0 the model's bulk IN transfer is the chip's DMA and the
driver copies each frame out of it into a fresh mbuf (the sink's read makes
the second), through mvgbe0 the descriptor's mbuf goes up as it is (the
read is the one copy). Medians of RUNS runs. Needs root and /dev/net/tun.

    ueth_bench.py IMAGE AXE-SINK GBE-SINK MKROOTIMG [RUNS]
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import host_namespace, rates, repeated, sink_seconds  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link  # noqa: E402

# As the sinks are built (bench.cmake): enough for mvgbe0's phase to pass
# 0.2 s.
MIB, CHUNK = 96, 65536
GBE_MIB = 288       # mvgbe0 is far faster than axe0: more, for as long a phase
AXE_TAP, GBE_TAP = "zb1", "zb0"
# Data copies of a received frame's bytes by the CPU, the sink's read
# included (the drivers' receive paths: a copy into a fresh mbuf, or none).
COPIES = {"axe0": 2, "mvgbe0": 1}


def send_run(image, disk, attach, addr, mib):
    """Seconds from the connection to "gbe-done" for MIB MiB, or None."""
    # The sink says nothing while it reads: the board must not take the
    # console's quiet for the end of the run.
    board = hboard.Board([image, "--realtime", "--ram", "128", "--quiet-end", "200", "--disk",
                          disk] + attach, 240)
    try:
        return sink_seconds(board, addr, mib << 20, CHUNK, 180)
    finally:
        board.kill()


def main():
    image, axe_prog, gbe_prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:5]]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 1
    host_namespace("bench_ueth_axe")
    link.tap_make(GBE_TAP, ["10.9.0.1/24"])
    link.tap_make(AXE_TAP, ["10.9.7.1/24"])
    with tempfile.TemporaryDirectory() as tmp:
        axe_disk = os.path.join(tmp, "axe.img")
        gbe_disk = os.path.join(tmp, "gbe.img")
        subprocess.run([mkroot, axe_disk, axe_prog], check=True, capture_output=True)
        subprocess.run([mkroot, gbe_disk, gbe_prog], check=True, capture_output=True)

        def one():
            a = send_run(image, axe_disk, ["--usb", "0.1=axe:tap=" + AXE_TAP], "10.9.7.2", MIB)
            g = send_run(image, gbe_disk, ["--tap", GBE_TAP], "10.9.0.2", GBE_MIB)
            return None if a is None or g is None else (a, g)
        axe_s, gbe_s = repeated(runs, one, "bench_ueth_axe")
    sys.stderr.write("ueth_axe: copies per received frame: axe0 %d (transfer -> mbuf, mbuf -> "
                     "sink), mvgbe0 %d (mbuf -> sink)\n" % (COPIES["axe0"], COPIES["mvgbe0"]))
    rates("ueth_axe TCP %d MiB host -> ARM sink in 64 KiB writes, axe0 at high speed over the "
          "TAP, %d copies per frame" % (MIB, COPIES["axe0"]),
          MIB * 1.048576, axe_s, "mvgbe0 over the TAP, %d copy per frame" % COPIES["mvgbe0"],
          gbe_s, "MB/s", peer_amount=GBE_MIB * 1.048576)


main()

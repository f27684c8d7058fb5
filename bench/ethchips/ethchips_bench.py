#!/usr/bin/env python3
"""TCP from the host into an ARM sink over the small boards' Ethernet
models, each with a host TAP as its cable: the TS7200 image boots a
CompactFlash root (wd0a of a labelled disk) whose /sbin/init is bench/gbe/sink.c on epe0, the
MINI2440 image an SD-card root with the same sink on dme0, the SMDK2410
image the same root on its stand-in disk (wd0e) with the sink on cs0
(10.9.0.2 on each); the host (10.9.0.1 on the TAP, in a network namespace of this
script's own) sends MIB MiB in 64 KiB writes, timed from the connection to
the board's "gbe-done" line. The peer, in the same run: the host's own TCP
moving the same amount over a veth pair between two namespaces. Medians of
RUNS runs. Needs root and /dev/net/tun.

    ethchips_bench.py TS7200_IMAGE EPE_SINK MINI2440_IMAGE DME_SINK SMDK2410_IMAGE CS_SINK
        MKROOTIMG [RUNS]
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchlib import booted_sink_seconds, host_namespace, rates, repeated, veth_tcp  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tools"))
from hostpeer import link  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from rootdisk import wd0a_disk  # noqa: E402

MIB, CHUNK, TAP = 128, 65536, "zb2"
# The TS7200's epe0 is the fastest of the three: it takes more for as
# long a phase (its sink's MIB in bench.cmake).
EPE_MIB = 256
FAR = []
PEER_MIB = 2048


def into_sink(image, disk, mib=MIB):
    """Seconds from the connection to "gbe-done" for MIB MiB into the
    board's sink, or None."""
    return booted_sink_seconds([image, "--realtime", "--disk", disk, "--tap", TAP], "10.9.0.2",
                               mib << 20, CHUNK)


def main():
    ts_image, epe_prog, mini_image, dme_prog, smdk_image, cs_prog, mkroot = [
        os.path.abspath(a) for a in sys.argv[1:8]]
    runs = int(sys.argv[8]) if len(sys.argv) > 8 and sys.argv[8].isdigit() else 1
    host_namespace("bench_ethchips_tap")
    link.tap_make(TAP, ["10.9.0.1/24"])
    FAR.append(link.Far("zbv2", "zbv3", "10.8.2.1/24", "10.8.2.2/24"))
    with tempfile.TemporaryDirectory() as tmp:
        epe_root = os.path.join(tmp, "epe.img")
        dme_disk = os.path.join(tmp, "dme.img")
        subprocess.run([mkroot, epe_root, epe_prog], check=True, capture_output=True)
        # The TS7200 roots on wd0a of a labelled CompactFlash.
        epe_disk = wd0a_disk(tmp, epe_root)
        subprocess.run([mkroot, dme_disk, dme_prog], check=True, capture_output=True)
        cs_disk = os.path.join(tmp, "cs.img")
        subprocess.run([mkroot, cs_disk, cs_prog], check=True, capture_output=True)

        def one():
            e = into_sink(ts_image, epe_disk, EPE_MIB)
            d = into_sink(mini_image, dme_disk)
            c = into_sink(smdk_image, cs_disk)
            h = veth_tcp(FAR[0], "10.8.2.1", PEER_MIB << 20, CHUNK)
            return None if None in (e, d, c, h) else (e, d, c, h)
        epe_s, dme_s, cs_s, host_s = repeated(runs, one, "bench_ethchips_tap")
    FAR[0].close()
    for name, s, mib in (("epe0 (TS7200, EP93xx MAC)", epe_s, EPE_MIB),
                         ("dme0 (MINI2440, DM9000)", dme_s, MIB),
                         ("cs0 (SMDK2410, CS8900)", cs_s, MIB)):
        rates("ethchips_tap TCP %d MiB host -> ARM sink in 64 KiB writes, %s over the TAP" %
              (mib, name), mib * 1.048576, s, "host over a veth pair", host_s, "MB/s",
              peer_amount=PEER_MIB * 1.048576)


main()

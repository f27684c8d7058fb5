#!/usr/bin/env python3
"""TCP from the host into an ARM sink over the SMDK2800's sip0 (the SiS 900
card model, revision 0x91, in slot 2) and over gsip0 (the DP83820 card
model, in the kernel that lists gsip), against the DE2120's mvgbe0, in
the same run, each with a host TAP as its cable: the SMDK2800 images boot
a root on wd0e of the board's stand-in disk whose /sbin/init is
bench/gbe/sink.c on the card, the DE2120 image a root disk with the same
sink on mvgbe0 (10.9.0.2 on each); the host (10.9.0.1 on the TAP, in a
network namespace of this script's own) sends MIB MiB in 64 KiB writes,
timed from the connection to the board's "gbe-done" line. Each card's
line has the host's own stack over a veth pair as its peer (PEER_MIB MiB
from a namespace of its own to this one, 10.8.5.2 -> 10.8.5.1). Medians
of RUNS runs. Needs root and /dev/net/tun.

    sip_tcp_bench.py SMDK2800_IMAGE SIP_SINK GSIP_IMAGE GSIP_SINK DE2120_IMAGE MV_SINK
                     MKROOTIMG [RUNS]
"""

import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from benchlib import booted_sink_seconds, host_namespace, rates, repeated, veth_tcp  # noqa: E402
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "tools"))
from hostpeer import link  # noqa: E402

MIB, CHUNK, TAP = 256, 65536, "zbsi"
# The host over a veth pair is far faster: it sends more for as long a phase.
PEER_MIB = 2048
# The root question: wd0e, then the defaults.
ANSWERS = "wd0e\n\n\n\n"


def main():
    sip_img, sip_prog, gsip_img, gsip_prog, de_img, mv_prog, mkroot = [
        os.path.abspath(a) for a in sys.argv[1:8]]
    runs = int(sys.argv[8]) if len(sys.argv) > 8 and sys.argv[8].isdigit() else 1
    host_namespace("bench_sip_tcp")
    link.tap_make(TAP, ["10.9.0.1/24"])
    far = link.Far("zbsv0", "zbsv1", "10.8.5.1/24", "10.8.5.2/24")
    with tempfile.TemporaryDirectory() as tmp:
        disks = {}
        for name, prog in (("sip", sip_prog), ("gsip", gsip_prog), ("mv", mv_prog)):
            disks[name] = os.path.join(tmp, name + ".img")
            subprocess.run([mkroot, disks[name], prog], check=True, capture_output=True)

        def smdk2800(image, nic, disk):
            return booted_sink_seconds([image, "--realtime", "--disk", disk, "--tap", TAP,
                                        "--board-opt", "nic=" + nic],
                                       "10.9.0.2", MIB << 20, CHUNK, answers=ANSWERS)

        def one():
            s = smdk2800(sip_img, "sis900", disks["sip"])
            g = smdk2800(gsip_img, "dp83820", disks["gsip"])
            m = booted_sink_seconds([de_img, "--realtime", "--ram", "128", "--disk", disks["mv"],
                                     "--tap", TAP], "10.9.0.2", MIB << 20, CHUNK)
            h = veth_tcp(far, "10.8.5.1", PEER_MIB << 20, CHUNK)
            return None if None in (s, g, m, h) else (s, g, m, h)
        sip_s, gsip_s, mv_s, host_s = repeated(runs, one, "bench_sip_tcp")
    far.close()
    what = "sip_tcp TCP %d MiB host -> ARM sink in 64 KiB writes, " % MIB
    for name, s in (("sip0 (SMDK2800, SiS 900)", sip_s), ("gsip0 (SMDK2800, DP83820)", gsip_s),
                    ("mvgbe0 (DE2120)", mv_s)):
        rates(what + name + " over the TAP", MIB * 1.048576, s, "host over a veth pair", host_s,
              "MB/s", peer_amount=PEER_MIB * 1.048576)


main()

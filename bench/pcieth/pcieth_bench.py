#!/usr/bin/env python3
"""TCP from the host into an ARM sink over the GEMINI's PCI Ethernet card
models, each with a host TAP as its cable: the GEMINI image boots a root
disk (wd0e) whose /sbin/init is bench/gbe/sink.c on rtk0 (the RTL8139
model) and, in a second boot, on re0 (the RTL8169 model,
board option nic=re), in a third on ex0 (the EtherLink XL model,
board option nic=ex), as 10.9.0.2; the host (10.9.0.1 on the TAP, in a
network namespace of this script's own) sends MIB MiB in 64 KiB writes,
timed from the connection to the board's "gbe-done" line. The peer, in the
same run: the host's own TCP moving the same amount over a veth pair
between two namespaces. Medians of RUNS runs. Needs root and
/dev/net/tun.

    pcieth_bench.py GEMINI_IMAGE RTK_SINK RE_SINK EX_SINK MKROOTIMG [RUNS]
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

MIB, CHUNK, TAP = 128, 65536, "zb4"
FAR = []
PEER_MIB = 1024


def into_sink(image, disk, nic):
    """Seconds from the connection to "gbe-done" for MIB MiB into the
    sink on the card NIC chooses, or None."""
    # The root question: wd0e, then the defaults.
    return booted_sink_seconds([image, "--realtime", "--disk", disk, "--tap", TAP,
                                "--board-opt", "nic=" + nic], "10.9.0.2",
                               MIB << 20, CHUNK, answers="wd0e\n\n\n\n")


def main():
    image, rtk_prog, re_prog, ex_prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:6]]
    runs = int(sys.argv[6]) if len(sys.argv) > 6 and sys.argv[6].isdigit() else 1
    host_namespace("bench_pcieth_tap")
    link.tap_make(TAP, ["10.9.0.1/24"])
    FAR.append(link.Far("zbv4", "zbv5", "10.8.4.1/24", "10.8.4.2/24"))
    with tempfile.TemporaryDirectory() as tmp:
        rtk_disk = os.path.join(tmp, "rtk.img")
        re_disk = os.path.join(tmp, "re.img")
        ex_disk = os.path.join(tmp, "ex.img")
        subprocess.run([mkroot, rtk_disk, rtk_prog], check=True, capture_output=True)
        subprocess.run([mkroot, re_disk, re_prog], check=True, capture_output=True)
        subprocess.run([mkroot, ex_disk, ex_prog], check=True, capture_output=True)

        def one():
            k = into_sink(image, rtk_disk, "rtk")
            r = into_sink(image, re_disk, "re")
            e = into_sink(image, ex_disk, "ex")
            h = veth_tcp(FAR[0], "10.8.4.1", PEER_MIB << 20, CHUNK)
            return None if None in (k, r, e, h) else (k, r, e, h)
        rtk_s, re_s, ex_s, host_s = repeated(runs, one, "bench_pcieth_tap")
    FAR[0].close()
    for name, s in (("rtk0 (GEMINI, RTL8139)", rtk_s), ("re0 (GEMINI, RTL8169)", re_s),
                    ("ex0 (GEMINI, EtherLink XL)", ex_s)):
        rates("pcieth_tap TCP %d MiB host -> ARM sink in 64 KiB writes, %s over the TAP" %
              (MIB, name), MIB * 1.048576, s, "host over a veth pair", host_s, "MB/s",
              peer_amount=PEER_MIB * 1.048576)


main()

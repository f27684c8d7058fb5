#!/usr/bin/env python3
"""TCP from the host's stack into a program on the booted TWINTAIL
through the Prism card's wi0 against the on-board ne0, in the same run
and a network namespace of this script's own. wi0 joins the emulated
access point on the simulated air (tests/tools/hostpeer/wlan.py), which
bridges its data to a TAP holding the host's 10.79.0.1; the board's
program (tests/dev/usb/wlan_usb_prog.c as a sink) connects to the host,
reads MIB MiB to their end and answers one byte: timed from the
connection to that byte. ne0 runs bench/gbe/sink.c over its own TAP
(10.9.0.1), timed from the connection to its "gbe-done" line. Both in
64 KiB writes; medians of RUNS runs. Needs root, /dev/net/tun and
scapy.

    wi_bench.py TWINTAIL_IMAGE WI_SINK NE_SINK MKROOTIMG [RUNS]
"""

import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from benchlib import booted_sink_seconds, host_namespace, rates, repeated, skipped  # noqa: E402
from radio_sink import CHUNK, sunk_seconds  # noqa: E402
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "tools"))
from hostpeer import link  # noqa: E402

try:
    from hostpeer import wlan  # noqa: E402
except ImportError:
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    skipped("wi_tcp", "needs scapy")
    sys.exit(0)

MIB = 4
AP, WI_TAP, NE_TAP = "02:00:00:00:b0:06", "zbwi", "zbwine"


def wi_seconds(image, root, tmp, tapfd):
    sock = os.path.join(tmp, "air.sock")
    peer = wlan.AirPeer(sock)
    peer.bridge(peer.access_point(AP, "zorvex", channel=6), tapfd)
    return sunk_seconds([image, "--quiet-end", "60", "--wlan-peer", sock, "--board-opt",
                         "pccard=0=wi:prism,1=ata:" + root], dict(os.environ), "wi", MIB, tmp, peer)


def main():
    image, wi_prog, ne_prog, mkroot = [os.path.abspath(a) for a in sys.argv[1:5]]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5].isdigit() else 1
    host_namespace("bench_wi_tcp")
    link.tap_make(NE_TAP, ["10.9.0.1/24"])
    link.sh("ip", "tuntap", "add", "dev", WI_TAP, "mode", "tap")
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % WI_TAP, "w") as f:
        f.write("1")
    link.sh("ip", "link", "set", WI_TAP, "address", AP)
    link.sh("ip", "addr", "add", "10.79.0.1/24", "dev", WI_TAP)
    link.sh("ip", "link", "set", WI_TAP, "up")
    tapfd = link.tap_open(WI_TAP)
    with tempfile.TemporaryDirectory() as tmp:
        wi_root = os.path.join(tmp, "wi.img")
        ne_root = os.path.join(tmp, "ne.img")
        subprocess.run([mkroot, wi_root, wi_prog], check=True, capture_output=True)
        subprocess.run([mkroot, ne_root, ne_prog], check=True, capture_output=True)

        def one():
            wi = wi_seconds(image, wi_root, tmp, tapfd)
            ne = booted_sink_seconds([image, "--realtime", "--tap", NE_TAP, "--board-opt",
                                      "pccard=1=ata:" + ne_root], "10.9.0.2",
                                     MIB << 20, CHUNK, answers="wd0e\n\n\n\n")
            return None if None in (wi, ne) else [wi, ne]
        wi_s, ne_s = repeated(runs, one, "bench_wi_tcp")
    rates("wi_tcp TCP %d MiB host -> ARM sink in 64 KiB writes, wi0 (TWINTAIL, Prism card) "
          "through the emulated access point" % MIB, MIB * 1.048576, wi_s,
          "ne0 (TWINTAIL, NE2000) over the TAP", ne_s, "MB/s",
          unlike="an 11 Mbit/s radio through a host-side access point answering each frame "
          "against a 10 Mbit/s wire")


main()

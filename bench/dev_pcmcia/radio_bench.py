#!/usr/bin/env python3
"""TCP from the host's stack into a program on the booted TWINTAIL through
each of the an, awi, ray and cnw radio cards against the Prism card's wi0,
in the same run and a network namespace of this script's own. A TAP holds
the host's 10.79.0.1: wi0, an0 and awi0 reach it through the
emulated access point on the simulated air (tests/tools/hostpeer/wlan.py)
bridged to the TAP; the ray and cnw card models have the TAP as the other
station of their air. The board's program (tests/dev/usb/wlan_usb_prog.c
as a sink) connects to the host, reads the card's MiB to their end and
answers one byte: timed from the connection to that byte, in 64 KiB
writes; medians of RUNS runs. ray0's model hands frames over at once, so
it gets more MiB for a phase long enough to time. Needs root,
/dev/net/tun and scapy.

    radio_bench.py TWINTAIL_IMAGE MKROOTIMG WI_SINK AN_SINK AWI_SINK RAY_SINK CNW_SINK [RUNS]
"""

import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
from benchlib import host_namespace, rates, repeated, skipped  # noqa: E402
from radio_sink import sunk_seconds  # noqa: E402
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "tools"))
from hostpeer import link  # noqa: E402

try:
    from hostpeer import wlan  # noqa: E402
except ImportError:
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    skipped("radio_tcp", "needs scapy")
    sys.exit(0)

AP, TAP = "02:00:00:00:b0:06", "zbradio"
# Card, its tag in the program's lines, how the host is reached, MiB
# sent, the card's words in the figure.
CARDS = [("wi:prism", "wi", "air", 4,
          "wi0 (TWINTAIL, Prism card) through the emulated access point"),
         ("an", "an", "air", 4,
          "an0 (TWINTAIL, an card) through the emulated access point"),
         ("awi", "awi", "air", 4,
          "awi0 (TWINTAIL, Am79C930 card) through the emulated access point"),
         ("ray", "ray", "ray-tap", 64, "ray0 (TWINTAIL) to the TAP as its air's station"),
         ("cnw", "cnw", "cnw-tap", 4, "cnw0 (TWINTAIL) to the TAP as its air's station")]


def seconds(image, card, tag, via, mib, root, tmp):
    env = dict(os.environ)
    argv = [image, "--quiet-end", "60", "--board-opt", "pccard=0=%s,1=ata:%s" % (card, root)]
    peer = tapfd = None
    if via == "air":
        # The TAP takes one owner at a time: the bridge here, or the
        # card's model.
        tapfd = link.tap_open(TAP)
        sock = os.path.join(tmp, "air.sock")
        if os.path.exists(sock):
            os.unlink(sock)
        peer = wlan.AirPeer(sock)
        peer.bridge(peer.access_point(AP, "zorvex", channel=6), tapfd)
        argv += ["--wlan-peer", sock]
    else:
        # The card's model owns the TAP: a frame lost on the way is back
        # only on the host's retransmission, in the host's time, which an
        # idle board in deterministic time would not wait for (it ran on
        # to its quiet end with the last segment unacknowledged).
        argv += ["--realtime", "--board-opt", "%s=%s" % (via, TAP)]
    try:
        return sunk_seconds(argv, env, tag, mib, tmp, peer)
    finally:
        if tapfd is not None:
            os.close(tapfd)


def main():
    image, mkroot = [os.path.abspath(a) for a in sys.argv[1:3]]
    progs = [os.path.abspath(a) for a in sys.argv[3:3 + len(CARDS)]]
    extra = sys.argv[3 + len(CARDS):]
    runs = int(extra[0]) if extra and extra[0].isdigit() else 1
    host_namespace("bench_radio_tcp")
    link.sh("ip", "tuntap", "add", "dev", TAP, "mode", "tap")
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % TAP, "w") as f:
        f.write("1")
    link.sh("ip", "link", "set", TAP, "address", AP)
    link.sh("ip", "addr", "add", "10.79.0.1/24", "dev", TAP)
    link.sh("ip", "link", "set", TAP, "up")
    with tempfile.TemporaryDirectory() as tmp:
        roots = []
        for (card, tag, _, _, _), prog in zip(CARDS, progs):
            root = os.path.join(tmp, tag + ".img")
            subprocess.run([mkroot, root, prog], check=True, capture_output=True)
            roots.append(root)

        def one():
            row = []
            for (card, tag, via, mib, _), root in zip(CARDS, roots):
                s = seconds(image, card, tag, via, mib, root, tmp)
                if s is None:
                    return None
                row.append(s)
            return row
        figures = repeated(runs, one, "bench_radio_tcp")
    wi_s = figures[0]
    wi_mib = CARDS[0][3]
    for (card, tag, via, mib, words), s in zip(CARDS[1:], figures[1:]):
        rates("%s_tcp TCP %d MiB host -> ARM sink in 64 KiB writes, %s" % (tag, mib, words),
              mib * 1.048576, s, CARDS[0][4], wi_s, "MB/s", peer_amount=wi_mib * 1.048576,
              unlike=None if via == "air" else "the card's model hands frames to the TAP "
              "itself, with no access point between")


main()

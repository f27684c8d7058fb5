#!/usr/bin/env python3
"""The wm driver's sends through the chip model to a host TAP, seen by
tshark on the host side:
- the UDP datagram of wm_tx.a_tagged_udp_datagram_leaves_with_the_chips_sums,
  both sums left to the chip and tagged for VLAN 0x123, leaves whole with
  the tag and with the IPv4 and UDP sums the model filled in checking good;
- the IPv6 TCP packet of wm_tx.an_ipv6_packet_leaves_in_segments_of_their_own
  leaves as three segments, each with its payload length, sequence number
  and flags, and a TCP sum checking good.
Each case runs in a process of its own with ZORVEX_WM_TAP naming the TAP,
in a network namespace of this test's own.

    wm_wire_test.py SOURCE BUILD

Skips (77) without root, /dev/net/tun or tshark.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "tools"))
from hostpeer import ns, skip  # noqa: E402
from hostpeer.capture import CHECKSUMS, Capture, have_tshark  # noqa: E402
from hostpeer.link import tap_make  # noqa: E402

TAP = "zwm0"
# Each case, the fields tshark prints and the lines that must be among them.
CASES = [
    ("wm_tx.a_tagged_udp_datagram_leaves_with_the_chips_sums", "udp",
     ["frame.len", "ip.checksum.status", "udp.checksum.status", "udp.srcport",
      "udp.length", "vlan.id"],
     # Length, IP sum, UDP sum (1: good), source port, UDP length, VLAN id.
     ["346,1,1,12345,308,291"]),
    ("wm_tx.an_ipv6_packet_leaves_in_segments_of_their_own", "ipv6 && tcp",
     ["frame.len", "ipv6.plen", "tcp.seq_raw", "tcp.len", "tcp.flags", "tcp.checksum.status"],
     ["1074,1020,16909060,1000,0x0010,1", "1074,1020,16910060,1000,0x0010,1",
      "574,520,16911060,500,0x0018,1"]),
]


def run_case(build, tmp, case, flt, fields, want):
    pcap = os.path.join(tmp, "wm.pcap")
    cap = Capture(TAP, pcap)
    env = dict(os.environ, ZORVEX_WM_TAP=TAP)
    r = subprocess.run([os.path.join(build, "wm_test"), "--gtest_filter=" + case],
                       env=env, capture_output=True, text=True, timeout=120)
    cap.stop()
    if r.returncode != 0:
        return ["%s failed:\n%s" % (case, r.stdout[-2000:])]
    out = subprocess.run(["tshark", "-r", pcap, *CHECKSUMS, "-Y", flt, "-T", "fields",
                          "-E", "separator=,", *sum((["-e", f] for f in fields), [])],
                         capture_output=True, text=True, timeout=60, check=True).stdout
    got = out.split()
    return ["%s: no frame %s on the wire; tshark saw:\n%s" % (case, w, out)
            for w in want if w not in got]


def main():
    build = sys.argv[2]
    if not have_tshark():
        skip("tshark not installed")
    ns.enter_here()
    tap_make(TAP)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for case in CASES:
            failures += run_case(build, tmp, *case)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

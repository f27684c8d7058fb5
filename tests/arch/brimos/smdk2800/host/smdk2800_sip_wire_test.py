#!/usr/bin/env python3
"""The sip driver's send through the SiS 900 model to a host TAP, seen by
tshark on the host side: the 342-byte UDP datagram the kernel case
built leaves whole, with its IPv4 and UDP sums checking and its ports
(with dp83815, the same through the DP83815 card).
The frame comes from the kernel's own case in smdk2800_sip_tests, run in
a process of its own with the board option tap naming the TAP. With
dp83820, the DP83820 model's send of a datagram left with both sums zero
and tagged for VLAN 0x123 (smdk2800_gsip_tests): tshark finds the tag
and the sums the card filled in good.

    smdk2800_sip_wire_test.py SOURCE BUILD [dp83815|dp83820]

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

TAP = "zsip0"
# Card, test binary, case, and the frame tshark must see: length, IP sum,
# UDP sum (1: good), source port, UDP length, VLAN id.
CARDS = {
    "sis900": ("smdk2800_sip_tests", "sip.a_udp_datagram_leaves_as_built", "342,1,1,12345,308,"),
    "dp83815": ("smdk2800_sip_dp83815_tests", "sip.a_udp_datagram_leaves_as_built",
                "342,1,1,12345,308,"),
    "dp83820": ("smdk2800_gsip_tests", "gsip.a_udp_datagram_leaves_with_the_cards_sums_and_tag",
                "346,1,1,12345,308,291"),
}


def main():
    build = sys.argv[2]
    card = sys.argv[3] if len(sys.argv) > 3 else "sis900"
    binary, case, want = CARDS[card]
    if not have_tshark():
        skip("tshark not installed")
    ns.enter_here()
    tap_make(TAP)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        pcap = os.path.join(tmp, "sip.pcap")
        cap = Capture(TAP, pcap)
        r = subprocess.run([os.path.join(build, binary), "--gtest_filter=" + case,
                            "--board-opt", "nic=" + card, "--board-opt", "tap=" + TAP],
                           capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            failures.append("%s failed:\n%s" % (case, r.stdout[-2000:]))
        cap.stop()
        out = subprocess.run(["tshark", "-r", pcap, *CHECKSUMS, "-T", "fields", "-E", "separator=,",
                              "-e", "frame.len", "-e", "ip.checksum.status",
                              "-e", "udp.checksum.status", "-e", "udp.srcport", "-e", "udp.length", "-e", "vlan.id"],
                             capture_output=True, text=True, timeout=60, check=True).stdout
    if want not in out.split():
        failures.append("no frame %s on the wire; tshark saw:\n%s" % (want, out))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

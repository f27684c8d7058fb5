#!/usr/bin/env python3
"""The wm driver's send through the chip model to a host TAP, seen by
tshark on the host side: the UDP datagram of the kernel case
wm_tx.a_tagged_udp_datagram_leaves_with_the_chips_sums, both sums left to
the chip and tagged for VLAN 0x123, leaves whole with the tag and with
the IPv4 and UDP sums the model filled in checking good. The case runs
in a process of its own with ZORVEX_WM_TAP naming the TAP, in a network
namespace of this test's own.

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
CASE = "wm_tx.a_tagged_udp_datagram_leaves_with_the_chips_sums"
# Length, IP sum, UDP sum (1: good), source port, UDP length, VLAN id.
WANT = "346,1,1,12345,308,291"


def main():
    build = sys.argv[2]
    if not have_tshark():
        skip("tshark not installed")
    ns.enter_here()
    tap_make(TAP)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        pcap = os.path.join(tmp, "wm.pcap")
        cap = Capture(TAP, pcap)
        env = dict(os.environ, ZORVEX_WM_TAP=TAP)
        r = subprocess.run([os.path.join(build, "wm_test"), "--gtest_filter=" + CASE],
                           env=env, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            failures.append("%s failed:\n%s" % (CASE, r.stdout[-2000:]))
        cap.stop()
        out = subprocess.run(["tshark", "-r", pcap, *CHECKSUMS, "-T", "fields", "-E", "separator=,",
                              "-e", "frame.len", "-e", "ip.checksum.status",
                              "-e", "udp.checksum.status", "-e", "udp.srcport", "-e", "udp.length", "-e", "vlan.id"],
                             capture_output=True, text=True, timeout=60, check=True).stdout
    if WANT not in out.split():
        failures.append("no frame %s on the wire; tshark saw:\n%s" % (WANT, out))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The sip driver's send through the SiS 900 model to a host TAP, seen by
tshark on the host side: the 342-byte UDP datagram the kernel case
built leaves whole, with its IPv4 and UDP sums checking and its ports.
The frame comes from the kernel's own case in smdk2800_sip_tests, run in
a process of its own with ZORVEX_SMDK2800_TAP naming the TAP.

    smdk2800_sip_wire_test.py SOURCE BUILD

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
CASE = "sip.a_udp_datagram_leaves_as_built"


def main():
    build = sys.argv[2]
    if not have_tshark():
        skip("tshark not installed")
    ns.enter_here()
    tap_make(TAP)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        pcap = os.path.join(tmp, "sip.pcap")
        cap = Capture(TAP, pcap)
        env = dict(os.environ, ZORVEX_SMDK2800_NIC="sis900", ZORVEX_SMDK2800_TAP=TAP)
        r = subprocess.run([os.path.join(build, "smdk2800_sip_tests"), "--gtest_filter=" + CASE],
                           env=env, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            failures.append("%s failed:\n%s" % (CASE, r.stdout[-2000:]))
        cap.stop()
        out = subprocess.run(["tshark", "-r", pcap, *CHECKSUMS, "-T", "fields", "-E", "separator=,",
                              "-e", "frame.len", "-e", "ip.checksum.status",
                              "-e", "udp.checksum.status", "-e", "udp.srcport", "-e", "udp.length"],
                             capture_output=True, text=True, timeout=60, check=True).stdout
    # Length, IP sum, UDP sum (1: good), source port, UDP length.
    want = "342,1,1,12345,308"
    if want not in out.split():
        failures.append("no frame %s on the wire; tshark saw:\n%s" % (want, out))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

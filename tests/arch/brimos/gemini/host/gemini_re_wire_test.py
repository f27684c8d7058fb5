#!/usr/bin/env python3
"""The RTL8169 driver's sends through the card model to a host TAP, seen
by tshark on the host side: the IPv4 and UDP sums the chip was asked to
fill in check, on the 42-byte frame padded to 60 and on the 200-byte
one, and the VLAN tag the chip inserted reads 0x123 in front of the
payload's type. The frames come from the kernel's own cases in
gemini_re_tests, each run in a process of its own with
the board option tap naming the TAP.

    gemini_re_wire_test.py SOURCE BUILD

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

TAP = "zre0"
CASES = ["re.checksums_are_inserted_and_short_frames_get_the_pad",
         "re.vlan_tags_come_off_on_receive_and_go_on_at_send"]


def main():
    build = sys.argv[2]
    if not have_tshark():
        skip("tshark not installed")
    ns.enter_here()
    tap_make(TAP)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        pcap = os.path.join(tmp, "re.pcap")
        cap = Capture(TAP, pcap)
        for case in CASES:
            r = subprocess.run([os.path.join(build, "gemini_re_tests"), "--gtest_filter=" + case,
                                "--board-opt", "nic=re", "--board-opt", "tap=" + TAP],
                               capture_output=True, text=True, timeout=120)
            if r.returncode != 0:
                failures.append("%s failed:\n%s" % (case, r.stdout[-2000:]))
        cap.stop()
        out = subprocess.run(["tshark", "-r", pcap, *CHECKSUMS, "-T", "fields", "-E", "separator=,",
                              "-e", "frame.len", "-e", "vlan.id", "-e", "vlan.etype",
                              "-e", "ip.checksum.status", "-e", "udp.checksum.status"],
                             capture_output=True, text=True, timeout=60, check=True).stdout
    frames = set(out.split())
    # Length, VLAN id, type inside the tag, IP sum, UDP sum (1: good).
    want = ["60,,,1,1", "200,,,1,1", "104,291,0xacad,,"]
    for w in want:
        if w not in frames:
            failures.append("no frame %s on the wire; tshark saw:\n%s" % (w, out))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The packet pf_log.units_listeners_and_the_header captures on pflog3,
written as a capture file of link type 117 and read back by tshark: the
header's fields as the log interface meant them, and the outbound IPv4
packet behind it with a good header checksum.

usage: pflog_tshark_test.py PF_TEST_BINARY
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from hostpeer import capture  # noqa: E402

LINKTYPE_PFLOG = 117


def frames_of(binary):
    r = subprocess.run([binary, "--gtest_filter=pf_log.units_listeners_and_the_header"],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        sys.exit("the log test failed:\n" + r.stdout[-2000:] + r.stderr[-2000:])
    frame = b""
    for line in r.stderr.splitlines():
        if line.startswith("pflog-frame "):
            frame += bytes.fromhex(line.split()[1])
    return frame


def main():
    if not capture.have_tshark():
        print("tshark is not installed")
        sys.exit(77)
    frame = frames_of(sys.argv[1])
    if len(frame) <= 64:
        sys.exit("no captured frame (%d bytes)" % len(frame))
    with tempfile.TemporaryDirectory() as d:
        pcap = os.path.join(d, "pflog.pcap")
        with open(pcap, "wb") as f:
            f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, LINKTYPE_PFLOG))
            f.write(struct.pack("<IIII", 1000, 0, len(frame), len(frame)))
            f.write(frame)
        fields = ["pflog.length", "pflog.af", "pflog.action", "pflog.reason", "pflog.ifname",
                  "pflog.ruleset", "pflog.rulenr", "pflog.subrulenr", "pflog.dir",
                  "ip.checksum.status", "udp.checksum.status"]
        got = capture.read(pcap, "pflog && ip && udp", fields).split("\t")
        # Direction 2 is out; checksum status 1 is good.
        want = ["61", "2", "0", "0", "tse0", "spam", "2", "5", "2", "1", "1"]
        if got != want:
            print("tshark read %r\n     wanted %r" % (list(zip(fields, got)), want))
            sys.exit(1)
        # The payload to port 53 is not DNS.
        bad = capture.read(pcap, "_ws.malformed || _ws.expert.severity == error",
                           extra=["--disable-protocol", "dns"])
        if bad:
            print("malformed or erroneous:\n" + bad)
            sys.exit(1)


main()

#!/usr/bin/env python3
"""capture.bad_checksums: a TCP checksum of 0xffff where 0x0000 is
computed (the same sum, which the host's stack writes now and then) is
not a bad checksum; a wrong one is, and so is a wrong UDP one."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from hostpeer import capture, skip  # noqa: E402

if not capture.have_tshark():
    skip("needs tshark")
try:
    sys.path.append("/usr/lib/python3/dist-packages")
    from scapy.all import IP, TCP, UDP, Ether, Raw, wrpcap, raw  # noqa: E402
except ImportError:
    skip("needs scapy")


def tcp(payload, chksum=None):
    return Ether() / IP(src="10.77.0.1", dst="10.77.0.51") / TCP(sport=7100, dport=1000,
                                                                  chksum=chksum) / Raw(payload)


def negative_zero():
    """A segment whose checksum computes to 0x0000, written as 0xffff."""
    body = bytearray(b"\0\0" + b"a line of data" * 4)
    c = Ether(raw(tcp(bytes(body))))[TCP].chksum
    # Make the sum 0xffff: add what is missing to the first word.
    s = (~c) & 0xffff
    x = 0xffff - s
    body[0:2] = x.to_bytes(2, "big")
    assert Ether(raw(tcp(bytes(body))))[TCP].chksum in (0, 0xffff)
    return tcp(bytes(body), chksum=0xffff)


failures = []
tmp = tempfile.mkdtemp()
try:
    pcap = os.path.join(tmp, "t.pcap")
    frames = [negative_zero(), tcp(b"wrong", chksum=0x1234),
              Ether() / IP(src="10.77.0.51", dst="10.77.0.1") / UDP(sport=1, dport=2, chksum=0x4321) /
              Raw(b"wrong too")]
    wrpcap(pcap, frames)
    got = [l.split()[0] for l in capture.bad_checksums(pcap, "frame").splitlines()]
    if got != ["2", "3"]:
        failures.append("bad checksums in frames %r, wanted 2 and 3:\n%s" %
                        (got, capture.read(pcap, "frame")))
    if capture.bad_checksums(pcap, "ip.src == 10.77.0.1 && frame.number == 1"):
        failures.append("the 0xffff checksum counted as bad")
finally:
    shutil.rmtree(tmp, ignore_errors=True)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""Capture.stop: every frame that crossed the interface before the stop
is in the file, with no wait asked for, and nothing else: frames the far
end of a TAP wrote, frames the host sent, frames written by a far end
that has since let go of the TAP, and frames through a capture filter.
tshark reads the files back."""
import os
import shutil
import socket
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from hostpeer import capture, link, ns, skip  # noqa: E402

if not capture.have_tshark():
    skip("needs tshark")
ns.need_root_and_tun()
ns.enter_here()
TAP, HOST, FAR = "capend0", "10.99.7.1", "10.99.7.2"
link.tap_make(TAP, addrs=[HOST + "/24"])
link.sh("ip", "neigh", "add", FAR, "lladdr", "02:00:00:00:07:02", "dev", TAP)
FAR_MAC = bytes.fromhex("020000000702")
N = 3


def frame(i, ethertype=0x88b6):
    """The far end's ith frame: a local experimental type, its number in
    the bytes."""
    return b"\xff" * 6 + FAR_MAC + ethertype.to_bytes(2, "big") + (b"far end %d " % i).ljust(46, b".")


def far_end_writes(fd):
    for i in range(N):
        os.write(fd, frame(i))
    return [frame(i)[14:].hex() for i in range(N)]


def far_end_writes_and_lets_go(fd):
    want = far_end_writes(fd)
    os.close(fd)
    return want


def host_sends(fd):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for i in range(N):
            s.sendto(b"host %d" % i, (FAR, 9))
    return [(b"host %d" % i).hex() for i in range(N)]


def far_end_writes_through_a_filter(fd):
    """Only the UDP datagrams pass the capture's filter."""
    ip = bytes.fromhex("4500002000010000401100") + b"\0" + socket.inet_aton(FAR) + socket.inet_aton(HOST)
    for i in range(N):
        os.write(fd, frame(i))
        os.write(fd, b"\xff" * 6 + FAR_MAC + b"\x08\x00" + ip + bytes([0x30, i, 0, 9, 0, 12, 0, 0]) +
                 b"udp%d" % i)
    return [(b"udp%d" % i).hex() for i in range(N)]


CASES = [  # name, what crosses the TAP, tshark's filter, its field, the capture's filter
    ("far_end_writes", far_end_writes, "eth.type == 0x88b6", "data.data", None),
    ("far_end_writes_and_lets_go", far_end_writes_and_lets_go, "eth.type == 0x88b6", "data.data", None),
    ("host_sends", host_sends, "udp.dstport == 9", "data.data", None),
    ("far_end_writes_through_a_filter", far_end_writes_through_a_filter, "udp.dstport == 9",
     "data.data", "udp"),
]
failures = []
tmp = tempfile.mkdtemp()
try:
    for name, cross, flt, field, cap_filter in CASES:
        pcap = os.path.join(tmp, name + ".pcap")
        fd = link.tap_open(TAP)
        cap = capture.Capture(TAP, pcap, cap_filter=cap_filter)
        want = cross(fd)
        if not cap.stop(settle=0):
            failures.append("%s: the stop did not see its end mark" % name)
        if name != "far_end_writes_and_lets_go":
            os.close(fd)
        got = [r[0] if r else "" for r in capture.rows(pcap, flt, [field])]
        everything = capture.read(pcap, "frame")
        if got != want:
            failures.append("%s: %d of %d frames in the file, %r:\n%s" % (name, len(got), N, got, everything))
        elif len(everything.splitlines()) != len(want):
            failures.append("%s: frames other than those sent in the file:\n%s" % (name, everything))
finally:
    shutil.rmtree(tmp, ignore_errors=True)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

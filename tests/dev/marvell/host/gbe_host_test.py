#!/usr/bin/env python3
"""The port against the host's own stack: the board (/sbin/init is
tests/dev/marvell/gbe_host_prog.c, mvgbe0 = 10.9.0.2) and the host
(10.9.0.1 on a TAP) in a network namespace this test makes. The host pings
the board (1, 56 and 1,472 bytes, and 8,972 at MTU 9000 on both sides),
ARP runs both ways, UDP datagrams are echoed (and ones with bad IPv4 or
UDP checksums dropped), a TCP stream is echoed by the board as server and
one sent each way with the board as client, checked by sha256; tshark on the TAP then finds
no malformed frame and no bad checksum in what the board sent (with the
port's checksum offload on, and one header with options), no
retransmission from the board, and our SYN's and SYN|ACK's option layouts. Needs root
and /dev/net/tun (skipped otherwise).

    gbe_host_test.py IMAGE PROGRAM MKFFS [deterministic]
"""

import hashlib
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, image, inet, link, ns  # noqa: E402

HOST, BOARD, TAP = "10.9.0.1", "10.9.0.2", "zg0"
# "deterministic" as a fourth argument: the board on its virtual clock,
# which must wait in wall time for the host's answers it is owed (run with
# ZORVEX_PEER_DELAY, a slow peer's: no retransmission either).
DETERMINISTIC = sys.argv[4:5] == ["deterministic"]
TOTAL = 1 << 20


def ping(size, seq, options=None):
    return inet.ping(BOARD, size, seq, 0x5a5a, 5, options)


def udp_frame(bad, payload=None):
    """An IPv4/UDP datagram from HOST:7001 to BOARD:7000 whose BAD
    ("ip" or "udp") checksum is off by one (None: both good)."""
    if payload is None:
        payload = bad.encode() + b" checksum"
    src, dst = socket.inet_aton(HOST), socket.inet_aton(BOARD)
    ulen = 8 + len(payload)
    uh = struct.pack("!HHHH", 7001, 7000, ulen, 0)
    usum = inet.icmp_sum(src + dst + struct.pack("!BBH", 0, 17, ulen) + uh + payload) or 0xFFFF
    if bad == "udp":
        usum = (usum + 1) & 0xFFFF or 1
    uh = uh[:6] + struct.pack("!H", usum)
    ih = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + ulen, 0x1234, 0, 64, 17, 0, src, dst)
    isum = inet.icmp_sum(ih)
    if bad == "ip":
        isum ^= 0x0100
    return ih[:10] + struct.pack("!H", isum) + ih[12:] + uh + payload


def inner(img, disk, tmp):
    """Inside the namespace: the list of failures."""
    failures = []
    link.tap_make(TAP, [HOST + "/24"], ipv6=True)
    pcap = os.path.join(tmp, "tap.pcap")
    shark = capture.Capture(TAP, pcap) if capture.have_tshark() else None
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind((HOST, 7001))
    u.settimeout(60)
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lst.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lst.bind((HOST, 7003))
    lst.listen(1)
    lst.settimeout(60)
    # On its own clock the board waits in accept() for the host's
    # connection, which is no answer it is owed: its time may run on far
    # past the 30 s after which a quiet console would end the run.
    clock = ["--quiet-end", "0"] if DETERMINISTIC else ["--realtime"]
    board = hboard.Board([img] + clock + ["--disk", disk, "--tap", TAP], 170)
    try:
        msg, peer = u.recvfrom(100)
        if msg != b"hello":
            failures.append("first datagram %r" % msg)
        # The host forgets the board's address so that it asks for it itself.
        subprocess.run(["ip", "neigh", "flush", "dev", TAP], check=True)
        for seq, size in enumerate((1, 56, 1472)):
            if not ping(size, seq):
                failures.append("ping of %d bytes not answered intact" % size)
        u.sendto(b"go", (BOARD, 7000))
        u.settimeout(5)
        for i in range(20):
            d = os.urandom(1472 if i % 2 else 1 + i * 37)
            u.sendto(d, (BOARD, 7000))
            try:
                back, _ = u.recvfrom(2000)
                while back == b"hello":
                    back, _ = u.recvfrom(2000)
            except socket.timeout:
                back = None
            if back != d:
                failures.append("datagram %d not echoed intact" % i)
        # Datagrams with a bad IPv4 header checksum (twice) and a bad UDP
        # checksum, as raw frames, and "end" in the same burst: dropped,
        # not echoed (the first two counted by IP), so the next datagram
        # back is the board's "listening". No wait in wall time between
        # them: a board on its own clock owes the host nothing for frames
        # it drops, and would meet its receive time-out in the gap.
        mac = subprocess.run(["ip", "neigh", "show", BOARD, "dev", TAP], capture_output=True,
                             text=True).stdout.split()
        mac = bytes.fromhex(mac[mac.index("lladdr") + 1].replace(":", "")) if "lladdr" in mac else None
        if mac is None:
            failures.append("no neighbour entry for the board")
        else:
            raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
            raw.bind((TAP, 0))
            frames = [udp_frame(bad) for bad in ("ip", "ip", "udp")] + [udp_frame(None, b"end")]
            for f in frames:
                raw.send(mac + raw.getsockname()[4] + b"\x08\x00" + f)
            raw.close()
        if mac is None:
            u.sendto(b"end", (BOARD, 7000))
        u.settimeout(30)
        while msg != b"listening":
            msg, _ = u.recvfrom(2000)
            if msg not in (b"listening", b"hello"):
                failures.append("a datagram with a bad %s checksum was echoed" % msg[:3].decode())
        # Board as server: everything sent comes back.
        data = os.urandom(TOTAL)
        c = socket.create_connection((BOARD, 7002), timeout=30)
        got = []

        def drain():
            while True:
                b = c.recv(65536)
                if not b:
                    break
                got.append(b)
        t = threading.Thread(target=drain)
        t.start()
        c.sendall(data)
        c.shutdown(socket.SHUT_WR)
        t.join(60)
        c.close()
        if hashlib.sha256(b"".join(got)).digest() != hashlib.sha256(data).digest():
            failures.append("echoed stream differs (%d of %d bytes)" % (len(b"".join(got)), TOTAL))
        # Board as client: its stream in, ours out.
        a, _ = lst.accept()
        a.settimeout(30)
        got = []
        while True:
            b = a.recv(65536)
            if not b:
                break
            got.append(b)
        if hashlib.sha256(b"".join(got)).digest() != hashlib.sha256(inet.prog_stream(7, TOTAL)).digest():
            failures.append("board's stream differs (%d bytes)" % len(b"".join(got)))
        a.sendall(inet.prog_stream(9, TOTAL))
        a.close()
        # MTU 9000 on both sides: 8,972 bytes of echo in one frame each way.
        u.settimeout(30)
        msg, _ = u.recvfrom(2000)
        if msg != b"jumbo":
            failures.append("jumbo sign %r" % msg)
        subprocess.run(["ip", "link", "set", TAP, "mtu", "9000"], check=True)
        for seq, size in ((10, 8972), (11, 1472)):
            if not ping(size, seq):
                failures.append("ping of %d bytes at MTU 9000 not answered intact" % size)
        u.sendto(b"end", (BOARD, 7000))
    except (OSError, socket.timeout) as e:
        failures.append("host side: %r" % e)
    board.finish(60)
    out = board.text()
    for line in ("aifaddr: 0", "ifcap: 0", "options echo sent: 64", "udp bind: 0", "udp hello answered: 1", "udp echoed: 20",
                 "ip bad checksums: 2",
                 "tcp listen: 0", "tcp accept: 0", "tcp echoed bytes: %d" % TOTAL,
                 "tcp server close: 0", "tcp connect: 0", "tcp client sent: %d" % TOTAL,
                 "tcp client shutdown: 0", "tcp client received: %d" % TOTAL,
                 "tcp client data intact: 1", "tcp client close: 0", "mtu 9000: 0",
                 "jumbo end: 1", "gbe: done"):
        if line + "\n" not in out:
            failures.append("missing %r" % line)
    if shark is not None:
        shark.stop()
        failures += check_capture(pcap)
    if failures:
        failures += board.report(4000)
    return failures


# The test's ports carry random bytes.
AS_DATA = capture.as_data(7000, 7003)


def count(pcap, flt):
    try:
        out = capture.read(pcap, flt, extra=AS_DATA)
    except RuntimeError:
        return -1
    return len([l for l in out.splitlines() if l.strip()])


def check_capture(pcap):
    failures = []
    for what, flt in (("board's ARP request", "arp.opcode == 1 && arp.src.proto_ipv4 == %s" % BOARD),
                      ("host's ARP request", "arp.opcode == 1 && arp.src.proto_ipv4 == %s" % HOST),
                      ("board's ARP reply", "arp.opcode == 2 && arp.src.proto_ipv4 == %s" % BOARD),
                      ("host's ARP reply", "arp.opcode == 2 && arp.src.proto_ipv4 == %s" % HOST),
                      ("board's echo replies", "icmp.type == 0 && ip.src == %s" % BOARD),
                      ("board's TCP segments", "tcp && ip.src == %s" % BOARD),
                      ("board's echo request with a 24-byte header",
                       "icmp.type == 8 && ip.src == %s && ip.hdr_len == 24" % BOARD)):
        if count(pcap, flt) <= 0:
            failures.append("capture: no %s" % what)
    # The host's own deliberately broken datagrams are not the board's.
    try:
        with open("/sys/class/net/%s/address" % TAP) as f:
            host_mac = f.read().strip()
    except OSError:
        host_mac = None
    board_sent = "eth.src != %s" % host_mac if host_mac else "ip.src == %s" % BOARD
    for what, flt in (("malformed frames from the board", "_ws.malformed && %s" % board_sent),
                      ("IPv4 fragments from the board at MTU 9000",
                       "ip.src == %s && icmp.type == 0 && ip.flags.mf == 1" % BOARD),
                      ("bad checksums from the board",
                       "ip.src == %s && (ip.checksum.status == \"Bad\" || tcp.checksum.status == \"Bad\""
                       " || udp.checksum.status == \"Bad\" || icmp.checksum.status == \"Bad\")" % BOARD),
                      ("retransmissions from the board on a clean link",
                       "ip.src == %s && (tcp.analysis.retransmission || tcp.analysis.spurious_retransmission"
                       " || tcp.analysis.fast_retransmission)" % BOARD)):
        n = count(pcap, flt)
        if n:
            # The frames' own summary lines say which dissector objected.
            try:
                lines = capture.read(pcap, flt, extra=AS_DATA).splitlines()[:5]
            except RuntimeError:
                lines = []
            failures.append("capture: %d %s%s" % (n, what, "".join("\n  " + l for l in lines)))
    # Option layouts: our SYN as the client, our SYN|ACK to the host's SYN
    # (which offers every option).
    for what, flt, want in (
            ("SYN", "tcp.flags == 0x002 && ip.src == %s" % BOARD, "2,1,3,4,1,1,1,1,8"),
            ("SYN|ACK", "tcp.flags == 0x012 && ip.src == %s" % BOARD, "2,1,3,1,1,8,4,1,1")):
        rows = capture.rows(pcap, flt, ["tcp.option_kind", "tcp.options.wscale.shift"])
        if not rows or rows[0][0] != want:
            failures.append("capture: our %s's options %r, not %s" % (what, rows[:1], want))
        elif what == "SYN" and rows[0][1] != "3":
            failures.append("capture: our SYN's window shift %r, not 3" % rows[0][1])
    return failures


def main():
    img, prog, mkffs = sys.argv[1:4]
    ns.enter_here()
    with tempfile.TemporaryDirectory() as tmp:
        failures = inner(img, image.ffs_disk(tmp, mkffs, prog), tmp)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


main()

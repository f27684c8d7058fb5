#!/usr/bin/env python3
"""gif on the booted board against the host's own stack: the board boots
with mvgbe0 on a TAP in a network namespace of this test's own (root only;
skips otherwise), /sbin/init is tests/net/board/gif_prog.c. The host's
kernel here has no ipip links, so a relay stands in for the host's tunnel
end: it takes the board's protocol-4 packets from a raw socket, writes the
inner packet into a host tun (10.79.0.1 <-> 10.79.0.2) and wraps what the
host stack sends back. Host `ping` (56 and 1,400 bytes, the reply
fragmented to gif's MTU of 1,280) and a UDP echo answer across; outer
packets from 127.0.0.1, from a host that is not the tunnel's peer and
from a peer at the local broadcast address are dropped; 400 mutated tunnel
packets leave it answering; the ingress filter drops a peer routed
elsewhere until IFF_LINK2; tshark checks the board's outer headers (10.77.0.2 ->
10.77.0.1, TTL 30, protocol 4, an inner IPv4 header) and finds nothing
malformed.

    gif_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import fcntl
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
TAP, TUN = "ztap0", "ztun0"
HOST, BOARD = "10.77.0.1", "10.77.0.2"
IN_HOST, IN_BOARD = "10.79.0.1", "10.79.0.2"
BOARD_MAC = bytes.fromhex("025a56000001")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, image, link, ns  # noqa: E402

build, prog, mkffs = sys.argv[1:4]
ns.need_root_and_tun()
ns.enter_here()
for knob in ("all", "default"):
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % knob, "w") as f:
        f.write("1")

failures = []


def cksum(b):
    if len(b) & 1:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff


def ip4(proto, src, dst, payload, ident=7):
    h = bytearray(struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, 0, 64, proto,
                              0, socket.inet_aton(src), socket.inet_aton(dst)))
    struct.pack_into("!H", h, 10, cksum(bytes(h)))
    return bytes(h) + payload


def echo_request(ident, seq, n=16):
    payload = bytes(range(n))
    h = struct.pack("!BBHHH", 8, 0, 0, ident, seq)
    return struct.pack("!BBHHH", 8, 0, cksum(h + payload), ident, seq) + payload


class Relay:
    """The host's end of the tunnel: protocol-4 packets from the board into
    the tun, the tun's packets wrapped back to the board."""

    def __init__(self):
        self.tun = os.open("/dev/net/tun", os.O_RDWR)
        fcntl.ioctl(self.tun, 0x400454ca, struct.pack("16sH", TUN.encode(), 0x0001 | 0x1000))
        subprocess.run(["ip", "addr", "add", IN_HOST, "peer", IN_BOARD, "dev", TUN], check=True)
        subprocess.run(["ip", "link", "set", TUN, "up", "mtu", "1480"], check=True)
        self.raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, 4)
        self.stop = threading.Event()
        self.inner_seen = []
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while not self.stop.is_set():
            r, _, _ = select.select([self.tun, self.raw], [], [], 0.2)
            if self.raw in r:
                pkt, peer = self.raw.recvfrom(70000)
                ihl = (pkt[0] & 15) * 4
                if peer[0] == BOARD and pkt[9] == 4:
                    inner = pkt[ihl:]
                    self.inner_seen.append(inner)
                    os.write(self.tun, inner)
            if self.tun in r:
                inner = os.read(self.tun, 70000)
                if inner and inner[0] >> 4 == 4:
                    self.raw.sendto(inner, (BOARD, 0))


with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    board = hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk,
                          "--tap", TAP, "--realtime", "--quiet-end", "120"], 400)
    wait_for = board.wait_for

    cap = None
    relay = None
    pcap = os.path.join(tmp, "tap.pcap")
    try:
        link.tap_adopt(TAP)
        subprocess.run(["ip", "addr", "add", HOST + "/24", "dev", TAP], check=True)
        if capture.have_tshark():
            cap = capture.Capture(TAP, pcap)
        relay = Relay()
        if not wait_for("gif: ready", 60):
            raise RuntimeError("the board never got ready")
        for size in (56, 1400):
            r = subprocess.run(["ping", "-c", "3", "-i", "0.3", "-W", "3", "-s", str(size), IN_BOARD],
                               capture_output=True, text=True)
            if r.returncode != 0:
                failures.append("host ping -s %d across gif0 failed:\n%s" % (size, r.stdout))
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind(("", 7001))
        u.settimeout(3)
        for n in (5, 1000):
            data = bytes((i * 7 + n) & 0xff for i in range(n))
            u.sendto(data, (IN_BOARD, 7000))
            try:
                back, _ = u.recvfrom(65535)
            except socket.timeout:
                back = b""
            if back != data:
                failures.append("UDP %d across gif0: %d bytes back" % (n, len(back)))
        # Outer packets the tunnel must not take: a martian source, and a
        # host that is not the tunnel's peer.
        ps = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
        ps.bind((TAP, 0))
        link = subprocess.run(["ip", "-o", "link", "show", TAP], capture_output=True, text=True).stdout
        ours = bytes.fromhex(link.split("link/ether ")[1].split()[0].replace(":", ""))
        seen = len(relay.inner_seen)
        for k, outer_src in enumerate(("127.0.0.1", "10.77.0.9")):
            inner = ip4(1, IN_HOST, IN_BOARD, echo_request(0x9990 + k, 1))
            ps.send(BOARD_MAC + ours + b"\x08\x00" + ip4(4, outer_src, BOARD, inner))
        # From the broadcast address gif1 names as its peer: refused.
        inner = ip4(1, "10.80.0.1", "10.80.0.2", echo_request(0x9992, 1))
        ps.send(BOARD_MAC + ours + b"\x08\x00" + ip4(4, "10.77.0.255", BOARD, inner))
        # The same from the real peer is answered (the control case).
        inner = ip4(1, IN_HOST, IN_BOARD, echo_request(0x999f, 1))
        ps.send(BOARD_MAC + ours + b"\x08\x00" + ip4(4, HOST, BOARD, inner))
        time.sleep(1.5)
        ids = set()
        for p in relay.inner_seen[seen:]:
            if p[9] == 1 and p[20] == 0:
                ids.add(struct.unpack("!H", p[24:26])[0])
        if 0x9990 in ids or 0x9991 in ids:
            failures.append("an outer packet from a martian or a stranger was taken: %r" % ids)
        if 0x999f not in ids:
            failures.append("the peer's hand-made tunnel packet was not answered: %r" % ids)
        # gif2's peer 198.51.100.1 is not routed back through mvgbe0: the
        # ingress filter drops its packets until IFF_LINK2 is set.
        def from_far_peer(ident):
            inner = ip4(1, "10.81.0.1", "10.81.0.2", echo_request(ident, 1))
            ps.send(BOARD_MAC + ours + b"\x08\x00" + ip4(4, "198.51.100.1", BOARD, inner))
        from_far_peer(0x9a01)
        time.sleep(0.5)
        u.sendto(b"link2", (IN_BOARD, 7000))
        try:
            ok, _ = u.recvfrom(100)
        except socket.timeout:
            ok = b""
        if ok != b"ok":
            failures.append("the board did not take the link2 command")
        from_far_peer(0x9a02)
        time.sleep(0.5)
        # A bounded fuzz of tunnel input from the peer: inner packets of
        # every length with flipped bits, odd protocols and short outer
        # headers; the tunnel must still answer afterwards.
        import random
        rnd = random.Random(131)
        for i in range(400):
            body = bytearray(rnd.randrange(256) for _ in range(rnd.randrange(0, 120)))
            if i % 3 == 0 and len(body) >= 20:
                body[0] = 0x45
            if i % 3 == 1:
                body = bytearray(ip4(1, IN_HOST, IN_BOARD, echo_request(0x7000 + i, i)))
                for _ in range(rnd.randrange(1, 4)):
                    body[rnd.randrange(len(body))] ^= 1 << rnd.randrange(8)
            proto = rnd.choice((4, 4, 4, 41, 41, 99))
            outer = bytearray(ip4(proto, HOST, BOARD, bytes(body)))
            if i % 17 == 0:
                outer = outer[:rnd.randrange(1, 20)]
            ps.send(BOARD_MAC + ours + b"\x08\x00" + bytes(outer))
            if i % 50 == 49:
                time.sleep(0.02)
        ps.close()
        time.sleep(0.5)
        r = subprocess.run(["ping", "-c", "2", "-i", "0.3", "-W", "3", IN_BOARD],
                           capture_output=True, text=True)
        if r.returncode != 0:
            failures.append("no answer across gif0 after the fuzz:\n" + r.stdout)
        u.sendto(b"quit", (IN_BOARD, 7000))
        u.close()
        if not wait_for("gif: done", 30):
            failures.append("the board did not finish")
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        failures.append("%s: %s" % (type(e).__name__, e))
    finally:
        if relay is not None:
            relay.stop.set()
        board.finish(30)
        if cap is not None:
            cap.stop()
    text = board.text()
    for want in ("mvgbe aifaddr: 0", "gif0 create: 0", "gif1 create: 0",
                 "gif v4 request with v6 pair: errno47", "gif v4 source v6 destination: EINVAL",
                 "gif v6 request with v4 destination: EINVAL", "gif v6 pair: 0",
                 "gif v4 read of a v6 source: EINVAL", "gif0 delete v6 tunnel: 0",
                 "gif no source: EADDRNOTAVAIL", "gif no pair: EADDRNOTAVAIL",
                 "gif mtu 1279: EINVAL", "gif mtu 8193: EINVAL", "gif mtu 1280: 0",
                 "gif mtu 8192: 0", "gif0 tunnel: 0", "gif1 same pair: EADDRNOTAVAIL",
                 "gif0 destination is the host: 1", "gif0 aifaddr: 0", "gif1 tunnel: 0",
                 "gif1 aifaddr: 0", "gif1 send: 1", "gif1 opackets: 0", "gif1 oerrors: 2",
                 "gif1 delete tunnel: 0", "gif1 send without tunnel: errno50", "gif bind: 0",
                 "gif echoed: 2", "gif0 oerrors: 0",
                 "gif1 broadcast peer: 0", "gif1 ipackets: 0", "gif2 create: 0",
                 "gif2 tunnel: 0", "gif2 aifaddr: 0", "gif2 ipackets before link2: 0",
                 "gif2 link2: 0", "gif2 ipackets: 1"):
        if want + "\n" not in text:
            failures.append("missing %r" % want)
    if cap is not None and os.path.exists(pcap):
        def tshark(flt, fields):
            r = subprocess.run(["tshark", "-r", pcap, "-Y", flt, "-T", "fields"] +
                               capture.as_data(*capture.TEST_PORTS) +
                               sum([["-e", f] for f in fields], []),
                               capture_output=True, text=True)
            return [l.split("\t") for l in r.stdout.splitlines() if l.strip()]
        outer = tshark("eth.src == 02:5a:56:00:00:01 && ip.proto == 4",
                       ["ip.src", "ip.dst", "ip.ttl"])
        if not outer:
            failures.append("no tunnel packet from the board was captured")
        for row in outer:
            src, dst, ttl = (c.split(",") for c in row)
            if src[0] != BOARD or dst[0] != HOST or ttl[0] != "30" or len(src) < 2:
                failures.append("an outer header of the board: %r" % row)
                break
        bad = tshark("eth.src == 02:5a:56:00:00:01 && _ws.malformed", ["frame.number"])
        if bad:
            failures.append("tshark found malformed frames: %r" % bad)
    if failures:
        failures.append("--- console (exit %r) ---\n" % board.p.returncode + text[-5000:] +
                        board.err[-2000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

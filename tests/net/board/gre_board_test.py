#!/usr/bin/env python3
"""gre on the booted board against the host's own stack: the board boots
with mvgbe0 on a TAP in a network namespace of this test's own (root only;
skips otherwise), /sbin/init is tests/net/board/gre_prog.c. The host's
kernel here has no GRE links, so a relay stands in for the host's tunnel
end: it takes the board's protocol-47 packets from a raw socket, checks
their 4-byte header, writes the inner packet into a host tun
(10.84.0.1 <-> 10.84.0.2) and wraps what the host stack sends back. Host
`ping` (56 and 1,400 bytes), UDP echo and a TCP stream (sha256 of what
came back equal to what was sent) answer across; gre1 carries GRE over
UDP between the board's port 4754 and a host socket on 4755 (a second
relay and tun, 10.85.0.1 <-> 10.85.0.2), with ping and UDP echo across; a keyed and checksummed
packet is answered (12 header bytes stripped), one with the routing bit
or of type 0x880B is not and is counted; tshark's gre dissector checks
the board's packets (version 0, no flags, type 0x0800 or 0x86DD, outer
TTL 30) and finds nothing malformed.

    gre_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import fcntl
import hashlib
import os
import random
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

TAP, TUN, UTUN = "ztap0", "ztun0", "ztun1"
HOST, BOARD = "10.83.0.1", "10.83.0.2"
IN_HOST, IN_BOARD = "10.84.0.1", "10.84.0.2"
U_HOST, U_BOARD = "10.85.0.1", "10.85.0.2"
U_HOST_PORT, U_BOARD_PORT = 4755, 4754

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
    """The host's end of the tunnel: protocol-47 packets from the board into
    the tun, the tun's packets wrapped back to the board."""

    def __init__(self):
        self.tun = os.open("/dev/net/tun", os.O_RDWR)
        fcntl.ioctl(self.tun, 0x400454ca, struct.pack("16sH", TUN.encode(), 0x0001 | 0x1000))
        subprocess.run(["ip", "addr", "add", IN_HOST, "peer", IN_BOARD, "dev", TUN], check=True)
        subprocess.run(["ip", "link", "set", TUN, "up", "mtu", "1476"], check=True)
        self.raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, 47)
        self.stop = threading.Event()
        self.inner_seen = []
        self.bad_headers = []
        self.v6_seen = 0
        threading.Thread(target=self.run, daemon=True).start()

    def send(self, gre_header, inner):
        self.raw.sendto(gre_header + inner, (BOARD, 0))

    def run(self):
        while not self.stop.is_set():
            r, _, _ = select.select([self.tun, self.raw], [], [], 0.2)
            if self.raw in r:
                pkt, peer = self.raw.recvfrom(70000)
                ihl = (pkt[0] & 15) * 4
                if peer[0] == BOARD and pkt[9] == 47:
                    gre = pkt[ihl:ihl + 4]
                    if gre == b"\x00\x00\x86\xdd":
                        # The board's IPv6 (its link-local address and
                        # neighbour discovery) goes through too.
                        self.v6_seen += 1
                        continue
                    if gre != b"\x00\x00\x08\x00":
                        self.bad_headers.append(gre.hex())
                        continue
                    inner = pkt[ihl + 4:]
                    self.inner_seen.append(inner)
                    os.write(self.tun, inner)
            if self.tun in r:
                inner = os.read(self.tun, 70000)
                if inner and inner[0] >> 4 == 4:
                    self.send(b"\x00\x00\x08\x00", inner)


class UdpRelay:
    """The host's end of the UDP tunnel: GRE in datagrams between the
    board's port 4754 and the host's 4755, the inner packets through a tun."""

    def __init__(self):
        self.tun = os.open("/dev/net/tun", os.O_RDWR)
        fcntl.ioctl(self.tun, 0x400454ca, struct.pack("16sH", UTUN.encode(), 0x0001 | 0x1000))
        subprocess.run(["ip", "addr", "add", U_HOST, "peer", U_BOARD, "dev", UTUN], check=True)
        subprocess.run(["ip", "link", "set", UTUN, "up", "mtu", "1400"], check=True)
        self.u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.u.bind((HOST, U_HOST_PORT))
        self.stop = threading.Event()
        self.count = 0
        self.bad = []
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while not self.stop.is_set():
            r, _, _ = select.select([self.tun, self.u], [], [], 0.2)
            if self.u in r:
                d, peer = self.u.recvfrom(70000)
                if peer != (BOARD, U_BOARD_PORT):
                    self.bad.append(repr(peer))
                elif d[:4] == b"\x00\x00\x08\x00":
                    self.count += 1
                    os.write(self.tun, d[4:])
                elif d[:4] != b"\x00\x00\x86\xdd":
                    self.bad.append(d[:4].hex())
            if self.tun in r:
                inner = os.read(self.tun, 70000)
                if inner and inner[0] >> 4 == 4:
                    self.u.sendto(b"\x00\x00\x08\x00" + inner, (BOARD, U_BOARD_PORT))


def echo_ids(packets):
    ids = set()
    for p in packets:
        if len(p) >= 26 and p[9] == 1 and p[20] == 0:
            ids.add(struct.unpack("!H", p[24:26])[0])
    return ids


with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    board = hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk,
                          "--tap", TAP, "--realtime", "--quiet-end", "120"], 400)
    wait_for = board.wait_for

    cap = None
    relay = None
    urelay = None
    pcap = os.path.join(tmp, "tap.pcap")
    try:
        link.tap_adopt(TAP)
        subprocess.run(["ip", "addr", "add", HOST + "/24", "dev", TAP], check=True)
        if capture.have_tshark():
            cap = capture.Capture(TAP, pcap)
        relay = Relay()
        urelay = UdpRelay()
        if not wait_for("gre: ready", 60):
            raise RuntimeError("the board never got ready")
        for size in (56, 1400):
            r = subprocess.run(["ping", "-c", "3", "-i", "0.3", "-W", "3", "-s", str(size), IN_BOARD],
                               capture_output=True, text=True)
            if r.returncode != 0:
                failures.append("host ping -s %d across gre0 failed:\n%s" % (size, r.stdout))
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind(("", 7001))
        u.settimeout(3)
        for n in (5, 1000, 1400):
            data = bytes((i * 7 + n) & 0xff for i in range(n))
            u.sendto(data, (IN_BOARD, 7000))
            try:
                back, _ = u.recvfrom(65535)
            except socket.timeout:
                back = b""
            if hashlib.sha256(back).digest() != hashlib.sha256(data).digest():
                failures.append("UDP %d across gre0: %d bytes back" % (n, len(back)))
        # A TCP stream echoed whole.
        data = random.Random(123).randbytes(150000)
        t = socket.create_connection((IN_BOARD, 7001), timeout=20)
        got = bytearray()

        def reader():
            while True:
                try:
                    b = t.recv(65536)
                except OSError:
                    return
                if not b:
                    return
                got.extend(b)
        th = threading.Thread(target=reader, daemon=True)
        th.start()
        t.sendall(data)
        t.shutdown(socket.SHUT_WR)
        th.join(60)
        t.close()
        if hashlib.sha256(bytes(got)).hexdigest() != hashlib.sha256(data).hexdigest():
            failures.append("TCP across gre0: %d of %d bytes back, digests differ" %
                            (len(got), len(data)))
        # Hand-made tunnel packets: keyed and checksummed (answered), with
        # the routing bit or of type 0x880B (refused and counted).
        seen = len(relay.inner_seen)
        made = {
            0x9a01: b"\xa0\x00\x08\x00" + b"\x12\x34\x00\x00" + b"\x00\x00\x00\x2a",
            0x9a02: b"\x40\x00\x08\x00",
            0x9a03: b"\x00\x00\x88\x0b",
            0x9a04: b"\x10\x00\x08\x00" + b"\x00\x00\x00\x05",
        }
        for ident, hdr in made.items():
            relay.send(hdr, ip4(1, IN_HOST, IN_BOARD, echo_request(ident, 1)))
        time.sleep(1.5)
        ids = echo_ids(relay.inner_seen[seen:])
        for ident, want in ((0x9a01, True), (0x9a02, False), (0x9a03, False), (0x9a04, True)):
            if (ident in ids) != want:
                failures.append("hand-made GRE packet %#x answered: %r" % (ident, ident in ids))
        if relay.bad_headers:
            failures.append("GRE headers from the board: %r" % relay.bad_headers[:5])
        # The same over UDP through gre1.
        r = subprocess.run(["ping", "-c", "3", "-i", "0.3", "-W", "3", "-s", "1000", U_BOARD],
                           capture_output=True, text=True)
        if r.returncode != 0:
            failures.append("host ping across gre1 over UDP failed:\n%s" % r.stdout)
        data = bytes((i * 13) & 0xff for i in range(1200))
        u.sendto(data, (U_BOARD, 7000))
        try:
            back, _ = u.recvfrom(65535)
        except socket.timeout:
            back = b""
        if hashlib.sha256(back).digest() != hashlib.sha256(data).digest():
            failures.append("UDP across gre1: %d bytes back" % len(back))
        if urelay.count < 4 or urelay.bad:
            failures.append("gre1's datagrams: %d taken, %r refused" % (urelay.count, urelay.bad[:5]))
        u.sendto(b"quit", (IN_BOARD, 7000))
        u.close()
        if not wait_for("gre: done", 30):
            failures.append("the board did not finish")
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        failures.append("%s: %s" % (type(e).__name__, e))
    finally:
        if relay is not None:
            relay.stop.set()
        if urelay is not None:
            urelay.stop.set()
        board.finish(30)
        if cap is not None:
            cap.stop()
    text = board.text()
    for want in ("mvgbe aifaddr: 0", "gre0 create: 0", "gre mtu 575: EINVAL", "gre mtu 576: 0",
                 "gre mtu 1476: 0", "gre up: 0", "gre source: 0", "gre source only running: 0",
                 "gre link2: 0", "gre link2 running: 0", "gre tcp socket: EINVAL", "gre link0: 0",
                 "gre udp socket under 47: EINVAL", "gre destination: 0", "gre0 running: 1",
                 "gre0 aifaddr: 0", "gre1 create: 0", "gre1 udp: 0", "gre1 source: 0",
                 "gre1 destination: 0", "gre1 running before up: 0", "gre1 aifaddr: 0",
                 "gre1 running: 1", "gre echoed: 4", "gre streamed: 150000",
                 "gre0 ipackets nonzero: 1", "gre0 ierrors: 1", "gre0 noproto: 1"):
        # A kernel message may follow a line before its end.
        if want + "\n" not in text and want + "nd6_" not in text:
            failures.append("missing %r" % want)
    if cap is not None and os.path.exists(pcap):
        def tshark(flt, fields):
            r = subprocess.run(["tshark", "-r", pcap, "-Y", flt, "-T", "fields"] +
                               capture.as_data(*capture.TEST_PORTS) +
                               sum([["-e", f] for f in fields], []),
                               capture_output=True, text=True)
            return [l.split("\t") for l in r.stdout.splitlines() if l.strip()]
        over_udp = tshark("ip.src == %s && udp.srcport == %d && udp.dstport == %d" %
                          (BOARD, U_BOARD_PORT, U_HOST_PORT), ["ip.ttl", "udp.length"])
        if not over_udp:
            failures.append("no GRE-over-UDP datagram from the board was captured")
        for row in over_udp:
            if row[0].split(",")[0] != "30":
                failures.append("a GRE-over-UDP datagram of the board: %r" % row)
                break
        outer = tshark("ip.src == %s && ip.proto == 47 && gre" % BOARD,
                       ["ip.ttl", "gre.flags_and_version", "gre.proto"])
        if not outer:
            failures.append("no GRE packet from the board was captured")
        for row in outer:
            if row[0].split(",")[0] != "30" or int(row[1], 16) != 0 or \
                    int(row[2], 16) not in (0x0800, 0x86dd):
                failures.append("a GRE packet of the board: %r" % row)
                break
        bad = tshark("ip.src == %s && _ws.malformed" % BOARD, ["frame.number"])
        if bad:
            failures.append("tshark found malformed frames: %r" % bad)
    if failures:
        failures.append("--- console (exit %r) ---\n" % board.p.returncode + text[-5000:] +
                        board.err[-2000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

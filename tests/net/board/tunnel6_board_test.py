#!/usr/bin/env python3
"""gif over IPv6 and 6to4 on the booted board against the host's own stack:
the board boots with mvgbe0 on a TAP in a network namespace of this test's
own (root only; skips otherwise), /sbin/init is tests/net/board/tunnel6_prog.c.
The host's kernel here has no ip6ip or sit links, so a relay stands in for
the host's tunnel ends: the board's IPv6 next-header-4 packets go into one
host tun (10.82.0.1 <-> 10.82.0.2) and its IPv4 protocol-41 packets into
another (2002:c000:201::1/16), and what the host sends back is wrapped the
same way. Host `ping` across gif3 (56 and 1,400 bytes) and `ping -6`
across stf0 answer, UDP echoes over both; a native destination routed
through a 6to4 gateway leaves for the gateway's embedded 192.0.2.1; 6to4
packets from 127.0.0.1, 10.1.2.3 and the local broadcast address, and with
inner sources fe80::1 and ::ffff:1.2.3.4, are dropped while the same from
the host is answered; IFF_LINK0 stops stf0 taking packets; tshark checks
the outer headers (hop limit and TTL 30, next header 4, protocol 41) and
finds nothing malformed; 300 mutated tunnel packets leave both tunnels
answering.

    tunnel6_board_test.py BUILD_DIR PROGRAM MKFFS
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
TAP, TUN4, TUN6 = "ztap0", "ztun0", "ztun1"
HOST4, BOARD4 = "192.0.2.1", "192.0.2.2"
HOST6, BOARD6 = "2001:db8:77::1", "2001:db8:77::2"
IN_HOST, IN_BOARD = "10.82.0.1", "10.82.0.2"
STF_HOST, STF_BOARD = "2002:c000:201::1", "2002:c000:202::1"
BOARD_MAC = bytes.fromhex("025a56000001")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, image, link, ns  # noqa: E402

build, prog, mkffs = sys.argv[1:4]
ns.need_root_and_tun()
sys.path.append("/usr/lib/python3/dist-packages")
try:
    from scapy.layers.inet import IP
    from scapy.layers.inet6 import IPv6, ICMPv6EchoRequest
except ImportError:
    print("skipped: needs scapy")
    sys.exit(SKIP)
ns.enter_here()
for knob in ("all", "default"):
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % knob, "w") as f:
        f.write("0")

failures = []


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, 0x400454ca, struct.pack("16sH", name.encode(), 0x0001 | 0x1000))
    return fd


class Relay:
    """The host's ends of both tunnels."""

    def __init__(self):
        self.tun4 = open_tun(TUN4)
        subprocess.run(["ip", "addr", "add", IN_HOST, "peer", IN_BOARD, "dev", TUN4], check=True)
        subprocess.run(["ip", "link", "set", TUN4, "up", "mtu", "1400"], check=True)
        self.tun6 = open_tun(TUN6)
        subprocess.run(["ip", "link", "set", TUN6, "up", "mtu", "1280"], check=True)
        subprocess.run(["ip", "-6", "addr", "add", STF_HOST + "/16", "dev", TUN6, "nodad"],
                       check=True)
        self.raw6 = socket.socket(socket.AF_INET6, socket.SOCK_RAW, 4)
        self.raw41 = socket.socket(socket.AF_INET, socket.SOCK_RAW, 41)
        self.stop = threading.Event()
        self.gif_inner = []
        self.stf_inner = []
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        fds = [self.tun4, self.tun6, self.raw6, self.raw41]
        while not self.stop.is_set():
            r, _, _ = select.select(fds, [], [], 0.2)
            if self.raw6 in r:
                inner, peer = self.raw6.recvfrom(70000)
                if peer[0] == BOARD6:
                    self.gif_inner.append(inner)
                    os.write(self.tun4, inner)
            if self.raw41 in r:
                pkt, peer = self.raw41.recvfrom(70000)
                ihl = (pkt[0] & 15) * 4
                if peer[0] == BOARD4 and len(pkt) > ihl + 40:
                    inner = pkt[ihl:]
                    self.stf_inner.append(inner)
                    if inner[24:26] == b"\x20\x02":
                        os.write(self.tun6, inner)
            if self.tun4 in r:
                inner = os.read(self.tun4, 70000)
                if inner and inner[0] >> 4 == 4:
                    self.raw6.sendto(inner, (BOARD6, 0))
            if self.tun6 in r:
                inner = os.read(self.tun6, 70000)
                if len(inner) >= 40 and inner[0] >> 4 == 6 and inner[24:26] == b"\x20\x02":
                    self.raw41.sendto(inner, (socket.inet_ntoa(inner[26:30]), 0))


def echo_ids(packets):
    """Identifiers of the ICMPv6 echo replies among inner IPv6 packets."""
    ids = set()
    for p in packets:
        if len(p) >= 48 and p[6] == 58 and p[40] == 129:
            ids.add(struct.unpack("!H", p[44:46])[0])
    return ids


with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    relay = Relay()
    board = hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk,
                          "--tap", TAP, "--realtime", "--quiet-end", "120"], 400)
    wait_for = board.wait_for

    cap = None
    pcap = os.path.join(tmp, "tap.pcap")
    try:
        link.tap_adopt(TAP)
        subprocess.run(["ip", "addr", "add", HOST4 + "/24", "dev", TAP], check=True)
        subprocess.run(["ip", "-6", "addr", "add", HOST6 + "/64", "dev", TAP, "nodad"], check=True)
        if capture.have_tshark():
            cap = capture.Capture(TAP, pcap)
        if not wait_for("tunnel6: ready", 60):
            raise RuntimeError("the board never got ready")
        for size in (56, 1400):
            r = subprocess.run(["ping", "-c", "3", "-i", "0.3", "-W", "3", "-s", str(size), IN_BOARD],
                               capture_output=True, text=True)
            if r.returncode != 0:
                failures.append("host ping -s %d across gif3 failed:\n%s" % (size, r.stdout))
        r = subprocess.run(["ping", "-6", "-c", "3", "-i", "0.3", "-W", "3", STF_BOARD],
                           capture_output=True, text=True)
        if r.returncode != 0:
            failures.append("host ping -6 across stf0 failed:\n%s" % r.stdout)
        for fam, addr, port in ((socket.AF_INET, IN_BOARD, 7001), (socket.AF_INET6, STF_BOARD, 7002)):
            u = socket.socket(fam, socket.SOCK_DGRAM)
            u.bind(("::" if fam == socket.AF_INET6 else "", port))
            u.settimeout(3)
            for n in (5, 1000):
                data = bytes((i * 7 + n) & 0xff for i in range(n))
                u.sendto(data, (addr, 7000))
                try:
                    back, _ = u.recvfrom(65535)
                except socket.timeout:
                    back = b""
                if back != data:
                    failures.append("UDP %d to %s: %d bytes back" % (n, addr, len(back)))
            u.close()
        # Hand-made 6to4 packets: martian outer and inner sources are
        # dropped, the host's own is answered.
        ps = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
        ps.bind((TAP, 0))
        link = subprocess.run(["ip", "-o", "link", "show", TAP], capture_output=True, text=True).stdout
        ours = bytes.fromhex(link.split("link/ether ")[1].split()[0].replace(":", ""))

        def six_to_four(ident, outer_src, inner_src):
            pkt = bytes(IP(src=outer_src, dst=BOARD4, ttl=64) /
                        IPv6(src=inner_src, dst=STF_BOARD) / ICMPv6EchoRequest(id=ident, seq=1))
            ps.send(BOARD_MAC + ours + b"\x08\x00" + pkt)

        seen = len(relay.stf_inner)
        cases = ((0x7101, "127.0.0.1", STF_HOST), (0x7102, "10.1.2.3", STF_HOST),
                 (0x7103, "192.0.2.255", STF_HOST), (0x7104, HOST4, "fe80::1"),
                 (0x7105, HOST4, "::ffff:1.2.3.4"), (0x710f, HOST4, STF_HOST))
        for ident, osrc, isrc in cases:
            six_to_four(ident, osrc, isrc)
        time.sleep(1.5)
        ids = echo_ids(relay.stf_inner[seen:])
        if ids & {0x7101, 0x7102, 0x7103, 0x7104, 0x7105}:
            failures.append("stf0 answered a martian: %r" % sorted(ids))
        if 0x710f not in ids:
            failures.append("stf0 did not answer the host's hand-made packet: %r" % sorted(ids))
        natives = [p for p in relay.stf_inner
                   if socket.inet_ntop(socket.AF_INET6, p[24:40]) == "2001:db8:99::5"]
        if not natives:
            failures.append("the packet to 2001:db8:99::5 never reached the 6to4 gateway")
        # A bounded fuzz of 6to4 and IPv6-tunnel input: inner packets with
        # flipped bits, cut short or of odd versions; both tunnels must
        # still answer afterwards.
        import random
        rnd = random.Random(137)
        for i in range(300):
            inner = bytearray(bytes(IPv6(src=STF_HOST, dst=STF_BOARD) /
                                    ICMPv6EchoRequest(id=0x7300 + i, seq=i)))
            for _ in range(rnd.randrange(1, 4)):
                inner[rnd.randrange(len(inner))] ^= 1 << rnd.randrange(8)
            if i % 5 == 0:
                inner = inner[:rnd.randrange(0, 48)]
            outer = bytes(IP(src=HOST4, dst=BOARD4, proto=41) / bytes(inner))
            ps.send(BOARD_MAC + ours + b"\x08\x00" + outer)
            if i % 3 == 0:
                body = bytes(rnd.randrange(256) for _ in range(rnd.randrange(0, 60)))
                six = bytes(IPv6(src=HOST6, dst=BOARD6, nh=rnd.choice((4, 41)), hlim=64) / body)
                ps.send(BOARD_MAC + ours + b"\x86\xdd" + six)
            if i % 50 == 49:
                time.sleep(0.02)
        time.sleep(0.5)
        for argv in (["ping", "-c", "2", "-i", "0.3", "-W", "3", IN_BOARD],
                     ["ping", "-6", "-c", "2", "-i", "0.3", "-W", "3", STF_BOARD]):
            r = subprocess.run(argv, capture_output=True, text=True)
            if r.returncode != 0:
                failures.append("no answer after the fuzz: %s\n%s" % (" ".join(argv), r.stdout))
        # IFF_LINK0: stf0 claims nothing.
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind(("", 7003))
        u.settimeout(3)
        u.sendto(b"link0", (IN_BOARD, 7000))
        try:
            ok, _ = u.recvfrom(100)
        except socket.timeout:
            ok = b""
        if ok != b"ok":
            failures.append("the board did not take the link0 command")
        seen = len(relay.stf_inner)
        six_to_four(0x7201, HOST4, STF_HOST)
        time.sleep(1.0)
        if 0x7201 in echo_ids(relay.stf_inner[seen:]):
            failures.append("stf0 took a packet with IFF_LINK0 set")
        ps.close()
        u.sendto(b"quit", (IN_BOARD, 7000))
        u.close()
        if not wait_for("tunnel6: done", 30):
            failures.append("the board did not finish")
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        failures.append("%s: %s" % (type(e).__name__, e))
    finally:
        relay.stop.set()
        board.finish(30)
        if cap is not None:
            cap.stop()
    text = board.text()
    for want in ("mvgbe aifaddr: 0", "mvgbe add6: 0", "gif3 create: 0", "gif4 create: 0",
                 "gif3 v6 tunnel: 0", "gif4 same v6 pair: EADDRNOTAVAIL", "gif3 source: 0",
                 "gif3 source is ours: 1", "gif3 aifaddr: 0", "gif4 v6 tunnel: 0",
                 "gif4 aifaddr: 0", "gif4 add6: 0", "gif4 opackets: 0", "gif4 send counted as an error: 1",
                 "stf0 create: 0", "stf1 create: errno17", "stf mtu 1279: EINVAL",
                 "stf mtu 8193: EINVAL", "stf mtu 1280: 0", "stf mtu 8192: 0",
                 "stf 2002:c0a8:101::1: EINVAL", "stf 2002:a00:1::1: EINVAL", "stf0 up before: 0",
                 "stf 2002:c000:204::1: 0", "stf0 up after: 1",
                 "stf send without our address: errno50", "stf0 oerrors: 1",
                 "stf del 2002:c000:204::1: 0", "stf 2002:c000:202::1: 0",
                 "route via 6to4 gateway: 0", "send via 6to4 gateway: 1", "bind: 0", "bind6: 0",
                 "stf0 link0: 0", "echoed: 2", "echoed6: 2", "gif3 oerrors: 0"):
        if want + "\n" not in text:
            failures.append("missing %r" % want)
    if cap is not None and os.path.exists(pcap) and os.environ.get("KEEP_PCAP"):
        subprocess.run(["cp", pcap, os.environ["KEEP_PCAP"]])
    if cap is not None and os.path.exists(pcap):
        def tshark(flt, fields):
            r = subprocess.run(["tshark", "-r", pcap, "-Y", flt, "-T", "fields"] +
                               capture.as_data(*capture.TEST_PORTS) +
                               sum([["-e", f] for f in fields], []),
                               capture_output=True, text=True)
            return [l.split("\t") for l in r.stdout.splitlines() if l.strip()]
        outer6 = tshark("eth.src == 02:5a:56:00:00:01 && ipv6.nxt == 4",
                        ["ipv6.src", "ipv6.dst", "ipv6.hlim", "ip.dst"])
        if not outer6:
            failures.append("no IPv6 tunnel packet from the board was captured")
        for row in outer6:
            if row[:3] != [BOARD6, HOST6, "30"] or not row[3].startswith(IN_HOST):
                failures.append("an outer IPv6 header of the board: %r" % row)
                break
        outer4 = tshark("eth.src == 02:5a:56:00:00:01 && ip.proto == 41 && !icmp",
                        ["ip.src", "ip.dst", "ip.ttl"])
        if not outer4:
            failures.append("no 6to4 packet from the board was captured")
        for row in outer4:
            if row[:3] != [BOARD4, HOST4, "30"]:
                failures.append("an outer 6to4 header of the board: %r" % row)
                break
        # ICMP errors quote 8 bytes of an inner header, which tshark calls
        # malformed.
        bad = tshark("eth.src == 02:5a:56:00:00:01 && _ws.malformed && !icmp", ["frame.number"])
        if bad:
            failures.append("tshark found malformed frames: %r" % bad)
    if failures:
        failures.append("--- console (exit %r) ---\n" % board.p.returncode + text[-5000:] +
                        board.err[-2000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

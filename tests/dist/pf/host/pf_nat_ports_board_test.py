#!/usr/bin/env python3
"""pf's nat on the booted board between its two ports, the host's stacks
as peers and tshark on both sides (root only; skips otherwise).
/sbin/init is tests/userprog/pf_nat_prog.c: mvgbe0 on A's TAP (this
namespace, 10.94.1.1) and an ASIX USB adapter (axe0) on B's TAP (a
namespace of its own, 10.94.2.2, with no route back to A's network),
forwarding, a nat rule for UDP from port 7006 to B's port 7008 onto
10.94.2.1 and 10.94.2.3 round robin with proxy ports 50001..50001, then
one for the rest onto 10.94.2.1 with proxy ports 0..0; scrub rules
reassembling inbound UDP and clamping the MSS of TCP to port 81 to 1400;
one fingerprint, and filter rules passing TCP to port 80 from its OS
class and blocking the rest:

- A's flow from port 50001 to B's 7008 keeps its port under the second
  rule; A's flow from 7006 then finds 10.94.2.1:50001 taken towards B
  and moves to the pool's next address, so B sees 10.94.2.1:50001 and
  10.94.2.3:50001, and both echoes come back;

- UDP from A reaches B from 10.94.2.1 with A's source port kept, and B's
  echo reaches A's socket;
- a datagram without a checksum leaves with none; one whose checksum
  after translation sums to zero leaves with 0xffff, and B's stack
  takes both;
- A's ping is answered: B sees the echo from 10.94.2.1 with an id in
  1..65535, A the reply with its own id back;
- B's port unreachable for a translated flow reaches A's connected
  socket as a refused connection (the host's stack matches the quote to
  it), the quote rewritten to A's address and port;
- scapy's fragments [0, 1480), [1000, 1600) with other bytes in
  [1000, 1480), and [1600, 2008) of a datagram to B's echo are
  reassembled with the first fragment's bytes kept, so B's stack takes
  the datagram (its checksum is the whole one's) and the echo comes back;
- of scapy's SYNs to B's port 80, only the one whose options, window,
  TTL and size fit the loaded fingerprint passes the rule for its OS
  class; one with other options and one with TTL 23 are blocked;
- scapy's SYNs to B's port 81 with MSS 1460 and 1300 reach B with 1400
  and 1300;
- every frame the board sent on either side has good IPv4, UDP and ICMP
  checksums, the quoted header's included.

    pf_nat_ports_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading

TAP_A, TAP_B = "zna", "znb"
MAC = "00:11:22:33:44:57"
A, BOARD_A = "10.94.1.1", "10.94.1.2"
B, BOARD_B = "10.94.2.2", "10.94.2.1"
ECHO, CLOSED, ROUND = 7002, 7009, 7008
PLAIN, NOSUM, SUMFF, REFUSED, RR, FRAG = 7001, 7003, 7004, 7005, 7006, 7007
# A's port that the rule with ports 0..0 keeps: its flow to B's 7008 takes
# the round-robin rule's one proxy port on the first address.
TAKEN = 50001
# The round-robin pool's second address, which no host owns: B reaches
# it through the board's Ethernet address.
SECOND = "10.94.2.3"
SO_NO_CHECK = 11

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, link, ns, skip, until  # noqa: E402

build, prog, mkroot = sys.argv[1:4]
ns.need_root_and_tun()
if not capture.have_tshark():
    skip("tshark is not installed")
sys.path.append("/usr/lib/python3/dist-packages")
try:
    from scapy.layers.inet import IP, TCP, UDP  # noqa: E402
    from scapy.packet import Raw  # noqa: E402
    from scapy.compat import raw  # noqa: E402
except ImportError:
    skip("needs scapy")
ns.enter_here()
failures = []


def fold(s):
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return s


def words(b):
    b = b + b"\0" * (len(b) & 1)
    return sum(struct.unpack("!%dH" % (len(b) // 2), b))


def zero_after(sport, dport):
    """A payload whose UDP checksum from the nat address to B, with these
    ports, is a computed zero: the one's complement sum of everything
    comes to 0xffff."""
    body = b"sums to zero"
    length = 8 + len(body) + 2
    s = fold(words(socket.inet_aton(BOARD_B) + socket.inet_aton(B)) + 17 + length +
             words(struct.pack("!HHHH", sport, dport, length, 0) + body))
    return body + struct.pack("!H", 0xffff - s)


class Echo:
    """B's UDP echo on port: each datagram sent back; (peer, bytes) in got."""

    def __init__(self, port):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind((B, port))
        self.got = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                data, peer = self.s.recvfrom(2048)
            except OSError:
                return
            self.got.append((peer, data))
            try:
                self.s.sendto(data, peer)
            except OSError:
                pass  # an untranslated sender B has no route to

    def close(self):
        self.s.close()


def udp(port, payload, nosum=False, to=ECHO):
    """From A's port to B's echo on port to: the answer, or None."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        if nosum:
            s.setsockopt(socket.SOL_SOCKET, SO_NO_CHECK, 1)
        s.bind((A, port))
        s.settimeout(10)
        s.sendto(payload, (B, to))
        try:
            data, peer = s.recvfrom(2048)
        except socket.timeout:
            return None
        return data if peer == (B, to) else None


def overlapped():
    """The fragments, from A's address by a raw socket, and the echo on
    A's socket: whether it was the whole payload."""
    payload = bytes((i * 7 + 3) & 0xff for i in range(2000))
    body = raw(IP(src=A, dst=B) / UDP(sport=FRAG, dport=ECHO) / payload)[20:]

    def frag(off, data, more):
        return raw(IP(src=A, dst=B, id=0x5151, proto=17, frag=off // 8,
                      flags="MF" if more else 0) / Raw(data))
    frags = [frag(0, body[:1480], True), frag(1000, b"X" * 480 + body[1480:1600], True),
             frag(1600, body[1600:], False)]
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s, \
            socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW) as r:
        s.bind((A, FRAG))
        s.settimeout(10)
        for f in frags:
            r.sendto(f, (B, 0))
        try:
            data, peer = s.recvfrom(4096)
        except socket.timeout:
            return False
        return data == payload and peer == (B, ECHO)


FP_OPTS = [("MSS", 1460), ("NOP", None), ("WScale", 7), ("NOP", None), ("NOP", None),
           ("Timestamp", (1, 0)), ("SAckOK", b""), ("EOL", None)]
# A's ports of the SYNs: fitting the fingerprint, other options, TTL 23.
FP_FITS, FP_OTHER, FP_LOW = 7010, 7011, 7012
# A's ports of the SYNs to the clamped port.
MSS_HIGH, MSS_LOW = 7013, 7014


def fingerprinted():
    """The SYNs, from A's address by a raw socket."""
    syns = [(FP_FITS, 64, FP_OPTS), (FP_OTHER, 64, [("MSS", 1460)]), (FP_LOW, 23, FP_OPTS)]
    with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW) as r:
        for sport, ttl, opts in syns:
            r.sendto(raw(IP(src=A, dst=B, ttl=ttl, flags="DF") /
                         TCP(sport=sport, dport=80, flags="S", window=5840, options=opts)), (B, 0))
        for sport, mss in ((MSS_HIGH, 1460), (MSS_LOW, 1300)):
            r.sendto(raw(IP(src=A, dst=B) / TCP(sport=sport, dport=81, flags="S", window=8192,
                                                  options=[("MSS", mss)])), (B, 0))


def refused():
    """A's connected socket to B's closed port: whether B's port
    unreachable came back as a refused connection."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((A, REFUSED))
        s.connect((B, CLOSED))
        s.settimeout(10)
        s.send(b"anyone there")
        try:
            s.recv(2048)
        except ConnectionRefusedError:
            return True
        except socket.timeout:
            return False
        return False


def check_b(pcap_b, echo, round_echo):
    """tshark on B's side: what came from the nat address."""
    want = {PLAIN: None, NOSUM: "0x0000", SUMFF: "0xffff"}
    for port, sum_field in want.items():
        r = capture.rows(pcap_b, "ip.dst == %s && udp.srcport == %d && udp.dstport == %d" %
                         (B, port, ECHO), ["ip.src", "udp.checksum", "udp.checksum.status"],
                         capture.as_data(7000, 7009))
        ok = len(r) == 1 and r[0][0] == BOARD_B and \
            (sum_field is None or r[0][1] == sum_field)
        if not ok:
            failures.append("B saw from A's port %d: %r" % (port, r))
    peers = sorted(p for p, _ in echo.got)
    if peers != [(BOARD_B, p) for p in (PLAIN, NOSUM, SUMFF, FRAG)]:
        failures.append("B's echo took datagrams from %r" % peers)
    rr = capture.rows(pcap_b, "ip.dst == %s && udp.dstport == %d" % (B, ROUND),
                      ["ip.src", "udp.srcport"], capture.as_data(7000, 7009))
    want = [[BOARD_B, "50001"], [SECOND, "50001"]]
    if sorted(rr) != want or sorted(p for p, _ in round_echo.got) != \
            [(BOARD_B, 50001), (SECOND, 50001)]:
        failures.append("B saw the round-robin flows %r, its echo %r" % (rr, round_echo.got))
    syns = capture.rows(pcap_b, "ip.dst == %s && tcp.dstport == 80 && tcp.flags == 0x002" % B,
                        ["ip.src", "tcp.srcport"])
    if syns != [[BOARD_B, str(FP_FITS)]]:
        failures.append("B saw the SYNs to port 80 %r" % syns)
    mss = capture.rows(pcap_b, "ip.dst == %s && tcp.dstport == 81 && tcp.flags == 0x002" % B,
                       ["tcp.srcport", "tcp.options.mss_val"])
    if sorted(mss) != [[str(MSS_HIGH), "1400"], [str(MSS_LOW), "1300"]]:
        failures.append("B saw the SYNs to port 81 %r" % mss)
    pings = capture.rows(pcap_b, "icmp.type == 8 && ip.dst == %s" % B, ["ip.src", "icmp.ident"])
    if not pings or any(p[0] != BOARD_B or not 1 <= int(p[1], 0) <= 65535 for p in pings):
        failures.append("B saw the echo requests %r" % pings)


def check_a(pcap_a):
    """tshark on A's side: the echo replies and the port unreachable."""
    ids = {r[0] for r in capture.rows(pcap_a, "icmp.type == 8 && ip.src == %s" % A,
                                      ["icmp.ident"])}
    replies = capture.rows(pcap_a, "icmp.type == 0 && ip.dst == %s && eth.src == %s" % (A, MAC),
                           ["ip.src", "icmp.ident"])
    if len(ids) != 1 or not replies or any(r != [B, min(ids)] for r in replies):
        failures.append("A asked with ids %r and got the replies %r" % (ids, replies))
    # The outer header's addresses, then the quoted one's.
    err = capture.rows(pcap_a, "icmp.type == 3 && icmp.code == 3 && ip.dst == %s" % A,
                       ["ip.src", "ip.dst", "udp.srcport", "udp.dstport", "icmp.checksum.status"],
                       capture.as_data(7000, 7009))
    if err != [["%s,%s" % (B, A), "%s,%s" % (A, B), str(REFUSED), str(CLOSED), "1"]]:
        failures.append("A got the port unreachable %r" % err)


def run(disk, tmp):
    link.tap_make(TAP_A, [A + "/24"])
    link.tap_make(TAP_B)
    holder = ns.spawn_inside(["sleep", "600"], stdin=subprocess.DEVNULL)
    board = hboard.Board([os.path.join(build, "zorvex-DE2120_PF-wd0e"), "--disk", disk,
                          "--tap", TAP_A, "--mac", MAC, "--usb", "0.1=axe:tap=" + TAP_B,
                          "--realtime", "--quiet-end", "60"], 300)
    pcap_a, pcap_b = os.path.join(tmp, "a.pcap"), os.path.join(tmp, "b.pcap")
    cap_a = cap_b = echo = round_echo = None
    try:
        if not board.wait_for("pf nat: ready", 120):
            failures.append("the board never got ready")
            return board.text()
        for want in ("start", "begin", "scrub rule", "mss rule", "round-robin rule", "nat rule",
                     "fingerprint", "fingerprint rule", "block rule", "commit", "address",
                     "second address", "forwarding", "no redirects", "bind 7000"):
            if "pf nat: %s: 0" % want not in board.lines():
                failures.append("missing %r" % want)
        if not until(lambda: link.other_namespace(holder.pid), 10):
            failures.append("B's holder has no namespace of its own")
            return board.text()
        link.sh("ip", "link", "set", TAP_B, "netns", str(holder.pid))
        link.sh("ip", "route", "add", "10.94.2.0/24", "via", BOARD_A)
        with ns.inside(holder.pid):
            link.sh("ip", "link", "set", "lo", "up")
            link.sh("ip", "addr", "add", B + "/24", "dev", TAP_B)
            link.sh("ip", "link", "set", TAP_B, "up")
            cap_b = capture.Capture(TAP_B, pcap_b)
            echo = Echo(ECHO)
            round_echo = Echo(ROUND)
        cap_a = capture.Capture(TAP_A, pcap_a)
        if not until(lambda: subprocess.run(["ping", "-c", "1", "-W", "1", B],
                                            capture_output=True).returncode == 0, 30):
            failures.append("B does not answer A's ping through the board")
            return board.text()
        with ns.inside(holder.pid):
            r = subprocess.run(["ip", "-j", "neigh", "show", BOARD_B], capture_output=True,
                               text=True)
            gw_b = (json.loads(r.stdout or "[]") or [{}])[0].get("lladdr")
            link.sh("ip", "neigh", "replace", SECOND, "lladdr", gw_b, "dev", TAP_B)
        for port in (TAKEN, RR):
            got = udp(port, b"round robin", to=ROUND)
            if got != b"round robin":
                failures.append("A's datagram from %d to the round-robin port came back as %r"
                                % (port, got))
        got = udp(PLAIN, b"through nat")
        if got != b"through nat":
            failures.append("A's datagram came back as %r" % got)
        got = udp(NOSUM, b"no checksum", nosum=True)
        if got != b"no checksum":
            failures.append("A's datagram without a checksum came back as %r" % got)
        body = zero_after(SUMFF, ECHO)
        got = udp(SUMFF, body)
        if got != body:
            failures.append("A's datagram summing to zero came back as %r" % got)
        if not overlapped():
            failures.append("the overlapping fragments did not come back whole")
        fingerprinted()
        if not refused():
            failures.append("B's port unreachable did not refuse A's connected socket")
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.settimeout(10)
        u.bind((A, 7000))
        u.sendto(b"count", (BOARD_A, 7000))
        try:
            c = u.recv(128).decode().split()
            if c[0] != "states" or int(c[1]) < 4 or c[3] != "0":
                failures.append("the board counted %r" % c)
        except socket.timeout:
            failures.append("the board did not answer \"count\"")
        u.sendto(b"quit", (BOARD_A, 7000))
        u.close()
        if not board.wait_for("pf nat: done", 60):
            failures.append("the program did not finish")
    finally:
        for e in (echo, round_echo):
            if e is not None:
                e.close()
        if cap_a is not None:
            cap_a.stop(settle=1)
        if cap_b is not None:
            with ns.inside(holder.pid):
                cap_b.stop(settle=1)
        board.finish()
        holder.kill()
        holder.wait()
    check_b(pcap_b, echo, round_echo)
    check_a(pcap_a)
    bad = '(ip.checksum.status == "Bad" || udp.checksum.status == "Bad" || ' \
          'tcp.checksum.status == "Bad" || icmp.checksum.status == "Bad")'
    for pcap, flt in ((pcap_a, "eth.src == %s" % MAC),
                      (pcap_b, "ip.src == %s || ip.src == %s" % (BOARD_B, SECOND))):
        r = capture.read(pcap, "%s && (%s)" % (bad, flt), extra=capture.as_data(7000, 7009))
        if r:
            failures.append("bad checksums: %s" % r)
    return board.text()


with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog], check=True)
    console = run(disk, tmp)
if failures:
    failures.append("--- console ---\n" + console[-4000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""The SMDK2410 as an IPv4 gateway with the flow cache, between two host
namespaces: cs0 on the TAP zga of namespace A (this test's own,
10.81.1.1) and an ASIX USB adapter (axe0) on the TAP zgb of namespace B
(a child's, 10.81.2.1); /sbin/init is tests/netinet/ipflow_gw_prog.c.
B sends ten UDP datagrams to A through the board: A gets all ten, and
net.inet.ip.stats, read by the program, shows ten forwarded of which
nine fast-forwarded (the first went the normal way and made the flow,
the others hit it). The program takes cs0's address away and gives it
back (the route to A goes and comes): ten more give twenty forwarded and
eighteen fast-forwarded, the old flow gone and a new one made. Frames
made by hand on B's TAP for that live flow: a plain one and one with
bytes beyond its total length are fast-forwarded (the second trimmed:
A's frame is the header's length long), one with options goes the normal
way, and TTL 1, a link broadcast, a link multicast and a bad header
checksum are not forwarded at all (neither path takes them). hashsize 0,
3 and 100 are refused with EINVAL, 128 rebuilds an empty table: of two
datagrams the first makes the flow again. With net.inet.ip.maxflows 0
the live flow goes at once and five more all take the normal path
(thirty and twenty-one). tshark on A's TAP sees every forwarded datagram
with TTL 63 (B sends 64) and good checksums, and none of those not to be
forwarded; the program also reads the table's controls
(net.inet.ip.maxflows 256, net.inet.ip.hashsize 64). Root only; skips
otherwise.

    ipflow_gw_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import socket
import subprocess
import sys
import tempfile

TAP_A, TAP_B = "zga", "zgb"
A_IP, B_IP = "10.81.1.1", "10.81.2.1"
CS0_IP, AXE0_IP = "10.81.1.3", "10.81.2.3"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, image, link, ns, until  # noqa: E402

# B's sender: COUNT datagrams of PAYLOAD to DST:PORT, TTL 64.
SEND = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, 64)
for i in range(int(sys.argv[4])):
    s.sendto(sys.argv[3].encode(), (sys.argv[1], int(sys.argv[2])))
"""

# B's hand-made frame of KIND on DEV to the board's MAC: UDP from SRC to
# DST:9000 with the kind as the head of a 64-byte payload.
FRAME = r"""
import socket, struct, sys
dev, board_mac, own_mac, src, dst, kind = sys.argv[1:7]
def csum(b):
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
payload = kind.encode().ljust(64, b".")
udp = struct.pack("!HHHH", 5000, 9000, 8 + len(payload), 0) + payload
opts = b"\x01" * 4 if kind == "opts" else b""
hl = 20 + len(opts)
ip = struct.pack("!BBHHHBBH4s4s", 0x40 | hl // 4, 0, hl + len(udp), 1, 0,
                 1 if kind == "ttl1" else 64, 17, 0, socket.inet_aton(src),
                 socket.inet_aton(dst)) + opts
c = csum(ip) ^ (1 if kind == "badsum" else 0)
ip = ip[:10] + struct.pack("!H", c) + ip[12:]
to = {"bcast": "ff:ff:ff:ff:ff:ff", "mcast": "01:00:5e:00:00:01"}.get(kind, board_mac)
frame = bytes.fromhex(to.replace(":", "")) + bytes.fromhex(own_mac.replace(":", "")) + \
    b"\x08\x00" + ip + udp + (b"\xee" * 20 if kind == "trail" else b"")
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((dev, 0))
s.send(frame)
"""
# Kinds A gets (fast-forwarded or not) and those no path forwards.
PASSED = {"plain": True, "trail": True, "opts": False}
KEPT = ("ttl1", "bcast", "mcast", "badsum")

build, prog, mkffs = sys.argv[1:4]
ns.enter_here()
for knob in ("all", "default"):
    with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % knob, "w") as f:
        f.write("1")

failures = []

with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    link.tap_make(TAP_A, [A_IP + "/24"])
    link.tap_make(TAP_B)
    holder = ns.spawn_inside(["sleep", "600"], stdin=subprocess.DEVNULL)
    in_b = ["nsenter", "-t", str(holder.pid), "-n"]
    board = hboard.Board([os.path.join(build, "zorvex-SMDK2410-wd0e"), "--disk", disk,
                          "--tap", TAP_A, "--usb", "0.1=axe:tap=" + TAP_B, "--realtime",
                          "--quiet-end", "120"], 300)
    pcap = os.path.join(tmp, "a.pcap")
    cap = None
    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rx.bind((A_IP, 9000))
    rx.settimeout(5)

    def from_b(dst, port, payload, count=1):
        link.sh(*in_b, sys.executable, "-c", SEND, dst, str(port), payload, str(count))

    def flow(n):
        """n datagrams from B to A, each once A has the one before (a
        burst would reach the board's input queue before the first made
        its flow); how many A got."""
        got = 0
        for _ in range(n):
            from_b(A_IP, 9000, "flow")
            try:
                rx.recvfrom(100)
                got += 1
            except socket.timeout:
                pass
        return got

    def stats(forward, fast):
        want = "gateway forward %d fastforward %d" % (forward, fast)
        return until(lambda: from_b(AXE0_IP, 7000, "stats") or board.wait_for(want, 1), 20)

    try:
        link.sh("ip", "route", "add", "10.81.2.0/24", "via", CS0_IP)
        if not board.wait_for("gateway: ready", 120):
            raise RuntimeError("the board never got ready")
        if not until(lambda: link.other_namespace(holder.pid), 10):
            raise RuntimeError("B's holder has no namespace of its own")
        link.sh("ip", "link", "set", TAP_B, "netns", str(holder.pid))
        link.sh(*in_b, "sh", "-c", "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6")
        link.sh(*in_b, "ip", "link", "set", "lo", "up")
        link.sh(*in_b, "ip", "addr", "add", B_IP + "/24", "dev", TAP_B)
        link.sh(*in_b, "ip", "link", "set", TAP_B, "up")
        link.sh(*in_b, "ip", "route", "add", "10.81.1.0/24", "via", AXE0_IP)
        # Each side's address known to the board before the flow starts.
        link.sh("ping", "-c", "1", "-W", "5", CS0_IP)
        link.sh(*in_b, "ping", "-c", "1", "-W", "5", AXE0_IP)
        if capture.have_tshark():
            cap = capture.Capture(TAP_A, pcap)
        got = flow(10)
        if got != 10:
            failures.append("A got %d of the first 10 datagrams" % got)
        if not stats(10, 9):
            failures.append("the first flow was not made once and hit nine times")
        from_b(AXE0_IP, 7000, "down")
        if not board.wait_for("gateway cs0 down: 0", 10):
            failures.append("cs0's address stayed")
        from_b(AXE0_IP, 7000, "up")
        if not board.wait_for("gateway cs0 up: 0", 10):
            failures.append("cs0's address did not come back")
        link.sh("ping", "-c", "1", "-W", "5", CS0_IP)
        got = flow(10)
        if got != 10:
            failures.append("A got %d of the second 10 datagrams" % got)
        if not stats(20, 18):
            failures.append("after the route came back the flow was not made anew")
        neigh = subprocess.check_output([*in_b, "ip", "neigh", "show", AXE0_IP, "dev", TAP_B],
                                        text=True).split()
        board_mac = neigh[neigh.index("lladdr") + 1]
        own = subprocess.check_output([*in_b, "ip", "-o", "link", "show", TAP_B],
                                      text=True).split()
        own_mac = own[own.index("link/ether") + 1]
        forward, fast = 20, 18
        for kind in list(PASSED) + list(KEPT):
            link.sh(*in_b, sys.executable, "-c", FRAME, TAP_B, board_mac, own_mac, B_IP, A_IP,
                    kind)
            if kind in PASSED:
                try:
                    rx.recvfrom(100)
                except socket.timeout:
                    failures.append("A did not get the %s frame" % kind)
                forward += 1
                fast += PASSED[kind]
            if not stats(forward, fast):
                failures.append("after the %s frame: not %d forwarded, %d fast" %
                                (kind, forward, fast))
        for size, want in (("0", "EINVAL"), ("3", "EINVAL"), ("100", "EINVAL"), ("128", "0")):
            from_b(AXE0_IP, 7000, "hash" + size)
            if not board.wait_for("gateway hashsize %s: %s" % (size, want), 10):
                failures.append("hashsize %s did not give %s" % (size, want))
        got = flow(2)
        if got != 2:
            failures.append("A got %d of the 2 datagrams after the rebuild" % got)
        if not stats(forward + 2, fast + 1):
            failures.append("the rebuilt table did not start empty")
        forward, fast = forward + 2, fast + 1
        # No flows at all: the live one pruned at once, no new one made.
        from_b(AXE0_IP, 7000, "max0")
        if not board.wait_for("gateway maxflows 0: 0", 10):
            failures.append("maxflows 0 refused")
        got = flow(5)
        if got != 5:
            failures.append("A got %d of the last 5 datagrams" % got)
        if not stats(forward + 5, fast):
            failures.append("with maxflows 0 a datagram was still fast-forwarded")
        from_b(AXE0_IP, 7000, "quit")
        if not board.wait_for("gateway: done", 30):
            failures.append("the board did not finish")
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        import traceback
        failures.append(traceback.format_exc())
    finally:
        board.finish(30)
        if cap is not None:
            cap.stop()
        holder.kill()
        holder.wait()
    text = board.text()
    for want in ("gateway cs0: 0", "gateway axe0: 0", "gateway forwarding: 0", "gateway bind: 0",
                 "gateway maxflows: 256", "gateway hashsize: 64"):
        if want + "\n" not in text:
            failures.append("missing %r" % want)
    if cap is not None and os.path.exists(pcap):
        fwd = "ip.src == %s && udp.dstport == 9000" % B_IP
        ttls = capture.rows(pcap, fwd, ["ip.ttl"])
        if len(ttls) != 30 or any(t != ["63"] for t in ttls):
            failures.append("forwarded datagrams on A's TAP: %r" % ttls)
        heads = {bytes.fromhex(r[0][:16]).rstrip(b".").decode(errors="replace"): r[1:]
                 for r in capture.rows(pcap, fwd + " && frame.len > 90",
                                       ["data.data", "frame.len", "ip.len"])}
        for kind in PASSED:
            if kind not in heads:
                failures.append("no %s frame on A's TAP" % kind)
        for kind in KEPT:
            if kind in heads:
                failures.append("the %s frame was forwarded" % kind)
        if "trail" in heads and int(heads["trail"][0]) != 14 + int(heads["trail"][1]):
            failures.append("the trailing bytes went on: %r" % heads["trail"])
        bad = capture.bad_checksums(pcap, fwd)
        if bad:
            failures.append("bad checksums: %s" % bad)
    if failures:
        failures.append("--- console (exit %r) ---\n" % board.p.returncode + text[-6000:] +
                        board.err[-2000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

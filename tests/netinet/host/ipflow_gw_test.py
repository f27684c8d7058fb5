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
eighteen fast-forwarded, the old flow gone and a new one made. With
net.inet.ip.maxflows 0 the live flow goes at once and five more all take
the normal path (twenty-five and eighteen). tshark on A's TAP sees every
forwarded datagram with TTL 63 (B sends 64) and good
checksums; the program also reads the table's controls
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
        # No flows at all: the live one pruned at once, no new one made.
        from_b(AXE0_IP, 7000, "max0")
        if not board.wait_for("gateway maxflows 0: 0", 10):
            failures.append("maxflows 0 refused")
        got = flow(5)
        if got != 5:
            failures.append("A got %d of the last 5 datagrams" % got)
        if not stats(25, 18):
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
        if len(ttls) != 25 or any(t != ["63"] for t in ttls):
            failures.append("forwarded datagrams on A's TAP: %r" % ttls)
        bad = capture.bad_checksums(pcap, fwd)
        if bad:
            failures.append("bad checksums: %s" % bad)
    if failures:
        failures.append("--- console (exit %r) ---\n" % board.p.returncode + text[-6000:] +
                        board.err[-2000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

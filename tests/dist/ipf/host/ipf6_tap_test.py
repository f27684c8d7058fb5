#!/usr/bin/env python3
"""The IP filter's replies to IPv6 packets on the booted board, from the
host's side of a TAP in a network namespace of this test's own (root only;
skips otherwise). /sbin/init is tests/userprog/ipf6_tap_prog.c: return-rst
for TCP to port 7 (a listener there) and return-icmp for UDP to port 9 (a
bound socket there), so every reply is the filter's. scapy makes the
packets from 2001:db8:1::1 and reads the replies:

- a SYN gets RST+ACK acknowledging its sequence + 1, from the port it hit;
- a UDP datagram gets a port unreachable quoting its header, its unused
  word empty and its source free of the kernel's zone;
- the same datagram to ff02::1 gets nothing (no reply to many hosts);
- across the board: a bridge joins the TAP to namespace B
  (2001:db8:2::2, behind the board's 2001:db8:2::1); a datagram from here
  to B's port 9 gets the unreachable and never reaches B, one to B's port
  10 is forwarded and does; one to port 12 does too, though a quick block
  for sources not in a hash table stands: an IPv6 source cannot be
  looked up in it (-1), so the rule does not match, negated or not;
- route-to: with a neighbour-discovery link MTU of 1400 on mvgbe0 (the
  interface's is 1500), UDP to port 11 of B's other address, which the
  board has no route to, reaches B through the route-to rule at 1400
  bytes and not at 1401.

    ipf6_tap_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

TAP, BRIDGE = "ztap0", "zbr0"
MAC = "00:11:22:33:44:55"
HOST, BOARD = "2001:db8:1::1", "2001:db8:1::2"
B, BOARD_B = "2001:db8:2::2", "2001:db8:2::1"
B_OTHER = "2001:db8:3::5"
# B's side: what reaches ports 9 and 10 within a few seconds.
B_LISTEN = r"""
import select, socket, time
socks = []
for port in (9, 10, 11, 12):
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.bind(("::", port))
    socks.append(s)
print("listening", flush=True)
end = time.monotonic() + 8
while time.monotonic() < end:
    r, _, _ = select.select(socks, [], [], end - time.monotonic())
    for s in r:
        data, _ = s.recvfrom(2000)
        print(s.getsockname()[1], data[:8].decode(errors="replace"), len(data), flush=True)
"""

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import link, ns  # noqa: E402

build, prog, mkroot = sys.argv[1:4]
ns.need_root_and_tun()
ns.enter_here()
for knob in ("all", "default"):
    for name, value in (("disable_ipv6", "0"), ("accept_dad", "0"), ("router_solicitations", "0"),
                        ("accept_redirects", "0")):
        with open("/proc/sys/net/ipv6/conf/%s/%s" % (knob, name), "w") as f:
            f.write(value)
sys.path.append("/usr/lib/python3/dist-packages")
from scapy.all import (AsyncSniffer, Ether, ICMPv6DestUnreach, IPv6, TCP, UDP, UDPerror,  # noqa: E402
                       conf, send, sendp, sr1)

conf.verb = 0
failures = []


def across(far, failures):
    """Through the board to B: port 9 refused by the filter, port 10 not."""
    rc, _, out, err = far.run(["sh", "-c", "ip -6 route add default via %s && "
                               "ip -6 addr add %s/128 dev zvb1 nodad && "
                               "while ip -6 addr show tentative | grep -q inet6; do sleep 0.1; done"
                               % (BOARD_B, B_OTHER)], 20)
    if rc != 0:
        failures.append("B did not come up: %s" % err)
        return
    got = {}

    def listen():
        got["r"] = far.run(["python3", "-c", B_LISTEN], 30)

    t = threading.Thread(target=listen)
    t.start()
    # B's sockets are bound within this time.
    time.sleep(2)
    un = sr1(IPv6(src=HOST, dst=B) / UDP(sport=40011, dport=9) / b"blocked", timeout=3)
    if un is None or ICMPv6DestUnreach not in un or UDPerror not in un or \
            un[UDPerror].dport != 9:
        failures.append("no unreachable for the datagram to B: %r" % un)
    send(IPv6(src=HOST, dst=B) / UDP(sport=40012, dport=10) / b"through")
    send(IPv6(src=HOST, dst=B) / UDP(sport=40014, dport=12) / b"nohash")
    # To B's other address, which the board has no route to: only the
    # route-to rule takes it there, up to the link MTU's 1400 bytes.
    for size in (1400, 1401):
        send(IPv6(src=HOST, dst=B_OTHER) / UDP(sport=40013, dport=11) /
             (b"routed__" + bytes(size - 48 - 8)))
    t.join()
    rc, _, out, err = got["r"]
    lines = out.split("\n")
    if "listening" not in lines or "10 through 7" not in lines or "12 nohash 6" not in lines or \
            any(l.startswith("9 ") for l in lines):
        failures.append("B got %r (%s)" % (out, err))
    if "11 routed__ 1352" not in lines or "11 routed__ 1353" in lines:
        failures.append("route-to gave B %r" % [l for l in lines if l.startswith("11 ")])


def run(disk):
    link.tap_make(TAP, ipv6=True)
    link.sh("ip", "link", "add", BRIDGE, "type", "bridge", "mcast_snooping", "0")
    link.sh("ip", "link", "set", TAP, "master", BRIDGE)
    link.sh("ip", "link", "set", BRIDGE, "up")
    subprocess.run(["ip", "-6", "addr", "add", HOST + "/64", "dev", BRIDGE, "nodad"], check=True)
    subprocess.run(["ip", "-6", "route", "add", "2001:db8:2::/64", "via", BOARD], check=True)
    subprocess.run(["ip", "-6", "route", "add", "2001:db8:3::/64", "via", BOARD], check=True)
    far = link.Far("zvb0", "zvb1", "2001:db8:9::1/64", B + "/64")
    link.sh("ip", "link", "set", "zvb0", "master", BRIDGE)
    conf.route6.resync()
    board = hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk, "--tap", TAP,
                          "--mac", MAC, "--realtime", "--quiet-end", "60"], 300)
    try:
        if not board.wait_for("ipf6: ready", 90):
            failures.append("the board never got ready")
            return
        for want in ("ipf6: enable 0", "ipf6: return-rst rule 0", "ipf6: return-icmp rule 0",
                     "ipf6: route-to rule 0", "ipf6: link mtu 0",
                     "ipf6: address 0", "ipf6: second address 0", "ipf6: forwarding 0",
                     "ipf6: listen 0", "ipf6: bind 9 0", "ipf6: hash table 0",
                     "ipf6: hash entry 0", "ipf6: hash rule 0"):
            if want not in board.lines():
                failures.append("missing %r" % want)
        # The board's address answers once its duplicate detection is over.
        syn = IPv6(src=HOST, dst=BOARD) / TCP(sport=40007, dport=7, flags="S", seq=1000)
        rst = None
        for _ in range(20):
            rst = sr1(syn, timeout=1)
            if rst is not None:
                break
        if rst is None or TCP not in rst:
            failures.append("no reset for the SYN: %r" % rst)
        else:
            t = rst[TCP]
            if str(t.flags) != "RA" or t.ack != 1001 or t.sport != 7 or t.dport != 40007:
                failures.append("reset %s ack %d ports %d>%d" % (t.flags, t.ack, t.sport, t.dport))
        udp = IPv6(src=HOST, dst=BOARD) / UDP(sport=40009, dport=9) / b"ipfilter"
        un = sr1(udp, timeout=3)
        if un is None or ICMPv6DestUnreach not in un:
            failures.append("no unreachable for the datagram: %r" % un)
        else:
            if un[ICMPv6DestUnreach].code != 4 or un[ICMPv6DestUnreach].unused != 0:
                failures.append("unreachable code %d unused word %#x" %
                                (un[ICMPv6DestUnreach].code, un[ICMPv6DestUnreach].unused))
            # A link-local source has nothing between its prefix and its host part.
            src = socket.inet_pton(socket.AF_INET6, un[IPv6].src)
            if src[:2] == b"\xfe\x80" and src[2:8] != bytes(6):
                failures.append("the unreachable comes from %s" % un[IPv6].src)
            quoted = un[ICMPv6DestUnreach].payload
            if UDPerror not in quoted or quoted[UDPerror].dport != 9 or \
                    quoted[UDPerror].sport != 40009 or bytes(quoted[UDPerror].payload) != b"ipfilter":
                failures.append("the unreachable quotes %r" % quoted)
        many = Ether(dst="33:33:00:00:00:01") / IPv6(src=HOST, dst="ff02::1") / \
            UDP(sport=40010, dport=9) / b"ipfilter"
        sniff = AsyncSniffer(iface=TAP, lfilter=lambda p: ICMPv6DestUnreach in p and
                             UDPerror in p and p[UDPerror].sport == 40010)
        sniff.start()
        time.sleep(0.5)
        sendp(many, iface=TAP)
        # The unicast answer above came within this time.
        time.sleep(3)
        answers = sniff.stop()
        if answers:
            failures.append("a multicast datagram was answered: %r" % answers[0])
        across(far, failures)
        subprocess.run(["python3", "-c",
                        "import socket; s=socket.socket(socket.AF_INET6, socket.SOCK_DGRAM);"
                        "s.sendto(b'quit', ('%s', 7000))" % BOARD], check=False)
        if not board.wait_for("ipf6: done", 60):
            failures.append("the program did not finish")
    finally:
        far.close()
        board.finish()
        if failures:
            failures.append("--- console ---\n" + board.text()[-4000:])


with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog], check=True)
    run(disk)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

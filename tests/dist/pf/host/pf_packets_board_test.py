#!/usr/bin/python3
"""pf's packet test on the booted board, scapy's packets from A and what
reaches B: the image boots a root disk whose /sbin/init is
tests/userprog/pf_pkt_prog.c (mvgbe0 forwarding between 10.96.1.0/24, A,
this namespace on a bridge with the TAP, and 10.96.2.0/24, B, a
namespace behind the board on a veth pair whose end here is a bridge
port, where the frames to B are taken). pflog0 is read by the program
through the capture device; its records come back as console lines,
written here as a capture file of link type 117 for tshark.

- the rules below loaded, then pf stopped: a datagram to port 9002
  reaches B and no counter moves;
- running again (pass everything; on group "mvgbe", block and log UDP
  toward mvgbe0's networks port 9002, which fills "mvgbe0:network" in
  "_pf" with its four networks of both families; on group "all", pass UDP to 9003 with IP options
  allowed): the datagram to 9002 is dropped and logged
  by rule 1; one with a 24-byte header to 9001 is dropped and logged
  (reason ip-option, rule 0), the same to 9003 reaches B; a later
  fragment, which no port can decide, reaches B; under a rule passing
  IPv6 with options allowed, a datagram with one routing header reaches
  B, one with two is dropped and logged (reason ip-option); a datagram
  routed to tap0 by a route-to rule, whose outbound rule there blocks
  it, is counted there and goes nowhere (tap0 carries nothing);
- a new ruleset whose rule passes UDP in to port 9007 into a state that
  logs every packet, tags it and has a source node, and whose rules out
  block that UDP unless it carries the tag: four datagrams (B's answers
  to A held back at B) all reach B, so the state tagged the later three
  as its rule tagged the first; pflog0 holds all four under rule 1; the
  rule counts one state, one source node and four packets in, the rule
  matching the tag four out.

Root only (skips otherwise).

    pf_packets_board_test.py IMAGE PROGRAM MKROOTIMG
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, link, ns, until  # noqa: E402

TAP, BRIDGE, VETH = "zpk0", "zpkb0", ("zpkv0", "zpkv1")
MAC = "00:11:22:33:44:58"
A, BOARD = "10.96.1.1", "10.96.1.2"
B, BOARD_B = "10.96.2.2", "10.96.2.1"
A6, B6, BOARD_B6 = "fd00:96:1::1", "fd00:96:2::2", "fd00:96:2::1"

image, prog, mkroot = sys.argv[1:4]
ns.need_root_and_tun()
if not capture.have_tshark():
    print("tshark is not installed")
    sys.exit(77)
from scapy.all import IP, IPv6, IPv6ExtHdrRouting, UDP, Raw, IPOption  # noqa: E402

ns.enter_here()
failures = []


def fatal(why, board):
    """The failures so far and why the run cannot go on."""
    sys.exit("\n".join(failures + [why, board.text()[-3000:]]))


def ip_opts(port, mark):
    return bytes(IP(src=A, dst=B, options=[IPOption(b"\x01\x01\x01\x00")]) /
                 UDP(sport=4000, dport=port) / Raw(mark))


PACKETS = {
    "stopped": bytes(IP(src=A, dst=B) / UDP(sport=4000, dport=9002) / Raw(b"stopped")),
    "blocked": bytes(IP(src=A, dst=B) / UDP(sport=4000, dport=9002) / Raw(b"blocked")),
    "options": ip_opts(9001, b"options"),
    "allowed": ip_opts(9003, b"allowed"),
    "fragment": bytes(IP(src=A, dst=B, frag=2, proto=17) / Raw(b"fragment" * 2)),
    "routed": bytes(IP(src=A, dst=B) / UDP(sport=4000, dport=9005) / Raw(b"routed")),
    "last": bytes(IP(src=A, dst=B) / UDP(sport=4000, dport=9001) / Raw(b"last")),
    "v6warm": bytes(IPv6(src=A6, dst=B6) / UDP(sport=4000, dport=9001) / Raw(b"v6warm")),
    "v6plain": bytes(IPv6(src=A6, dst=B6) / UDP(sport=4000, dport=9001) / Raw(b"v6plain")),
    "v6once": bytes(IPv6(src=A6, dst=B6) / IPv6ExtHdrRouting(type=2, addresses=[B6]) /
                    UDP(sport=4000, dport=9001) / Raw(b"v6once")),
    "v6twice": bytes(IPv6(src=A6, dst=B6) / IPv6ExtHdrRouting(type=2, addresses=[B6]) /
                     IPv6ExtHdrRouting(type=2, addresses=[B6]) / UDP(sport=4000, dport=9001) /
                     Raw(b"v6twice")),
}


class Toward:
    """The IPv4 and IPv6 packets to B that leave the bridge toward it."""

    def __init__(self):
        self.s = link.raw_socket(VETH[0])
        self.frames = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                f, where = self.s.recvfrom(4096)
            except OSError:
                return
            if where[2] != link.PACKET_OUTGOING:
                continue
            if (f[12:14] == b"\x08\x00" and f[30:34] == socket.inet_aton(B)) or \
                    (f[12:14] == b"\x86\xdd" and f[38:54] == socket.inet_pton(socket.AF_INET6, B6)):
                self.frames.append(f)

    def payloads(self):
        """The packets, without the link's padding."""
        out = []
        for f in list(self.frames):
            if f[12:14] == b"\x08\x00":
                out.append(f[14:14 + struct.unpack("!H", f[16:18])[0]])
            else:
                out.append(f[14:54 + struct.unpack("!H", f[18:20])[0]])
        return out


def reached(mark):
    """Whether the packet named mark reached B (its header aside, where
    the hop count changes)."""
    want = PACKETS[mark]
    hl = 40 if want[0] >> 4 == 6 else (want[0] & 15) * 4
    return any(p[hl:] == want[hl:] for p in seen.payloads())


def ask(what):
    u.sendto(what, (BOARD, 7000))
    try:
        return u.recv(512).decode()
    except socket.timeout:
        return None


def send(mark):
    """IPv4 from A's stack by a raw socket; IPv6 framed here to the
    board's link address (A has no IPv6 address)."""
    p = PACKETS[mark]
    if p[0] >> 4 == 4:
        raw.sendto(p, (B, 0))
    else:
        frames6.send(bytes.fromhex(MAC.replace(":", "")) + bridge_mac + b"\x86\xdd" + p)


def pcap(path, link_type, frames):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, link_type))
        for i, fr in enumerate(frames):
            f.write(struct.pack("<IIII", 1000 + i, 0, len(fr), len(fr)))
            f.write(fr)


with tempfile.TemporaryDirectory() as tmp:
    disk = os.path.join(tmp, "root.img")
    subprocess.run([mkroot, disk, prog], check=True, capture_output=True)
    far = link.routed_lan(TAP, BRIDGE, A + "/24", BOARD, "10.96.2.0/24", VETH, B + "/24")
    board = hboard.Board([image, "--disk", disk, "--tap", TAP, "--mac", MAC, "--realtime",
                          "--quiet-end", "60"], 240)
    try:
        if not board.wait_for("pf pkt: ready", 120):
            fatal("the board never got ready", board)
        rc, _, _, err = far.run(["ip", "route", "add", "default", "via", BOARD_B], 20)
        if rc == 0:
            rc, _, _, err = far.run(["sh", "-c", "ip -6 addr add %s/64 dev %s nodad && "
                                     "ip -6 route add default via %s" % (B6, VETH[1], BOARD_B6)], 20)
        if rc != 0:
            fatal("B has no route: %s" % err, board)
        seen = Toward()
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.settimeout(10)
        raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
        frames6 = link.raw_socket(BRIDGE)
        shown = subprocess.run(["ip", "-o", "link", "show", "dev", BRIDGE], capture_output=True,
                               text=True, check=True).stdout.split()
        bridge_mac = bytes.fromhex(shown[shown.index("link/ether") + 1].replace(":", ""))
        # The board learns B's link address with the first.
        send("last")
        if not until(lambda: reached("last"), 30):
            fatal("nothing reaches B through the board", board)
        send("v6warm")
        if not until(lambda: reached("v6warm"), 30):
            fatal("no IPv6 reaches B through the board", board)

        got = ask(b"load")
        if got != "ok":
            fatal("the rules did not load: %r" % got, board)
        got = ask(b"tables")
        # Both families' networks, two each.
        if got != "1 mvgbe0:network 4":
            failures.append("the tables of _pf: %r" % got)
        got = ask(b"stop")
        before = ask(b"status")
        send("stopped")
        if not until(lambda: reached("stopped"), 30):
            failures.append("stopped: the datagram to 9002 did not reach B")
        after = ask(b"status")
        if got != "ok" or before is None or not before.startswith("running 0 ") or \
                after != before:
            failures.append("stopped (%r): the status went from %r to %r" % (got, before, after))
        got = ask(b"start")
        if got != "ok":
            fatal("pf did not start again: %r" % got, board)
        seen.frames.clear()
        for mark in ("blocked", "options", "allowed", "fragment", "v6plain", "v6once", "v6twice",
                     "routed", "last"):
            send(mark)
        # What reaches B keeps the order it was sent in.
        if not until(lambda: reached("last"), 30):
            failures.append("running: the last datagram did not reach B")
        for mark, want in (("blocked", False), ("options", False), ("allowed", True),
                           ("fragment", True), ("v6plain", True), ("v6once", True),
                           ("v6twice", False), ("routed", False)):
            if reached(mark) != want:
                failures.append("running: %s %s B" % (mark, "did not reach" if want else "reached"))
        # The route-to rule took it in; tap0's rule dropped it on the way
        # out, and tap0 carried nothing.
        got = ask(b"routed")
        if got != "1 0 0 1 0":
            failures.append("route-to tap0: the rules and tap0 counted %r, not 1 0 0 1 0" % got)
        path = os.path.join(tmp, "b.pcap")
        pcap(path, 1, list(seen.frames))
        bad = capture.bad_checksums(path, "ip || ipv6")
        if bad:
            failures.append("bad checksums on the way to B:\n" + bad)

        n = ask(b"log")
        if n != "ok 3" or not board.wait_for("pf pkt: log 3", 30):
            failures.append("pflog0 gave %r, not three records" % n)
        frames = {}
        for l in board.lines():
            w = l.split()
            if len(w) == 3 and w[0] == "pflog-frame":
                frames[int(w[1])] = bytes.fromhex(w[2])
        logged = [frames[i] for i in sorted(frames)]
        for i, mark in enumerate(("blocked", "options", "v6twice")):
            if i >= len(logged) or logged[i][64:] != PACKETS[mark]:
                failures.append("record %d does not hold scapy's %s packet" % (i, mark))
        path = os.path.join(tmp, "pflog.pcap")
        pcap(path, 117, logged)
        fields = ["pflog.length", "pflog.af", "pflog.action", "pflog.reason", "pflog.ifname",
                  "pflog.rulenr", "pflog.dir", "udp.dstport"]
        rows = capture.rows(path, "pflog", fields)
        # Rule 1 drops (action 1, reason match); rule 0 passes but the
        # options drop it (reason 8); the second routing header is dropped
        # (reason 8) before any rule, under the default rule (number
        # 0xffffffff, which tshark reads signed); all inbound (1) on mvgbe0.
        want = [["61", "2", "1", "0", "mvgbe0", "1", "1", "9002"],
                ["61", "2", "0", "8", "mvgbe0", "0", "1", "9001"],
                ["61", "24", "0", "8", "mvgbe0", "-1", "1", "9001"]]
        if rows != want:
            failures.append("tshark read the records %r, not %r" % (rows, want))
        # A state's later packets: logged as its rule logs every packet,
        # tagged as its rule tagged the first, so the rule on the way out
        # that wants the tag passes them; the rule counts one state, one
        # source node and every packet.
        got = ask(b"state")
        if got != "ok":
            fatal("the state rules did not load: %r" % got, board)
        # B keeps its port unreachables to itself: only the datagrams
        # cross the state.
        rc, _, _, err = far.run(["ip", "route", "add", "blackhole", A + "/32"], 20)
        if rc != 0:
            fatal("B's route to A stays: %s" % err, board)
        seen.frames.clear()
        marks = ["state%d" % i for i in range(4)]
        for mark in marks:
            PACKETS[mark] = bytes(IP(src=A, dst=B) / UDP(sport=4001, dport=9007) / Raw(mark.encode()))
            send(mark)
            if not until(lambda: reached(mark), 30):
                failures.append("state: %s did not reach B" % mark)
        got = ask(b"counts")
        if got != "1 1 4 0 0 0 0 4":
            failures.append("state: the rules counted %r, not 1 1 4 0 0 0 0 4" % got)
        n = ask(b"log")
        if n != "ok 4" or not board.wait_for("pf pkt: log 4", 30):
            failures.append("state: pflog0 gave %r, not four records" % n)
        frames = {}
        for l in board.lines():
            w = l.split()
            if len(w) == 3 and w[0] == "pflog-frame":
                frames[int(w[1])] = bytes.fromhex(w[2])
        logged = [frames[i] for i in sorted(frames)][3:]
        if [f[64:] for f in logged] != [PACKETS[m] for m in marks]:
            failures.append("state: the records do not hold scapy's packets")
        path = os.path.join(tmp, "pflog_state.pcap")
        pcap(path, 117, logged)
        rows = capture.rows(path, "pflog", ["pflog.action", "pflog.rulenr", "pflog.dir",
                                            "udp.dstport"])
        if rows != [["0", "1", "1", "9007"]] * 4:
            failures.append("state: tshark read the records %r" % rows)
        u.sendto(b"quit", (BOARD, 7000))
        if not board.wait_for("pf pkt: done", 60):
            failures.append("the program did not end")
    finally:
        board.finish(30)
        far.close()

if failures:
    print("\n".join(failures))
    sys.exit(1)

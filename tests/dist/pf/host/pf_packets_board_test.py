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
  "_pf" with its two; on group "all", pass UDP to 9003 with IP options
  allowed): the datagram to 9002 is dropped and logged
  by rule 1; one with a 24-byte header to 9001 is dropped and logged
  (reason ip-option, rule 0), the same to 9003 reaches B; a later
  fragment, which no port can decide, reaches B.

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

image, prog, mkroot = sys.argv[1:4]
ns.need_root_and_tun()
if not capture.have_tshark():
    print("tshark is not installed")
    sys.exit(77)
from scapy.all import IP, UDP, Raw, IPOption  # noqa: E402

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
    "last": bytes(IP(src=A, dst=B) / UDP(sport=4000, dport=9001) / Raw(b"last")),
}


class Toward:
    """The IPv4 packets to B that leave the bridge toward it."""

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
            if where[2] == link.PACKET_OUTGOING and f[12:14] == b"\x08\x00" and \
                    f[30:34] == socket.inet_aton(B):
                self.frames.append(f)

    def payloads(self):
        """The IPv4 packets, without the link's padding."""
        return [f[14:14 + struct.unpack("!H", f[16:18])[0]] for f in list(self.frames)]


def reached(mark):
    """Whether the packet named mark reached B."""
    want = PACKETS[mark]
    hl = (want[0] & 15) * 4
    return any(p[hl:] == want[hl:] for p in seen.payloads())


def ask(what):
    u.sendto(what, (BOARD, 7000))
    try:
        return u.recv(512).decode()
    except socket.timeout:
        return None


def send(mark):
    raw.sendto(PACKETS[mark], (B, 0))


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
        if rc != 0:
            fatal("B has no route: %s" % err, board)
        seen = Toward()
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.settimeout(10)
        raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
        # The board learns B's link address with the first.
        send("last")
        if not until(lambda: reached("last"), 30):
            fatal("nothing reaches B through the board", board)

        got = ask(b"load")
        if got != "ok":
            fatal("the rules did not load: %r" % got, board)
        got = ask(b"tables")
        if got != "1 mvgbe0:network 2":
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
        for mark in ("blocked", "options", "allowed", "fragment", "last"):
            send(mark)
        # What reaches B keeps the order it was sent in.
        if not until(lambda: reached("last"), 30):
            failures.append("running: the last datagram did not reach B")
        for mark, want in (("blocked", False), ("options", False), ("allowed", True),
                           ("fragment", True)):
            if reached(mark) != want:
                failures.append("running: %s %s B" % (mark, "did not reach" if want else "reached"))
        path = os.path.join(tmp, "b.pcap")
        pcap(path, 1, list(seen.frames))
        bad = capture.bad_checksums(path, "ip")
        if bad:
            failures.append("bad checksums on the way to B:\n" + bad)

        n = ask(b"log")
        if n != "ok 2" or not board.wait_for("pf pkt: log 2", 30):
            failures.append("pflog0 gave %r, not two records" % n)
        frames = {}
        for l in board.lines():
            w = l.split()
            if len(w) == 3 and w[0] == "pflog-frame":
                frames[int(w[1])] = bytes.fromhex(w[2])
        logged = [frames[i] for i in sorted(frames)]
        for i, mark in enumerate(("blocked", "options")):
            if i >= len(logged) or logged[i][64:] != PACKETS[mark]:
                failures.append("record %d does not hold scapy's %s packet" % (i, mark))
        path = os.path.join(tmp, "pflog.pcap")
        pcap(path, 117, logged)
        fields = ["pflog.length", "pflog.action", "pflog.reason", "pflog.ifname",
                  "pflog.rulenr", "pflog.dir", "udp.dstport"]
        rows = capture.rows(path, "pflog", fields)
        # Rule 1 drops (action 1, reason match); rule 0 passes but the
        # options drop it (reason 8); both inbound (1) on mvgbe0.
        want = [["61", "1", "0", "mvgbe0", "1", "1", "9002"],
                ["61", "0", "8", "mvgbe0", "0", "1", "9001"]]
        if rows != want:
            failures.append("tshark read the records %r, not %r" % (rows, want))
        u.sendto(b"quit", (BOARD, 7000))
        if not board.wait_for("pf pkt: done", 60):
            failures.append("the program did not end")
    finally:
        board.finish(30)
        far.close()

if failures:
    print("\n".join(failures))
    sys.exit(1)

#!/usr/bin/env python3
"""A VLAN on the booted board against a scripted peer: the board boots with
mvgbe0 on a TAP in a network namespace of this test's own (root only;
skips otherwise), /sbin/init is tests/net/board/vlan_prog.c. The host's
kernel has no VLAN links here, so the peer speaks 802.1Q itself on a raw
socket: it answers the board's tagged address resolution when asked, resolves and
pings the board's 10.78.0.2 on identifier 42 (56 and 1472 bytes), has UDP
echoed, sends a tagged multicast datagram for the group the board joined
on vlan0 (the parent must have joined it for mvgbe's filter to pass it)
and frames of an unknown identifier (counted in the parent's noproto).
tshark dissects the capture: the board's frames carry identifier 42, its
42-byte ARP reply left as a 68-byte tagged frame, nothing is malformed.

    vlan_board_test.py BUILD_DIR PROGRAM MKFFS
"""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
TAP = "ztap0"
PEER_IP, BOARD_IP, GROUP = "10.78.0.1", "10.78.0.2", "224.1.2.3"
BOARD_MAC = bytes.fromhex("025a56000001")
PEER_MAC = bytes.fromhex("025a56000077")
VID = 42
SOL_PACKET, PACKET_AUXDATA, TP_STATUS_VLAN_VALID = 263, 8, 0x10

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


def tagged(dst, vid, etype, payload, prio=0):
    return dst + PEER_MAC + struct.pack("!HHH", 0x8100, (prio << 13) | vid, etype) + payload


def ip4(proto, src, dst, payload, ident=1):
    h = bytearray(struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, 0, 64, proto,
                              0, socket.inet_aton(src), socket.inet_aton(dst)))
    struct.pack_into("!H", h, 10, cksum(bytes(h)))
    return bytes(h) + payload


def udp(src, dst, sport, dport, data):
    ph = socket.inet_aton(src) + socket.inet_aton(dst) + struct.pack("!BBH", 0, 17, 8 + len(data))
    h = struct.pack("!HHHH", sport, dport, 8 + len(data), 0)
    c = cksum(ph + h + data) or 0xffff
    return struct.pack("!HHHH", sport, dport, 8 + len(data), c) + data


class Peer:
    """Frames from the board as (vid or None, ethertype, payload), with the
    tag the host's receive path moved into auxiliary data put back."""

    def __init__(self):
        self.s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
        self.s.setsockopt(SOL_PACKET, PACKET_AUXDATA, 1)
        self.s.bind((TAP, 0))
        self.s.settimeout(0.2)
        self.frames = []
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.arp_answered = 0
        threading.Thread(target=self.run, daemon=True).start()

    def send(self, frame):
        self.s.send(frame)

    def run(self):
        while not self.stop.is_set():
            try:
                data, anc, _, addr = self.s.recvmsg(9000, socket.CMSG_SPACE(24))
            except socket.timeout:
                continue
            except OSError:
                return
            if addr[2] == socket.PACKET_OUTGOING or data[6:12] != BOARD_MAC:
                continue
            vid, etype, body = None, struct.unpack("!H", data[12:14])[0], data[14:]
            for level, kind, val in anc:
                if level == SOL_PACKET and kind == PACKET_AUXDATA and len(val) >= 20:
                    status, = struct.unpack_from("I", val, 0)
                    tci, = struct.unpack_from("H", val, 16)
                    if status & TP_STATUS_VLAN_VALID:
                        vid = tci & 0xfff
            if vid is None and etype == 0x8100:
                vid = struct.unpack("!H", body[0:2])[0] & 0xfff
                etype = struct.unpack("!H", body[2:4])[0]
                body = body[4:]
            # Answer the board's tagged question for the peer's address.
            if vid == VID and etype == 0x0806 and body[6:8] == b"\x00\x01" and \
                    body[24:28] == socket.inet_aton(PEER_IP):
                reply = struct.pack("!HHBBH", 1, 0x800, 6, 4, 2) + PEER_MAC + \
                    socket.inet_aton(PEER_IP) + body[8:14] + body[14:18]
                self.send(tagged(body[8:14], VID, 0x0806, reply))
                self.arp_answered += 1
            with self.lock:
                self.frames.append((vid, etype, body))

    def wait(self, match, limit=3.0):
        end = time.time() + limit
        while time.time() < end:
            with self.lock:
                for i, f in enumerate(self.frames):
                    if match(*f):
                        del self.frames[i]
                        return f
            time.sleep(0.02)
        return None


def ping(peer, n, seq):
    payload = bytes((i * 3 + seq) & 0xff for i in range(n))
    h = struct.pack("!BBHHH", 8, 0, 0, 0x7777, seq)
    icmp = struct.pack("!BBHHH", 8, 0, cksum(h + payload), 0x7777, seq) + payload
    peer.send(tagged(BOARD_MAC, VID, 0x0800, ip4(1, PEER_IP, BOARD_IP, icmp, 100 + seq)))

    def match(vid, etype, body):
        if vid != VID or etype != 0x0800 or body[9] != 1:
            return False
        ihl = (body[0] & 15) * 4
        return body[ihl] == 0 and body[ihl + 4:ihl + 8] == struct.pack("!HH", 0x7777, seq)
    got = peer.wait(match)
    if got is None:
        return -1
    body = got[2]
    ihl = (body[0] & 15) * 4
    tot = struct.unpack("!H", body[2:4])[0]
    icmp = body[ihl:tot]
    return len(icmp) - 8 if cksum(icmp) == 0 and icmp[8:] == payload else -2


with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    board = hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk,
                          "--tap", TAP, "--realtime", "--quiet-end", "90"], 400)
    wait_for = board.wait_for

    cap = None
    peer = None
    pcap = os.path.join(tmp, "tap.pcap")
    try:
        link.tap_adopt(TAP)
        if capture.have_tshark():
            cap = capture.Capture(TAP, pcap)
        peer = Peer()
        if not wait_for("vlan: ready", 60):
            raise RuntimeError("the board never got ready")
        # Resolve the board on the VLAN: its reply comes back tagged.
        req = struct.pack("!HHBBH", 1, 0x800, 6, 4, 1) + PEER_MAC + socket.inet_aton(PEER_IP) + \
            bytes(6) + socket.inet_aton(BOARD_IP)
        peer.send(tagged(b"\xff" * 6, VID, 0x0806, req))
        rep = peer.wait(lambda v, e, b: v == VID and e == 0x0806 and b[6:8] == b"\x00\x02")
        if rep is None or rep[2][8:14] != BOARD_MAC:
            failures.append("no tagged ARP reply from the board: %r" % (rep,))
        for seq, n in enumerate((56, 1472)):
            got = ping(peer, n, seq)
            if got != n:
                failures.append("tagged ping %d: %d" % (n, got))
        # With a priority in the tag, the identifier still matches.
        payload = b"tagged hello"
        peer.send(tagged(BOARD_MAC, VID, 0x0800,
                         ip4(17, PEER_IP, BOARD_IP, udp(PEER_IP, BOARD_IP, 5555, 7000, payload)), 5))
        back = peer.wait(lambda v, e, b: v == VID and e == 0x0800 and b[9] == 17 and
                         b[28:28 + len(payload)] == payload)
        if back is None:
            failures.append("no tagged UDP echo")
        group_mac = b"\x01\x00\x5e\x01\x02\x03"
        peer.send(tagged(group_mac, VID, 0x0800,
                         ip4(17, PEER_IP, GROUP, udp(PEER_IP, GROUP, 5555, 7001, b"group!"))))
        # Unknown identifiers: counted on the parent, nothing answers.
        for vid in (7, 43, 4095):
            peer.send(tagged(BOARD_MAC, vid, 0x0800,
                             ip4(17, PEER_IP, BOARD_IP, udp(PEER_IP, BOARD_IP, 5555, 7000, b"x"))))
        time.sleep(0.5)
        if peer.wait(lambda v, e, b: v != VID and e == 0x0800, 1.0):
            failures.append("an answer on an unknown identifier")
        peer.send(tagged(BOARD_MAC, VID, 0x0800,
                         ip4(17, PEER_IP, BOARD_IP, udp(PEER_IP, BOARD_IP, 5555, 7000, b"quit"))))
        if not wait_for("vlan: done", 30):
            failures.append("the board did not finish")
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        import traceback
        failures.append(traceback.format_exc())
    finally:
        if peer is not None:
            peer.stop.set()
        board.finish(30)
        if cap is not None:
            cap.stop()
    text = board.text()
    for want in ("mvgbe aifaddr: 0", "vlan create: 0", "vlan create again: errno17",
                 'vlan get: 0 "" 0', "vlan unconfigured aifaddr: EINVAL",
                 "vlan unconfigured setcap: EINVAL", "vlan tag 4096: EINVAL",
                 "vlan no parent: errno02", "vlan on lo0: errno43", "vlan unprivileged: EPERM",
                 "vlan configure: 0", "vlan configure again: errno16", 'vlan get: 0 "mvgbe0" 42',
                 "vlan mtu: 1500", "vlan mtu 1501: EINVAL", "vlan aifaddr: 0", "vlan join: 0",
                 "vlan echoed: 1", "vlan multicast: 6", "mvgbe noproto: 3", "vlan destroy: 0"):
        if want + "\n" not in text:
            failures.append("missing %r" % want)
    if cap is not None and os.path.exists(pcap):
        def tshark(flt, fields):
            r = subprocess.run(["tshark", "-r", pcap, "-Y", flt, "-T", "fields"] +
                               capture.as_data(*capture.TEST_PORTS) +
                               sum([["-e", f] for f in fields], []),
                               capture_output=True, text=True)
            return [l.split("\t") for l in r.stdout.splitlines() if l.strip()]
        board_eth = "eth.src == 02:5a:56:00:00:01"
        ids = {r[0] for r in tshark(board_eth, ["vlan.id"])}
        if ids != {"42"}:
            failures.append("the board's frames carried identifiers %r" % ids)
        arp = tshark(board_eth + " && vlan.id == 42 && arp.opcode == 2", ["frame.len"])
        if not arp or any(r[0] != "68" for r in arp):
            failures.append("tagged ARP replies of lengths %r, not 68" % arp)
        icmp = tshark(board_eth + " && vlan.id == 42 && icmp.type == 0", ["frame.len"])
        if sorted(r[0] for r in icmp) != ["102", "1518"]:
            failures.append("tagged echo replies of lengths %r" % icmp)
        bad = tshark("_ws.malformed || _ws.expert.severity == error", ["frame.number"])
        if bad:
            failures.append("tshark found malformed frames: %r" % bad)
    if failures:
        failures.append("--- console (exit %r) ---\n" % board.p.returncode + text[-6000:] +
                        board.err[-2000:])
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""pf's TCP states on the booted board between its two ports, tshark on
both sides (root only; skips otherwise). /sbin/init is
tests/userprog/pf_tcp_prog.c: mvgbe0 on A's TAP (this namespace,
10.93.1.1) and an ASIX USB adapter (axe0) on B's TAP (a namespace of its
own, 10.93.2.2), forwarding; a scrub rule, TCP to B's 5001 under a
synproxy state, to 5005 under a plain one. Besides the host's stacks, each side has a host
that no stack owns (its ARP answered here, scapy's segments sent and
taken on the TAP), so that no stack's resets stir pf's states:

- a SYN sent again before any answer is taken in window: B sees both,
  alike; pf keeps its one state, counts no bad state, and the sender's
  window end, largest window and both peers' states stay (its sequence
  low moves past the SYN, as for any segment in window);
- synproxy: pf answers A's SYN itself, and B sees its handshake (SYN,
  SYN|ACK, ACK) only after A's ACK finished A's; the data reaches B;
- both peers in SYN sent (crossed SYNs), an out-of-window segment from
  A gets pf's RST in B's name at B's sequence + 1, counted as a bad state,
  and never reaches B;
- through the scrub rule a SYN with FIN, three reserved bits and an
  urgent pointer without URG reaches B as a plain SYN with those
  cleared and its checksum good, while a SYN with RST and a lone FIN
  are dropped (a SYN sent after them reaches B first);
- under modulation A's stackless host's sequence reaches B moved and
  B's acknowledgement and selective acknowledgement of A's bytes reach
  A moved back;
- every frame the board sent on either side has good checksums.

    pf_tcp_ports_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import hashlib
import json
import os
import queue
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

TAP_A, TAP_B = "zqa", "zqb"
MAC = "00:11:22:33:44:55"
A, BOARD_A = "10.93.1.1", "10.93.1.2"
B, BOARD_B = "10.93.2.2", "10.93.2.1"
# The stackless hosts on each side.
FAKE_A, FAKE_B = "10.93.1.50", "10.93.2.50"
MAC_FA, MAC_FB = "02:5a:50:00:00:0a", "02:5a:50:00:00:0b"
PROXIED, MODULATED, KEPT = 5001, 5003, 5005

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, link, ns, skip, until  # noqa: E402

sys.path.append("/usr/lib/python3/dist-packages")
try:
    from scapy.layers.inet import IP, TCP  # noqa: E402
    from scapy.layers.l2 import ARP, Ether  # noqa: E402
    from scapy.compat import raw  # noqa: E402
except ImportError:
    skip("needs scapy")

build, prog, mkroot = sys.argv[1:4]
ns.need_root_and_tun()
if not capture.have_tshark():
    skip("tshark is not installed")
ns.enter_here()
failures = []


class Fake:
    """A host on dev that no stack owns (address ip, Ethernet address
    mac, its router at gw): it answers ARP for ip and queues the TCP
    segments sent to it, so segments made here decide alone what pf sees."""

    def __init__(self, dev, ip, mac, gw):
        self.ip, self.mac, self.gw, self.q = ip, mac, gw, queue.Queue()
        self.s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
        self.s.bind((dev, 0))
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            try:
                data, where = self.s.recvfrom(65535)
            except OSError:
                return
            if where[2] == socket.PACKET_OUTGOING:
                continue
            e = Ether(data)
            if ARP in e and e[ARP].op == 1 and e[ARP].pdst == self.ip:
                self.s.send(raw(Ether(dst=e.src, src=self.mac) /
                                ARP(op=2, hwsrc=self.mac, psrc=self.ip, hwdst=e[ARP].hwsrc,
                                    pdst=e[ARP].psrc)))
            elif IP in e and TCP in e and e[IP].dst == self.ip:
                self.q.put(e[TCP])

    def send(self, pkt):
        self.s.send(raw(Ether(dst=self.gw, src=self.mac) / pkt))

    def segment(self, want, limit=10):
        """The first TCP segment to this host that want() accepts, or
        None."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            try:
                t = self.q.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                return None
            if want(t):
                return t
        return None

    def close(self):
        self.s.close()


class Drain:
    """B's listener on port: each connection read to its end; (A's
    address and port, byte count, sha256) per connection in got."""

    def __init__(self, port):
        self.l = socket.socket()
        self.l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.l.bind((B, port))
        self.l.listen(8)
        self.l.settimeout(60)
        self.got = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                c, peer = self.l.accept()
            except OSError:
                return
            c.settimeout(30)
            h, n = hashlib.sha256(), 0
            try:
                while True:
                    b = c.recv(65536)
                    if not b:
                        break
                    h.update(b)
                    n += len(b)
            except OSError:
                pass
            c.close()
            self.got.append((peer, n, h.hexdigest()))

    def close(self):
        self.l.close()


def peers(u, port):
    """The board's words for the peers of the states of port: sequence
    bounds, window and state of each side."""
    u.sendto(b"peers" + struct.pack("!H", port), (BOARD_A, 7000))
    try:
        return u.recv(1024).decode()
    except socket.timeout:
        failures.append("the board did not answer \"peers\"")
        return None


def counts(u):
    """The board's state count and bad-state counter."""
    u.sendto(b"count", (BOARD_A, 7000))
    try:
        w = u.recv(128).decode().split()
    except socket.timeout:
        failures.append("the board did not answer \"count\"")
        return None
    return int(w[1]), int(w[3])


def retransmitted_syn(fa, fb, u):
    """From A's stackless host to B's: a SYN, and the same again before
    any answer."""
    before = counts(u)
    syn = IP(src=FAKE_A, dst=FAKE_B) / TCP(sport=40001, dport=KEPT, flags="S", seq=1000000,
                                           window=29200, options=[("MSS", 1460)])
    got = []
    for _ in range(2):
        fa.send(syn)
        got.append(fb.segment(lambda t: t.sport == 40001 and t.dport == KEPT))
        got.append((counts(u), peers(u, 40001)))
    ok = None not in got and None not in got[1] + got[3] and got[0].seq == got[2].seq
    if ok:
        (c1, p1), (c2, p2) = got[1], got[3]
        w1, w2 = p1.split(";")[0].split(), p2.split(";")[0].split()
        # The sender's window end, largest window and both peers' states
        # stay; its sequence low moves past the SYN as any in-window
        # segment moves it.
        ok = c1 == c2 and c1[1] == before[1] and p1.count(";") == 1 and \
            w1 == ["1000000", "1000002", "29200", "2", "0", "1", "1", "0"] and \
            w2[1:4] == w1[1:4] and w2[7] == w1[7] and w2[0] == "1000001"
    if not ok:
        failures.append("a SYN sent twice: %r at first, then B got %r with %r, then %r with %r"
                        % (before, got[0], got[1], got[2], got[3]))


def normalised(fa, fb):
    """Segments from A's stackless host that the TCP normaliser mends or
    drops."""
    fa.send(IP(src=FAKE_A, dst=FAKE_B) / TCP(sport=40004, dport=KEPT, flags="SF", seq=4000000,
                                             window=8192, reserved=7, urgptr=77))
    got = fb.segment(lambda t: t.sport == 40004)
    if got is None or got.flags != "S" or got.reserved != 0 or got.urgptr != 0:
        failures.append("B got for A's SYN|FIN %r" % got)
    for sport, flags in ((40005, "SR"), (40006, "F")):
        fa.send(IP(src=FAKE_A, dst=FAKE_B) / TCP(sport=sport, dport=KEPT, flags=flags,
                                                 seq=5000000, window=8192))
    fa.send(IP(src=FAKE_A, dst=FAKE_B) / TCP(sport=40007, dport=KEPT, flags="S", seq=6000000,
                                             window=8192))
    first = fb.segment(lambda t: t.sport in (40005, 40006, 40007))
    if first is None or first.sport != 40007:
        failures.append("B's first of the segments after A's SYN|FIN: %r" % first)


def modulated(fa, fb):
    """A handshake and 200 bytes between the stackless hosts under the
    modulated state, then B's acknowledgement with a SACK block."""
    sp, s0, b0 = 40008, 7000000, 9000000
    sack = [("SAckOK", b"")]
    fa.send(IP(src=FAKE_A, dst=FAKE_B) / TCP(sport=sp, dport=MODULATED, flags="S", seq=s0,
                                             window=8192, options=sack))
    syn = fb.segment(lambda t: t.sport == sp and t.flags == "S")
    if syn is None or syn.seq == s0:
        failures.append("B got A's modulated SYN as %r" % syn)
        return
    m0 = syn.seq
    fb.send(IP(src=FAKE_B, dst=FAKE_A) / TCP(sport=MODULATED, dport=sp, flags="SA", seq=b0,
                                             ack=m0 + 1, window=8192, options=sack))
    sa = fa.segment(lambda t: t.dport == sp and t.flags == "SA")
    if sa is None or sa.ack != s0 + 1:
        failures.append("A got B's SYN|ACK as %r" % sa)
        return
    fa.send(IP(src=FAKE_A, dst=FAKE_B) / TCP(sport=sp, dport=MODULATED, flags="A", seq=s0 + 1,
                                             ack=sa.seq + 1, window=8192))
    fa.send(IP(src=FAKE_A, dst=FAKE_B) / TCP(sport=sp, dport=MODULATED, flags="PA", seq=s0 + 1,
                                             ack=sa.seq + 1, window=8192) / (b"m" * 200))
    data = fb.segment(lambda t: t.sport == sp and len(t.payload) == 200)
    if data is None or data.seq != (m0 + 1) % 2**32:
        failures.append("B got A's data as %r" % data)
        return
    fb.send(IP(src=FAKE_B, dst=FAKE_A) /
            TCP(sport=MODULATED, dport=sp, flags="A", seq=b0 + 1, ack=m0 + 1, window=8192,
                options=[("NOP", None), ("NOP", None),
                         ("SAck", ((m0 + 101) % 2**32, (m0 + 201) % 2**32))]))
    ack = fa.segment(lambda t: t.dport == sp and t.flags == "A")
    blocks = dict(ack.options).get("SAck") if ack is not None else None
    if ack is None or ack.ack != s0 + 1 or blocks != (s0 + 101, s0 + 201):
        failures.append("A got B's selective acknowledgement as %r" % ack)


def crossed(fa, fb, u):
    """A's and B's stackless hosts send crossed SYNs, then A a segment far
    out of window."""
    before = counts(u)
    fa.send(IP(src=FAKE_A, dst=FAKE_B) / TCP(sport=40002, dport=KEPT, flags="S", seq=2000000,
                                             window=8192))
    if fb.segment(lambda t: t.sport == 40002 and t.dport == KEPT and t.flags == "S") is None:
        failures.append("A's SYN did not reach B")
        return
    fb.send(IP(src=FAKE_B, dst=FAKE_A) / TCP(sport=KEPT, dport=40002, flags="S", seq=7000000,
                                             window=8192))
    if fa.segment(lambda t: t.sport == KEPT and t.dport == 40002 and t.flags == "S") is None:
        failures.append("B's SYN did not reach A")
        return
    far = 2000001 + 50000000
    fa.send(IP(src=FAKE_A, dst=FAKE_B) / TCP(sport=40002, dport=KEPT, flags="A", seq=far,
                                             ack=7000001, window=8192) / b"out of window")
    rst = fa.segment(lambda t: t.sport == KEPT and t.dport == 40002 and "R" in t.flags)
    leaked = fb.segment(lambda t: t.sport == 40002 and t.seq == far, 1)
    after = counts(u)
    if rst is None or rst.flags != "R" or rst.seq != 7000001:
        failures.append("pf's answer to the out-of-window segment: %r" % rst)
    if leaked is not None:
        failures.append("the out-of-window segment reached B")
    if before is not None and after is not None and after[1] != before[1] + 1:
        failures.append("bad states %d before, %d after" % (before[1], after[1]))


def check_crossed(pcap_a):
    """tshark on A's side: pf's RST in B's name, alone, good checksums."""
    rsts = capture.rows(pcap_a, "ip.src == %s && tcp.srcport == %d && tcp.dstport == 40002 && "
                        "tcp.flags.reset == 1" % (FAKE_B, KEPT),
                        ["eth.src", "ip.dst", "tcp.flags", "tcp.seq_raw"])
    if rsts != [[MAC, FAKE_A, "0x0004", "7000001"]]:
        failures.append("A saw the resets %r" % rsts)


def check_retransmitted(pcap_b):
    """tshark on B's side: both SYNs alike."""
    syns = capture.rows(pcap_b, "ip.dst == %s && tcp.srcport == 40001 && tcp.flags == 0x002" % FAKE_B,
                        ["tcp.seq_raw", "tcp.window_size_value", "tcp.options.mss_val",
                         ])
    if len(syns) != 2 or syns[0] != syns[1] or syns[0] != ["1000000", "29200", "1460"]:
        failures.append("B saw the SYNs %r" % syns)


def check_normalised(pcap_b):
    """tshark on B's side: the mended SYN, its checksum good."""
    r = capture.rows(pcap_b, "ip.dst == %s && tcp.srcport == 40004" % FAKE_B,
                     ["tcp.flags", "tcp.urgent_pointer", "tcp.checksum.status"])
    if r != [["0x0002", "0", "1"]]:
        failures.append("B saw the mended SYN as %r" % r)


def check_synproxy(pcap_a, pcap_b, port):
    flow_a = "tcp.port == %d && tcp.port == %d" % (port, PROXIED)
    a = capture.rows(pcap_a, flow_a, ["frame.time_epoch", "eth.src", "tcp.flags", "tcp.seq_raw",
                                      "tcp.ack_raw"])
    b = capture.rows(pcap_b, flow_a, ["frame.time_epoch", "ip.src", "tcp.flags"])
    if len(a) < 3 or len(b) < 3:
        failures.append("the synproxy flow: A %r, B %r" % (a[:4], b[:4]))
        return
    syn, synack, ack = a[0], a[1], a[2]
    if syn[2] != "0x0002" or synack[1] != MAC or synack[2] != "0x0012" or \
            int(synack[4]) != (int(syn[3]) + 1) % 2**32 or ack[2] != "0x0010" or \
            int(ack[4]) != (int(synack[3]) + 1) % 2**32:
        failures.append("A's handshake with pf: %r" % a[:3])
    shake = [(r[1], r[2]) for r in b[:3]]
    if shake != [(A, "0x0002"), (B, "0x0012"), (A, "0x0010")]:
        failures.append("B's handshake: %r" % b[:3])
    if float(b[0][0]) < float(ack[0]):
        failures.append("B's first frame at %s, before A's ACK at %s" % (b[0][0], ack[0]))


def run(disk, tmp):
    link.tap_make(TAP_A, [A + "/24"])
    link.tap_make(TAP_B)
    holder = ns.spawn_inside(["sleep", "600"], stdin=subprocess.DEVNULL)
    board = hboard.Board([os.path.join(build, "zorvex-DE2120_PF-wd0e"), "--disk", disk,
                          "--tap", TAP_A, "--mac", MAC, "--usb", "0.1=axe:tap=" + TAP_B,
                          "--realtime", "--quiet-end", "60"], 300)
    pcap_a, pcap_b = os.path.join(tmp, "a.pcap"), os.path.join(tmp, "b.pcap")
    cap_a = cap_b = port = None
    drains = []
    try:
        if not board.wait_for("pf tcp: ready", 120):
            failures.append("the board never got ready")
            return board.text()
        for want in ("start", "state limit", "first timeout", "opening timeout", "begin",
                     "scrub rule", "synproxy rule", "modulate rule", "keep rule", "commit",
                     "address", "second address", "forwarding", "no redirects", "bind 7000"):
            if "pf tcp: %s: 0" % want not in board.lines():
                failures.append("missing %r" % want)
        if not until(lambda: link.other_namespace(holder.pid), 10):
            failures.append("B's holder has no namespace of its own")
            return board.text()
        link.sh("ip", "link", "set", TAP_B, "netns", str(holder.pid))
        link.sh("ip", "route", "add", "10.93.2.0/24", "via", BOARD_A)
        with ns.inside(holder.pid):
            link.sh("ip", "link", "set", "lo", "up")
            link.sh("ip", "addr", "add", B + "/24", "dev", TAP_B)
            link.sh("ip", "link", "set", TAP_B, "up")
            link.sh("ip", "route", "add", "default", "via", BOARD_B)
            cap_b = capture.Capture(TAP_B, pcap_b)
            proxied = Drain(PROXIED)
            drains.append(proxied)
        cap_a = capture.Capture(TAP_A, pcap_a)
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.settimeout(10)
        if not until(lambda: subprocess.run(["ping", "-c", "1", "-W", "1", B],
                                            capture_output=True).returncode == 0, 30):
            failures.append("B does not answer A's ping through the board")
            return board.text()
        with ns.inside(holder.pid):
            r = subprocess.run(["ip", "-j", "neigh", "show", BOARD_B], capture_output=True,
                               text=True)
            gw_b = (json.loads(r.stdout or "[]") or [{}])[0].get("lladdr")
            fb = Fake(TAP_B, FAKE_B, MAC_FB, gw_b)
        fa = Fake(TAP_A, FAKE_A, MAC_FA, MAC)
        drains += [fa, fb]

        retransmitted_syn(fa, fb, u)
        normalised(fa, fb)

        payload = os.urandom(65536)
        c = socket.create_connection((B, PROXIED), timeout=20)
        port = c.getsockname()[1]
        c.sendall(payload)
        c.close()
        if not until(lambda: proxied.got, 20) or \
                proxied.got[0] != ((A, port), len(payload), hashlib.sha256(payload).hexdigest()):
            failures.append("B's proxied connection carried %r" % proxied.got)

        modulated(fa, fb)
        crossed(fa, fb, u)
        u.sendto(b"quit", (BOARD_A, 7000))
        if not board.wait_for("pf tcp: done", 60):
            failures.append("the program did not finish")
    finally:
        for d in drains:
            d.close()
        if cap_a is not None:
            cap_a.stop(settle=1)
        if cap_b is not None:
            with ns.inside(holder.pid):
                cap_b.stop(settle=1)
        board.finish()
        holder.kill()
        holder.wait()
    check_retransmitted(pcap_b)
    check_normalised(pcap_b)
    if port is not None:
        check_synproxy(pcap_a, pcap_b, port)
    check_crossed(pcap_a)
    for pcap, flt in ((pcap_a, "eth.src == %s && tcp" % MAC), (pcap_b, "ip.dst == %s && tcp" % B)):
        bad = capture.bad_checksums(pcap, flt)
        if bad:
            failures.append("bad checksums: %s" % bad)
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

#!/usr/bin/env python3
"""A table of IP filter rule sets on the booted board, which forwards
between this test's namespace A (10.92.1.1, on a bridge with the TAP) and
a namespace B behind it (10.92.2.2) (root only; skips otherwise). The
rule sets are records this script writes into /rules of the ext2 root;
/sbin/init (tests/userprog/ipf_matrix_prog.c) loads one set at a time
through the control device when the console asks. For each set scapy's
packets leave A, and tshark reads on the TAP what the board sent: a
packet forwarded to B, a reset or an unreachable back to A, or nothing.

- port operators outside, inside and inclusive at 1000-2000;
- the last match without quick, the first with it; an outbound rule;
- a group's rule deciding for the rule that heads it; a skip of two;
- return-rst: a SYN gets RST+ACK at its sequence + 1, an ACK a reset at
  its acknowledgement; return-icmp: an echo request gets an unreachable,
  an echo reply none;
- neither answers a directed broadcast, a multicast destination or a
  link-layer broadcast, each blocked all the same;
- ping -s 4000 from A passes whole by keep-frag, only its first fragment
  without it; a strict keep-frag rule passes scapy's fragments in order
  but not one ahead of its turn, which a plain one passes;
- an auth rule holds three packets for the board's program, asleep in
  the authentication minor: each comes to it in turn, and its answers
  pass, pass word 0 and pass let the first and third through to B;
  with nobody waiting, 31 packets fill the ring and the 32nd is
  refused (counted, nothing left held after); the 31, taken with no
  room asked for their bytes (none written) and answered pass, reach B;
- log records read back from the log device (hex on the console): the
  rule number and group of the rule each names, a log-only rule logging
  each packet (never a cached verdict; two alike folded into one record
  of count 2), the packet's bytes as scapy made them and as tshark reads
  them; a NAT-tagged rule passing over an untagged inbound packet;
  groups nested 16 deep, the 17th level never scanned;
- an address pool of 10.0.0.0/8 with 10.1.0.0/16 left out, and a group
  map hash table sending 10.1.2.3 to its /16 entry's group and 10.2.0.1
  to its /8 entry's, both loaded through the lookup minor;
- each rule's hit counter read back after its set.

B has no route back, so every frame towards A is the board's own. Each
set's packets end with one the set forwards: once it is on the TAP the
board has judged all before it.

    ipf_matrix_board_test.py BUILD_DIR PROGRAM MKROOTIMG
"""

import os
import socket
import struct
import subprocess
import sys
import tempfile

TAP, BRIDGE = "zmt0", "zmb0"
MAC = "00:11:22:33:44:56"
A, BOARD = "10.92.1.1", "10.92.1.2"
B, BOARD_B = "10.92.2.2", "10.92.2.1"
BCAST, MCAST = "10.92.2.255", "224.1.2.3"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, link, ns, skip  # noqa: E402

BLOCK, PASS, AUTH, SKIP, LOG, CALLNOW = 1, 2, 3, 6, 0x10, 0x20
QUICK, KEEPFRAG, RETRST, RETICMP, OUT, IN = 0x100, 0x200, 0x1000, 0x2000, 0x4000, 0x8000
FRAGSTRICT = 0x100000
ICMP, TCP, UDP = 1, 6, 17
OUTSIDE, INSIDE, INCLUSIVE, EQ = 7, 8, 9, 1


def rule(flags, proto=None, port=None, group="", head="", arg=0, code=0, itype=None, tag=b"",
         pool=None, call=False):
    """A rule record as the board program reads it: the 400-byte rule
    and its 152 bytes of match data; port is (operator, low, high) on
    the destination port; pool the number of the address pool the
    source is looked up in; call a rule calling the function the set
    resolved."""
    r, d = bytearray(400), bytearray(152)
    struct.pack_into("<II", r, 120, 1, flags)        # FRT_IPF
    struct.pack_into("<I", r, 136, arg)
    r[188:188 + len(tag)] = tag
    if call:
        struct.pack_into("<I", r, 104, 0xffffffff)
    if pool is not None:
        struct.pack_into("<HHI", d, 8, 1, 0, pool)
        struct.pack_into("<i", d, 136, 2)
    r[152], r[153] = 4, code
    r[154:154 + len(group)] = group.encode()
    r[170:170 + len(head)] = head.encode()
    d[0], d[56] = 4, 0xf
    if proto is not None:
        d[3], d[59] = proto, 0xff
    if port is not None:
        op, lo, hi = port if len(port) == 3 else (port[0], port[1], 0)
        struct.pack_into("<iHH", d, 128, op, lo, hi)
    if itype is not None:
        d[112], d[114] = 0xff, itype
    body = bytes(r + d)
    return struct.pack("<II", 0, len(body)) + body


def lookup(cmd, kind, name, rec=b""):
    """A request on the lookup minor: command cmd on the filter unit's
    table name of kind (1 pool, 2 hash table), with its record."""
    op = struct.pack("<iiI16sII", kind, 0, 0, name.encode(), 0, 0)
    return struct.pack("<II", cmd, len(op) + len(rec)) + op + rec


def pool_node(net, bits, info):
    """A pool entry: positive (info 0) or what a search finding it gives."""
    n = bytearray(124)
    n[48], n[68] = 8, 8
    n[52:56] = socket.inet_aton(net)
    struct.pack_into(">I", n, 72, (0xffffffff << (32 - bits)) & 0xffffffff)
    struct.pack_into("<i", n, 88, info)
    return bytes(n)


def group_map():
    """An inbound group-map hash table of three buckets."""
    t = bytearray(80)
    struct.pack_into("<I", t, 36, 3)
    struct.pack_into("<I", t, 44, IN)
    struct.pack_into("<I", t, 56, 1)
    return bytes(t)


def map_entry(net, bits, group):
    e = bytearray(76)
    e[20:24] = socket.inet_aton(net)
    struct.pack_into(">I", e, 36, (0xffffffff << (32 - bits)) & 0xffffffff)
    e[60:60 + len(group)] = group.encode()
    return bytes(e)


def resolve(name):
    return struct.pack("<II", 86, 40) + name.encode().ljust(40, b"\0")


def deep():
    """Groups nested 16 deep under the list: level k is group k, started
    by the rule of level k - 1; even levels block, odd ones pass, level
    15 with log."""
    return [rule(IN | (BLOCK if k % 2 == 0 else PASS | (LOG if k == 15 else 0)),
                 group=str(k) if k else "", head=str(k + 1) if k < 16 else "") for k in range(17)]


# Packets: (kind, destination, port or ICMP type, what the board does[,
# source]). "B": forwarded to B; "-": nothing; "rst"/"unreach": that
# back to A. "udp-twin" is a datagram whose summary is the one before's:
# the same source port, only its IP id its own.
def udp(port, want, dst=B, src=A, kind="udp"):
    return (kind, dst, port, want, src)


CASES = [
    ("empty", [], [udp(1500, "B")]),
    ("outside", [rule(IN | BLOCK | QUICK, UDP, (OUTSIDE, 1000, 2000))],
     [udp(999, "-"), udp(1000, "B"), udp(2001, "-"), udp(2000, "B"), udp(1500, "B")]),
    ("inside", [rule(IN | BLOCK | QUICK, UDP, (INSIDE, 1000, 2000))],
     [udp(1001, "-"), udp(1999, "-"), udp(1000, "B"), udp(2000, "B")]),
    ("inclusive", [rule(IN | BLOCK | QUICK, UDP, (INCLUSIVE, 1000, 2000))],
     [udp(1000, "-"), udp(2000, "-"), udp(999, "B"), udp(2001, "B")]),
    ("quick", [rule(IN | BLOCK, UDP), rule(IN | PASS, UDP, (EQ, 1400)),
               rule(IN | BLOCK | QUICK, UDP, (EQ, 1401)), rule(IN | PASS, UDP, (EQ, 1401))],
     [udp(1401, "-"), udp(1500, "-"), udp(1400, "B")]),
    # Blocked on its way out, the packet fails forwarding, which answers.
    ("out", [rule(OUT | BLOCK, UDP, (EQ, 1500))], [udp(1500, "unreach"), udp(1400, "B")]),
    ("group", [rule(IN | BLOCK, UDP, head="g1"), rule(IN | PASS | QUICK, UDP, (EQ, 1500), group="g1"),
               rule(IN | PASS, UDP, (EQ, 1600))],
     [udp(1400, "-"), udp(1500, "B"), udp(1600, "B")]),
    ("skip", [rule(IN | SKIP, UDP, (EQ, 1500), arg=2), rule(IN | BLOCK | QUICK, UDP),
              rule(IN | BLOCK | QUICK), rule(IN | PASS | QUICK, UDP)],
     [udp(1400, "-"), udp(1500, "B")]),
    ("return-rst", [rule(IN | BLOCK | QUICK | RETRST, TCP, (EQ, 1500))],
     [("syn", B, 1500, "rst"), ("ack", B, 1500, "rst"), ("syn", BCAST, 1500, "-"),
      ("syn", MCAST, 1500, "-"), ("syn-l2bcast", B, 1500, "-"), ("syn", B, 1400, "B")]),
    ("return-icmp", [rule(IN | BLOCK | QUICK | RETICMP, ICMP, code=3)],
     [("echo", B, 8, "unreach"), ("echo", B, 0, "-"), ("echo", BCAST, 8, "-"),
      ("echo", MCAST, 8, "-"), ("echo-l2bcast", B, 8, "-"), udp(1500, "B")]),
    # ping -s 4000: three fragments, only the first with the echo header;
    # the rest pass by the fragment cache, or not at all without it.
    ("keep-frag", [rule(IN | PASS | QUICK | KEEPFRAG, ICMP, itype=8), rule(IN | BLOCK | QUICK, ICMP)],
     [("ping", B, 4000, 3), udp(1500, "B")]),
    ("no-keep-frag", [rule(IN | PASS | QUICK, ICMP, itype=8), rule(IN | BLOCK | QUICK, ICMP)],
     [("ping", B, 4000, 1), udp(1500, "B")]),
    # scapy's three fragments of one echo request, sent in the order
    # given; the board forwards those named last.
    ("frag-order", [rule(IN | PASS | QUICK | KEEPFRAG, ICMP, itype=8), rule(IN | BLOCK | QUICK, ICMP)],
     [("frags", B, (0, 2, 1), (0, 1, 2)), udp(1500, "B")]),
    ("frag-strict", [rule(IN | PASS | QUICK | KEEPFRAG | FRAGSTRICT, ICMP, itype=8),
                     rule(IN | BLOCK | QUICK, ICMP)],
     [("frags", B, (0, 1, 2), (0, 1, 2)), ("frags", B, (0, 2, 1), (0, 1)), udp(1500, "B")]),
    # Held for the board's authenticator, which answers pass, pass word
    # 0 and pass in turn.
    ("auth", [rule(IN | AUTH | QUICK, UDP, (EQ, 1500))],
     [("auth", B, 1500, ["B", "-", "B"]), udp(1400, "B")]),
    ("auth-ring", [rule(IN | AUTH | QUICK, UDP, (EQ, 1500))],
     [("ring", B, 1500, 32), udp(1401, "B")]),
    ("log", [rule(IN | LOG, UDP, (EQ, 1500)), rule(IN | PASS, UDP),
             rule(IN | BLOCK | LOG | QUICK, UDP, (EQ, 1501)), rule(IN | LOG, UDP, (EQ, 1502)),
             rule(IN | PASS | LOG, UDP, (EQ, 1502)),
             rule(IN | BLOCK | QUICK, UDP, (EQ, 1503), tag=b"tag1")],
     [udp(1500, "B"), udp(1500, "B", kind="udp-twin"), udp(1501, "-"), udp(1502, "B"),
      udp(1503, "B"), udp(1600, "B")]),
    ("deep", deep(), [udp(1500, "B")]),
    ("pool", [lookup(60, 1, "1"), lookup(67, 1, "1", pool_node("10.0.0.0", 8, 0)),
              lookup(67, 1, "1", pool_node("10.1.0.0", 16, 7)),
              rule(IN | BLOCK | QUICK, UDP, pool=1)],
     [udp(1500, "-", src="10.2.3.4"), udp(1500, "B", src="11.0.0.1"),
      udp(1500, "B", src="10.1.2.3")]),
    ("grpmap", [lookup(60, 2, "9", group_map()),
                lookup(67, 2, "9", map_entry("10.1.0.0", 16, "g16")),
                lookup(67, 2, "9", map_entry("10.0.0.0", 8, "g8")), resolve("fr_srcgrpmap"),
                rule(IN | BLOCK | QUICK, group="g16"), rule(IN | PASS | QUICK | LOG, group="g8"),
                rule(IN | CALLNOW, arg=9, call=True)],
     [udp(1500, "-", src="10.1.2.3"), udp(1500, "B", src="10.2.0.1"), udp(1500, "B")]),
]
# What each set leaves to read back: its log records, oldest first, as
# (the set's packet, count, rule number, group) (-1 and the group byte
# 255: no rule had matched yet when a log-only rule logged); and the hit
# counters of each list's rules.
READBACK = {
    "log": ([(0, 2, -1, "\xff"), (2, 1, 2, ""), (3, 1, 1, ""), (3, 1, 4, "")],
            {"i": [2, 6, 1, 1, 1, 0]}),
    "deep": ([(0, 1, 0, "15")], {"i": [1], "15": [1], "16": [0]}),
    "pool": ([], {"i": [1]}),
    "grpmap": ([(1, 1, 0, "g8"), (2, 1, 0, "g8")], {"i": [3]}),
}
SEQ, ACK = 0x1000, 0x5000


def frame(n, kind, dst, arg, amac, src=A):
    """Packet n of the run as a frame from A to the board; its source port
    or ICMP id and its IP id are 30000 + n (a twin's port the one
    before's)."""
    from scapy.all import ICMP as I, IP, TCP as T, UDP as U, Ether, Raw
    key = 30000 + n
    l2 = "ff:ff:ff:ff:ff:ff" if kind.endswith("l2bcast") else MAC
    ip = IP(src=src, dst=dst, id=key, ttl=64)
    if kind.startswith("udp"):
        l4 = U(sport=key - 1 if kind == "udp-twin" else key, dport=arg) / Raw(b"matrix")
    elif kind.startswith("syn"):
        l4 = T(sport=key, dport=arg, flags="S", seq=SEQ)
    elif kind == "ack":
        l4 = T(sport=key, dport=arg, flags="A", seq=SEQ, ack=ACK)
    else:
        l4 = I(type=arg, id=key, seq=1) / Raw(b"matrix")
    return bytes(Ether(src=amac, dst=l2) / ip / l4)


def echo_fragments(n, dst, amac):
    """Packet n of the run as an echo request of 3000 bytes in three
    fragments, as frames from A."""
    from scapy.all import ICMP as I, IP, Ether, Raw, fragment
    key = 30000 + n
    pkt = IP(src=A, dst=dst, id=key, ttl=64) / I(type=8, id=key, seq=1) / Raw(b"f" * 3000)
    return [bytes(Ether(src=amac, dst=MAC) / f) for f in fragment(pkt, fragsize=1480)]


def disk_with_rules(tmp, prog, mkroot):
    """The root disk: the program, and each set as /rules/NAME."""
    vol = os.path.join(tmp, "root.fs")
    subprocess.run([mkroot, "--volume", vol, prog, "8"], check=True)
    cmds = ["mkdir rules"]
    for name, rules, _ in CASES:
        path = os.path.join(tmp, name)
        with open(path, "wb") as f:
            f.write(b"".join(rules))
        cmds.append("write %s rules/%s" % (path, name))
    subprocess.run(["debugfs", "-w", "-f", "-", vol], input="\n".join(cmds).encode(), check=True,
                   capture_output=True)
    disk = os.path.join(tmp, "root.img")
    with open(disk, "wb") as f:
        f.seek(2048 * 512)
        with open(vol, "rb") as v:
            f.write(v.read())
    subprocess.run(["sfdisk", "-q", disk], input=b"label: dos\nstart=2048, type=83\n", check=True)
    return disk


def verdicts(pcap):
    """What the board sent, by the key of the packet it came from: a
    list of ("B",), ("rst", flags, seq, ack) and ("unreach",)."""
    got = {}
    fields = ["ip.src", "ip.dst", "ip.id", "icmp.type", "tcp.flags", "tcp.seq", "tcp.ack",
              "tcp.dstport"]
    for r in capture.rows(pcap, "eth.src == %s && ip" % MAC, fields,
                          ["-o", "tcp.relative_sequence_numbers:FALSE"]):
        r += [""] * (len(fields) - len(r))
        src, dst, ids, icmp, flags, seq, ack, dport = [f.split(",") for f in r]
        if dst[0] != A and src[0] not in (BOARD, BOARD_B):
            got.setdefault(int(ids[0], 0), []).append(("B",))
        elif dst[0] == A and icmp[0] == "3" and len(ids) > 1:
            got.setdefault(int(ids[1], 0), []).append(("unreach",))
        elif dst[0] == A and flags[0] and int(flags[0], 16) & 4:
            got.setdefault(int(dport[0]), []).append(("rst", int(flags[0], 16), int(seq[0]),
                                                        int(ack[0])))
    return got


def fragments(pcap, sent, failures):
    """Each ping's datagram, by its IP id in the order A sent them: the
    fragments the board forwarded to B."""
    whole = ["-o", "ip.defragment:FALSE"]
    pings = [(name, want) for _, name, (kind, _, _, want, *_) in sent if kind == "ping"]
    ours = {30000 + n for n, _, p in sent if p[0] == "frags"}
    ids = [r[0] for r in capture.rows(pcap, "eth.src != %s && ip.src == %s && ip.dst == %s && "
                                      "icmp.type == 8 && ip.flags.mf == 1" % (MAC, A, B), ["ip.id"], whole)
           if int(r[0], 0) not in ours]
    if len(ids) != len(pings):
        failures.append("A sent pings %r for %r" % (ids, pings))
        return
    for (name, want), ident in zip(pings, ids):
        got = capture.rows(pcap, "eth.src == %s && ip.src == %s && ip.dst == %s && ip.id == %s" %
                           (MAC, A, B, ident), ["ip.frag_offset"], whole)
        if len(got) != want:
            failures.append("set %s: the board forwarded fragments %r of ping -s 4000, want %d" %
                            (name, got, want))
    # scapy's series: which of its fragments reached B, by offset (in
    # units of 8 bytes, as tshark gives it).
    for n, name, (kind, dst, order, want, *_) in sent:
        if kind != "frags":
            continue
        got = sorted(int(r[0]) for r in capture.rows(
            pcap, "eth.src == %s && ip.src == %s && ip.dst == %s && ip.id == %d" %
            (MAC, A, dst, 30000 + n), ["ip.frag_offset"], whole))
        if got != [185 * i for i in want]:
            failures.append("set %s: fragments sent in the order %r reached B at offsets %r, "
                            "want those of %r" % (name, order, got, want))


def judge(sent, got, failures):
    for n, name, (kind, dst, arg, want, *_) in sent:
        if kind in ("ping", "frags"):
            continue
        key = 30000 + n
        what = got.get(key, [])
        if want == "B":
            ok = what == [("B",)]
        elif want == "-":
            ok = what == []
        elif want == "unreach":
            ok = what == [("unreach",)]
        elif kind == "syn":
            ok = what == [("rst", 0x14, 0, SEQ + 1)]
        else:
            ok = len(what) == 1 and what[0][0] == "rst" and what[0][1] & 0x17 == 4 and \
                what[0][2] == ACK
        if not ok:
            failures.append("set %s: %s to %s:%d wants %s, the board sent %r" %
                            (name, kind, dst, arg, want, what))


def authorized(board, tx, amac, sent, name, p, failures):
    """UDP packets to p's port, one for each answer the board's
    authenticator gives, sent while it waits; back once it answered all."""
    _, dst, port, wants = p[:4]
    board.send("A %d\n" % len(wants))
    if not board.wait_for("ipf matrix: auth waiting", 30):
        failures.append("the authenticator did not wait")
        return
    first = len(sent)
    for want in wants:
        n = len(sent)
        sent.append((n, name, udp(port, want, dst)))
        tx.send(frame(n, "udp", dst, port, amac))
    last = len(wants) - 1
    if not board.wait_for("ipf matrix: auth reply %d: 0" % last, 30):
        failures.append("the authenticator did not answer them all")
    for i in range(len(wants)):
        for want in ("ipf matrix: auth wait %d: 0" % i, "ipf matrix: auth reply %d: 0" % i,
                     "ipf matrix: auth packet from port %d: 0" % (30000 + first + i)):
            if want not in board.lines():
                failures.append("missing %r" % want)


def keep(frames, n, f):
    frames.extend([b""] * (n + 1 - len(frames)))
    frames[n] = f


def ring(board, tx, rx, amac, sent, frames, name, p, failures):
    """p's count of UDP packets to the auth rule's port with nobody
    waiting: all but the last held in the ring, the last refused. Once
    a datagram after them reached B, the board's program takes the held
    ones, asking for none of their bytes, and answers each pass."""
    _, dst, port, count = p[:4]
    for i in range(count):
        n = len(sent)
        sent.append((n, name, udp(port, "B" if i < count - 1 else "-", dst)))
        keep(frames, n, frame(n, "udp", dst, port, amac))
        tx.send(frames[n])
    n = len(sent)
    sent.append((n, name, udp(1400, "B", dst)))
    keep(frames, n, frame(n, "udp", dst, 1400, amac))
    tx.send(frames[n])
    bmac = bytes.fromhex(MAC.replace(":", ""))
    if link.raw_take(rx, lambda f: f[6:12] == bmac and f[12:14] == b"\x08\x00" and
                     struct.unpack(">H", f[18:20])[0] == 30000 + n, 30) is None:
        failures.append("set %s: the datagram after the held ones never reached B" % name)
        return
    board.send("Z %d\n" % (count - 1))
    if not board.wait_for("ipf matrix: auth quiet reply %d: 0" % (count - 2), 60):
        failures.append("set %s: the held packets were not all answered" % name)
    for i in range(count - 1):
        for want in ("wait %d: 0", "untouched %d: 1", "reply %d: 0"):
            if "ipf matrix: auth quiet " + want % i not in board.lines():
                failures.append("set %s: missing %r" % (name, want % i))
    board.wait_for("ipf matrix: auth quiet left: 0", 30)
    for want in ("stat: 0", "nospace: 1", "left: 0"):
        if "ipf matrix: auth quiet " + want not in board.lines():
            failures.append("set %s: missing %r" % (name, want))


def readback(board, name, first, frames, tmp, failures):
    """The set's log records and hit counters, read back from the board
    once its packets are judged; packet i of the set was frames[first + i]."""
    logs, hits = READBACK[name]
    at = len(board.text())
    board.send("R\n")
    if not board.wait_text("ipf matrix: log end\n", 30, at):
        failures.append("set %s: the log was not read" % name)
        return
    recs = [bytes.fromhex(l.split()[-1]) for l in board.text()[at:].split("\n")
            if l.startswith("ipf matrix: record ")]
    got = []
    pcap = os.path.join(tmp, "log-%s.pcap" % name)
    with open(pcap, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 101))     # raw IPv4
        for r in recs:
            magic, count, _, _, _, size = struct.unpack_from("<6I", r)
            rulen, = struct.unpack_from("<i", r, 28)
            group = r[68:84].split(b"\0")[0].decode("latin-1")
            hlen, direction = r[84], r[85]
            ifname = r[88:104].split(b"\0")[0].decode()
            pkt = r[104:size]
            f.write(struct.pack("<IIII", 0, 0, len(pkt), len(pkt)) + pkt)
            which = [i for i in range(len(frames) - first) if frames[first + i][14:14 + len(pkt)] == pkt]
            got.append((which[0] if which else None, count, rulen, group))
            if magic != 0x49504c4d or size != len(r) or direction != 0 or ifname != "mvgbe0" or \
                    hlen != 28 or len(pkt) != 28:
                failures.append("set %s: log record %s" % (name, r.hex()))
    if got != logs:
        failures.append("set %s: log records (packet, count, rule, group) %r, want %r" %
                        (name, got, logs))
    # tshark's reading of the logged headers: the packets' own.
    rows = capture.rows(pcap, "ip", ["ip.checksum.status", "ip.id", "udp.srcport", "udp.dstport"])
    want = [["1", "%d" % (30000 + first + i), "%d" % frame_sport(frames[first + i]),
             "%d" % frame_dport(frames[first + i])] for i, _, _, _ in logs]
    rows = [[r[0], "%d" % int(r[1], 0)] + r[2:] for r in rows]
    if rows != want:
        failures.append("set %s: tshark reads the logged headers as %r, want %r" % (name, rows, want))
    at = len(board.text())
    board.send("H %s\n" % " ".join(hits))
    if not board.wait_text("ipf matrix: hits end\n", 30, at):
        failures.append("set %s: the hits were not read" % name)
        return
    for which, counts in hits.items():
        pre = "ipf matrix: hits %s " % which
        seen = [int(l.split(": ")[-1]) for l in board.text()[at:].split("\n") if l.startswith(pre) and
                l[len(pre):].split(":")[0].isdigit()]
        if seen != counts:
            failures.append("set %s: hits of the %s rules %r, want %r" % (name, which, seen, counts))


def frame_sport(f):
    return struct.unpack(">H", f[34:36])[0]


def frame_dport(f):
    return struct.unpack(">H", f[36:38])[0]


def run(tmp, build, prog, mkroot, failures):
    disk = disk_with_rules(tmp, prog, mkroot)
    far = link.routed_lan(TAP, BRIDGE, A + "/24", BOARD, "10.92.2.0/24", ("zmv0", "zmv1"), B + "/24")
    amac = subprocess.run(["ip", "-br", "link", "show", BRIDGE], capture_output=True, text=True,
                          check=True).stdout.split()[2]
    bmac = bytes.fromhex(MAC.replace(":", ""))
    pcap = os.path.join(tmp, "tap.pcap")
    cap = capture.Capture(TAP, pcap)
    board = hboard.Board([os.path.join(build, "zorvex-DE2120-wd0e"), "--disk", disk, "--tap", TAP,
                          "--mac", MAC, "--realtime", "--quiet-end", "60"], 420, typed=True)
    sent = []
    frames = []
    try:
        if not board.wait_for("ipf matrix: ready", 90):
            failures.append("the board never got ready")
            return
        for want in ("ipf matrix: enable: 0", "ipf matrix: address: 0",
                     "ipf matrix: second address: 0", "ipf matrix: forwarding: 0"):
            if want not in board.lines():
                failures.append("missing %r" % want)
        board.step("pings")
        # Both neighbours known to the board before any set.
        if subprocess.run(["ping", "-c", "1", "-W", "20", BOARD], capture_output=True).returncode or \
                far.run(["ping", "-c", "1", "-W", "20", BOARD_B], 30)[0]:
            failures.append("the board did not answer pings")
            return
        tx = link.raw_socket(BRIDGE)
        rx = link.raw_socket(TAP)
        for name, rules, packets in CASES:
            board.step(name)
            board.send("L %s\n" % name)
            if not board.wait_for("ipf matrix: loaded %s" % name, 30):
                failures.append("set %s was not loaded" % name)
                return
            for i, r in enumerate(rules):
                what = {0: "rule", 86: "resolve"}.get(struct.unpack_from("<I", r)[0], "lookup")
                if "ipf matrix: %s %s %d: 0" % (name, what, i) not in board.lines():
                    failures.append("set %s: %s %d not taken" % (name, what, i))
            last = None
            first = len(sent)
            for p in packets:
                if p[0] == "auth":
                    authorized(board, tx, amac, sent, name, p, failures)
                    continue
                if p[0] == "ring":
                    ring(board, tx, rx, amac, sent, frames, name, p, failures)
                    continue
                n = len(sent)
                sent.append((n, name, p))
                if p[0] == "ping":
                    subprocess.run(["ping", "-c", "1", "-s", str(p[2]), "-W", "1", p[1]],
                                   capture_output=True)
                elif p[0] == "frags":
                    pieces = echo_fragments(n, p[1], amac)
                    for i in p[2]:
                        tx.send(pieces[i])
                else:
                    keep(frames, n, frame(n, p[0], p[1], p[2], amac, *p[4:]))
                    tx.send(frames[n])
                if p[3] == "B":
                    last = 30000 + n
            # The set's last forwarded packet on its way to B.
            fence = link.raw_take(rx, lambda f: f[6:12] == bmac and f[12:14] == b"\x08\x00" and
                                  f[30:34] == bytes(map(int, B.split("."))) and
                                  struct.unpack(">H", f[18:20])[0] == last, 30)
            if fence is None:
                failures.append("set %s: its last packet never reached B" % name)
            elif name in READBACK:
                frames.extend([b""] * (len(sent) - len(frames)))
                readback(board, name, first, frames, tmp, failures)
        board.send("Q\n")
        if not board.wait_for("ipf matrix: done", 30):
            failures.append("the program did not finish")
    finally:
        cap.stop()
        far.close()
        board.finish()
        if failures:
            failures.append("--- console ---\n" + board.text()[-3000:])
    judge(sent, verdicts(pcap), failures)
    fragments(pcap, sent, failures)
    # Every frame the board sent, the quotes of its unreachables among them.
    bad = capture.bad_checksums(pcap, "eth.src == %s" % MAC)
    if bad:
        failures.append("bad checksums: %s" % bad)


def main():
    build, prog, mkroot = sys.argv[1:4]
    ns.need_root_and_tun()
    if not capture.have_tshark():
        skip("needs tshark")
    try:
        sys.path.append("/usr/lib/python3/dist-packages")
        import scapy.all  # noqa: F401
    except ImportError:
        skip("needs scapy")
    ns.enter_here()
    for name in ("all", "default"):
        with open("/proc/sys/net/ipv4/conf/%s/accept_redirects" % name, "w") as f:
            f.write("0")
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        run(tmp, build, prog, mkroot, failures)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


main()

#!/usr/bin/python3
"""Writes pf_nat_vectors.h: packets before and after translation, both
made by scapy (its lengths and checksums), and pool-hash vectors from a
transcription of the 96-bit mix in python."""
import random
import struct
from scapy.all import IP, IPv6, UDP, TCP, ICMP, Raw, raw
from scapy.all import ICMPv6DestUnreach, IPv6ExtHdrFragment, ICMPv6EchoRequest, ICMPv6EchoReply

A, B = "10.1.0.2", "10.2.0.2"
NAT = "192.0.2.1"
A6, B6, NAT6 = "fd00:1::2", "fd00:2::2", "fd00:99::1"
M = 0xffffffff


def mix(a, b, c):
    a = (a - b - c) & M; a ^= c >> 13
    b = (b - c - a) & M; b ^= (a << 8) & M
    c = (c - a - b) & M; c ^= b >> 13
    a = (a - b - c) & M; a ^= c >> 12
    b = (b - c - a) & M; b ^= (a << 16) & M
    c = (c - a - b) & M; c ^= b >> 5
    a = (a - b - c) & M; a ^= c >> 3
    b = (b - c - a) & M; b ^= (a << 10) & M
    c = (c - a - b) & M; c ^= b >> 15
    return a, b, c


def pool_hash(addr, key, v6):
    # Words as a little-endian machine loads them from memory.
    w = struct.unpack("<4I", addr.ljust(16, b"\0"))
    a = b = 0x9e3779b9
    c = key[0]
    if not v6:
        a = (a + w[0]) & M
        b = (b + key[1]) & M
        a, b, c = mix(a, b, c)
        return struct.pack("<I", (c + key[2]) & M) + b"\0" * 12
    out = []
    order = [(0, 2, None), (1, 3, 1), (2, 1, 2), (3, 0, 3)]
    for wa, wb, kw in order:
        a = (a + w[wa]) & M
        b = (b + w[wb]) & M
        if kw is not None:
            c = (c + key[kw]) & M
        a, b, c = mix(a, b, c)
        out.append(c)
    return struct.pack("<4I", *out)


def carr(name, data):
    body = ", ".join("0x%02x" % x for x in data)
    return "const uint8_t %s[%d] = {%s};" % (name, len(data), body)


def udp_zero_after():
    # A payload whose checksum after translation is all ones in scapy's
    # output, that is a computed zero.
    for n in range(200000):
        p = IP(src=NAT, dst=B) / UDP(sport=1234, dport=53) / Raw(struct.pack(">I", n))
        b = raw(p)
        if b[26:28] == b"\xff\xff":
            return n
    raise SystemExit("no payload found")


def main():
    rng = random.Random(20261230)
    out = ["// Written by gen_pf_nat.py with scapy: do not edit.", "#pragma once", "#include <stdint.h>", ""]
    pk = {}
    pk["tcp_out_in"] = IP(src=A, dst=B, id=7) / TCP(sport=1025, dport=80, flags="S", seq=100)
    pk["tcp_out_nat"] = IP(src=NAT, dst=B, id=7) / TCP(sport=50001, dport=80, flags="S", seq=100)
    pk["udp_out_in"] = IP(src=A, dst=B, id=8) / UDP(sport=1234, dport=53) / Raw(b"hello")
    pk["udp_out_nat"] = IP(src=NAT, dst=B, id=8) / UDP(sport=1234, dport=53) / Raw(b"hello")
    pk["udp0_in"] = IP(src=A, dst=B, id=9) / UDP(sport=1234, dport=53, chksum=0) / Raw(b"hello")
    pk["udp0_nat"] = IP(src=NAT, dst=B, id=9) / UDP(sport=1234, dport=53, chksum=0) / Raw(b"hello")
    n = udp_zero_after()
    pk["udpff_in"] = IP(src=A, dst=B) / UDP(sport=1234, dport=53) / Raw(struct.pack(">I", n))
    pk["udpff_nat"] = IP(src=NAT, dst=B) / UDP(sport=1234, dport=53) / Raw(struct.pack(">I", n))
    pk["rdr_in"] = IP(src=B, dst=NAT) / TCP(sport=2000, dport=85, flags="S")
    pk["rdr_out"] = IP(src=B, dst=A) / TCP(sport=2000, dport=8005, flags="S")
    pk["binat_in"] = IP(src=B, dst="192.0.2.7") / UDP(sport=5, dport=6)
    pk["binat_in_out"] = IP(src=B, dst="10.1.0.7") / UDP(sport=5, dport=6)
    pk["binat_out_in"] = IP(src="10.1.0.7", dst=B) / UDP(sport=5, dport=6)
    pk["binat_out"] = IP(src="192.0.2.7", dst=B) / UDP(sport=5, dport=6)
    pk["echo_in"] = IP(src=A, dst=B) / ICMP(type=8, id=0x1234, seq=1) / Raw(b"ping")
    pk["v6_udp_in"] = IPv6(src=A6, dst=B6) / UDP(sport=1234, dport=53) / Raw(b"hello")
    pk["v6_udp_nat"] = IPv6(src=NAT6, dst=B6) / UDP(sport=1234, dport=53) / Raw(b"hello")
    pk["proto_in"] = IP(src=A, dst=B, proto=99) / Raw(b"gre-ish")
    pk["proto_nat"] = IP(src=NAT, dst=B, proto=99) / Raw(b"gre-ish")
    # The rest of a connection through its state.
    pk["udp_reply_in"] = IP(src=B, dst=NAT, id=10) / UDP(sport=53, dport=1234) / Raw(b"olleh")
    pk["udp_reply_out"] = IP(src=B, dst=A, id=10) / UDP(sport=53, dport=1234) / Raw(b"olleh")
    pk["echo_reply_out"] = IP(src=B, dst=A) / ICMP(type=0, id=0x1234, seq=1) / Raw(b"ping")
    quoted_nat = raw(IP(src=NAT, dst=B, id=8) / UDP(sport=1234, dport=53) / Raw(b"hello"))
    quoted_a = raw(IP(src=A, dst=B, id=8) / UDP(sport=1234, dport=53) / Raw(b"hello"))
    pk["unreach_in"] = IP(src=B, dst=NAT, id=11) / ICMP(type=3, code=3) / Raw(quoted_nat)
    pk["unreach_out"] = IP(src=B, dst=A, id=11) / ICMP(type=3, code=3) / Raw(quoted_a)
    pk["v6_err_frag"] = IPv6(src=B6, dst=A6) / ICMPv6DestUnreach(code=4) / Raw(
        raw(IPv6(src=A6, dst=B6) / IPv6ExtHdrFragment(m=1) / UDP(sport=1, dport=2)))
    # A TCP connection from A through nat to B's port 80.
    opts = [("MSS", 1460), ("WScale", 7)]
    pk["t_syn"] = IP(src=A, dst=B) / TCP(sport=1025, dport=80, flags="S", seq=1000, window=64240, options=opts)
    pk["t_syn_nat"] = IP(src=NAT, dst=B) / TCP(sport=50001, dport=80, flags="S", seq=1000, window=64240, options=opts)
    pk["t_synack"] = IP(src=B, dst=NAT) / TCP(sport=80, dport=50001, flags="SA", seq=5000, ack=1001, window=65160, options=opts)
    pk["t_synack_a"] = IP(src=B, dst=A) / TCP(sport=80, dport=1025, flags="SA", seq=5000, ack=1001, window=65160, options=opts)
    pk["t_synack_noscale"] = IP(src=B, dst=NAT) / TCP(sport=80, dport=50001, flags="SA", seq=5000, ack=1001, window=65160, options=[("MSS", 1460)])
    pk["t_ack"] = IP(src=A, dst=B) / TCP(sport=1025, dport=80, flags="A", seq=1001, ack=5001, window=502)
    pk["t_data"] = IP(src=A, dst=B) / TCP(sport=1025, dport=80, flags="PA", seq=1001, ack=5001, window=502) / Raw(b"d" * 100)
    pk["t_data_nat"] = IP(src=NAT, dst=B) / TCP(sport=50001, dport=80, flags="PA", seq=1001, ack=5001, window=502) / Raw(b"d" * 100)
    pk["t_ack_ok"] = IP(src=B, dst=NAT) / TCP(sport=80, dport=50001, flags="A", seq=5001, ack=1101 + 67035, window=509)
    pk["t_ack_bad"] = IP(src=B, dst=NAT) / TCP(sport=80, dport=50001, flags="A", seq=5001, ack=1101 + 67036, window=509)
    pk["t_sack"] = IP(src=B, dst=NAT) / TCP(sport=80, dport=50001, flags="A", seq=5001, ack=1001, window=509,
        options=[("NOP", None), ("NOP", None), ("SAck", (1101, 1201))])
    pk["t_sack_a"] = IP(src=B, dst=A) / TCP(sport=80, dport=1025, flags="A", seq=5001, ack=1001, window=509,
        options=[("NOP", None), ("NOP", None), ("SAck", (1101, 1201))])
    # The close after A's data: A's FIN, B's FIN acknowledging it, A's
    # last acknowledgement, each before and after nat.
    pk["t_fin"] = IP(src=A, dst=B) / TCP(sport=1025, dport=80, flags="FA", seq=1101, ack=5001, window=502)
    pk["t_fin_nat"] = IP(src=NAT, dst=B) / TCP(sport=50001, dport=80, flags="FA", seq=1101, ack=5001, window=502)
    pk["t_fin_b"] = IP(src=B, dst=NAT) / TCP(sport=80, dport=50001, flags="FA", seq=5001, ack=1102, window=509)
    pk["t_fin_b_a"] = IP(src=B, dst=A) / TCP(sport=80, dport=1025, flags="FA", seq=5001, ack=1102, window=509)
    pk["t_last_ack"] = IP(src=A, dst=B) / TCP(sport=1025, dport=80, flags="A", seq=1102, ack=5002, window=502)
    pk["t_last_ack_nat"] = IP(src=NAT, dst=B) / TCP(sport=50001, dport=80, flags="A", seq=1102, ack=5002, window=502)
    # Errors from B's router about A's data: the quote (header and 8
    # bytes) in window, and one 2^30 beyond what A may send.
    def err(src, dst, sport, seq):
        q = raw(IP(src=src, dst=B) / TCP(sport=sport, dport=80, flags="PA", seq=seq, ack=5001,
                                          window=502) / Raw(b"d" * 100))[:28]
        return IP(src="10.2.0.1", dst=dst, id=12) / ICMP(type=3, code=1) / Raw(q)
    pk["t_err_in"] = err(NAT, NAT, 50001, 1001)
    pk["t_err_a"] = err(A, A, 1025, 1001)
    pk["t_err_far"] = err(NAT, NAT, 50001, 1001 + (1 << 30))
    # What pf sends itself; the sequence numbers pf draws at random are 0
    # here and filled in by the test.
    def sent(src, dst, **tcp):
        return IP(src=src, dst=dst, tos=0x10, flags="DF", ttl=64, id=0) / TCP(**tcp)
    pk["rst_answer"] = sent(B, A, sport=80, dport=1025, flags="RA", seq=5001, ack=1101, window=0)
    pk["rst_crossed"] = sent(B, A, sport=80, dport=1025, flags="R", seq=5001, ack=0, window=0)
    mss = [("MSS", 1460)]
    pk["sp_synack"] = sent(B, A, sport=80, dport=1025, flags="SA", seq=0, ack=1001, window=0, options=mss)
    pk["sp_syn"] = sent(A, B, sport=1025, dport=80, flags="S", seq=0, ack=0, window=0, options=mss)
    pk["sp_ack_b"] = sent(A, B, sport=1025, dport=80, flags="A", seq=0, ack=5001, window=502)
    pk["sp_ack_a"] = sent(B, A, sport=80, dport=1025, flags="A", seq=0, ack=1001, window=65160)
    pk["v6_t_data"] = IPv6(src=A6, dst=B6) / TCP(sport=1025, dport=80, flags="PA", seq=1001, ack=5001, window=502) / Raw(b"d" * 100)
    pk["v6_rst_answer"] = IPv6(src=B6, dst=A6, hlim=64) / TCP(sport=80, dport=1025, flags="RA", seq=5001, ack=1101, window=0)
    # The reset that takes back pf's SYN to B: B's next expected sequence
    # number (put in by the test), no acknowledgement.
    pk["sp_rst_b"] = sent(A, B, sport=1025, dport=80, flags="R", seq=0, ack=0, window=0)
    # An ICMPv6 echo from A through nat66, its reply and an error quoting
    # A's UDP back through the state.
    pk["v6_echo_in"] = IPv6(src=A6, dst=B6) / ICMPv6EchoRequest(id=0x1234, seq=1, data=b"ping6")
    pk["v6_echo_nat"] = IPv6(src=NAT6, dst=B6) / ICMPv6EchoRequest(id=0x1234, seq=1, data=b"ping6")
    pk["v6_echo_reply_in"] = IPv6(src=B6, dst=NAT6) / ICMPv6EchoReply(id=0x1234, seq=1, data=b"ping6")
    pk["v6_echo_reply_out"] = IPv6(src=B6, dst=A6) / ICMPv6EchoReply(id=0x1234, seq=1, data=b"ping6")
    pk["v6_unreach_in"] = IPv6(src=B6, dst=NAT6) / ICMPv6DestUnreach(code=4) / Raw(
        raw(IPv6(src=NAT6, dst=B6) / UDP(sport=1234, dport=53) / Raw(b"hello")))
    pk["v6_unreach_out"] = IPv6(src=B6, dst=A6) / ICMPv6DestUnreach(code=4) / Raw(
        raw(IPv6(src=A6, dst=B6) / UDP(sport=1234, dport=53) / Raw(b"hello")))
    for k, p in pk.items():
        out.append(carr("nat_" + k, raw(p)))
    out.append("")
    out.append("struct hash_vector { uint8_t af; uint8_t addr[16]; uint32_t key[4]; uint8_t out[16]; };")
    rows = []
    for i in range(16):
        v6 = i % 2 == 1
        addr = bytes(rng.getrandbits(8) for _ in range(16 if v6 else 4))
        key = [rng.getrandbits(32) for _ in range(4)]
        h = pool_hash(addr, key, v6)
        rows.append("{%d, {%s}, {%s}, {%s}}" % (
            24 if v6 else 2, ", ".join("0x%02x" % x for x in addr.ljust(16, b"\0")),
            ", ".join("0x%08xu" % x for x in key), ", ".join("0x%02x" % x for x in h)))
    out.append("const struct hash_vector hash_vectors[] = {\n\t" + ",\n\t".join(rows) + ",\n};")
    open("pf_nat_vectors.h", "w").write("\n".join(out) + "\n")


main()

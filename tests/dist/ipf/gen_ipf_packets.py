#!/usr/bin/python3
"""Writes ipf_packets.h: the packets the decoder tests read, made by scapy
(lengths and checksums are scapy's own), one named byte string each."""
from scapy.all import IP, IPv6, UDP, TCP, ICMP, Raw, IPOption, ICMPv6EchoRequest
from scapy.all import IPv6ExtHdrRouting, IPv6ExtHdrDestOpt, IPv6ExtHdrFragment, fragment
from scapy.all import IPOption_NOP, ICMPv6DestUnreach, ICMPv6EchoReply
from scapy.layers.ipsec import AH
from scapy.all import GRE, GRE_PPTP

A, B = "10.1.0.2", "10.2.0.2"
A6, B6 = "fd00:1::2", "fd00:2::2"
quoted = bytes(IP(src=B, dst=A) / UDP(sport=53, dport=1234))
quoted6 = bytes(IPv6(src=B6, dst=A6) / UDP(sport=53, dport=1234))

packets = {
    "udp_ok": IP(src=A, dst=B) / UDP(sport=1234, dport=53) / Raw(b"hello"),
    "udp_zero_sum": IP(src=A, dst=B) / UDP(sport=1234, dport=53, chksum=0) / Raw(b"hello"),
    "udp_bad_sum": IP(src=A, dst=B) / UDP(sport=1234, dport=53, chksum=0x1234) / Raw(b"hello"),
    "tcp_syn": IP(src=A, dst=B) / TCP(sport=1025, dport=80, flags="S", seq=100),
    "tcp_syn_ack_no": IP(src=A, dst=B) / TCP(sport=1025, dport=80, flags="S", ack=5),
    "tcp_fin": IP(src=A, dst=B) / TCP(sport=1025, dport=80, flags="F"),
    "tcp_synrst": IP(src=A, dst=B) / TCP(sport=1025, dport=80, flags="SR"),
    "tcp_ack": IP(src=A, dst=B) / TCP(sport=1025, dport=80, flags="A", seq=7, ack=9),
    "tcp_off4": IP(src=A, dst=B) / TCP(sport=1025, dport=80, flags="A", dataofs=4),
    "frag_first": IP(src=A, dst=B, flags="MF", frag=0, proto=17) / Raw(b"\x04\xd2\x00\x35" + b"x" * 20),
    "frag_later_odd": IP(src=A, dst=B, flags="MF", frag=2, proto=17) / Raw(b"y" * 13),
    "frag_later_even": IP(src=A, dst=B, flags="MF", frag=2, proto=17) / Raw(b"y" * 16),
    "frag_last_odd": IP(src=A, dst=B, frag=2, proto=17) / Raw(b"y" * 13),
    "echo7": IP(src=A, dst=B, proto=1) / Raw(bytes(ICMP(type=8, id=0x4242))[:7]),
    "echo8": IP(src=A, dst=B) / ICMP(type=8, id=0x4242, seq=1),
    "unreach27": IP(src=A, dst=B) / ICMP(type=3, code=1) / Raw(quoted[:19]),
    "unreach28": IP(src=A, dst=B) / ICMP(type=3, code=1) / Raw(bytes(IP(src=B, dst="10.9.9.9") / UDP())[:20]),
    "unreach_other": IP(src=A, dst=B) / ICMP(type=3, code=1) / Raw(bytes(IP(src="10.7.7.7", dst=A) / UDP())[:20]),
    "opt_len3": IP(src=A, dst=B, options=[IPOption(b"\x07\x03\x04\x00")]) / UDP(sport=1, dport=2),
    "opt_rr7": IP(src=A, dst=B, options=[IPOption(b"\x07\x07\x04\x00\x00\x00\x00\x00")]) / UDP(sport=1, dport=2),
    "opt_nop_rr": IP(src=A, dst=B, options=[IPOption_NOP(), IPOption(b"\x07\x07\x04\x00\x00\x00\x00")]) / UDP(sport=1, dport=2),
    # An authentication header of 12 bytes (nothing after it), and one a byte short.
    "ah12": IP(src=A, dst=B) / AH(nh=59, payloadlen=1, spi=0x100, seq=1),
    "ah11": IP(src=A, dst=B, proto=51) / Raw(bytes(AH(nh=59, payloadlen=1, spi=0x100, seq=1))[:11]),
    "v6_ah12": IPv6(src=A6, dst=B6) / AH(nh=59, payloadlen=1, spi=0x100, seq=1),
    "v6_ah11": IPv6(src=A6, dst=B6, nh=51) / Raw(bytes(AH(nh=59, payloadlen=1, spi=0x100, seq=1))[:11]),
    "v6_udp": IPv6(src=A6, dst=B6) / UDP(sport=1234, dport=53) / Raw(b"hi"),
    # Enhanced GRE carries its call identifier; plain GRE, one with a
    # routing field and a later fragment carry none.
    "gre_pptp": IP(src=A, dst=B) / GRE_PPTP(call_id=0x1234, payload_len=0),
    "gre_plain": IP(src=A, dst=B) / GRE(proto=0x0800) / Raw(b"\x00\x00\x12\x34"),
    "gre_routing": IP(src=A, dst=B) / GRE_PPTP(call_id=0x1234, routing_present=1, payload_len=0),
    "gre_recur": IP(src=A, dst=B) / GRE(recursion_control=1, proto=0x0800) / Raw(b"\x00\x00\x12\x34"),
    "gre_pptp_recur": IP(src=A, dst=B) / GRE_PPTP(call_id=0x1234, recursion_control=1, payload_len=0),
    "gre_later": IP(src=A, dst=B, frag=1, proto=47) / Raw(bytes(GRE_PPTP(call_id=0x1234, payload_len=0))),
    "v6_two_routing": IPv6(src=A6, dst=B6) / IPv6ExtHdrRouting() / IPv6ExtHdrRouting() / UDP(sport=1, dport=2),
    "v6_two_dstopts": IPv6(src=A6, dst=B6) / IPv6ExtHdrDestOpt() / IPv6ExtHdrDestOpt() / UDP(sport=1, dport=2),
    "v6_frag8": IPv6(src=A6, dst=B6) / IPv6ExtHdrFragment(offset=1, m=1, nh=17) / Raw(b"z" * 16),
    "v6_echo": IPv6(src=A6, dst=B6) / ICMPv6EchoRequest(id=7, seq=1),
    # To the kernel tests' recording interface (10.0.0.1/24, its peer .2).
    "peer_syn": IP(src="10.0.0.2", dst="10.0.0.1") / TCP(sport=1025, dport=80, flags="S", seq=1000),
    "peer_ack": IP(src="10.0.0.2", dst="10.0.0.1") / TCP(sport=1025, dport=80, flags="A", seq=7, ack=5000),
    "peer_rst": IP(src="10.0.0.2", dst="10.0.0.1") / TCP(sport=1025, dport=80, flags="R", seq=7),
    "peer_syn_badsum": IP(src="10.0.0.2", dst="10.0.0.1") / TCP(sport=1025, dport=80, flags="S", chksum=1),
    "peer_echo": IP(src="10.0.0.2", dst="10.0.0.1") / ICMP(type=8, id=9, seq=1) / Raw(b"ping"),
    "peer_echo_reply": IP(src="10.0.0.2", dst="10.0.0.1") / ICMP(type=0, id=9, seq=1),
    "peer_echo_bcast": IP(src="10.0.0.2", dst="10.0.0.255") / ICMP(type=8, id=9, seq=2),
    "peer_echo_mcast": IP(src="10.0.0.2", dst="224.0.0.9") / ICMP(type=8, id=9, seq=3),
    # The timestamp and address mask queries and their replies.
    "peer_icmp13": IP(src="10.0.0.2", dst="10.0.0.1") / ICMP(type=13, id=9, seq=4),
    "peer_icmp14": IP(src="10.0.0.2", dst="10.0.0.1") / ICMP(type=14, id=9, seq=5),
    "peer_icmp17": IP(src="10.0.0.2", dst="10.0.0.1") / ICMP(type=17, id=9, seq=8),
    "peer_icmp18": IP(src="10.0.0.2", dst="10.0.0.1") / ICMP(type=18, id=9, seq=9),
    "peer_syn_bcast": IP(src="10.0.0.2", dst="10.0.0.255") / TCP(sport=1025, dport=80, flags="S"),
}
# ICMP messages of each kind with 40 bytes after the type: errors quote a
# header and 8 bytes, the others do not.
for t in (0, 3, 4, 5, 8, 11, 12, 13):
    packets["icmp_t%d" % t] = IP(src=A, dst=B) / ICMP(type=t) / Raw(bytes(range(36)))
# One datagram in four pieces, as scapy's fragment() cuts it.
series = fragment(IP(src=A, dst=B, id=0x1234) / UDP(sport=1234, dport=53) / Raw(b"x" * 100), fragsize=32)
assert len(series) == 4
for i, f in enumerate(series):
    packets["series%d" % i] = f

# Packets the decoder tests name but the fuzz test does not draw from (its
# draws stay those of the table above): an authentication header whose
# length field claims 24 bytes, with its 12 ICV bytes and without.
more = {
    "ah24": IP(src=A, dst=B) / AH(nh=59, payloadlen=4, spi=0x100, seq=1, icv=b"\x5a" * 12),
    "ah24_short": IP(src=A, dst=B, proto=51) / Raw(bytes(AH(nh=59, payloadlen=4, spi=0x100, seq=1, icv=b""))[:12]),
    # ICMPv6: an error quoting a datagram, the same cut to 6 bytes, and an
    # echo reply with 12 bytes of data.
    "v6_unreach": IPv6(src=A6, dst=B6) / ICMPv6DestUnreach(code=4) / Raw(quoted6),
    "v6_unreach6": IPv6(src=A6, dst=B6, nh=58) / Raw(bytes(ICMPv6DestUnreach(code=4) / Raw(quoted6))[:6]),
    "v6_echo_reply": IPv6(src=A6, dst=B6) / ICMPv6EchoReply(id=7, seq=1) / Raw(b"x" * 12),
    "v6_echo_data": IPv6(src=A6, dst=B6) / ICMPv6EchoRequest(id=7, seq=2) / Raw(b"y" * 12),
    # A message of one byte, its type, in each version.
    "v6_icmp1": IPv6(src=A6, dst=B6, nh=58) / Raw(b"\x01"),
    "icmp1": IP(src=A, dst=B, proto=1) / Raw(b"\x03"),
}

with open("ipf_packets.h", "w") as f:
    f.write("// Written by gen_ipf_packets.py with scapy: do not edit.\n")
    f.write("#ifndef IPF_PACKETS_H\n#define IPF_PACKETS_H\n#include \"sys/types.h\"\n\n")
    f.write("struct ipf_packet {\n\tconst char *name;\n\tint len;\n\tconst uint8_t *bytes;\n};\n\n")
    names = []
    for name, p in packets.items():
        b = bytes(p)
        f.write("inline constexpr uint8_t pkt_%s[] = {" % name)
        f.write(", ".join("0x%02x" % x for x in b))
        f.write("};\n")
        names.append((name, len(b)))
    f.write("\ninline constexpr ipf_packet ipf_packets[] = {\n")
    for name, n in names:
        f.write("\t{\"%s\", %d, pkt_%s},\n" % (name, n, name))
    f.write("};\n\n")
    names = []
    for name, p in more.items():
        b = bytes(p)
        f.write("inline constexpr uint8_t pkt_%s[] = {" % name)
        f.write(", ".join("0x%02x" % x for x in b))
        f.write("};\n")
        names.append((name, len(b)))
    f.write("\ninline constexpr ipf_packet ipf_more_packets[] = {\n")
    for name, n in names:
        f.write("\t{\"%s\", %d, pkt_%s},\n" % (name, n, name))
    f.write("};\n\n#endif\n")

#!/usr/bin/python3
"""Writes state_packets.h: the packets of the state-table tests, made by
scapy (lengths and checksums are scapy's own), one named byte string
each: a TCP connection from its SYN to its reset, UDP and echo
conversations, broadcasts, and ICMP errors quoting them."""
from scapy.all import (IP, UDP, TCP, ICMP, Raw, IPOption_RR, IPv6, ICMPv6EchoRequest, ICMPv6EchoReply,
                       ICMPv6DestUnreach)

A, B, C = "10.1.0.2", "10.2.0.2", "10.2.0.3"
body = Raw(b"hello")
A6, B6 = "fd00::1", "fd00::2"
udp6_ab = IPv6(src=A6, dst=B6) / UDP(sport=1234, dport=53) / body
udp_ab = IP(src=A, dst=B) / UDP(sport=1234, dport=53) / body
echo_ab = IP(src=A, dst=B) / ICMP(type=8, id=0x4242, seq=1) / body


def t(src, dst, sp, dp, flags, seq, ack=0, win=8192, data=b"", opts=None):
    p = IP(src=src, dst=dst) / TCP(sport=sp, dport=dp, flags=flags, seq=seq, ack=ack,
                                   window=win, options=opts or [])
    return p / Raw(data) if data else p


packets = {
    "udp_ab": udp_ab,
    "udp_ba": IP(src=B, dst=A) / UDP(sport=53, dport=1234) / body,
    "udp_ca": IP(src=C, dst=A) / UDP(sport=53, dport=1234) / body,
    "udp_opts_ba": IP(src=B, dst=A, options=[IPOption_RR()]) / UDP(sport=53, dport=1234) / body,
    "bcast_out": IP(src=A, dst="10.1.0.255") / UDP(sport=137, dport=137) / body,
    "bcast_reply": IP(src="10.1.0.7", dst=A) / UDP(sport=137, dport=137) / body,
    "echo_ab": echo_ab,
    "echo_ba": IP(src=B, dst=A) / ICMP(type=0, id=0x4242, seq=1) / body,
    "echo_ba_otherid": IP(src=B, dst=A) / ICMP(type=0, id=0x4343, seq=1) / body,
    # B's port unreachable for A's datagram, with and without outer options.
    "unreach_udp": IP(src=B, dst=A) / ICMP(type=3, code=3) / Raw(bytes(udp_ab)[:28]),
    "unreach_udp_opts": IP(src=B, dst=A, options=[IPOption_RR()]) / ICMP(type=3, code=3) /
    Raw(bytes(udp_ab)[:28]),
    # An error about an error: never matched.
    "unreach_of_err": IP(src=B, dst=A) / ICMP(type=3, code=3) /
    Raw(bytes(IP(src=A, dst=B) / ICMP(type=3, code=1) / Raw(b"x" * 28))[:28]),
    # A connection: the SYN with window scale 15, MSS and SACK permission.
    "syn": t(A, B, 1025, 80, "S", 1000, win=65535,
             opts=[("MSS", 1460), ("SAckOK", b""), ("WScale", 15), ("NOP", None)]),
    "synack": t(B, A, 80, 1025, "SA", 3000000000, 1001, win=65535,
                opts=[("MSS", 1460), ("SAckOK", b""), ("WScale", 2), ("NOP", None)]),
    "ack": t(A, B, 1025, 80, "A", 1001, 3000000001, win=4),
    "data": t(A, B, 1025, 80, "PA", 1001, 3000000001, win=4, data=b"GET /\r\n"),
    "data_ack": t(B, A, 80, 1025, "A", 3000000001, 1008, win=16000),
    # The same bytes again: a retransmission.
    "data_again": t(A, B, 1025, 80, "PA", 1001, 3000000001, win=4, data=b"GET /\r\n"),
    # Far beyond anything B opened.
    "oow": t(A, B, 1025, 80, "PA", 900000000, 3000000001, win=4, data=b"X"),
    # A reset answering with sequence 0, its acknowledgement one off.
    "rstack0": t(B, A, 80, 1025, "RA", 0, 1009),
    "rstack0_far": t(B, A, 80, 1025, "RA", 0, 1020),
    # A second connection, its SYN alone (no options).
    "syn2": t(A, B, 1026, 80, "S", 7000),
    "synack2": t(B, A, 80, 1026, "SA", 9000, 7001),
    "ack2": t(A, B, 1026, 80, "A", 7001, 9001),
    "ack2_again": t(A, B, 1026, 80, "A", 7001, 9001),
    "rst_data2": t(A, B, 1026, 80, "RA", 7001, 9001, data=b"bye"),
    "rst_only": t(A, B, 1027, 80, "R", 1),
    # An echo to all nodes: the first member's reply fills the entry.
    "echo6_group": IPv6(src="fd00::1", dst="ff02::1") / ICMPv6EchoRequest(id=0x77, seq=1),
    "echo6_reply_a": IPv6(src="fd00::5", dst="fd00::1") / ICMPv6EchoReply(id=0x77, seq=1),
    "echo6_reply_b": IPv6(src="fd00::6", dst="fd00::1") / ICMPv6EchoReply(id=0x77, seq=1),
    # An echo between two hosts: the request again, the reply, a reply of
    # another id.
    "echo6_ab": IPv6(src=A6, dst=B6) / ICMPv6EchoRequest(id=0x78, seq=1),
    "echo6_ab_again": IPv6(src=A6, dst=B6) / ICMPv6EchoRequest(id=0x78, seq=2),
    "echo6_ba": IPv6(src=B6, dst=A6) / ICMPv6EchoReply(id=0x78, seq=1),
    "echo6_ba_otherid": IPv6(src=B6, dst=A6) / ICMPv6EchoReply(id=0x79, seq=1),
    # A datagram, its answer, and B's port unreachable quoting it whole.
    "udp6_ab": udp6_ab,
    "udp6_ba": IPv6(src=B6, dst=A6) / UDP(sport=53, dport=1234) / body,
    "unreach6_udp": IPv6(src=B6, dst=A6) / ICMPv6DestUnreach(code=4) / Raw(bytes(udp6_ab)),
}

with open("state_packets.h", "w") as f:
    f.write("// Written by gen_state_packets.py with scapy: do not edit.\n")
    f.write("#ifndef STATE_PACKETS_H\n#define STATE_PACKETS_H\n#include \"sys/types.h\"\n\n")
    f.write("struct state_packet {\n\tconst char *name;\n\tint len;\n\tconst uint8_t *bytes;\n};\n\n")
    names = []
    for name, p in packets.items():
        b = bytes(p)
        f.write("inline constexpr uint8_t stpkt_%s[] = {" % name)
        f.write(", ".join("0x%02x" % x for x in b))
        f.write("};\n")
        names.append((name, len(b)))
    f.write("\ninline constexpr state_packet state_packets[] = {\n")
    for name, n in names:
        f.write("\t{\"%s\", %d, stpkt_%s},\n" % (name, n, name))
    f.write("};\n\n#endif\n")

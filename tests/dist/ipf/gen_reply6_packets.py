#!/usr/bin/python3
"""Writes reply6_packets.h: IPv6 packets from the peer fd00:1::2 to the
kernel tests' interface (fd00:1::1) and the replies the filter must send
to each, all made by scapy (lengths and checksums are scapy's own)."""
from scapy.all import IPv6, TCP, ICMPv6EchoRequest, ICMPv6EchoReply, ICMPv6DestUnreach, Raw

US, PEER = "fd00:1::1", "fd00:1::2"
syn = IPv6(src=PEER, dst=US, tc=0x20, fl=0x12345) / TCP(sport=1025, dport=80, flags="S", seq=1000, window=4321)
ack = IPv6(src=PEER, dst=US) / TCP(sport=1025, dport=80, flags="A", seq=7, ack=5000)
echo = IPv6(src=PEER, dst=US) / ICMPv6EchoRequest(id=9, seq=1, data=b"ping" * 4)
ll_echo = IPv6(src="fe80::2", dst="fe80::1") / ICMPv6EchoRequest(id=9, seq=4)
packets = {
    "syn": syn,
    "ack": ack,
    "rst": IPv6(src=PEER, dst=US) / TCP(sport=1025, dport=80, flags="R", seq=7),
    "syn_badsum": IPv6(src=PEER, dst=US) / TCP(sport=1025, dport=80, flags="S", chksum=1),
    "syn_mcast": IPv6(src=PEER, dst="ff02::1") / TCP(sport=1025, dport=80, flags="S"),
    "echo": echo,
    "echo_mcast": IPv6(src=PEER, dst="ff02::1") / ICMPv6EchoRequest(id=9, seq=2),
    "echo_site_mcast": IPv6(src=PEER, dst="ff05::9") / ICMPv6EchoRequest(id=9, seq=3),
    "unreach": IPv6(src=PEER, dst=US) / ICMPv6DestUnreach(code=3) / bytes(IPv6(src=US, dst=PEER) / TCP()),
    # The replies: a reset for the SYN (RST+ACK at its sequence + 1) and
    # for the ACK (RST at its acknowledgement), the version, class and flow
    # of the offending header, hop limit 64.
    "syn_reply": IPv6(src=US, dst=PEER, tc=0x20, fl=0x12345, hlim=64)
    / TCP(sport=80, dport=1025, flags="RA", seq=0, ack=1001, window=4321),
    "ack_reply": IPv6(src=US, dst=PEER, hlim=64) / TCP(sport=80, dport=1025, flags="R", seq=5000, ack=0, window=8192),
    # Destination unreachable with the rule's code, quoting the whole echo.
    "echo_reply": IPv6(src=US, dst=PEER, hlim=64) / ICMPv6DestUnreach(code=1) / bytes(echo),
    # Port unreachable (code 4) has nothing in its unused word.
    "echo_port_reply": IPv6(src=US, dst=PEER, hlim=64) / ICMPv6DestUnreach(code=4, unused=0) / bytes(echo),
    # Between link-local addresses: no zone on the wire.
    "ll_echo": ll_echo,
    "ll_echo_reply": IPv6(src="fe80::1", dst="fe80::2", hlim=64) / ICMPv6DestUnreach(code=1) / bytes(ll_echo),
}

with open("reply6_packets.h", "w") as f:
    f.write("// Written by gen_reply6_packets.py with scapy: do not edit.\n")
    f.write("#ifndef REPLY6_PACKETS_H\n#define REPLY6_PACKETS_H\n#include \"sys/types.h\"\n\n")
    f.write("struct reply6_packet {\n\tconst char *name;\n\tint len;\n\tconst uint8_t *bytes;\n};\n\n")
    for name, p in packets.items():
        b = bytes(p)
        f.write("static const uint8_t r6_%s[%d] = {\n" % (name, len(b)))
        for i in range(0, len(b), 12):
            f.write("\t" + " ".join("0x%02x," % c for c in b[i:i + 12]) + "\n")
        f.write("};\n")
    f.write("\nstatic const reply6_packet reply6_packets[] = {\n")
    for name in packets:
        f.write("\t{\"%s\", (int)sizeof(r6_%s), r6_%s},\n" % (name, name, name))
    f.write("};\n\n#endif\n")

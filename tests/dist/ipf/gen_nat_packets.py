#!/usr/bin/python3
"""Writes nat_packets.h: packets for the address-translation tests and what
each must become, both made by scapy (lengths and checksums are scapy's
own), one named byte string each."""
from scapy.all import IP, UDP, TCP, ICMP, Raw

A, A2, B, B2 = "10.1.0.2", "10.1.0.3", "10.2.0.2", "10.2.0.3"
OUT, RDR = "10.9.0.1", "10.9.0.9"
body = Raw(b"hello")


def syn(src, dst, mss):
    return IP(src=src, dst=dst) / TCP(sport=1025, dport=80, flags="S", seq=100,
                                      options=[("MSS", mss), ("NOP", None), ("NOP", None)])


packets = {
    # map 10.1.0.0/24 -> 10.9.0.1/32: the address only.
    "udp_a": IP(src=A, dst=B) / UDP(sport=1234, dport=53) / body,
    "udp_a_mapped": IP(src=OUT, dst=B) / UDP(sport=1234, dport=53) / body,
    "udp_a2": IP(src=A2, dst=B) / UDP(sport=1234, dport=53) / body,
    "udp_a2_other": IP(src=A2, dst=B) / UDP(sport=1235, dport=53) / body,
    "udp_a2_other_mapped": IP(src=OUT, dst=B) / UDP(sport=1235, dport=53) / body,
    "udp_reply": IP(src=B, dst=OUT) / UDP(sport=53, dport=1234) / body,
    "udp_reply_mapped": IP(src=B, dst=A) / UDP(sport=53, dport=1234) / body,
    "udp_zero": IP(src=A, dst=B) / UDP(sport=1234, dport=53, chksum=0) / body,
    "udp_zero_mapped": IP(src=OUT, dst=B) / UDP(sport=1234, dport=53, chksum=0) / body,
    "echo_a": IP(src=A, dst=B) / ICMP(type=8, id=0x4242, seq=1) / body,
    "echo_a_mapped": IP(src=OUT, dst=B) / ICMP(type=8, id=0x4242, seq=1) / body,
    "syn1460": syn(A, B, 1460),
    "syn1460_mapped": syn(OUT, B, 1400),
    "syn1300": syn(A, B, 1300),
    "syn1300_mapped": syn(OUT, B, 1300),
    # map with ports 40000-40010 in order: the port changes too.
    "udp_a_port_mapped": IP(src=OUT, dst=B) / UDP(sport=40000, dport=53) / body,
    "unreach_in": IP(src=B, dst=OUT) / ICMP(type=3, code=3) /
    Raw(bytes(IP(src=OUT, dst=B) / UDP(sport=40000, dport=53) / body)),
    "unreach_in_mapped": IP(src=B, dst=A) / ICMP(type=3, code=3) /
    Raw(bytes(IP(src=A, dst=B) / UDP(sport=1234, dport=53) / body)),
    # rdr 10.9.0.9 ports 8000-8010 -> 10.1.0.2 port 80.
    "tcp_8005": IP(src=B, dst=RDR) / TCP(sport=5555, dport=8005, flags="S", seq=7),
    "tcp_8005_to85": IP(src=B, dst=A) / TCP(sport=5555, dport=85, flags="S", seq=7),
    "tcp_8005_to80": IP(src=B, dst=A) / TCP(sport=5555, dport=80, flags="S", seq=7),
    "tcp_85_back": IP(src=A, dst=B) / TCP(sport=85, dport=5555, flags="SA", seq=9, ack=8),
    "tcp_85_back_mapped": IP(src=RDR, dst=B) / TCP(sport=8005, dport=5555, flags="SA", seq=9, ack=8),
    # Through a map rule with a proxy that reports its payloads 3 bytes
    # longer: later sequence numbers shift by 3, acknowledgements back.
    "ftp_a1": IP(src=A, dst=B) / TCP(sport=1025, dport=21, flags="PA", seq=1000, ack=5000) / Raw(b"AB\r\n"),
    "ftp_a1_mapped": IP(src=OUT, dst=B) / TCP(sport=1025, dport=21, flags="PA", seq=1000, ack=5000) / Raw(b"AB\r\n"),
    "ftp_a2": IP(src=A, dst=B) / TCP(sport=1025, dport=21, flags="PA", seq=1004, ack=5000) / Raw(b"CD\r\n"),
    "ftp_a2_mapped": IP(src=OUT, dst=B) / TCP(sport=1025, dport=21, flags="PA", seq=1007, ack=5000) / Raw(b"CD\r\n"),
    "ftp_b1": IP(src=B, dst=OUT) / TCP(sport=21, dport=1025, flags="A", seq=5000, ack=1011),
    "ftp_b1_mapped": IP(src=B, dst=A) / TCP(sport=21, dport=1025, flags="A", seq=5000, ack=1008),
    "ftp_b1_badsum": IP(src=B, dst=OUT) / TCP(sport=21, dport=1025, flags="A", seq=5000, ack=1011, chksum=0x1234),
}

with open("nat_packets.h", "w") as f:
    f.write("// Written by gen_nat_packets.py with scapy: do not edit.\n")
    f.write("#ifndef NAT_PACKETS_H\n#define NAT_PACKETS_H\n#include \"sys/types.h\"\n\n")
    f.write("struct nat_packet {\n\tconst char *name;\n\tint len;\n\tconst uint8_t *bytes;\n};\n\n")
    names = []
    for name, p in packets.items():
        b = bytes(p)
        f.write("inline constexpr uint8_t natpkt_%s[] = {" % name)
        f.write(", ".join("0x%02x" % x for x in b))
        f.write("};\n")
        names.append((name, len(b)))
    f.write("\ninline constexpr nat_packet nat_packets[] = {\n")
    for name, n in names:
        f.write("\t{\"%s\", %d, natpkt_%s},\n" % (name, n, name))
    f.write("};\n\n#endif\n")

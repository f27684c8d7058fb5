#!/usr/bin/python3
"""Writes pf_packets.h: the packets the packet-test checks feed to the
filter, made by scapy (lengths and checksums are scapy's own), and the MD5
of one filter rule's fields in the order the ruleset checksum feeds them,
made by hashlib."""
import hashlib
import struct
from scapy.all import IP, IPv6, UDP, TCP, Raw, IPOption
from scapy.all import IPv6ExtHdrRouting

A, B = "10.1.0.2", "10.2.0.2"
A6, B6 = "fd00:1::2", "fd00:2::2"

packets = {
    "udp_ok": IP(src=A, dst=B) / UDP(sport=1234, dport=53) / Raw(b"hello"),
    "udp_port0": IP(src=A, dst=B) / UDP(sport=1234, dport=0) / Raw(b"hello"),
    "tcp_syn": IP(src=A, dst=B) / TCP(sport=1025, dport=80, flags="S", seq=100),
    "tcp_syn_bad_sum": IP(src=A, dst=B) / TCP(sport=1025, dport=80, flags="S", seq=100, chksum=0x1234),
    "opt24": IP(src=A, dst=B, options=[IPOption(b"\x01\x01\x01\x00")]) / UDP(sport=1, dport=2),
    "frag_later": IP(src=A, dst=B, frag=2, proto=6) / Raw(b"y" * 16),
    "v6_udp": IPv6(src=A6, dst=B6) / UDP(sport=1234, dport=53) / Raw(b"hello"),
    "v6_two_rthdr": IPv6(src=A6, dst=B6) / IPv6ExtHdrRouting(type=2, addresses=[B6])
        / IPv6ExtHdrRouting(type=2, addresses=[B6]) / UDP(sport=1, dport=2),
    "v6_one_rthdr2": IPv6(src=A6, dst=B6) / IPv6ExtHdrRouting(type=2, addresses=[B6])
        / UDP(sport=1, dport=2),
    "v6_rthdr0": IPv6(src=A6, dst=B6) / IPv6ExtHdrRouting(type=0, addresses=[B6])
        / UDP(sport=1, dport=2),
}


def endpoint(addr, mask, port0, port1, neg, op):
    return (bytes([0]) + addr + mask + struct.pack("!HH", port0, port1) + bytes([neg, op]))


def rule_digest():
    # The rule the test commits: pass in quick inet proto tcp from
    # 10.1.0.0/16 to any port = 80, label "web", interface "tse0".
    ip = bytes([10, 1, 0, 0]) + bytes(12)
    mask = bytes([255, 255, 0, 0]) + bytes(12)
    b = endpoint(ip, mask, 0, 0, 0, 0)
    b += endpoint(bytes(16), bytes(16), 80, 0, 0, 2)
    b += b"web" + b"tse0" + b""
    b += struct.pack("!H", 0)
    b += struct.pack("!IIII", 0, 0, 0, 0) + bytes([0])
    b += struct.pack("!II", 0, 0) + bytes([0])
    b += struct.pack("!I", 0)
    # action, direction, af, quick, ifnot, match_tag_not, natpass,
    # keep_state, proto, type, code, flags, flagset, allow_opts, rt, tos
    b += bytes([0, 1, 2, 1, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0])
    return hashlib.md5(b).digest()


def c_bytes(b):
    return ", ".join("0x%02x" % x for x in b)


def main():
    out = ["// Written by gen_pf_packets.py with scapy and hashlib: do not edit.",
           "#ifndef PF_PACKETS_H", "#define PF_PACKETS_H", '#include "sys/types.h"', ""]
    for name, p in packets.items():
        out.append("inline constexpr uint8_t pkt_%s[] = {%s};" % (name, c_bytes(bytes(p))))
    out.append("")
    out.append("// MD5 of the one-rule filter ruleset the checksum test commits.")
    out.append("inline constexpr uint8_t web_rule_md5[16] = {%s};" % c_bytes(rule_digest()))
    out += ["", "#endif", ""]
    with open("pf_packets.h", "w") as f:
        f.write("\n".join(out))


main()

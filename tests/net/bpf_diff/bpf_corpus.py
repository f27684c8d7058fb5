#!/usr/bin/env python3
"""Writes the filter corpus: Ethernet frames of the kinds the differential
expressions tell apart (TCP and UDP ports, hosts and nets, ICMP, ARP, IPv4
fragments, IPv6, broadcast and multicast, short and long frames), made by
scapy. Every frame differs from every other, so a selection read back
names its packets.

    bpf_corpus.py OUT.pcap [COPIES]
"""

import sys

sys.path.append("/usr/lib/python3/dist-packages")
from scapy.all import (ARP, ICMP, IP, TCP, UDP, Ether, IPv6, Raw,  # noqa: E402
                       fragment, wrpcap)

MAC_A, MAC_B = "02:00:00:00:00:0a", "02:00:00:00:00:0b"


def frames():
    out = []
    e = Ether(src=MAC_A, dst=MAC_B)
    for i, (sport, dport) in enumerate([(1024, 80), (80, 1024), (5000, 22), (22, 5000),
                                        (443, 6000), (1, 65535), (53000, 53)]):
        out.append(e / IP(src="10.0.0.1", dst="10.0.1.%d" % (i + 1), id=100 + i) /
                   TCP(sport=sport, dport=dport, flags="S" if i % 2 else "A") / Raw(b"t" * i))
    for i, (sport, dport) in enumerate([(53, 1053), (1053, 53), (67, 68), (123, 123),
                                        (9999, 7)]):
        out.append(e / IP(src="192.168.%d.7" % i, dst="10.0.0.1", id=200 + i, ttl=1 + i * 40) /
                   UDP(sport=sport, dport=dport) / Raw(b"u" * (i * 7)))
    for i, t in enumerate([0, 8, 3, 11]):
        out.append(e / IP(src="10.0.0.%d" % (20 + i), dst="172.16.0.1", id=300 + i) /
                   ICMP(type=t, code=i % 2))
    big = e / IP(src="10.0.0.5", dst="10.0.0.6", id=400) / UDP(sport=4000, dport=4001) / Raw(b"f" * 2000)
    for f in fragment(big, fragsize=800):
        out.append(Ether(src=MAC_A, dst=MAC_B) / f[IP])
    out.append(Ether(src=MAC_B, dst="ff:ff:ff:ff:ff:ff") /
               ARP(op=1, hwsrc=MAC_B, psrc="10.0.0.9", pdst="10.0.0.1"))
    out.append(Ether(src=MAC_A, dst=MAC_B) /
               ARP(op=2, hwsrc=MAC_A, psrc="10.0.0.1", hwdst=MAC_B, pdst="10.0.0.9"))
    out.append(Ether(src=MAC_A, dst="33:33:00:00:00:01") /
               IPv6(src="fe80::1", dst="ff02::1") / UDP(sport=546, dport=547))
    out.append(Ether(src=MAC_A, dst="01:00:5e:00:00:fb") /
               IP(src="10.0.0.1", dst="224.0.0.251", id=500) / UDP(sport=5353, dport=5353))
    out.append(Ether(src=MAC_A, dst="ff:ff:ff:ff:ff:ff") /
               IP(src="10.0.0.1", dst="10.0.0.255", id=501) / UDP(sport=137, dport=137))
    # IPv4 with options: the header is 24 bytes, ports move.
    out.append(e / IP(src="10.0.0.1", dst="10.0.2.2", id=502, options=b"\x94\x04\x00\x00") /
               TCP(sport=2222, dport=80, flags="PA") / Raw(b"opt"))
    for n in (14, 20, 33):
        out.append(Ether(bytes(Ether(src=MAC_A, dst=MAC_B, type=0x88b5) / Raw(bytes(range(n))))))
    out.append(e / IP(src="10.0.0.1", dst="10.0.0.2", id=503) / UDP(sport=1, dport=2) /
               Raw(b"L" * 1400))
    return out


def main():
    path = sys.argv[1]
    copies = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    fr = frames()
    wrpcap(path, [f for _ in range(copies) for f in fr], linktype=1)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes pf_norm_vectors.h: fragments, whole datagrams, TCP segments with
chosen flags and options and SYNs for fingerprints, all made by scapy (its
lengths, offsets and checksums), each with what should leave scrubbing."""
from scapy.all import IP, IPv6, UDP, TCP, Raw, raw
from scapy.all import IPv6ExtHdrHopByHop, IPv6ExtHdrDestOpt, Jumbo, HBHOptUnknown

A, B = "10.1.0.2", "10.2.0.2"
A6, B6 = "fd00:1::2", "fd00:2::2"


def carr(name, data):
    body = ", ".join("0x%02x" % b for b in data)
    return "const uint8_t %s[] = {%s};" % (name, body)


def frag(ident, off, payload, mf, ttl=64, df=False):
    flags = (1 if mf else 0) | (2 if df else 0)
    return IP(src=A, dst=B, id=ident, flags=flags, frag=off // 8, proto=17, ttl=ttl) / Raw(payload)


def main():
    out = ["// Written by gen_pf_norm.py from scapy's packets; do not edit.", ""]
    pk = {}
    # A UDP datagram of 2000 payload bytes, whole and in pieces.
    whole = IP(src=A, dst=B, id=0x4242, ttl=64) / UDP(sport=4000, dport=5000) / Raw(bytes((i * 7) & 0xff for i in range(1992)))
    data = raw(whole)[20:]
    pk["whole"] = whole
    pk["f0"] = frag(0x4242, 0, data[0:1480], True)
    pk["f1"] = frag(0x4242, 1480, data[1480:2000], False)
    # A later fragment overlapping the first with other bytes in the overlap.
    pk["f_over"] = frag(0x4242, 1000, b"X" * 480 + data[1480:1600], True)
    pk["f_tail"] = frag(0x4242, 1600, data[1600:2000], False)
    pk["f_inside"] = frag(0x4242, 200, b"Y" * 200, True)
    # The cache's crop: [1000, 2000) after [0, 1480) leaves as [1480, 2000).
    pk["f_crop_in"] = frag(0x4242, 1000, data[1000:2000], False)
    # Bad ones.
    pk["bad_mff"] = frag(0x11, 0, b"a" * 1477, True)
    pk["bad_max"] = frag(0x12, 65528, b"b" * 16, True)
    pk["bad_df"] = frag(0x13, 8, b"c" * 8, True, df=True)
    # Whole packets: a low TTL raised to 100, DF cleared.
    pk["low_ttl"] = IP(src=A, dst=B, id=7, ttl=5, flags="DF") / UDP(sport=1, dport=2) / Raw(b"t" * 8)
    pk["low_ttl_out"] = IP(src=A, dst=B, id=7, ttl=100, flags=0) / UDP(sport=1, dport=2) / Raw(b"t" * 8)
    # IPv6: a jumbo option announcing 65535, a hop-by-hop option overrunning.
    j = IPv6(src=A6, dst=B6, plen=0) / IPv6ExtHdrHopByHop(options=[Jumbo(jumboplen=65535)]) / UDP(sport=1, dport=2)
    pk["v6_jumbo_small"] = j
    hbh = IPv6(src=A6, dst=B6) / IPv6ExtHdrHopByHop(nh=17, len=0, autopad=0, options=[HBHOptUnknown(otype=0x1e, optlen=10, optdata=b"z" * 4)]) / UDP(sport=1, dport=2)
    pk["v6_hbh_overrun"] = hbh
    # Sound ones: hop-by-hop headers of 8 and 16 bytes, a destination
    # options header of 16, each before UDP.
    pk["v6_hbh8_ok"] = IPv6(src=A6, dst=B6) / IPv6ExtHdrHopByHop(options=[HBHOptUnknown(otype=0x1e, optlen=4, optdata=b"z" * 4)]) / UDP(sport=1, dport=2) / Raw(b"h" * 8)
    pk["v6_hbh16_ok"] = IPv6(src=A6, dst=B6) / IPv6ExtHdrHopByHop(options=[HBHOptUnknown(otype=0x1e, optlen=12, optdata=b"z" * 12)]) / UDP(sport=1, dport=2) / Raw(b"h" * 8)
    pk["v6_dst16_ok"] = IPv6(src=A6, dst=B6) / IPv6ExtHdrDestOpt(options=[HBHOptUnknown(otype=0x1e, optlen=12, optdata=b"z" * 12)]) / UDP(sport=1, dport=2) / Raw(b"h" * 8)

    # TCP flags and options through the stateless scrub.
    def t(flags, **kw):
        return IP(src=A, dst=B, id=9, ttl=64) / TCP(sport=1025, dport=80, seq=1000, ack=0, window=8192, flags=flags, **kw)
    pk["t_synfin"] = t("SF")
    pk["t_syn"] = t("S")
    pk["t_synrst"] = t("SR")
    pk["t_fin"] = t("F")
    pk["t_rst"] = t("R")
    pk["t_reserved"] = t("A", reserved=0x7)
    pk["t_reserved_out"] = t("A")
    pk["t_urp"] = t("A", urgptr=100)
    pk["t_mss1460"] = t("S", options=[("MSS", 1460)])
    pk["t_mss1400"] = t("S", options=[("MSS", 1400)])
    pk["t_mss1300"] = t("S", options=[("MSS", 1300)])

    # Timestamps and TTLs through a scrubbed state.
    ts_opts = lambda v, e: [("NOP", None), ("NOP", None), ("Timestamp", (v, e))]
    pk["s_syn"] = IP(src=A, dst=B, ttl=64) / TCP(sport=1025, dport=80, flags="S", seq=1000, window=8192, options=ts_opts(5000, 0))
    pk["s_synack"] = IP(src=B, dst=A, ttl=64) / TCP(sport=80, dport=1025, flags="SA", seq=7000, ack=1001, window=8192, options=ts_opts(9000, 5000))
    pk["s_ack"] = IP(src=A, dst=B, ttl=64) / TCP(sport=1025, dport=80, flags="A", seq=1001, ack=7001, window=8192, options=ts_opts(5001, 9000))
    pk["s_data_ts"] = IP(src=A, dst=B, ttl=40) / TCP(sport=1025, dport=80, flags="PA", seq=1001, ack=7001, window=8192, options=ts_opts(5002, 9000)) / Raw(b"q" * 10)
    pk["s_data_nots"] = IP(src=A, dst=B, ttl=64) / TCP(sport=1025, dport=80, flags="PA", seq=1011, ack=7001, window=8192) / Raw(b"r" * 10)
    pk["s_data_old"] = IP(src=A, dst=B, ttl=64) / TCP(sport=1025, dport=80, flags="PA", seq=1011, ack=7001, window=8192, options=ts_opts(4000, 9000)) / Raw(b"s" * 10)

    # SYNs for fingerprints.
    fp_opts = [("MSS", 1460), ("NOP", None), ("WScale", 7), ("NOP", None), ("NOP", None), ("Timestamp", (1, 0)), ("SAckOK", b""), ("EOL", None)]
    pk["o_syn7"] = IP(src=A, dst=B, ttl=64, flags="DF") / TCP(sport=1025, dport=80, flags="S", window=5840, options=fp_opts)
    pk["o_synack7"] = IP(src=A, dst=B, ttl=64, flags="DF") / TCP(sport=1025, dport=80, flags="SA", window=5840, options=fp_opts)
    pk["o_mss1400"] = IP(src=A, dst=B, ttl=64, flags="DF") / TCP(sport=1025, dport=80, flags="S", window=5840, options=[("MSS", 1400)])
    for k, p in pk.items():
        out.append(carr("norm_" + k, raw(p)))
    open("pf_norm_vectors.h", "w").write("\n".join(out) + "\n")


main()

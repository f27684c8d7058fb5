#!/usr/bin/python3
"""Writes nat_packets.h: packets for the address-translation tests and what
each must become, both made by scapy (lengths and checksums are scapy's
own), one named byte string each."""
import struct
from scapy.all import IP, UDP, TCP, ICMP, Raw, fragment
from scapy.layers.isakmp import ISAKMP
from scapy.layers.ipsec import ESP
from scapy.layers.l2 import GRE_PPTP
from scapy.layers.pptp import (PPTPStartControlConnectionRequest, PPTPStartControlConnectionReply,
                               PPTPOutgoingCallRequest, PPTPOutgoingCallReply)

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
    # Errors from a router for the echo and for the SYN, the TCP one quoting
    # the first 18 bytes of its header: its checksum and no further.
    "timex_echo_in": IP(src=B2, dst=OUT) / ICMP(type=11, code=0) /
    Raw(bytes(IP(src=OUT, dst=B) / ICMP(type=8, id=0x4242, seq=1) / body)),
    "timex_echo_in_mapped": IP(src=B2, dst=A) / ICMP(type=11, code=0) /
    Raw(bytes(IP(src=A, dst=B) / ICMP(type=8, id=0x4242, seq=1) / body)),
    "unreach_tcp18_in": IP(src=B2, dst=OUT) / ICMP(type=3, code=4) /
    Raw(bytes(syn(OUT, B, 1300))[:38]),
    "unreach_tcp18_in_mapped": IP(src=B2, dst=A) / ICMP(type=3, code=4) /
    Raw(bytes(syn(A, B, 1300))[:38]),
    # The inside host's own error about a reply it was sent.
    "unreach_out": IP(src=A, dst=B) / ICMP(type=3, code=3) /
    Raw(bytes(IP(src=B, dst=A) / UDP(sport=53, dport=1234) / body)),
    "unreach_out_mapped": IP(src=OUT, dst=B) / ICMP(type=3, code=3) /
    Raw(bytes(IP(src=B, dst=OUT) / UDP(sport=53, dport=1234) / body)),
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


# FTP dialogues through the FTP proxy: each step a packet, its direction
# through the translation (1 outbound), the check's result and, when it
# passes, what it must become. Lengths the proxy changes shift the
# sender's later sequence numbers and the peer's acknowledgements back.
steps = []


class Dialogue:
    def __init__(self, prefix, cli, srv, cli_seen, srv_seen, cport, cli_out, sport=21):
        self.prefix, self.n = prefix, 0
        self.addr = {"c": (cli, srv), "s": (srv, cli_seen)}
        self.seen = {"c": (cli_seen, srv_seen), "s": (srv_seen, cli)}
        self.port = {"c": (cport, sport), "s": (sport, cport)}
        self.out = {"c": cli_out, "s": 1 - cli_out}
        self.seq = {"c": 999, "s": 4999}
        self.shift = {"c": 0, "s": 0}

    def step(self, frm, data=b"", flags="PA", new=None, result=1, lag=0):
        """lag: how far the acknowledgement trails what the peer sent
        (a FIN crossing the peer's)."""
        other = "s" if frm == "c" else "c"
        self.n += 1
        name = "%s_%02d" % (self.prefix, self.n)
        src, dst = self.addr[frm]
        xsrc, xdst = self.seen[frm]
        sp, dp = self.port[frm]
        seq = self.seq[frm]
        ack = 0 if flags == "S" else self.seq[other] + self.shift[other] - lag
        xack = 0 if flags == "S" else self.seq[other] - lag
        pl = Raw(data) if data else Raw(b"")
        packets[name] = IP(src=src, dst=dst) / TCP(sport=sp, dport=dp, flags=flags, seq=seq, ack=ack) / pl
        want = ""
        if result == 1:
            nd = data if new is None else new
            want = name + "_x"
            packets[want] = IP(src=xsrc, dst=xdst) / TCP(sport=sp, dport=dp, flags=flags,
                                                         seq=seq + self.shift[frm], ack=xack) / (Raw(nd) if nd else Raw(b""))
            self.shift[frm] += len(nd) - len(data)
        self.seq[frm] += len(data) + (1 if "S" in flags or "F" in flags else 0)
        steps.append((name, self.out[frm], result, want))

    def login(self, banner):
        self.step("c", flags="S")
        self.step("s", flags="SA")
        self.step("c", flags="A")
        self.step("s", banner)
        self.step("c", b"USER u\r\n")
        self.step("s", b"331 pw\r\n")
        self.step("c", b"PASS p\r\n")


M = "10.9.0.100"
# Active mode behind a map to a longer address: a PORT after another
# command in one segment, one split after its command word, one below
# 1024 (untouched), one naming another host (ends the proxy).
d = Dialogue("fa", A, B, M, B, 1025, 1)
d.login(b"220-Welcome\r\n hello\r\n220 ready\r\n")
d.step("s", b"230-hi\r\n230 ok\r\n")
d.step("c", b"NOOP\r\nPORT 10,1,0,2,4,1\r\n", new=b"NOOP\r\nPORT 10,9,0,100,4,1\r\n")
d.step("s", b"200 ok\r\n")
d.step("c", b"PORT ")
d.step("c", b"10,1,0,2,4,2\r\n", new=b"10,9,0,100,4,2\r\n")
d.step("s", b"200 ok\r\n")
d.step("c", b"PORT 10,1,0,2,0,21\r\n")
d.step("s", b"200 ok\r\n")
d.step("c", b"PORT 10,1,0,9,4,3\r\n", result=-1)
# The login dialogue's steps: a refused USER, AUTH and ADAT, USER after
# them, a reply to a command that was no login step, PASS, then a PORT
# once logged in.
d = Dialogue("fk", A, B, M, B, 1031, 1)
d.step("c", flags="S")
d.step("s", flags="SA")
d.step("c", flags="A")
d.step("s", b"220 ready\r\n")
d.step("c", b"USER u\r\n")
d.step("s", b"530 no\r\n")
d.step("c", b"AUTH GSSAPI\r\n")
d.step("s", b"334 go\r\n")
d.step("c", b"ADAT abc\r\n")
d.step("s", b"335 more\r\n")
d.step("c", b"USER u\r\n")
d.step("s", b"331 pw\r\n")
d.step("c", b"NOOP\r\n")
d.step("s", b"331 again\r\n")
d.step("c", b"PASS p\r\n")
d.step("s", b"230 ok\r\n")
d.step("c", b"PORT 10,1,0,2,4,5\r\n", new=b"PORT 10,9,0,100,4,5\r\n")
packets["fa_data"] = IP(src=B, dst=M) / TCP(sport=20, dport=1025, flags="S", seq=77)
packets["fa_data_x"] = IP(src=B, dst=A) / TCP(sport=20, dport=1025, flags="S", seq=77)
packets["fa_data2"] = IP(src=B, dst=M) / TCP(sport=20, dport=1026, flags="S", seq=77)
packets["fa_data2_x"] = IP(src=B, dst=A) / TCP(sport=20, dport=1026, flags="S", seq=77)

# Passive mode behind the map: a 121-byte junk line before a 227 in one
# segment, then a 227 not asked for by PASV.
d = Dialogue("fp", A, B, M, B, 1027, 1)
d.login(b"220 ready\r\n")
d.step("s", b"230 ok\r\n")
d.step("c", b"PASV\r\n")
d.step("s", b"x" * 121 + b"\r\n227 Entering Passive Mode (10,2,0,2,7,208)\r\n")
d.step("c", b"NOOP\r\n")
d.step("s", b"227 Entering Passive Mode (10,2,0,2,7,209)\r\n")
d.step("c", b"EPSV\r\n")
d.step("s", b"229 Entering Extended Passive Mode (|||2100|)\r\n")
packets["fp_data229"] = IP(src=A, dst=B) / TCP(sport=3001, dport=2100, flags="S", seq=56)
packets["fp_data229_x"] = IP(src=M, dst=B) / TCP(sport=3001, dport=2100, flags="S", seq=56)
packets["fp_data"] = IP(src=A, dst=B) / TCP(sport=3000, dport=2000, flags="S", seq=55)
packets["fp_data_x"] = IP(src=M, dst=B) / TCP(sport=3000, dport=2000, flags="S", seq=55)

# Passive replies whose numbers are missing, each followed in its segment
# by a line that has some: both pass as they are and open nothing.
d = Dialogue("fl", A, B, M, B, 1029, 1)
d.login(b"220 ready\r\n")
d.step("s", b"230 ok\r\n")
d.step("c", b"PASV\r\n")
d.step("s", b"227 Entering Passive Mode\r\n (10,2,0,2,7,211)\r\n")
d.step("c", b"EPSV\r\n")
d.step("s", b"229 Entering Extended Passive Mode\r\n (|||2101|)\r\n")
d.step("c", b"NOOP\r\n")

# A 227 in the server's own case, one byte shorter once rewritten, then
# the FINs crossing and the client's last acknowledgement.
d = Dialogue("fz", A, B, M, B, 1028, 1)
d.login(b"220 ready\r\n")
d.step("s", b"230 ok\r\n")
d.step("c", b"PASV\r\n")
d.step("s", b"227 Entering passive mode (10,2,0,2,7,210).\r\n",
       new=b"227 Entering Passive Mode (10,2,0,2,7,210)\r\n")
d.step("c", b"QUIT\r\n")
d.step("s", b"221 bye\r\n")
d.step("s", flags="FA")
d.step("c", flags="FA", lag=1)
d.step("c", flags="A")

# Passive mode to a server behind a redirect, the 227 without brackets.
d = Dialogue("fr", B, A, B, M, 1030, 0)
d.addr["c"], d.seen["c"] = (B, M), (B, A)
d.addr["s"], d.seen["s"] = (A, B), (M, B)
d.login(b"220 ready\r\n")
d.step("s", b"230 ok\r\n")
d.step("c", b"PASV\r\n")
d.step("s", b"227 Entering Passive Mode 10,1,0,2,7,208\r\n",
       new=b"227 Entering Passive Mode 10,9,0,100,7,208\r\n")
d.step("c", b"NOOP\r\n")
d.step("s", b"200 ok\r\n")
packets["fr_data"] = IP(src=B, dst=M) / TCP(sport=4000, dport=2000, flags="S", seq=66)
packets["fr_data_x"] = IP(src=B, dst=A) / TCP(sport=4000, dport=2000, flags="S", seq=66)

# IKE through the IPsec proxy behind map 10.1.0.0/24 -> 10.9.0.1: the
# initiator's cookie first, the responder's learned from the reply.
IC, RC = b"ICOOKIE1", b"RCOOKIE1"


def ike(src, dst, rc, xchg=2):
    return IP(src=src, dst=dst) / UDP(sport=500, dport=500) / ISAKMP(init_cookie=IC, resp_cookie=rc, exch_type=xchg)


packets.update({
    "ike_a": ike(A, B, b"\0" * 8),
    "ike_a_x": ike(OUT, B, b"\0" * 8),
    "ike_b": ike(B, OUT, RC),
    "ike_b_x": ike(B, A, RC),
    "ike_a2": ike(A, B, RC),
    "ike_a2_x": ike(OUT, B, RC),
    "ike_a_other": ike(A, B, b"RCOOKIEX"),
    "esp_a": IP(src=A, dst=B, proto=50) / ESP(spi=0x1234, seq=1) / Raw(b"secret"),
    "esp_a_x": IP(src=OUT, dst=B, proto=50) / ESP(spi=0x1234, seq=1) / Raw(b"secret"),
    "esp_b": IP(src=B, dst=OUT, proto=50) / ESP(spi=0x4321, seq=1) / Raw(b"secret"),
    "esp_b_x": IP(src=B, dst=A, proto=50) / ESP(spi=0x4321, seq=1) / Raw(b"secret"),
})

# PPTP behind map 10.1.0.0/24 -> 10.9.0.1: a call reply before any
# request opens nothing; the request split over two segments and its
# reply open GRE for the call identifiers.
d = Dialogue("pp", A, B, OUT, B, 1025, 1, sport=1723)
d.step("c", flags="S")
d.step("s", flags="SA")
d.step("c", flags="A")
d.step("c", bytes(PPTPStartControlConnectionRequest()))
d.step("s", bytes(PPTPStartControlConnectionReply()))
d.step("s", bytes(PPTPOutgoingCallReply(call_id=0x7777, peer_call_id=0x6666)))
ocr = bytes(PPTPOutgoingCallRequest(call_id=0x1111))
d.step("c", ocr[:100])
d.step("c", ocr[100:])
d.step("s", bytes(PPTPOutgoingCallReply(call_id=0x2222, peer_call_id=0x1111)))


def gre(src, dst, call):
    return IP(src=src, dst=dst) / GRE_PPTP(call_id=call, seqnum_present=1, seqence_number=1) / Raw(b"ppp")


packets.update({
    "gre_a": gre(A, B, 0x2222), "gre_a_x": gre(OUT, B, 0x2222),
    "gre_b": gre(B, OUT, 0x1111), "gre_b_x": gre(B, A, 0x1111),
    "pp_second": IP(src=A, dst=B) / TCP(sport=1026, dport=1723, flags="S", seq=1),
})

# RPC bind behind rdr 10.9.0.9 port 111 -> 10.1.0.2: XDR words of the
# binding protocol, the replies' ports opened for the client.
def xdr(*words):
    return b"".join(struct.pack(">I", w) for w in words)


def xstr(b):
    return xdr(len(b)) + b + b"\0" * (-len(b) % 4)


unix_cred = xdr(1, 20) + xdr(7, 0, 0, 0, 0)


def getport(xid):
    return xdr(xid, 0, 2, 100000, 2, 3) + unix_cred + xdr(0, 0) + xdr(100003, 3, 17, 0)


def portreply(xid, port):
    return xdr(xid, 1, 0, 0, 0, 0, port)


def rpc(src, dst, sport, dport, body):
    return IP(src=src, dst=dst) / UDP(sport=sport, dport=dport) / Raw(body)


getaddr = lambda ua: xdr(3, 0, 2, 100000, 3, 3, 0, 0, 0, 0, 100003, 3) + xstr(b"udp") + xstr(ua) + xdr(0)
addrreply = lambda ua: xdr(3, 1, 0, 0, 0, 0) + xstr(ua)
packets.update({
    "rpc_call1": rpc(B, RDR, 900, 111, getport(1)),
    "rpc_call1_x": rpc(B, A, 900, 111, getport(1)),
    "rpc_reply1": rpc(A, B, 111, 900, portreply(1, 2049)),
    "rpc_reply1_x": rpc(RDR, B, 111, 900, portreply(1, 2049)),
    "rpc_svc": rpc(B, RDR, 901, 2049, b"nfs"),
    "rpc_svc_x": rpc(B, A, 901, 2049, b"nfs"),
    "rpc_stray": rpc(A, B, 111, 900, portreply(99, 2049)),
    "rpc_call0": rpc(B, RDR, 900, 111, getport(2)),
    "rpc_reply0": rpc(A, B, 111, 900, portreply(2, 0)),
    "rpc_getaddr": rpc(B, RDR, 900, 111, getaddr(b"10.9.0.9.0.111")),
    "rpc_getaddr_x": rpc(B, A, 900, 111, getaddr(b"10.1.0.2.0.111")),
    "rpc_getaddr_other": rpc(B, RDR, 900, 111, getaddr(b"10.9.0.7.0.111")),
    "rpc_addrreply": rpc(A, B, 111, 900, addrreply(b"10.1.0.2.8.2")),
    "rpc_addrreply_x": rpc(RDR, B, 111, 900, addrreply(b"10.9.0.9.8.2")),
    "rpc_svc2": rpc(B, RDR, 902, 2050, b"nfs"),
    "rpc_svc2_x": rpc(B, A, 902, 2050, b"nfs"),
})
# Address-list queries through rdr 10.9.0.99 -> 10.1.0.2: the answer's
# entries (address, network id, semantics, family, protocol) each open
# their port and grow by four bytes once they name the outside address.
RDR2 = "10.9.0.99"
getaddrlist = lambda xid, vers, ua: (xdr(xid, 0, 2, 100000, vers, 11, 0, 0, 0, 0, 100003, 3) +
                                     xstr(b"udp") + xstr(ua) + xdr(0))
entry = lambda ua, netid, sem: xstr(ua) + xstr(netid) + xdr(sem) + xstr(b"inet") + xstr(netid)
addrlist = lambda xid, *ents: xdr(xid, 1, 0, 0, 0, 0) + b"".join(xdr(1) + e for e in ents) + xdr(0)
packets.update({
    "rl_call3": rpc(B, RDR2, 900, 111, getaddrlist(5, 3, b"10.9.0.99.0.111")),
    "rl_call": rpc(B, RDR2, 900, 111, getaddrlist(5, 4, b"10.9.0.99.0.111")),
    "rl_call_x": rpc(B, A, 900, 111, getaddrlist(5, 4, b"10.1.0.2.0.111")),
    "rl_reply": rpc(A, B, 111, 900, addrlist(5, entry(b"10.1.0.2.8.3", b"tcp", 3),
                                             entry(b"10.1.0.2.8.4", b"udp", 1))),
    "rl_reply_x": rpc(RDR2, B, 111, 900, addrlist(5, entry(b"10.9.0.99.8.3", b"tcp", 3),
                                                  entry(b"10.9.0.99.8.4", b"udp", 1))),
    "rl_tcp": IP(src=B, dst=RDR2) / TCP(sport=903, dport=2051, flags="S", seq=1),
    "rl_tcp_x": IP(src=B, dst=A) / TCP(sport=903, dport=2051, flags="S", seq=1),
    "rl_udp": rpc(B, RDR2, 904, 2052, b"nfs"),
    "rl_udp_x": rpc(B, A, 904, 2052, b"nfs"),
    "rl_call_e": rpc(B, RDR2, 900, 111, getaddrlist(6, 4, b"10.9.0.99.0.111")),
    "rl_empty": rpc(A, B, 111, 900, xdr(6, 1, 0, 0, 0, 0, 0)),
    "rl_call_4": rpc(B, RDR2, 900, 111, getaddrlist(7, 4, b"10.9.0.99.0.111")),
    "rl_four": rpc(A, B, 111, 900, addrlist(7, *[entry(b"10.1.0.2.8.%d" % (5 + i), b"udp", 1)
                                                 for i in range(4)])),
    "rl_call_6": rpc(B, RDR2, 900, 111, getaddrlist(8, 4, b"10.9.0.99.0.111")),
    "rl_inet6": rpc(A, B, 111, 900, addrlist(8, xstr(b"10.1.0.2.8.9") + xstr(b"udp") + xdr(1) +
                                             xstr(b"inet6") + xstr(b"udp"))),
})
for i in range(33):
    name = "rm_%02d" % (i + 1)
    packets[name] = rpc(B, RDR, 900, 111, getport(100 + i))
    steps.append((name, 0, 1 if i < 32 else -1, ""))

# IRC behind map 10.1.0.0/24 -> 1.2.3.4: a DCC CHAT offer one digit
# shorter once rewritten, the line after it in the segment kept; an
# offer naming another host and one ending beyond byte 95 untouched.
d = Dialogue("ir", A, B, "1.2.3.4", B, 1025, 1, sport=6667)
d.step("c", flags="S")
d.step("s", flags="SA")
d.step("c", flags="A")
d.step("c", b"PRIVMSG bob :\x01DCC CHAT chat 167837698 5000\x01\r\nPING :x\r\n",
       new=b"PRIVMSG bob :\x01DCC CHAT chat 16909060 5000\x01\r\nPING :x\r\n")
d.step("s", b"PONG :x\r\n")
d.step("c", b"PRIVMSG bob :\x01DCC CHAT chat 167837699 5002\x01\r\n")
d.step("c", b"PRIVMSG bob :\x01DCC SEND " + b"f" * 60 + b" 167837698 5001\x01\r\n")
packets["ir_data"] = IP(src=B, dst="1.2.3.4") / TCP(sport=7000, dport=5000, flags="S", seq=3)
packets["ir_data_x"] = IP(src=B, dst=A) / TCP(sport=7000, dport=5000, flags="S", seq=3)

# rcmd behind map 10.1.0.0/24 -> 10.9.0.1: the client's port message
# opens the server's second connection; "0" opens nothing.
for prefix, msg, cport in (("rc", b"1022\0", 1023), ("r0", b"0\0", 1021)):
    d = Dialogue(prefix, A, B, OUT, B, cport, 1, sport=514)
    d.step("c", flags="S")
    d.step("s", flags="SA")
    d.step("c", flags="A")
    d.step("c", msg)
packets["rc_data"] = IP(src=B, dst=OUT) / TCP(sport=1021, dport=1022, flags="S", seq=5)
packets["rc_data_x"] = IP(src=B, dst=A) / TCP(sport=1021, dport=1022, flags="S", seq=5)

# NetBIOS datagrams behind map 10.1.0.0/24 -> 10.9.0.1: past 10 bytes the
# header's source address and port are the translated ones.
nb10 = bytes([0x11, 0x02, 0, 1]) + bytes([10, 1, 0, 2, 0, 138])
nb11 = nb10 + b"x"
packets.update({
    "nb_10": IP(src=A, dst=B) / UDP(sport=138, dport=138) / Raw(nb10),
    "nb_10_x": IP(src=OUT, dst=B) / UDP(sport=138, dport=138) / Raw(nb10),
    "nb_11": IP(src=A, dst=B) / UDP(sport=138, dport=138) / Raw(nb11),
    "nb_11_x": IP(src=OUT, dst=B) / UDP(sport=138, dport=138) /
    Raw(bytes([0x11, 0x02, 0, 1, 10, 9, 0, 1, 0, 138]) + b"x"),
})

# RealAudio behind map 10.1.0.0/24 -> 10.9.0.1: the client's UDP port in
# tag 1, its end tag after the server's first bytes; the server's answer
# in two byte ranges, the second naming its port at bytes 11 to 14.
answer = b"PNA" + b"\0" * 8 + b"\0\x07" + b"\x1b\x58" + b"\0" * 4
d = Dialogue("ra", A, B, OUT, B, 1030, 1, sport=7070)
d.step("c", flags="S")
d.step("s", flags="SA")
d.step("c", flags="A")
d.step("c", b"PNA\0\x0a" + b"\0\x01\0\x02\x1b\x3a")
d.step("s", answer[:10])
d.step("c", b"\0\0")
d.step("s", answer[10:] + b"z" * 10)
packets["ra_media"] = IP(src=B, dst=OUT) / UDP(sport=7000, dport=6970) / Raw(b"audio")
packets["ra_media_x"] = IP(src=B, dst=A) / UDP(sport=7000, dport=6970) / Raw(b"audio")

# H.323 behind map 10.1.0.0/24 -> 10.9.0.1: the caller's address and a
# control-channel port, seen twice and once cut to 5 bytes; the control
# channel's announcement of a media port gets the outside address in
# place, but not once its session exists; more announcements in one call
# than the rules it may add.
ab = lambda ip, port: bytes(int(x) for x in ip.split(".")) + struct.pack(">H", port)
d = Dialogue("h3", A, B, OUT, B, 1025, 1, sport=1720)
d.step("c", flags="S")
d.step("s", flags="SA")
d.step("c", flags="A")
d.step("s", ab(B, 2000))
d.step("s", ab(B, 2000))
d.step("s", ab(B, 2001)[:5])
d = Dialogue("h5", A, B, OUT, B, 1030, 1, sport=2000)
d.step("c", flags="S")
d.step("s", flags="SA")
d.step("c", flags="A")
d.step("c", b"xx" + ab(A, 5004) + b"yy", new=b"xx" + ab(OUT, 5004) + b"yy")
d.step("c", b"xx" + ab(A, 5004) + b"yy")
packets.update({
    "h5_media": IP(src=A, dst=B) / UDP(sport=5004, dport=6000) / body,
    "h5_media_x": IP(src=OUT, dst=B) / UDP(sport=5004, dport=6000) / body,
    "h5_back": IP(src=B, dst=OUT) / UDP(sport=6000, dport=5004) / body,
    "h5_back_x": IP(src=B, dst=A) / UDP(sport=6000, dport=5004) / body,
})
d = Dialogue("hb", A, B, OUT, B, 1026, 1, sport=1720)
d.step("c", flags="S")
d.step("s", flags="SA")
d.step("c", flags="A")
for i in range(12):
    d.step("s", ab(B, 3000 + i))

# Datagrams in three fragments through the map, each way: only the first
# carries the ports; the later ones are known by the fragment cache.
for name, p in {
    "frag_out": IP(src=A, dst=B, id=0x777) / UDP(sport=1234, dport=53) / Raw(b"x" * 40),
    "frag_out_mapped": IP(src=OUT, dst=B, id=0x777) / UDP(sport=1234, dport=53) / Raw(b"x" * 40),
    "frag_in": IP(src=B, dst=OUT, id=0x778) / UDP(sport=53, dport=1234) / Raw(b"y" * 40),
    "frag_in_mapped": IP(src=B, dst=A, id=0x778) / UDP(sport=53, dport=1234) / Raw(b"y" * 40),
}.items():
    for i, f in enumerate(fragment(p, fragsize=16)):
        packets["%s%d" % (name, i)] = f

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
    f.write("};\n\n")
    f.write("struct nat_step {\n\tconst char *name;\n\tint out;\n\tint result;\n\tconst char *want;\n};\n\n")
    f.write("inline constexpr nat_step nat_steps[] = {\n")
    for name, out, result, want in steps:
        f.write("\t{\"%s\", %d, %d, \"%s\"},\n" % (name, out, result, want))
    f.write("};\n\n#endif\n")

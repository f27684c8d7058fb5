#!/usr/bin/env python3
"""ESP between the booted board and a host peer: the board (the wd0e image
with IPsec linked in) boots with its Ethernet port on a TAP in a network
namespace of this test's own (root only; skips otherwise); its /sbin/init,
tests/netipsec/ipsec_tap_prog.c, keys one ESP SA each way through a key
socket and requires ESP on its UDP echo socket in both directions. The
peer is scapy's SecurityAssociation keyed alike: what it encrypts the
board's socket gets, what the board sends back it decrypts to the same
bytes, a clear datagram is refused with administratively prohibited, and
a replayed packet and one whose ICV changed get no answer, each drop
read back by the board through net.inet.esp.esp_stats (AH's, IP-in-IP's
and IPcomp's counters too, after their traffic); then ESP echoes over IPv6 the same
way, AH (HMAC-SHA1) echoes over IPv4 on a second socket, whose ICVs
scapy checks, and ESP echoes in tunnel mode on a third, then the same
tunnel for a host behind the host: a socket at 10.78.0.1 on a tun
device sends to the board, and the host, as that network's gateway,
takes the packet off the tun device, scapy tunnels it to the board and
puts the decrypted answer back into the tun device; AH over ESP (one
policy of both) on a fifth, its AH ICV checked with hashlib before scapy
undoes its ESP; the gateway's tunnel again over IPv6 for 2001:db8:2::1
on a second tun device; AH over ESP over IPv6; last, one echo
socket takes every cipher and MAC scapy also has in turn, keyed alike
from ALGS, scapy encrypting toward the board and decrypting (or
checking) its answers. Everything stays in the namespace.

    ipsec_tap_test.py IMAGE PROGRAM MKFFS
"""

import hashlib
import hmac
import os
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
TAP, HOST, BOARD = "ztap0", "10.77.0.1", "10.77.0.2"
HOST6, BOARD6 = "2001:db8:1::1", "2001:db8:1::2"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hostpeer import board as hboard  # noqa: E402
from hostpeer import capture, image, link, ns  # noqa: E402

sys.path.append("/usr/lib/python3/dist-packages")
try:
    from scapy.layers.inet import IP, UDP
    from scapy.layers.l2 import Ether
    from scapy.utils import wrpcap
    from scapy.layers.inet6 import IPv6
    from scapy.layers.ipsec import AH, ESP, SecurityAssociation, zero_mutable_fields
    from scapy.packet import Raw
except ImportError:
    print("skipped: needs scapy")
    sys.exit(SKIP)

img, prog, mkffs = sys.argv[1:4]
ns.enter_here()
for knob in ("all", "default"):
    for name, value in (("disable_ipv6", "0"), ("accept_dad", "0"), ("router_solicitations", "0")):
        with open("/proc/sys/net/ipv6/conf/%s/%s" % (knob, name), "w") as f:
            f.write(value)

# As ipsec_tap_prog.c keys the board.
ENC_IN, AUTH_IN = b"board-in-aeskey\0", b"board-in-hmac-sha1!\0"
ENC_OUT, AUTH_OUT = b"board-outaeskey\0", b"board-outhmacsha1!!\0"
to_board = SecurityAssociation(ESP, spi=0x1001, crypt_algo="AES-CBC", crypt_key=ENC_IN,
                               auth_algo="HMAC-SHA1-96", auth_key=AUTH_IN)
from_board = SecurityAssociation(ESP, spi=0x2001, crypt_algo="AES-CBC", crypt_key=ENC_OUT,
                                 auth_algo="HMAC-SHA1-96", auth_key=AUTH_OUT)

to_board6 = SecurityAssociation(ESP, spi=0x1002, crypt_algo="AES-CBC", crypt_key=ENC_IN,
                                auth_algo="HMAC-SHA1-96", auth_key=AUTH_IN)
from_board6 = SecurityAssociation(ESP, spi=0x2002, crypt_algo="AES-CBC", crypt_key=ENC_OUT,
                                  auth_algo="HMAC-SHA1-96", auth_key=AUTH_OUT)

to_board_ah = SecurityAssociation(AH, spi=0x1003, auth_algo="HMAC-SHA1-96", auth_key=AUTH_IN)
from_board_ah = SecurityAssociation(AH, spi=0x2003, auth_algo="HMAC-SHA1-96", auth_key=AUTH_OUT)

TUNNEL = IP(src=HOST, dst=BOARD)
to_board_tun = SecurityAssociation(ESP, spi=0x1004, crypt_algo="AES-CBC", crypt_key=ENC_IN,
                                   auth_algo="HMAC-SHA1-96", auth_key=AUTH_IN, tunnel_header=TUNNEL)
from_board_tun = SecurityAssociation(ESP, spi=0x2004, crypt_algo="AES-CBC", crypt_key=ENC_OUT,
                                     auth_algo="HMAC-SHA1-96", auth_key=AUTH_OUT,
                                     tunnel_header=IP(src=BOARD, dst=HOST))

# As the board's algs[] table: (PF_KEY satype, cipher, key bytes, MAC,
# key bytes, IPv6, tunnel), with scapy's names for them.
ALGS = [
    (3, "AES-CBC", 32, "SHA2-256-128", 32, 0, 0),
    (3, "AES-CBC", 24, "SHA2-384-192", 48, 0, 0),
    (3, "AES-CBC", 16, "SHA2-512-256", 64, 0, 0),
    (3, "AES-GCM", 20, None, 0, 0, 0),
    (3, "AES-GCM", 36, None, 0, 0, 0),
    (3, "DES", 8, "HMAC-MD5-96", 16, 0, 0),
    (3, "3DES", 24, "HMAC-SHA1-96", 20, 0, 0),
    (3, "Blowfish", 16, "HMAC-MD5-96", 16, 0, 0),
    (3, "NULL", 0, "HMAC-SHA1-96", 20, 0, 0),
    (2, None, 0, "HMAC-MD5-96", 16, 0, 0),
    (2, None, 0, "SHA2-256-128", 32, 0, 0),
    (2, None, 0, "SHA2-384-192", 48, 0, 0),
    (2, None, 0, "SHA2-512-256", 64, 0, 0),
    (2, None, 0, "HMAC-SHA1-96", 20, 1, 0),
    (2, None, 0, "SHA2-256-128", 32, 0, 1),
    (2, None, 0, "HMAC-SHA1-96", 20, 1, 1),
    (3, "AES-CBC", 16, "HMAC-SHA1-96", 20, 1, 1),
    (3, "AES-CTR", 20, "HMAC-SHA1-96", 20, 0, 0),
    (3, "AES-CTR", 36, "SHA2-256-128", 32, 1, 0),
    (2, None, 0, "SHA2-256-128", 32, 1, 0),
    (2, None, 0, "SHA2-384-192", 48, 1, 0),
    (3, "CAST", 16, "HMAC-SHA1-96", 20, 0, 0),
]


def alg_key(i, out, n):
    return bytes((0x40 + 16 * i + 8 * out + 7 * j) & 0xff for j in range(n))


def alg_ends(i):
    """(host, board, IP layer) of case i."""
    return (HOST6, BOARD6, IPv6) if ALGS[i][5] else (HOST, BOARD, IP)


_alg_sas = {}


def alg_sas(i):
    """The pair of case i, toward the board and from it; made once, so
    that sequence numbers go on."""
    if i in _alg_sas:
        return _alg_sas[i]
    satype, enc, ekl, auth, akl, _, tunnel = ALGS[i]
    host, me, ip = alg_ends(i)
    sas = []
    for out in (0, 1):
        kw = dict(spi=(0x4000 if out else 0x3000) + i, auth_algo=auth,
                  auth_key=alg_key(i, out, akl) if auth else None)
        if satype == 3:
            kw.update(crypt_algo=enc, crypt_key=alg_key(i, out, ekl))
        if tunnel:
            kw.update(tunnel_header=ip(src=me, dst=host) if out else ip(src=host, dst=me))
        sas.append(SecurityAssociation(ESP if satype == 3 else AH, **kw))
    _alg_sas[i] = sas
    return sas


def alg_send(raws, i, data, sport):
    host, me, ip = alg_ends(i)
    pkt = ip(src=host, dst=me) / UDP(sport=sport, dport=7003) / Raw(data)
    raws[ALGS[i][5]].sendto(bytes(alg_sas(i)[0].encrypt(ip(bytes(pkt)))), (me, 0))


def alg_echo(raws, socks, i, data, sport):
    """One datagram to the board under case i and its answer undone:
    (inner source, UDP ports, payload), or None. IPv6 raw sockets give
    what follows the IPv6 header, so the header is put back."""
    host, me, ip = alg_ends(i)
    layer, proto = (ESP, 50) if ALGS[i][0] == 3 else (AH, 51)
    alg_send(raws, i, data, sport)
    deadline = time.time() + 3
    while time.time() < deadline:
        try:
            wire, peer = socks[ALGS[i][5], proto].recvfrom(70000)
        except socket.timeout:
            return None
        if ip is IPv6:
            if peer[0] != me:
                continue
            p = IPv6(IPv6(src=me, dst=host, nh=proto, plen=len(wire)).build()[:40] + wire)
        else:
            p = IP(wire)
            if p.src != me:
                continue
        if layer not in p:
            continue
        if p[layer].spi != 0x4000 + i:
            failures.append("case %d: the board used SPI %#x" % (i, p[layer].spi))
        answers.append(Ether(src=BOARD_MAC, dst=HOST_MAC) / p)
        try:
            inner = ip(bytes(alg_sas(i)[1].decrypt(p)))
        except Exception as e:  # scapy raises its own error for a bad ICV
            failures.append("case %d from the board: %s" % (i, e))
            return None
        if UDP not in inner:
            failures.append("case %d from the board holds no UDP: %s" % (i, inner.summary()))
            return None
        return inner.src, (inner[UDP].sport, inner[UDP].dport), bytes(inner[UDP].payload)
    return None


failures = []
# The sequence number of the packet whose ICV the test changes.
corrupted_seq = 0
# The board's answers in the table's cases as the host's sockets got them,
# for tshark (IPv6 ones with the header put back).
answers = []
BOARD_MAC, HOST_MAC = "02:00:00:00:00:02", "02:00:00:00:00:01"


def send_tunnel(raw, data, sport):
    pkt = IP(src=HOST, dst=BOARD) / UDP(sport=sport, dport=7002) / Raw(data)
    raw.sendto(bytes(to_board_tun.encrypt(IP(bytes(pkt)))), (BOARD, 0))


def tunnel_answer(esp_sock, limit=3):
    """The board's next tunnel-mode ESP packet, decrypted: (inner ends,
    UDP ports, payload), or None."""
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            pkt, _ = esp_sock.recvfrom(70000)
        except socket.timeout:
            return None
        p = IP(pkt)
        if p.src != BOARD or ESP not in p:
            continue
        if p[ESP].spi != 0x2004:
            failures.append("the board used SPI %#x in tunnel mode" % p[ESP].spi)
        inner = IP(bytes(from_board_tun.decrypt(p)))
        if UDP not in inner:
            failures.append("the tunnel from the board holds no UDP: %s" % inner.summary())
            return None
        return ((inner.src, inner.dst), (inner[UDP].sport, inner[UDP].dport),
                bytes(inner[UDP].payload))
    return None


GW_NET_HOST, TUN = "10.78.0.1", "ztun0"
to_board_gw = SecurityAssociation(ESP, spi=0x1005, crypt_algo="AES-CBC", crypt_key=ENC_IN,
                                  auth_algo="HMAC-SHA1-96", auth_key=AUTH_IN, tunnel_header=TUNNEL)
from_board_gw = SecurityAssociation(ESP, spi=0x2005, crypt_algo="AES-CBC", crypt_key=ENC_OUT,
                                    auth_algo="HMAC-SHA1-96", auth_key=AUTH_OUT,
                                    tunnel_header=IP(src=BOARD, dst=HOST))


def tun_open():
    """A tun device for the network behind the host's gateway: 10.78.0.1
    on it, and what that address sends to the board routed into it."""
    import fcntl
    import struct
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, 0x400454ca, struct.pack("16sH", TUN.encode(), 0x0001 | 0x1000))
    for cmd in (["addr", "add", GW_NET_HOST + "/32", "dev", TUN], ["link", "set", TUN, "up"],
                ["rule", "add", "from", GW_NET_HOST, "lookup", "78"],
                ["route", "add", BOARD + "/32", "dev", TUN, "table", "78"]):
        subprocess.run(["ip"] + cmd, check=True)
    for dev in ("all", TUN):
        with open("/proc/sys/net/ipv4/conf/%s/rp_filter" % dev, "w") as f:
            f.write("0")
    return fd


def gateway_echo(tun, raw, esp_sock, sock, data):
    """What a host behind the gateway gets back for data sent to the
    board's port 7004: the gateway takes its packet off the tun device,
    scapy tunnels it to the board, and the board's tunnelled answer,
    decrypted, goes back into the tun device; None when something was
    missing."""
    import select
    sock.sendto(data, (BOARD, 7004))
    deadline = time.time() + 3
    pkt = None
    while pkt is None and time.time() < deadline:
        if not select.select([tun], [], [], 1)[0]:
            continue
        p = IP(os.read(tun, 70000))
        if p.version == 4 and p.src == GW_NET_HOST and UDP in p:
            pkt = p
    if pkt is None:
        failures.append("the gateway's tun device gave nothing")
        return None
    raw.sendto(bytes(to_board_gw.encrypt(pkt)), (BOARD, 0))
    while time.time() < deadline:
        try:
            wire, _ = esp_sock.recvfrom(70000)
        except socket.timeout:
            break
        p = IP(wire)
        if p.src != BOARD or ESP not in p or p[ESP].spi != 0x2005:
            continue
        if p.dst != HOST:
            failures.append("the gateway's tunnel from the board went to %s" % p.dst)
            return None
        inner = IP(bytes(from_board_gw.decrypt(p)))
        if (inner.src, inner.dst) != (BOARD, GW_NET_HOST):
            failures.append("the gateway's tunnel held %s" % inner.summary())
            return None
        os.write(tun, bytes(inner))
        try:
            return sock.recvfrom(70000)
        except socket.timeout:
            return None
    return None


# AH over ESP at port 7005 over IPv4 and at 7007 over IPv6: (IP layer,
# host, board, port, ESP and AH SPIs toward the board, then from it).
BUNDLES = {0: (IP, HOST, BOARD, 7005, 0x1006, 0x1007, 0x2006, 0x2007),
           1: (IPv6, HOST6, BOARD6, 7007, 0x1009, 0x100a, 0x2009, 0x200a)}
bundle_esp = {(v6, out): SecurityAssociation(
    ESP, spi=BUNDLES[v6][6 if out else 4], crypt_algo="AES-CBC",
    crypt_key=ENC_OUT if out else ENC_IN, auth_algo="HMAC-SHA1-96",
    auth_key=AUTH_OUT if out else AUTH_IN) for v6 in (0, 1) for out in (0, 1)}
bundle_seq = {0: 0, 1: 0}


def bundle_icv(p, key):
    """HMAC-SHA1-96 over the packet with its mutable fields and ICV zeroed:
    scapy's own AH signing appends a second ICV to an ESP payload."""
    clone = zero_mutable_fields(p.__class__(bytes(p)), sending=True)
    return hmac.new(key, bytes(clone), hashlib.sha1).digest()[:12]


def send_bundle(raw, data, sport, ah=True, v6=0):
    ip, host, me, port, esp_spi, ah_spi = BUNDLES[v6][:6]
    pkt = ip(src=host, dst=me) / UDP(sport=sport, dport=port) / Raw(data)
    esp = ip(bytes(bundle_esp[v6, 0].encrypt(ip(bytes(pkt)))))
    if ah:
        bundle_seq[v6] += 1
        outer = IP(src=host, dst=me, proto=51) if ip is IP else IPv6(src=host, dst=me, nh=51)
        wire = ip(bytes(outer /
                        AH(nh=50, payloadlen=4, spi=ah_spi, seq=bundle_seq[v6], icv=bytes(12)) /
                        Raw(bytes(esp[ip].payload))))
        wire[AH].icv = bundle_icv(wire, AUTH_IN)
        esp = wire
    raw.sendto(bytes(esp), (me, 0))


def bundle_answer(ah_sock, limit=3, v6=0):
    """The board's next AH-over-ESP packet, its AH ICV checked and its ESP
    decrypted: (UDP ports, payload), or None. IPv6 raw sockets give what
    follows the IPv6 header, so the header is put back."""
    ip, host, me = BUNDLES[v6][:3]
    esp_spi, ah_spi = BUNDLES[v6][6:]
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            pkt, peer = ah_sock.recvfrom(70000)
        except socket.timeout:
            return None
        if ip is IPv6:
            if peer[0] != me:
                continue
            pkt = IPv6(src=me, dst=host, nh=51, plen=len(pkt)).build()[:40] + pkt
        p = ip(pkt)
        if p.src != me or AH not in p or p[AH].spi != ah_spi:
            continue
        if p[AH].nh != 50 or p[AH].payloadlen != 4:
            failures.append("the bundle's AH: %r" % p[AH])
            return None
        if bundle_icv(p, AUTH_OUT) != p[AH].icv:
            failures.append("the bundle's AH ICV is wrong (IPv%d)" % (6 if v6 else 4))
            return None
        if ip is IPv6:
            esp = IPv6(IPv6(src=me, dst=host, nh=50, plen=len(pkt) - 64).build()[:40] + pkt[64:])
        else:
            hl = p.ihl * 4
            esp = IP(pkt[:hl] + pkt[hl + 24:])
            esp.proto = 50
            del esp.len, esp.chksum
            esp = IP(bytes(esp))
        if ESP not in esp or esp[ESP].spi != esp_spi:
            failures.append("the bundle's AH holds %s" % esp.summary())
            return None
        try:
            inner = ip(bytes(bundle_esp[v6, 1].decrypt(esp)))
        except Exception as e:  # scapy raises its own error for a bad ICV
            failures.append("the bundle's ESP from the board: %s" % e)
            return None
        if UDP not in inner:
            failures.append("the bundle from the board holds %s" % inner.summary())
            return None
        return (inner[UDP].sport, inner[UDP].dport), bytes(inner[UDP].payload)
    return None


GW6_NET_HOST, TUN6 = "2001:db8:2::1", "ztun1"
to_board_gw6 = SecurityAssociation(ESP, spi=0x1008, crypt_algo="AES-CBC", crypt_key=ENC_IN,
                                   auth_algo="HMAC-SHA1-96", auth_key=AUTH_IN,
                                   tunnel_header=IPv6(src=HOST6, dst=BOARD6))
from_board_gw6 = SecurityAssociation(ESP, spi=0x2008, crypt_algo="AES-CBC", crypt_key=ENC_OUT,
                                     auth_algo="HMAC-SHA1-96", auth_key=AUTH_OUT,
                                     tunnel_header=IPv6(src=BOARD6, dst=HOST6))


def tun6_open():
    """A tun device for the IPv6 network behind the host's gateway:
    2001:db8:2::1 on it, and what that address sends to the board routed
    into it."""
    import fcntl
    import struct
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, 0x400454ca, struct.pack("16sH", TUN6.encode(), 0x0001 | 0x1000))
    for cmd in (["-6", "addr", "add", GW6_NET_HOST + "/128", "dev", TUN6, "nodad"],
                ["link", "set", TUN6, "up"],
                ["-6", "rule", "add", "from", GW6_NET_HOST, "lookup", "79"],
                ["-6", "route", "add", BOARD6 + "/128", "dev", TUN6, "table", "79"]):
        subprocess.run(["ip"] + cmd, check=True)
    return fd


def gateway6_echo(tun, raw6, esp6_sock, sock, data):
    """gateway_echo over IPv6, to the board's port 7006."""
    import select
    sock.sendto(data, (BOARD6, 7006))
    deadline = time.time() + 3
    pkt = None
    while pkt is None and time.time() < deadline:
        if not select.select([tun], [], [], 1)[0]:
            continue
        b = os.read(tun, 70000)
        if b[0] >> 4 != 6:
            continue
        p = IPv6(b)
        if p.src == GW6_NET_HOST and UDP in p:
            pkt = p
    if pkt is None:
        failures.append("the IPv6 gateway's tun device gave nothing")
        return None
    raw6.sendto(bytes(to_board_gw6.encrypt(pkt)), (BOARD6, 0))
    esp6_sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_RECVPKTINFO, 1)
    while time.time() < deadline:
        try:
            body, anc, _, peer = esp6_sock.recvmsg(70000, 256)
        except socket.timeout:
            break
        if peer[0] != BOARD6:
            continue
        p = IPv6(IPv6(src=BOARD6, dst=HOST6, nh=50, plen=len(body)).build()[:40] + body)
        if ESP not in p or p[ESP].spi != 0x2008:
            continue
        to = [socket.inet_ntop(socket.AF_INET6, d[:16]) for lvl, t, d in anc
              if (lvl, t) == (socket.IPPROTO_IPV6, socket.IPV6_PKTINFO)]
        if to != [HOST6]:
            failures.append("the IPv6 gateway's tunnel from the board went to %r" % to)
            return None
        inner = IPv6(bytes(from_board_gw6.decrypt(p)))
        if (inner.src, inner.dst) != (BOARD6, GW6_NET_HOST):
            failures.append("the IPv6 gateway's tunnel held %s" % inner.summary())
            return None
        os.write(tun, bytes(inner))
        try:
            got = sock.recvfrom(70000)
            return got[0], got[1][:2]
        except socket.timeout:
            return None
    return None


def send_ah(raw, data, sport):
    pkt = IP(src=HOST, dst=BOARD) / UDP(sport=sport, dport=7001) / Raw(data)
    raw.sendto(bytes(to_board_ah.encrypt(IP(bytes(pkt)))), (BOARD, 0))


def ah_answer(ah_sock, limit=3):
    """The board's next AH packet, its ICV checked: (UDP ports, payload),
    or None."""
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            pkt, _ = ah_sock.recvfrom(70000)
        except socket.timeout:
            return None
        p = IP(pkt)
        if p.src != BOARD or AH not in p:
            continue
        if p[AH].spi != 0x2003:
            failures.append("the board used AH SPI %#x" % p[AH].spi)
        try:
            # scapy leaves what follows the IP header undissected
            inner = IP(bytes(from_board_ah.decrypt(p)))
        except Exception as e:  # scapy's ICV check raises its own error
            failures.append("AH from the board: %s" % e)
            return None
        if UDP not in inner:
            failures.append("AH from the board holds no UDP: %s / %s" % (p.summary(), inner.summary()))
            return None
        return (inner[UDP].sport, inner[UDP].dport), bytes(inner[UDP].payload)
    return None


def send_esp6(raw6, data, sport):
    pkt = IPv6(src=HOST6, dst=BOARD6) / UDP(sport=sport, dport=7000) / Raw(data)
    raw6.sendto(bytes(to_board6.encrypt(IPv6(bytes(pkt)))), (BOARD6, 0))


def esp6_answer(esp6_sock, limit=3):
    """The board's next ESP packet over IPv6, decrypted: (UDP ports,
    payload), or None. The socket gives what follows the IPv6 header."""
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            body, peer = esp6_sock.recvfrom(70000)
        except socket.timeout:
            return None
        if peer[0] != BOARD6:
            continue
        p = IPv6(IPv6(src=BOARD6, dst=HOST6, nh=50, plen=len(body)).build()[:40] + body)
        if p[ESP].spi != 0x2002:
            failures.append("the board used SPI %#x over IPv6" % p[ESP].spi)
        inner = from_board6.decrypt(p)
        return (inner[UDP].sport, inner[UDP].dport), bytes(inner[UDP].payload)
    return None


def send_esp(raw, data, sport):
    pkt = IP(src=HOST, dst=BOARD) / UDP(sport=sport, dport=7000) / Raw(data)
    wire = bytes(to_board.encrypt(IP(bytes(pkt))))
    raw.sendto(wire, (BOARD, 0))
    return wire


def esp_answer(esp_sock, limit=3):
    """The board's next ESP packet, decrypted: (UDP ports, payload), or None."""
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            pkt, _ = esp_sock.recvfrom(70000)
        except socket.timeout:
            return None
        p = IP(pkt)
        if p.src != BOARD or ESP not in p:
            continue
        if p[ESP].spi != 0x2001:
            failures.append("the board used SPI %#x" % p[ESP].spi)
        inner = from_board.decrypt(p)
        return (inner[UDP].sport, inner[UDP].dport), bytes(inner[UDP].payload)
    return None


def bundle_echoes(raw, ah_sock, v6):
    """1, 100 and 1300 bytes through the bundle at its port, then ESP alone,
    which the policy that wants AH over it refuses."""
    port = BUNDLES[v6][3]
    for i, n in enumerate((1, 100, 1300)):
        data = bytes((k * 19 + n + v6) & 0xff for k in range(n))
        send_bundle(raw, data, 5500 + i, v6=v6)
        got = bundle_answer(ah_sock, v6=v6)
        if got != ((port, 5500 + i), data):
            failures.append("bundle echo of %d bytes at %d: %r" %
                            (n, port, got and (got[0], len(got[1]))))
    send_bundle(raw, b"no ah", 5508, ah=False, v6=v6)
    if bundle_answer(ah_sock, 2, v6) is not None:
        failures.append("ESP without AH was answered at %d" % port)
    send_bundle(raw, b"quit", 5509, v6=v6)


def admin_prohibited(icmp_sock, limit=3):
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            pkt, _ = icmp_sock.recvfrom(70000)
        except socket.timeout:
            return False
        ihl = (pkt[0] & 15) * 4
        if pkt[ihl] == 3 and pkt[ihl + 1] == 13:
            return True
    return False


with tempfile.TemporaryDirectory() as tmp:
    disk = image.ffs_disk(tmp, mkffs, prog)
    board = hboard.Board([img, "--disk", disk, "--tap", TAP, "--realtime", "--quiet-end", "60"],
                         300)
    cap = None
    pcap = os.path.join(tmp, "tap.pcap")
    try:
        link.tap_adopt(TAP, [HOST + "/24"])
        if capture.have_tshark():
            cap = capture.Capture(TAP, pcap)
        if not board.wait_for("tap: ready", 60):
            raise RuntimeError("the board never got ready")
        raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
        esp_sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, 50)
        esp_sock.settimeout(3)
        icmp_sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
        icmp_sock.settimeout(3)
        wires = []
        for i, n in enumerate((1, 100, 1400)):
            data = bytes((k * 7 + n) & 0xff for k in range(n))
            wires.append(send_esp(raw, data, 5000 + i))
            got = esp_answer(esp_sock)
            if got != ((7000, 5000 + i), data):
                failures.append("ESP echo of %d bytes: %r" % (n, got and (got[0], len(got[1]))))
        # Clear to the socket that requires ESP: refused, and said so.
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.sendto(b"in the clear", (BOARD, 7000))
        if not admin_prohibited(icmp_sock):
            failures.append("a clear datagram was not refused as administratively prohibited")
        # A replay of the first packet: the window drops it.
        raw.sendto(wires[0], (BOARD, 0))
        if esp_answer(esp_sock, 2) is not None:
            failures.append("a replayed packet was answered")
        # A fresh packet whose ICV changed on the way: dropped too.
        pkt = IP(src=HOST, dst=BOARD) / UDP(sport=5008, dport=7000) / Raw(b"corrupted")
        bad = bytearray(bytes(to_board.encrypt(IP(bytes(pkt)))))
        bad[-1] ^= 0x01
        corrupted_seq = int.from_bytes(bad[24:28], "big")
        raw.sendto(bytes(bad), (BOARD, 0))
        if esp_answer(esp_sock, 2) is not None:
            failures.append("a packet with a changed ICV was answered")
        send_esp(raw, b"quit", 5009)
        subprocess.run(["ip", "-6", "addr", "add", HOST6 + "/64", "dev", TAP, "nodad"], check=True)
        if not board.wait_for("tap6: ready", 30):
            raise RuntimeError("the board's IPv6 socket never got ready")
        raw6 = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_RAW)
        esp6_sock = socket.socket(socket.AF_INET6, socket.SOCK_RAW, 50)
        esp6_sock.settimeout(3)
        for i, n in enumerate((1, 1200)):
            data = bytes((k * 5 + n) & 0xff for k in range(n))
            send_esp6(raw6, data, 6000 + i)
            got = esp6_answer(esp6_sock)
            if got != ((7000, 6000 + i), data):
                failures.append("ESP echo of %d bytes over IPv6: %r" %
                                (n, got and (got[0], len(got[1]))))
        send_esp6(raw6, b"quit", 6009)
        if not board.wait_for("tapah: ready", 30):
            raise RuntimeError("the board's AH socket never got ready")
        ah_sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, 51)
        ah_sock.settimeout(3)
        for i, n in enumerate((1, 100, 1400)):
            data = bytes((k * 3 + n) & 0xff for k in range(n))
            send_ah(raw, data, 5100 + i)
            got = ah_answer(ah_sock)
            if got != ((7001, 5100 + i), data):
                failures.append("AH echo of %d bytes: %r" % (n, got and (got[0], len(got[1]))))
        send_ah(raw, b"quit", 5109)
        if not board.wait_for("taptunnel: ready", 30):
            raise RuntimeError("the board's tunnel socket never got ready")
        for i, n in enumerate((1, 100, 1400)):
            data = bytes((k * 11 + n) & 0xff for k in range(n))
            send_tunnel(raw, data, 5200 + i)
            got = tunnel_answer(esp_sock)
            if got != ((BOARD, HOST), (7002, 5200 + i), data):
                failures.append("tunnel echo of %d bytes: %r" %
                                (n, got and (got[0], got[1], len(got[2]))))
        send_tunnel(raw, b"quit", 5209)
        if not board.wait_for("tapgw: ready", 30):
            raise RuntimeError("the board's gateway socket never got ready")
        tun = tun_open()
        behind = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        behind.bind((GW_NET_HOST, 5400))
        behind.settimeout(3)
        for n in (1, 100, 1400):
            data = bytes((k * 17 + n) & 0xff for k in range(n))
            got = gateway_echo(tun, raw, esp_sock, behind, data)
            if got != (data, (BOARD, 7004)):
                failures.append("gateway echo of %d bytes: %r" % (n, got and len(got[0])))
        pkt = IP(src=GW_NET_HOST, dst=BOARD) / UDP(sport=5409, dport=7004) / Raw(b"quit")
        raw.sendto(bytes(to_board_gw.encrypt(IP(bytes(pkt)))), (BOARD, 0))
        os.close(tun)
        if not board.wait_for("tapbundle: ready", 30):
            raise RuntimeError("the board's bundle socket never got ready")
        bundle_echoes(raw, ah_sock, 0)
        if not board.wait_for("tapgw6: ready", 30):
            raise RuntimeError("the board's IPv6 gateway socket never got ready")
        tun6 = tun6_open()
        behind6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        behind6.bind((GW6_NET_HOST, 5600))
        behind6.settimeout(3)
        for n in (1, 100, 1200):
            data = bytes((k * 23 + n) & 0xff for k in range(n))
            got = gateway6_echo(tun6, raw6, esp6_sock, behind6, data)
            if got != (data, (BOARD6, 7006)):
                failures.append("IPv6 gateway echo of %d bytes: %r" % (n, got and len(got[0])))
        pkt = IPv6(src=GW6_NET_HOST, dst=BOARD6) / UDP(sport=5609, dport=7006) / Raw(b"quit")
        raw6.sendto(bytes(to_board_gw6.encrypt(IPv6(bytes(pkt)))), (BOARD6, 0))
        os.close(tun6)
        ah6_sock = socket.socket(socket.AF_INET6, socket.SOCK_RAW, 51)
        ah6_sock.settimeout(3)
        if not board.wait_for("tapbundle6: ready", 30):
            raise RuntimeError("the board's IPv6 bundle socket never got ready")
        bundle_echoes(raw6, ah6_sock, 1)
        raws = {0: raw, 1: raw6}
        socks = {(0, 50): esp_sock, (0, 51): ah_sock, (1, 50): esp6_sock, (1, 51): ah6_sock}
        for i, case in enumerate(ALGS):
            if not board.wait_for("alg %d: ready" % i, 30):
                raise RuntimeError("the board's case %d never got ready" % i)
            for k, n in enumerate((1, 333)):
                data = bytes((j * 13 + n + i) & 0xff for j in range(n))
                got = alg_echo(raws, socks, i, data, 5300 + k)
                if got != (alg_ends(i)[1], (7003, 5300 + k), data):
                    failures.append("case %d %r, echo of %d bytes: %r" % (
                        i, case, n, got and (got[:2], len(got[2]))))
            alg_send(raws, i, b"quit", 5309)
        if not board.wait_for("tap: done", 30):
            failures.append("the board did not finish")
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        failures.append(str(e))
    finally:
        board.finish(30)
        if cap is not None:
            cap.stop()
    text = board.text()
    for want in ["tap aifaddr: 0", "sa in: 0", "sa out: 0", "policy in: 0", "policy out: 0",
                 "tap bind: 0", "board echoed: 3", "esp stats replay: 1",
                 "esp stats badauth: 1", "tap6 aifaddr: 0", "sa6 in: 0", "sa6 out: 0",
                 "policy6 in: 0", "policy6 out: 0", "tap6 bind: 0", "board6 echoed: 2",
                 "ah in: 0", "ah out: 0", "ah policy in: 0", "ah policy out: 0", "ah bind: 0",
                 "board ah echoed: 3", "ah stats input: 4", "tunnel in: 0", "tunnel out: 0", "tunnel policy in: 0",
                 "tunnel policy out: 0", "tunnel bind: 0", "board tunnel echoed: 3",
                 "ipip stats input: 4", "ipcomp stats input: 0",
                 "gw route: 0", "gw flush: 0", "gw in: 0", "gw out: 0", "gw policy in: 0",
                 "gw policy out: 0", "gw bind: 0", "board gateway echoed: 3",
                 "bundle flush: 0", "bundle esp in: 0", "bundle esp out: 0", "bundle ah in: 0",
                 "bundle ah out: 0", "bundle policy in: 0", "bundle policy out: 0",
                 "bundle bind: 0", "board bundle echoed: 3",
                 "gw6 route: 0", "gw6 flush: 0", "gw6 in: 0", "gw6 out: 0", "gw6 policy in: 0",
                 "gw6 policy out: 0", "gw6 bind: 0", "board gateway6 echoed: 3",
                 "bundle6 flush: 0", "bundle6 esp in: 0", "bundle6 esp out: 0",
                 "bundle6 ah in: 0", "bundle6 ah out: 0", "bundle6 policy in: 0",
                 "bundle6 policy out: 0", "bundle6 bind: 0", "board bundle6 echoed: 3",
                 "alg bind: 0", "alg6 bind: 0"] + ["alg %d %s" % (i, w) for i in range(len(ALGS)) for w in (
                     "flush: 0", "in: 0", "out: 0", "policy in: 0", "policy out: 0",
                     "echoed: 2")]:
        if want + "\n" not in text:
            failures.append("missing %r" % want)
    if cap is not None and os.path.exists(pcap):
        clear = capture.read(pcap, "(ip.src == %s || ipv6.src == %s) && udp && !icmp && !icmpv6"
                             " && !ah"
                             % (BOARD, BOARD6))
        if clear:
            failures.append("the board sent UDP in the clear:\n" + clear)
        # tshark, given the keys, finds the echoes inside the board's ESP
        # with good ICVs.
        sa = '"IPv4","%s","%s","%s","AES-CBC [RFC3602]","0x%s","HMAC-SHA-1-96 [RFC2404]","0x%s"'
        keys = ["-o", "esp.enable_encryption_decode:TRUE",
                "-o", "esp.enable_authentication_check:TRUE",
                "-o", "uat:esp_sa:" + sa % (BOARD, HOST, "0x00002001", ENC_OUT.hex(), AUTH_OUT.hex()),
                "-o", "uat:esp_sa:" + sa % (HOST, BOARD, "0x00001001", ENC_IN.hex(), AUTH_IN.hex())]
        got = capture.read(pcap, "esp.spi == 0x2001 && udp.srcport == 7000", ["udp.length"], keys)
        if got.split() != ["9", "108", "1408"]:
            failures.append("tshark's decrypted echoes: %r" % got)
        # The one whose ICV this test changed is the only wrong one.
        changed = "esp.spi == 0x1001 && esp.sequence == %d" % corrupted_seq
        bad = capture.read(pcap, "esp && esp.icv_good == 0 && !(%s)" % changed, None, keys)
        if bad:
            failures.append("ICVs tshark found wrong:\n" + bad)
        if not capture.read(pcap, changed + " && esp.icv_good == 0", None, keys):
            failures.append("tshark did not find the changed ICV wrong")
        # tshark dissects the table's AH and tunnel cases: the board's
        # echoes inside AH, transport and tunnel, and inside the IPv6
        # tunnel's ESP, decrypted with that case's keys.
        mine = os.path.join(tmp, "answers.pcap")
        wrpcap(mine, answers)
        for i, case in enumerate(ALGS):
            satype, enc, ekl, auth, akl, v6, tunnel = case
            if satype == 3 and not tunnel:
                continue
            host, me, _ = alg_ends(i)
            fam, proto = ("ipv6" if v6 else "ip"), ("esp" if satype == 3 else "ah")
            extra = []
            if satype == 3:  # AES-CBC with HMAC-SHA1-96, as sa names them
                extra = ["-o", "esp.enable_encryption_decode:TRUE",
                         "-o", "esp.enable_authentication_check:TRUE",
                         "-o", "uat:esp_sa:" + ('"%s",' % ("IPv6" if v6 else "IPv4")) +
                         sa.split(",", 1)[1] % (me, host,
                                                     "0x%08x" % (0x4000 + i),
                                                     alg_key(i, 1, ekl).hex(),
                                                     alg_key(i, 1, akl).hex())]
            got = capture.read(mine, "%s.spi == %#x && udp.srcport == 7003" % (proto, 0x4000 + i),
                               ["frame.protocols", "udp.length"], extra)
            layers = "eth:ethertype:%s:%s:%sudp:data" % (fam, proto, fam + ":" if tunnel else "")
            if got.splitlines() != [layers + "\t9", layers + "\t341"]:
                failures.append("tshark on case %d %r: %r" % (i, case, got))
    if failures:
        failures.extend(board.report(6000))
for f in failures:
    print(f)
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""ESP packets as a peer sends them, built with python's cryptography,
hmac and hashlib (RFC 4303 framing; CBC with explicit IVs, RFC 3602;
AES-CTR, RFC 3686; AES-GCM, RFC 4106; AES-GMAC, RFC 4543; AES-XCBC-MAC-96,
RFC 3566): IPv4 from 10.0.0.2 to 10.0.0.1 carrying an ICMP echo request.
Writes a C++ table for the kernel's inbound tests."""
import hashlib
import hmac
import struct
import sys
import warnings
import zlib

warnings.simplefilter("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402
from cryptography.hazmat.primitives.ciphers.aead import AESGCM  # noqa: E402

try:
    from cryptography.hazmat.decrepit.ciphers import algorithms as old
except ImportError:  # older releases keep them with the others
    old = algorithms

PEER, OURS = bytes([10, 0, 0, 2]), bytes([10, 0, 0, 1])


def cksum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return (~s) & 0xffff


def icmp_echo(data):
    h = struct.pack("!BBHHH", 8, 0, 0, 0x4242, 7) + data
    return h[:2] + struct.pack("!H", cksum(h)) + h[4:]


def ipv4(proto, payload):
    h = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 0x77, 0, 64, proto, 0, PEER, OURS)
    return h[:10] + struct.pack("!H", cksum(h)) + h[12:] + payload


def block(name, key, iv):
    if name == "aes":
        return Cipher(algorithms.AES(key), modes.CBC(iv))
    if name == "des":
        return Cipher(old.TripleDES(key * 3), modes.CBC(iv))
    if name == "3des":
        return Cipher(old.TripleDES(key), modes.CBC(iv))
    if name == "blowfish":
        return Cipher(old.Blowfish(key), modes.CBC(iv))
    if name == "cast":
        return Cipher(old.CAST5(key), modes.CBC(iv))
    if name == "camellia":
        return Cipher(algorithms.Camellia(key), modes.CBC(iv))
    raise ValueError(name)


def xcbc_mac_96(key, msg):
    e = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    k1, k2, k3 = (e.update(bytes([i]) * 16) for i in (1, 2, 3))
    e1 = Cipher(algorithms.AES(k1), modes.ECB()).encryptor()
    if msg and len(msg) % 16 == 0:
        last, tail = msg[-16:], k2
        msg = msg[:-16]
    else:
        r = len(msg) % 16
        last = msg[len(msg) - r:] + b"\x80" + b"\0" * (15 - r)
        msg, tail = msg[:len(msg) - r], k3
    c = bytes(16)
    for i in range(0, len(msg), 16):
        c = e1.update(bytes(a ^ b for a, b in zip(c, msg[i:i + 16])))
    c = e1.update(bytes(a ^ b ^ t for a, b, t in zip(c, last, tail)))
    return c[:12]


MACS = {  # PF_KEY number: (digest, ICV bytes)
    2: ("md5", 12), 3: ("sha1", 12), 5: ("sha256", 16), 6: ("sha384", 24), 7: ("sha512", 32),
    8: ("ripemd160", 12),
}
CIPHERS = {  # PF_KEY number: (name, block, iv)
    2: ("des", 8, 8), 3: ("3des", 8, 8), 6: ("cast", 8, 8), 7: ("blowfish", 8, 8),
    11: ("null", 4, 0), 12: ("aes", 16, 16), 13: ("ctr", 4, 8), 20: ("gcm", 4, 8),
    22: ("camellia", 16, 16), 23: ("gmac", 4, 8),
}


def esp(enc, ekey, auth, akey, spi, seq, inner, nh, iv):
    name, blks, ivlen = CIPHERS[enc]
    padding = ((blks - ((len(inner) + 2) % blks)) % blks) + 2
    plain = inner + bytes(range(1, padding - 1)) + bytes([padding - 2, nh])
    hdr = struct.pack("!II", spi, seq)
    if name == "null":
        body = plain
    elif name == "ctr":
        nonce = ekey[-4:]
        c = Cipher(algorithms.AES(ekey[:-4]), modes.CTR(nonce + iv + b"\0\0\0\1")).encryptor()
        body = iv + c.update(plain)
    elif name == "gcm":
        sealed = AESGCM(ekey[:-4]).encrypt(ekey[-4:] + iv, plain, hdr)
        return hdr + iv + sealed
    elif name == "gmac":
        tag = AESGCM(ekey[:-4]).encrypt(ekey[-4:] + iv, b"", hdr + iv + plain)
        return hdr + iv + plain + tag
    else:
        c = block(name, ekey, iv).encryptor()
        body = iv + c.update(plain) + c.finalize()
    pkt = hdr + body
    if auth == 9:
        pkt += xcbc_mac_96(akey, pkt)
    elif auth:
        digest, icvlen = MACS[auth]
        pkt += hmac.new(akey, pkt, digest).digest()[:icvlen]
    return pkt


def ipv4_opts(proto, opts, payload, tos):
    hl = 20 + len(opts)
    h = struct.pack("!BBHHHBBH4s4s", 0x40 | hl // 4, tos, hl + len(payload), 0x78, 0x4000, 64,
                    proto, 0, PEER, OURS) + opts
    return h[:10] + struct.pack("!H", cksum(h)) + h[12:] + payload


def mutable_zeroed(hdr):
    b = bytearray(hdr)
    b[1] = 0  # type of service
    b[6:8] = b"\0\0"  # flags and fragment offset
    b[8] = 0  # TTL
    b[10:12] = b"\0\0"  # checksum
    off = 20
    while off < len(b):
        t = b[off]
        if t == 0:
            break
        if t == 1:
            off += 1
            continue
        n = b[off + 1]
        if t not in (0x82, 0x85, 0x86, 0x94, 0x95):
            b[off:off + n] = bytes(n)
        off += n
    return bytes(b)


def ah_packet(auth, akey, spi, seq, opts, tos, inner):
    digest, icvlen = MACS[auth]
    ahlen = 12 + ((icvlen + 3) // 4) * 4
    ah = struct.pack("!BBHII", 1, ahlen // 4 - 2, 0, spi, seq)
    pkt = ipv4_opts(51, opts, ah + bytes(ahlen - 12) + inner, tos)
    hl = 20 + len(opts)
    icv = hmac.new(akey, mutable_zeroed(pkt[:hl]) + pkt[hl:], digest).digest()[:icvlen]
    return pkt[:hl] + ah + icv + bytes(ahlen - 12 - icvlen) + inner


AH_CASES = [  # what, auth, key bytes, options, type of service
    ("HMAC-SHA1-96", 3, 20, b"", 0),
    ("HMAC-SHA2-256, length byte 5", 5, 32, b"", 0x10),
    ("HMAC-MD5-96 with router alert kept", 2, 16, b"\x94\x04\x00\x00", 0),
    ("HMAC-SHA2-512 with record route zeroed", 7, 64, b"\x07\x07\x04" + bytes(4) + b"\x00", 0),
    ("HMAC-SHA2-384 with a timestamp zeroed", 6, 48, b"\x44\x08\x05\x00" + bytes(4), 0),
    ("HMAC-RIPEMD-160-96", 8, 20, b"", 0),
    ("HMAC-SHA1-96 after two NOPs with a loose source route zeroed", 3, 20,
     b"\x01\x01\x83\x07\x04" + bytes([10, 0, 0, 9]) + b"\x00\x00\x00", 0),
    ("HMAC-MD5-96 after one NOP with a loose source route zeroed", 2, 16,
     b"\x01\x83\x07\x04" + bytes([10, 0, 0, 9]) + b"\x00\x00\x00\x00", 0),
    ("HMAC-SHA2-256 with a strict source route zeroed", 5, 32,
     b"\x89\x0b\x04" + bytes([10, 0, 0, 7, 10, 0, 0, 8]) + b"\x00", 0),
]


def raw_deflate(b):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(b) + c.flush()


IPCOMP_CASES = [  # what, next header, inner, CPI
    ("an echo request of repeated text", 1, icmp_echo(b"compress me please " * 16), 2),
    ("a nested ESP header", 50, icmp_echo(b"x" * 200), 2),
    ("a deflate bomb", 1, icmp_echo(bytes(100000)), 2),
]


PEER6 = bytes([0xfd] + [0] * 14 + [2])
OURS6 = bytes([0xfd] + [0] * 14 + [1])


def icmp6_echo(data):
    h = struct.pack("!BBHHH", 128, 0, 0, 0x4343, 3) + data
    pseudo = PEER6 + OURS6 + struct.pack("!IxxxB", len(h), 58)
    return h[:2] + struct.pack("!H", cksum(pseudo + h)) + h[4:]


def ipv6(nxt, payload):
    return struct.pack("!IHBB", 0x60000000, len(payload), nxt, 64) + PEER6 + OURS6 + payload


def ah6_packet(akey, spi, inner, auth=3, opts=None, mutable_at=None):
    """IPv6, a hop-by-hop header (by default router alert, PadN, and an
    option whose 0x20 bit marks its data mutable), AH, the payload. The ICV
    field ends on 8 bytes, its padding hashed as zeros. Other options come
    with the span of their mutable data in the header (or None)."""
    digest, icvlen = MACS[auth]
    field = (icvlen + 12 + 7) // 8 * 8 - 12
    if opts is None:
        opts = bytes([0x05, 0x02, 0x00, 0x00, 0x01, 0x00, 0x3e, 6]) + b"MUTATE"
        mutable_at = (10, 16)
    hbh = bytes([51, (2 + len(opts)) // 8 - 1]) + opts
    assert len(hbh) % 8 == 0
    ah = struct.pack("!BBHII", 58, (12 + field) // 4 - 2, 0, spi, 1)
    plen = len(hbh) + 12 + field + len(inner)
    hdr = struct.pack("!IHBB", 0x6ab12345, plen, 0, 64) + PEER6 + OURS6
    zeroed = struct.pack("!IHBB", 0x60000000, plen, 0, 0) + PEER6 + OURS6
    zhbh = hbh
    if mutable_at is not None:
        a, b = mutable_at
        zhbh = hbh[:a] + bytes(b - a) + hbh[b:]
    icv = hmac.new(akey, zeroed + zhbh + ah + bytes(field) + inner, digest).digest()[:icvlen]
    return hdr + hbh + ah + icv + bytes(field - icvlen) + inner


ESP6_CASES = [  # what, enc, key bytes, auth, auth key bytes
    ("IPv6 AES-CBC-128 with HMAC-SHA1-96", 12, 16, 3, 20),
    ("IPv6 AES-GCM-128", 20, 20, 0, 0),
    ("IPv6 NULL with HMAC-SHA2-256", 11, 0, 5, 32),
]


def key(n, seed):
    return bytes((seed + 7 * i) & 0xff for i in range(n))


CASES = [  # what, enc, key bytes, auth, auth key bytes
    ("AES-CBC-128 with HMAC-SHA1-96", 12, 16, 3, 20),
    ("AES-CBC-256 with HMAC-SHA2-256", 12, 32, 5, 32),
    ("3DES with HMAC-MD5-96", 3, 24, 2, 16),
    ("DES without authentication", 2, 8, 0, 0),
    ("AES-CBC-192 with HMAC-SHA2-384", 12, 24, 6, 48),
    ("Blowfish with HMAC-SHA2-512", 7, 20, 7, 64),
    ("Camellia-128 with HMAC-RIPEMD-160-96", 22, 16, 8, 20),
    ("AES-CTR-128 with AES-XCBC-MAC-96", 13, 20, 9, 16),
    ("AES-GCM-128", 20, 20, 0, 0),
    ("AES-GCM-256", 20, 36, 0, 0),
    ("AES-GMAC-128", 23, 20, 0, 0),
    ("NULL with HMAC-SHA1-96", 11, 0, 3, 20),
]


def c_bytes(b):
    return "{" + ", ".join("0x%02x" % x for x in b) + "}"


def main():
    out = ["// Generated by gen_esp_vectors.py; do not edit.", "struct esp_vector {",
           "\tconst char *what;", "\tuint8_t enc, auth;", "\tuint32_t spi, seq;",
           "\tint ekeylen, akeylen, len, datalen;", "\tuint8_t ekey[40], akey[64];",
           "\tuint8_t packet[400];", "\tuint8_t data[64];", "};",
           "const struct esp_vector esp_vectors[] = {"]
    for i, (what, enc, ekl, auth, akl) in enumerate(CASES):
        ekey, akey = key(ekl, 0x11 * (i + 1)), key(akl, 0x5c + i)
        data = bytes((0x30 + i + j) & 0xff for j in range(20 + 3 * i))
        inner = icmp_echo(data)
        spi, seq = 0x9000 + i, 1 + i
        iv = key(CIPHERS[enc][2], 0xa0 + i)
        pkt = ipv4(50, esp(enc, ekey, auth, akey, spi, seq, inner, 1, iv))
        out.append("\t{\"%s\", %d, %d, 0x%x, %d, %d, %d, %d, %d, %s, %s, %s, %s}," % (
            what, enc, auth, spi, seq, ekl, akl, len(pkt), len(data), c_bytes(ekey or b"\0"),
            c_bytes(akey or b"\0"), c_bytes(pkt), c_bytes(data)))
    out.append("};")
    out += ["struct ah_vector {", "\tconst char *what;", "\tuint8_t auth;", "\tuint32_t spi;",
            "\tint akeylen, len, datalen;", "\tuint8_t akey[64];", "\tuint8_t packet[200];",
            "\tuint8_t data[32];", "};", "const struct ah_vector ah_vectors[] = {"]
    for i, (what, auth, akl, opts, tos) in enumerate(AH_CASES):
        akey = key(akl, 0x33 + i)
        data = bytes((0x61 + i + j) & 0xff for j in range(16 + i))
        spi = 0x9100 + i
        pkt = ah_packet(auth, akey, spi, 1, opts, tos, icmp_echo(data))
        out.append("\t{\"%s\", %d, 0x%x, %d, %d, %d, %s, %s, %s}," % (
            what, auth, spi, akl, len(pkt), len(data), c_bytes(akey), c_bytes(pkt), c_bytes(data)))
    out.append("};")
    out.append("const struct esp_vector esp6_vectors[] = {")
    for i, (what, enc, ekl, auth, akl) in enumerate(ESP6_CASES):
        ekey, akey = key(ekl, 0x21 * (i + 1)), key(akl, 0x6c + i)
        data = bytes((0x41 + i + j) & 0xff for j in range(24 + i))
        spi, seq = 0x9600 + i, 1
        iv = key(CIPHERS[enc][2], 0xb0 + i)
        pkt = ipv6(50, esp(enc, ekey, auth, akey, spi, seq, icmp6_echo(data), 58, iv))
        out.append("\t{\"%s\", %d, %d, 0x%x, %d, %d, %d, %d, %d, %s, %s, %s, %s}," % (
            what, enc, auth, spi, seq, ekl, akl, len(pkt), len(data), c_bytes(ekey or b"\0"),
            c_bytes(akey or b"\0"), c_bytes(pkt), c_bytes(data)))
    out.append("};")
    akey = key(20, 0x77)
    data = b"hop by hop!"
    pkt = ah6_packet(akey, 0x9700, icmp6_echo(data))
    out.append("const struct ah_vector ah6_vectors[] = {")
    out.append("\t{\"IPv6 HMAC-SHA1-96 behind hop-by-hop options\", 3, 0x9700, 20, %d, %d, %s, %s, %s}," % (
        len(pkt), len(data), c_bytes(akey), c_bytes(pkt), c_bytes(data)))
    akey = key(32, 0x78)
    pkt = ah6_packet(akey, 0x9701, icmp6_echo(data), 5)
    out.append("\t{\"IPv6 HMAC-SHA2-256 with 4 pad bytes\", 5, 0x9701, 32, %d, %d, %s, %s, %s}," % (
        len(pkt), len(data), c_bytes(akey), c_bytes(pkt), c_bytes(data)))
    # The mutable option first, then router alert and a PadN of 2.
    akey = key(20, 0x79)
    pkt = ah6_packet(akey, 0x9702, icmp6_echo(data), 3,
                     bytes([0x3e, 4]) + b"MUTA" + bytes([0x05, 0x02, 0, 0, 0x01, 0x02, 0, 0]), (4, 8))
    out.append("\t{\"IPv6 HMAC-SHA1-96 behind a mutable option first\", 3, 0x9702, 20, %d, %d, %s, %s, %s}," % (
        len(pkt), len(data), c_bytes(akey), c_bytes(pkt), c_bytes(data)))
    # A PadN whose length runs one byte past the header: hashed as it stands,
    # so only the option bound refuses it.
    pkt = ah6_packet(akey, 0x9703, icmp6_echo(data), 3,
                     bytes([0x05, 0x02, 0, 0, 0x01, 0x02, 0, 0, 0x01, 0x05, 0, 0, 0, 0]))
    out.append("\t{\"IPv6 HMAC-SHA1-96 with an option past its header\", 3, 0x9703, 20, %d, %d, %s, %s, %s}," % (
        len(pkt), len(data), c_bytes(akey), c_bytes(pkt), c_bytes(data)))
    out.append("};")
    out += ["struct ipcomp_vector {", "\tconst char *what;", "\tint len, datalen;",
            "\tuint8_t packet[400];", "};", "const struct ipcomp_vector ipcomp_vectors[] = {"]
    for what, nh, inner, cpi in IPCOMP_CASES:
        pkt = ipv4(108, struct.pack("!BBH", nh, 0, cpi) + raw_deflate(inner))
        assert len(pkt) <= 400, len(pkt)
        out.append("\t{\"%s\", %d, %d, %s}," % (what, len(pkt), len(inner) - 8, c_bytes(pkt)))
    out.append("};")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

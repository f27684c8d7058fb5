"""What the host side of a board's network tests computes alike: the
board programs' byte generator, the Internet checksum, and one echo
request from a raw socket."""
import socket
import struct


def prog_stream(seed, n):
    """N bytes of the board programs' generator from SEED:
    x = x * 1103515245 + 12345, each byte x >> 16."""
    out = bytearray(n)
    x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


def icmp_sum(b):
    """The Internet checksum of b: 0 over data that carries its own."""
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def ping(dst, size, seq, ident, timeout=10, options=None):
    """One echo request of SIZE data bytes to DST; True when the same data
    returns in a reply whose checksum holds."""
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    if options:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_OPTIONS, options)
    s.settimeout(timeout)
    data = bytes((i * 7 + seq) & 0xFF for i in range(size))
    hdr = struct.pack("!BBHHH", 8, 0, 0, ident, seq)
    s.sendto(hdr[:2] + struct.pack("!H", icmp_sum(hdr + data)) + hdr[4:] + data, (dst, 0))
    try:
        while True:
            r = s.recv(65535)
            ihl = (r[0] & 15) * 4
            t, _, _, rid, sq = struct.unpack("!BBHHH", r[ihl:ihl + 8])
            if t == 0 and rid == ident and sq == seq:
                return r[ihl + 8:] == data and icmp_sum(r[ihl:]) == 0
    except socket.timeout:
        return False
    finally:
        s.close()

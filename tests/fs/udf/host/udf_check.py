#!/usr/bin/env python3
"""Checks a UDF volume after the kernel wrote it, from the ECMA-167 / OSTA
layouts: the integrity sequence (tags, CRCs, locations, types, the
terminator), the space bitmap against the free-space count.

    udf_check.py IMAGE BLOCK   prints one line per integrity descriptor
                               ("lvid N open|closed" / "term N"), then the
                               problems found, and exits 1 on any.
"""
import binascii, struct, sys


def tag_ok(d, loc, problems, what):
    if len(d) < 16 or not any(d):
        problems.append("%s at %d: blank" % (what, loc))
        return False
    if sum(d[i] for i in range(16) if i != 4) & 0xFF != d[4]:
        problems.append("%s at %d: tag checksum" % (what, loc))
        return False
    crc, crclen, tloc = struct.unpack_from("<HHI", d, 8)
    if binascii.crc_hqx(bytes(d[16:16 + crclen]), 0) != crc:
        problems.append("%s at %d: CRC" % (what, loc))
    if tloc != loc:
        problems.append("%s at %d: tag location %d" % (what, loc, tloc))
    return True


def check(path, bs):
    d = open(path, "rb").read()
    blk = lambda n: d[n * bs:(n + 1) * bs]
    problems, lines = [], []
    a = blk(256)
    mlen, mloc = struct.unpack_from("<II", a, 16)
    for i in range(mlen // bs):
        s = blk(mloc + i)
        t = struct.unpack_from("<H", s, 0)[0]
        if t == 5:
            pstart, plen = struct.unpack_from("<II", s, 188)
            bm_len, bm_pos = struct.unpack_from("<II", s, 64)
        elif t == 6:
            ilen, iloc = struct.unpack_from("<II", s, 432)
        elif t == 8:
            break
    last = None
    for n in range(iloc, iloc + ilen // bs):
        s = blk(n)
        if not any(s):
            break
        t = struct.unpack_from("<H", s, 0)[0]
        if t == 8:
            tag_ok(s, n, problems, "terminator")
            lines.append("term %d" % (n - iloc))
            break
        if t != 9:
            problems.append("integrity at %d: tag %d" % (n, t))
            break
        npart, liu = struct.unpack_from("<II", s, 72)
        full = d[n * bs:n * bs + 80 + 8 * npart + liu]
        tag_ok(full, n, problems, "integrity")
        itype = struct.unpack_from("<I", full, 28)[0]
        lines.append("lvid %d %s" % (n - iloc, {0: "open", 1: "closed"}.get(itype, "?")))
        last = full
    if last is None:
        problems.append("no integrity descriptor")
        return lines, problems
    if struct.unpack_from("<I", last, 28)[0] != 1:
        problems.append("last integrity descriptor not closed")
    npart = struct.unpack_from("<I", last, 72)[0]
    bm = d[(pstart + bm_pos) * bs:(pstart + bm_pos) * bs + bm_len]
    if tag_ok(bm, bm_pos, problems, "space bitmap"):
        nbits, nbytes = struct.unpack_from("<II", bm, 16)
        bits = bm[24:24 + nbytes]
        free = sum(1 for b in range(nbits) if bits[b // 8] >> (b % 8) & 1)
        lfree = struct.unpack_from("<I", last, 80)[0]
        if free != lfree:
            problems.append("bitmap has %d free, integrity says %d" % (free, lfree))
    return lines, problems


if __name__ == "__main__":
    lines, problems = check(sys.argv[1], int(sys.argv[2]))
    for l in lines + problems:
        print(l)
    sys.exit(1 if problems else 0)

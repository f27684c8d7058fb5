#!/usr/bin/env python3
"""UDF test images: mkudffs makes an empty volume, this writer fills it with
a tree laid out from the published ECMA-167 / OSTA UDF layouts (file
entries, directories of file identifiers, allocation extent chains, holes,
hard links, links, 8- and 16-bit names), keeps the space bitmap and the
integrity descriptor true, and prints a manifest of what the kernel must
report, one line per path, sorted:

    path mode-octal size nlink ino uid gid mtime btime content

    udf_img.py OUT SIZE_BYTES BLOCK 'MKUDFFS ARGS' KIND AD
KIND: empty | tree | crafted | meta | metabm | big:MIB;  AD: short | long | inicb
"""
import binascii, os, struct, subprocess, sys

ANON = 0xFFFFFFFF


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer.fnv import fnv1a  # noqa: E402


def ts(secs, tz_minutes=0, frac_us=0):
    """A type-1 timestamp whose calendar fields are secs + tz_minutes."""
    import datetime
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=secs + tz_minutes * 60)
    tz = (0x1000 | (tz_minutes & 0xFFF))
    cs, rest = divmod(frac_us, 10000)
    hus, us = divmod(rest, 100)
    return struct.pack("<HHBBBBBBBB", tz, t.year, t.month, t.day, t.hour, t.minute, t.second,
                       cs, hus, us)


def finish_tag(buf, tagid, ver, loc, crclen=None, serial=1):
    if crclen is None:
        crclen = len(buf) - 16
    struct.pack_into("<HH", buf, 0, tagid, ver)
    buf[4] = 0
    buf[5] = 0
    struct.pack_into("<H", buf, 6, serial)
    struct.pack_into("<HHI", buf, 8, binascii.crc_hqx(bytes(buf[16:16 + crclen]), 0), crclen,
                     loc)
    buf[4] = sum(buf[i] for i in range(16) if i != 4) & 0xFF
    return buf


def regid(name, suffix=b""):
    r = bytearray(32)
    r[1:1 + len(name)] = name.encode()
    r[24:24 + len(suffix)] = suffix
    return bytes(r)


def cs0(name):
    if all(ord(c) <= 0xFF for c in name):
        return b"\x08" + name.encode("latin-1")
    return b"\x10" + name.encode("utf-16-be")


class Volume:
    def __init__(self, path, bs):
        self.path = path
        self.bs = bs
        self.d = bytearray(open(path, "rb").read())
        a = self.blk(256)
        assert struct.unpack_from("<H", a, 0)[0] == 2
        mlen, mloc = struct.unpack_from("<II", a, 16)
        for i in range(mlen // bs):
            s = self.blk(mloc + i)
            t = struct.unpack_from("<H", s, 0)[0]
            if t == 5:
                self.part_start, self.part_len = struct.unpack_from("<II", s, 188)
                self.bm_len, self.bm_pos = struct.unpack_from("<II", s, 64)
            elif t == 6:
                self.ver = struct.unpack_from("<H", s, 2)[0]
                self.fsd_lb = struct.unpack_from("<I", s, 252)[0]
                self.lvid_loc = struct.unpack_from("<I", s, 436)[0]
            elif t == 8:
                break
        fsd = self.lblk(self.fsd_lb)
        self.root_lb = struct.unpack_from("<I", fsd, 404)[0]
        self.bm = self.lblk(self.bm_pos)
        assert struct.unpack_from("<H", self.bm, 0)[0] == 264
        self.nbits = struct.unpack_from("<I", self.bm, 16)[0]
        self.bmbuf = bytearray(self.d[(self.part_start + self.bm_pos) * bs:
                                      (self.part_start + self.bm_pos) * bs + 24 + (self.nbits + 7) // 8])
        lvid = self.blk(self.lvid_loc)
        self.next_uid = max(16, struct.unpack_from("<Q", lvid, 40)[0])
        self.fe_tag = 261 if self.ver == 2 else 266
        self.nfiles = 0
        self.ndirs = 0

    def blk(self, n):
        return self.d[n * self.bs:(n + 1) * self.bs]

    def lblk(self, n):
        return self.blk(self.part_start + n)

    def put(self, lb, data):
        o = (self.part_start + lb) * self.bs
        self.d[o:o + len(data)] = data

    def free(self, lb):
        return (self.bmbuf[24 + lb // 8] >> (lb % 8)) & 1

    def alloc(self, n):
        run = 0
        for lb in range(self.nbits):
            run = run + 1 if self.free(lb) else 0
            if run == n:
                start = lb - n + 1
                for b in range(start, start + n):
                    self.bmbuf[24 + b // 8] &= ~(1 << (b % 8)) & 0xFF
                return start
        raise RuntimeError("volume full")

    def release(self, lb):
        self.bmbuf[24 + lb // 8] |= 1 << (lb % 8)

    def uid(self):
        u = self.next_uid
        self.next_uid += 1
        return u

    # A file entry (version 2) or extended file entry (version 3).
    def entry(self, lb, ftype, perm, nlink, data_size, ads, adtype, mtime, btime, owner=1000,
              group=100, uniq=0, lbrec=0, strategy=4, dev=None, mtz=0, plain_fe=False):
        bs = self.bs
        ext = self.fe_tag == 266 and not plain_fe
        ea = b""
        if (not ext and not plain_fe) or dev is not None:
            hdr = bytearray(24)
            attrs = b""
            if not ext:
                ft = bytearray(32)
                struct.pack_into("<IB3xIII", ft, 0, 5, 1, 32, 12, 1)
                ft[20:32] = ts(btime)
                attrs += bytes(ft)
            if dev is not None:
                de = bytearray(24)
                struct.pack_into("<IB3xIIII", de, 0, 12, 1, 24, 0, dev[0], dev[1])
                attrs += bytes(de)
            end = 24 + len(attrs)
            struct.pack_into("<II", hdr, 16, end, end)
            finish_tag(hdr, 262, self.ver, lb, 8)
            ea = bytes(hdr) + attrs
        base = 216 if ext else 176
        fe = bytearray(base + len(ea) + len(ads))
        icb = struct.pack("<IHHHBB6sH", 0, strategy, 0, 1, 0, ftype, b"\0" * 6, adtype)
        fe[16:36] = icb
        struct.pack_into("<IIIH", fe, 36, owner, group, perm, nlink)
        struct.pack_into("<Q", fe, 56, data_size)
        if ext:
            struct.pack_into("<QQ", fe, 64, data_size, lbrec)
            fe[80:92] = ts(mtime)
            fe[92:104] = ts(mtime, mtz)
            fe[104:116] = ts(btime)
            fe[116:128] = ts(mtime)
            struct.pack_into("<I", fe, 128, 1)
            fe[168:200] = regid("*Zorvex test writer")
            struct.pack_into("<QII", fe, 200, uniq, len(ea), len(ads))
        else:
            struct.pack_into("<Q", fe, 64, lbrec)
            fe[72:84] = ts(mtime)
            fe[84:96] = ts(mtime, mtz)
            fe[96:108] = ts(mtime)
            struct.pack_into("<I", fe, 108, 1)
            fe[128:160] = regid("*Zorvex test writer")
            struct.pack_into("<QII", fe, 160, uniq, len(ea), len(ads))
        fe[base:base + len(ea)] = ea
        fe[base + len(ea):] = ads
        assert len(fe) <= bs, "entry too big"
        return bytes(finish_tag(fe, 266 if ext else 261, self.ver, lb))

    def ad(self, length, lb, adtype, kind=0):
        if adtype == 0:
            return struct.pack("<II", (kind << 30) | length, lb)
        return struct.pack("<IIH6s", (kind << 30) | length, lb, 0, b"\0" * 6)

    def fid(self, name, lb, uniq, char, loc, part=0):
        fi = b"" if name is None else cs0(name)
        size = (38 + len(fi) + 3) & ~3
        f = bytearray(size)
        struct.pack_into("<HBB", f, 16, 1, char, len(fi))
        struct.pack_into("<IIH", f, 20, self.bs, lb, part)
        struct.pack_into("<I", f, 30, uniq & 0xFFFFFFFF)
        struct.pack_into("<H", f, 36, 0)
        f[38:38 + len(fi)] = fi
        return bytes(finish_tag(f, 257, self.ver, loc))

    # Writes data: returns (ads, lbrec) for the entry.
    def place(self, data, adtype, fragments=False, hole_at=None):
        bs = self.bs
        nblk = (len(data) + bs - 1) // bs
        ads = b""
        rec = 0
        if nblk == 0:
            return ads, 0
        if fragments:
            start = self.alloc(2 * nblk)
            for i in range(nblk):
                self.release(start + 2 * i + 1)
            runs = [(start + 2 * i, i, 1) for i in range(nblk)]
        elif hole_at is not None:
            h0, hn = hole_at
            a = self.alloc(h0)
            b = self.alloc(nblk - h0 - hn)
            runs = [(a, 0, h0), (None, h0, hn), (b, h0 + hn, nblk - h0 - hn)]
        else:
            runs = [(self.alloc(nblk), 0, nblk)]
        for lb, first, n in runs:
            length = min(n * bs, len(data) - first * bs)
            if lb is None:
                ads += self.ad(length, 0, adtype, 2)
                continue
            self.put(lb, data[first * bs:first * bs + length])
            ads += self.ad(length, lb, adtype)
            rec += n
        return ads, rec


def fill(vol, adtype_name, crafted=False):
    bs = vol.bs
    adtype = {"short": 0, "long": 1, "inicb": 0}[adtype_name]
    inicb = adtype_name == "inicb"
    man = []
    T0 = 1300000000

    def node_line(path, mode, size, nlink, lb, owner, mtime, btime, content):
        man.append("%s %o %d %d %d %d %d %d %d %s" % (path, mode, size, nlink, lb + 1,
                                                     owner, 100, mtime, btime, content))

    def write_file(path, data, perm=0x5CA5, mode=0o100755, nlink=1, owner=1000, frag=False,
                   hole=None, mtz=0, want_owner=None, aed=False):
        lb = vol.alloc(1)
        uniq = vol.uid()
        mtime = T0 + len(man) * 1000
        btime = mtime - 500
        if inicb and len(data) <= bs - 176 - 56 - 40 and not frag and hole is None:
            e = vol.entry(lb, 5, perm, nlink, len(data), data, 3, mtime, btime, owner,
                          uniq=uniq, mtz=mtz)
            rec = 0
        elif aed:
            ads, rec = vol.place(data, adtype, fragments=True)
            adl = 8 if adtype == 0 else 16
            items = [ads[i:i + adl] for i in range(0, len(ads), adl)]
            # The entry holds 4 descriptors, each extent 12: a chain of AEDs.
            chunks = [items[:4]] + [items[i:i + 12] for i in range(4, len(items), 12)]
            aeds = [vol.alloc(1) for _ in chunks[1:]]
            for i in range(len(chunks) - 1, 0, -1):
                body = b"".join(chunks[i])
                if i < len(chunks) - 1:
                    body += vol.ad(bs, aeds[i], adtype, 3)
                a = bytearray(24 + len(body))
                struct.pack_into("<II", a, 16, 0, len(body))
                a[24:] = body
                vol.put(aeds[i - 1], finish_tag(a, 258, vol.ver, aeds[i - 1], 8 + len(body)
                                                if vol.ver == 3 else 8))
            ads = b"".join(chunks[0]) + vol.ad(bs, aeds[0], adtype, 3)
            rec += len(aeds)
            e = vol.entry(lb, 5, perm, nlink, len(data), ads, adtype, mtime, btime, owner,
                          uniq=uniq, lbrec=rec, mtz=mtz)
        else:
            ads, rec = vol.place(data, adtype, fragments=frag, hole_at=hole)
            e = vol.entry(lb, 5, perm, nlink, len(data), ads, adtype, mtime, btime, owner,
                          uniq=uniq, lbrec=rec, mtz=mtz)
        vol.put(lb, e)
        vol.nfiles += 1
        # The calendar fields carry the offset; the time read is the same.
        shown = mtime
        if vol.fe_tag == 266:
            bt = btime
        else:
            bt = btime
        node_line(path, mode, len(data), nlink, lb,
                  want_owner if want_owner is not None else owner, shown, bt,
                  "%08x" % fnv1a(data))
        return lb, uniq

    def write_link(path, comps, target):
        lb = vol.alloc(1)
        uniq = vol.uid()
        mtime = T0 + len(man) * 1000
        body = b""
        for t, name in comps:
            n = b"" if name is None else cs0(name)
            body += struct.pack("<BBH", t, len(n), 0) + n
        ads, rec = vol.place(body, adtype)
        vol.put(lb, vol.entry(lb, 12, 0x7FFF, 1, len(body), ads, adtype, mtime, mtime - 500,
                              uniq=uniq, lbrec=rec))
        vol.nfiles += 1
        node_line(path, 0o120777 & ~0o022 | 0o22 if False else 0o120777, len(body), 1, lb,
                  1000, mtime, mtime - 500 if vol.fe_tag == 266 else mtime - 500, target)
        return lb, uniq

    def write_dir(lb, uniq, parent, entries, nsub, path):
        # entries: (name, lb, uniq, isdir)
        stream = vol.fid(None, parent[0], parent[1], 0x0A, lb)
        for name, elb, euniq, isdir in entries:
            stream += vol.fid(name, elb, euniq, 0x02 if isdir else 0, lb)
        mtime = T0 - 100000
        if inicb and len(stream) <= bs - 176 - 56:
            e = vol.entry(lb, 4, 0x5CA5, 1 + nsub, len(stream), stream, 3, mtime, mtime - 500,
                          uniq=uniq)
        else:
            ads, rec = vol.place(stream, adtype)
            e = vol.entry(lb, 4, 0x5CA5, 1 + nsub, len(stream), ads, adtype, mtime,
                          mtime - 500, uniq=uniq, lbrec=rec)
        vol.put(lb, e)
        if path is not None:
            node_line(path, 0o40755, len(stream), 2 + nsub, lb, 1000, mtime, mtime - 500, "-")

    root = (vol.root_lb, 0)
    dir_ = (vol.alloc(1), vol.uid())
    sub = (vol.alloc(1), vol.uid())
    vol.ndirs = 3
    big = bytes((i * 7 + i // 2048) % 251 for i in range(300 * 1024))
    e_big = write_file("/dir/big.dat", big)
    e_deep = write_file("/dir/sub/deep.dat", b"z" * 5000)
    e_hello = write_file("/hello.txt", b"hello, udf\n", perm=0x1880,
                         mode=0o100640)
    e_empty = write_file("/empty", b"")
    hole = bytes(range(256)) * (13 * bs // 256) + b"t" * 100
    hole = hole[:2 * bs] + b"\0" * (10 * bs) + hole[12 * bs:]
    e_hole = write_file("/hole.dat", hole, hole=(2, 10))
    aed = bytes((i * 13) % 256 for i in range(60 * bs - 17))
    e_aed = write_file("/aed.dat", aed, aed=True)
    e_frag = write_file("/frag.dat", bytes((i * 5) % 253 for i in range(9 * bs)), frag=True)
    e_link = write_file("/link1", b"two names\n", nlink=2)
    man.append(man[-1].replace("/link1 ", "/dir/link2 ", 1))
    e_cafe = write_file("/caf\u00e9", b"latin\n")
    e_euro = write_file("/\u20acuro", b"euro\n")
    e_anon = write_file("/anon", b"nobody\n", owner=ANON, want_owner=4242)
    e_tz = write_file("/tz60", b"tz\n", mtz=60)
    e_sym = write_link("/sym", [(2, None), (5, "x")], "/mnt/x")
    e_rel = write_link("/rel", [(3, None), (5, "dir")], "../dir")
    extra = []
    if crafted:
        extra = craft(vol, adtype, man)
    write_dir(sub[0], sub[1], dir_, [("deep.dat", e_deep[0], e_deep[1], False)], 0, "/dir/sub")
    write_dir(dir_[0], dir_[1], root,
              [("big.dat", e_big[0], e_big[1], False), ("sub", sub[0], sub[1], True),
               ("link2", e_link[0], e_link[1], False)], 1, "/dir")
    write_dir(root[0], 0, root,
              [("hello.txt", e_hello[0], e_hello[1], False), ("empty", e_empty[0], e_empty[1],
                                                                False),
               ("dir", dir_[0], dir_[1], True), ("hole.dat", e_hole[0], e_hole[1], False),
               ("aed.dat", e_aed[0], e_aed[1], False), ("frag.dat", e_frag[0], e_frag[1], False),
               ("link1", e_link[0], e_link[1], False), ("caf\u00e9", e_cafe[0], e_cafe[1], False),
               ("\u20acuro", e_euro[0], e_euro[1], False), ("anon", e_anon[0], e_anon[1], False),
               ("tz60", e_tz[0], e_tz[1], False), ("sym", e_sym[0], e_sym[1], False),
               ("rel", e_rel[0], e_rel[1], False)] + extra, 1, None)
    return man


def craft(vol, adtype, man):
    """Damaged and unusual entries, named in the manifest as '#name lb'."""
    bs = vol.bs
    out = []
    T = 1300000000

    def note(name, lb):
        man.append("#%s %d" % (name, lb))

    # Strategy 4096: an old and a new entry, then a blank block.
    n = vol.alloc(3)
    for i, data in enumerate((b"old", b"new data")):
        vol.put(n + i, vol.entry(n + i, 5, 0x5CA5, 1, len(data), data, 3, T, T, uniq=99,
                                 strategy=4096))
    vol.put(n + 2, b"\0" * bs)
    note("s4096.dat", n)
    out.append(("s4096.dat", n, 99, False))
    # Three blocks at p, p + 1 and p + 200.
    p = vol.alloc(201)
    for b in range(p + 2, p + 200):
        vol.release(b)
    data = bytes((i * 3) % 256 for i in range(3 * bs))
    vol.put(p, data[:2 * bs])
    vol.put(p + 200, data[2 * bs:])
    ads = vol.ad(2 * bs, p, adtype) + vol.ad(bs, p + 200, adtype)
    lb = vol.alloc(1)
    vol.put(lb, vol.entry(lb, 5, 0x5CA5, 1, len(data), ads, adtype, T, T, uniq=98, lbrec=3))
    note("split3.dat", lb)
    note("split3.data", p)
    out.append(("split3.dat", lb, 98, False))
    # 51 allocation extent descriptors in a chain.
    d = vol.alloc(1)
    aeds = [vol.alloc(1) for _ in range(51)]
    for i, a in enumerate(aeds):
        body = vol.ad(bs, d, adtype)
        if i + 1 < len(aeds):
            body += vol.ad(bs, aeds[i + 1], adtype, 3)
        blk = bytearray(24 + len(body))
        struct.pack_into("<II", blk, 16, 0, len(body))
        blk[24:] = body
        vol.put(a, finish_tag(blk, 258, vol.ver, a, 8))
    lb = vol.alloc(1)
    vol.put(lb, vol.entry(lb, 5, 0x5CA5, 1, 51 * bs, vol.ad(bs, aeds[0], adtype, 3), adtype, T,
                          T, uniq=97))
    note("aed51.dat", lb)
    out.append(("aed51.dat", lb, 97, False))
    # A directory whose stream ends in 20 stray bytes.
    lb = vol.alloc(1)
    stream = vol.fid(None, vol.root_lb, 0, 0x0A, lb) + b"\x55" * 20
    ads, rec = vol.place(stream, adtype)
    vol.put(lb, vol.entry(lb, 4, 0x5CA5, 1, len(stream), ads, adtype, T, T, uniq=96, lbrec=rec))
    note("stray20", lb)
    out.append(("stray20", lb, 96, True))
    # A directory whose last entry claims more bytes than the stream has.
    lb = vol.alloc(1)
    f = bytearray(vol.fid("x", vol.root_lb, 0, 0, lb))
    struct.pack_into("<H", f, 36, 200)
    finish_tag(f, 257, vol.ver, lb)
    stream = vol.fid(None, vol.root_lb, 0, 0x0A, lb) + bytes(f)
    ads, rec = vol.place(stream, adtype)
    vol.put(lb, vol.entry(lb, 4, 0x5CA5, 1, len(stream), ads, adtype, T, T, uniq=95, lbrec=rec))
    note("longfid", lb)
    out.append(("longfid", lb, 95, True))
    # A File Entry without extended attributes: no birth time of its own.
    lb = vol.alloc(1)
    vol.put(lb, vol.entry(lb, 5, 0x5CA5, 1, 2, b"ok", 3, T + 77, T, uniq=94, plain_fe=True))
    out.append(("noea.dat", lb, 94, False))
    # Character devices with and without their device attribute.
    lb = vol.alloc(1)
    vol.put(lb, vol.entry(lb, 7, 0x5CA5, 1, 0, b"", 3, T, T, uniq=93, dev=(3, 7)))
    out.append(("cdev", lb, 93, False))
    lb = vol.alloc(1)
    vol.put(lb, vol.entry(lb, 7, 0x5CA5, 1, 0, b"", 3, T, T, uniq=92, plain_fe=True))
    out.append(("cdev_noea", lb, 92, False))
    # An indirect entry in the directory's place, naming the file's entry.
    t = vol.alloc(1)
    vol.put(t, vol.entry(t, 5, 0x5CA5, 1, 12, b"via indirect", 3, T, T, uniq=91))
    lb = vol.alloc(1)
    ie = bytearray(52)
    ie[16:36] = struct.pack("<IHHHBB6sH", 0, 4, 0, 1, 0, 0, b"\0" * 6, 0)
    struct.pack_into("<IIH", ie, 36, bs, t, 0)
    vol.put(lb, bytes(finish_tag(ie, 259, vol.ver, lb)))
    note("indirect.dat", lb)
    out.append(("indirect.dat", lb, 91, False))
    # Recorded, allocated but not recorded (its blocks hold 0x77s), and
    # recorded again: the middle reads as zeros.
    p = vol.alloc(4)
    data = bytes((i * 5 + 1) % 251 for i in range(4 * bs - 100))
    vol.put(p, data[:bs])
    vol.put(p + 1, b"\x77" * (2 * bs))
    vol.put(p + 3, data[3 * bs:])
    ads = (vol.ad(bs, p, adtype) + vol.ad(2 * bs, p + 1, adtype, 1) +
           vol.ad(bs - 100, p + 3, adtype))
    lb = vol.alloc(1)
    vol.put(lb, vol.entry(lb, 5, 0x5CA5, 1, len(data), ads, adtype, T, T, uniq=90, lbrec=4))
    note("prealloc.dat", lb)
    note("prealloc.data", p)
    out.append(("prealloc.dat", lb, 90, False))
    return out


def fill_big(vol, adtype, mib):
    """One file /big of mib MiB, the benchmarks' pattern, in one extent."""
    bs = vol.bs
    data = bytes((i * 7) & 0xff for i in range(1 << 16)) * (mib * 16)
    lb = vol.alloc(1)
    uniq = vol.uid()
    start = vol.alloc(len(data) // bs)
    vol.put(start, data)
    ads = b""
    left, at = len(data), start
    while left > 0:
        n = min(left, (0x3FFFFFFF // bs) * bs)
        ads += vol.ad(n, at, adtype)
        left -= n
        at += n // bs
    vol.put(lb, vol.entry(lb, 5, 0x5CA5, 1, len(data), ads, adtype, 1300000000, 1300000000,
                          uniq=uniq, lbrec=len(data) // bs))
    vol.nfiles = 1
    vol.ndirs = 1
    stream = vol.fid(None, vol.root_lb, 0, 0x0A, vol.root_lb) + \
        vol.fid("big", lb, uniq, 0, vol.root_lb)
    vol.put(vol.root_lb, vol.entry(vol.root_lb, 4, 0x5CA5, 1, len(stream), stream, 3,
                                   1300000000, 1300000000))
    return ["/big %d" % len(data)]


def fill_meta(vol, bitmap=False):
    """A metadata partition: a second map whose blocks are those of the
    metadata file; the file set, the root and a file's entry live there,
    the file's data in the physical partition. With bitmap, a metadata
    bitmap file tells the partition's free blocks and a mirror file shares
    the metadata file's blocks."""
    bs = vol.bs
    # Room for new entries past the 128 blocks kept back.
    K = 512 if bitmap else 64
    m0 = vol.alloc(K)
    mfe = vol.alloc(1)
    vol.put(mfe, vol.entry(mfe, 250, 0, 1, K * bs, vol.ad(K * bs, m0, 0), 0, 1300000000,
                           1300000000, lbrec=K))
    bfe = mirror = 0xFFFFFFFF
    if bitmap:
        # A mirror sharing the metadata file's blocks (not duplicated).
        mirror = vol.alloc(1)
        vol.put(mirror, vol.entry(mirror, 251, 0, 1, K * bs, vol.ad(K * bs, m0, 0), 0,
                                  1300000000, 1300000000, lbrec=K))
        bfe, bdata = vol.alloc(1), vol.alloc(1)
        bm = bytearray(24 + K // 8)
        struct.pack_into("<II", bm, 16, K, K // 8)
        for b in range(3, K):
            bm[24 + b // 8] |= 1 << (b % 8)
        bm = finish_tag(bm, 264, vol.ver, bdata)
        vol.put(bdata, bm)
        vol.put(bfe, vol.entry(bfe, 252, 0, 1, len(bm), vol.ad(len(bm), bdata, 0), 0,
                               1300000000, 1300000000, lbrec=1))
        vol.meta_counts = (K - 3, K)
    a = vol.blk(256)
    mlen, mloc = struct.unpack_from("<II", a, 16)
    for i in range(mlen // bs):
        sec = mloc + i
        d = bytearray(vol.blk(sec))
        if struct.unpack_from("<H", d, 0)[0] != 6:
            continue
        mt_l, n_pm = struct.unpack_from("<II", d, 264)
        pm = bytearray(64)
        pm[0], pm[1] = 2, 64
        pm[4:36] = regid("*UDF Metadata Partition", b"\x50\x02")
        struct.pack_into("<HHIIIIHB", pm, 36, 1, 0, mfe, mirror, bfe, 32, 1, 0)
        d[440 + mt_l:440 + mt_l + 64] = pm
        struct.pack_into("<II", d, 264, mt_l + 64, n_pm + 1)
        struct.pack_into("<IIH", d, 248, bs, 0, 1)
        lvd = finish_tag(d[:440 + mt_l + 64], 6, vol.ver, sec)
        o = sec * bs
        vol.d[o:o + len(lvd)] = lvd
    fsd = bytearray(vol.lblk(vol.fsd_lb)[:512])
    struct.pack_into("<IIH", fsd, 400, bs, 1, 1)
    struct.pack_into("<IIH", fsd, 464, 0, 0, 0)
    vol.put(m0, finish_tag(fsd, 256, vol.ver, 0))
    data = b"metadata partition\n"
    dl = vol.alloc(1)
    vol.put(dl, data)
    uniq = vol.uid()
    vol.put(m0 + 2, vol.entry(2, 5, 0x5CA5, 1, len(data), vol.ad(len(data), dl, 1), 1,
                              1300000000, 1300000000, uniq=uniq, lbrec=1))
    stream = vol.fid(None, 1, 0, 0x0A, 1, part=1) + vol.fid("hello.txt", 2, uniq, 0, 1, part=1)
    vol.put(m0 + 1, vol.entry(1, 4, 0x5CA5, 1, len(stream), stream, 3, 1300000000,
                              1300000000))
    vol.nfiles, vol.ndirs = 1, 1
    return ["/hello.txt %d %08x" % (len(data), fnv1a(data))]


def close(vol):
    bs = vol.bs
    # The bitmap, then the integrity descriptor's counts and free space.
    o = (vol.part_start + vol.bm_pos) * bs
    bm = bytearray(vol.bmbuf)
    # A bitmap too long for the tag's 16-bit CRC length has its CRC over
    # the descriptor's own fields, as mkudffs writes it.
    finish_tag(bm, 264, vol.ver, vol.bm_pos, crclen=None if len(bm) - 16 <= 0xffff else 8)
    vol.d[o:o + len(bm)] = bm
    free = sum(vol.free(b) for b in range(vol.nbits))
    lo = vol.lvid_loc * bs
    npart, liu = struct.unpack_from("<II", vol.d, lo + 72)
    size = 80 + 8 * npart + liu
    lvid = bytearray(vol.d[lo:lo + size])
    struct.pack_into("<Q", lvid, 40, vol.next_uid)
    struct.pack_into("<I", lvid, 80, free)
    if getattr(vol, "meta_counts", None) is not None and npart == 1:
        # The metadata map's own free and size entries.
        size0, = struct.unpack_from("<I", lvid, 84)
        mfree, msize = vol.meta_counts
        lvid = lvid[:80] + struct.pack("<IIII", free, mfree, size0, msize) + lvid[88:]
        npart = 2
        struct.pack_into("<I", lvid, 72, npart)
        size = len(lvid)
    iu = 80 + 8 * npart
    struct.pack_into("<II", lvid, iu + 32, vol.nfiles, vol.ndirs)
    ver, serial = struct.unpack_from("<HxxH", lvid, 2)
    finish_tag(lvid, 9, ver, vol.lvid_loc, serial=serial)
    vol.d[lo:lo + size] = lvid
    open(vol.path, "wb").write(vol.d)


def main():
    out, size, bs, args, kind, ad = sys.argv[1:7]
    size, bs = int(size), int(bs)
    if "--media-type=cdr" in args or "--media-type=bdr" in args:
        # Write-once media: the image ends after what was written, the VAT.
        if os.path.exists(out):
            os.unlink(out)
        cmd = ["mkudffs", "-b", str(bs), "--new-file"] + args.split() + [out, str(size // bs)]
    else:
        with open(out, "wb") as f:
            f.truncate(size)
        cmd = ["mkudffs", "-b", str(bs)] + args.split() + [out]
    r = subprocess.run(cmd, capture_output=True)
    if r.returncode != 0:
        sys.stderr.write(r.stderr.decode(errors="replace"))
        sys.exit(1)
    if kind == "empty":
        return
    vol = Volume(out, bs)
    if kind in ("meta", "metabm"):
        man = fill_meta(vol, kind == "metabm")
    elif kind.startswith("big:"):
        man = fill_big(vol, {"short": 0, "long": 1}[ad], int(kind[4:]))
    else:
        man = fill(vol, ad, kind == "crafted")
    close(vol)
    man.sort(key=lambda s: s.encode())
    sys.stdout.write("".join(l + "\n" for l in man))


main()

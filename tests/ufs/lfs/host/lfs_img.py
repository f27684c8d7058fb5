#!/usr/bin/env python3
"""Log-structured file system volumes written and read from the format
tables alone: a writer (versions 1 and 2, sizes as parameters, a tree of
files) and a reader that walks every partial segment by its summary and
checks the volume.

    lfs_img.py make IMAGE [key=value ...]   writes a volume, prints its tree as JSON lines
    lfs_img.py check IMAGE                  checks a volume, prints a JSON report
"""

import hashlib
import json
import struct
import sys

LFS_MAGIC, SS_MAGIC = 0x070162, 0x061561
SS_DIROP, SS_CONT = 0x01, 0x02
SB_FMT = "<IIIIIIIIIiIiiiIiiiiiIIQIIIIIIIIIIIIIIQQQIIi10iI90sHiIIQIiQIIIII128xI"
assert struct.calcsize(SB_FMT) == 512
SB_NAMES = ("magic version size ssize dsize bsize fsize frag freehd bfree nfiles avail uinodes "
            "idaddr ifile lastseg nextseg curseg offset lastpseg inopf minfree maxfilesize fsbpseg "
            "inopb ifpb sepb nindir nseg nspf cleansz segtabsz segmask segshift bshift ffshift "
            "fbshift bmask ffmask fbmask blktodb sushift maxsymlinklen").split()
SB_TAIL = ("nclean fsmnt pflags dmeta minfreeseg sumsize serial ibsize start tstamp inodefmt "
           "interleave ident fsbtodb resvseg cksum").split()
SEGUSE_ACTIVE, SEGUSE_DIRTY, SEGUSE_SUPERBLOCK, SEGUSE_EMPTY = 1, 2, 4, 0x10
S_IFDIR, S_IFREG, S_IFLNK = 0o040000, 0o100000, 0o120000
NDADDR = 12


def cksum(data, s=0):
    n = len(data) & ~1
    for (h,) in struct.iter_unpack("<H", data[:n]):
        s ^= h
    return s


def sb_pack(sb):
    vals = [sb[k] for k in SB_NAMES] + [sb["sboffs"][i] for i in range(10)] + \
        [sb[k] for k in SB_TAIL]
    raw = struct.pack(SB_FMT, *vals)
    return raw


def sb_unpack(raw):
    v = list(struct.unpack(SB_FMT, raw[:512]))
    sb = dict(zip(SB_NAMES, v[:len(SB_NAMES)]))
    sb["sboffs"] = v[len(SB_NAMES):len(SB_NAMES) + 10]
    sb.update(zip(SB_TAIL, v[len(SB_NAMES) + 10:]))
    return sb


def log2(v):
    return v.bit_length() - 1


class Volume:
    def __init__(self, version=2, bsize=4096, fsize=1024, segblocks=64, nseg=32, ibsize=None,
                 sumsize=None, minfreeseg=4, resvseg=2, sbseg=None, ident=0x5eed1fe5,
                 serial=10, serial2=None, clean=True, relocate=0, cycle=0, bfree2=0,
                 stale=(), freeorder=0):
        self.v = version
        # 1: the free list chained from the highest free inode down, as
        # frees in any order leave a version 1 list.
        self.freeorder = freeorder
        # Segments left dirty with no bytes and without the empty mark,
        # as a writer that never sets it leaves them.
        self.stale = tuple(stale)
        if version == 1:
            fsize = 512
        self.bsize, self.fsize = bsize, fsize
        self.frag = bsize // fsize
        self.ffshift = log2(fsize)
        self.seglen = segblocks * self.frag            # fragments per segment
        self.nseg = nseg
        self.ibsize = bsize if version == 1 else (ibsize or fsize)
        self.sumsize = 512 if version == 1 else (sumsize or fsize)
        self.hdr = 28 if version == 1 else 48
        self.sesize = 16 if version == 1 else 24
        self.iesize = 12 if version == 1 else 20
        self.start = 8192 // fsize
        self.sbseg = sbseg if sbseg is not None else nseg // 2
        self.sboffs = [self.start, self.segaddr(self.sbseg)] + [0] * 8
        self.minfreeseg, self.resvseg, self.ident = minfreeseg, resvseg, ident
        self.serial0 = serial
        self.serial2 = serial if serial2 is None else serial2
        self.bfree2 = bfree2
        self.clean = clean
        self.fsend = self.start + nseg * self.seglen
        # Room past the last segment for copies placed elsewhere.
        self.relocate = self.fsend if relocate else None
        self.cycle = cycle
        extra = 16384 if relocate else 0
        self.img = bytearray(self.fsend * fsize + extra)
        if self.relocate is not None:
            self.sboffs[0] = self.relocate
        self.psegs = []
        self.files = {}        # ino -> dict
        self.next_ino = 3
        self.now = 1700000000

    def segaddr(self, s):
        return self.start + s * self.seglen

    # --- tree -----------------------------------------------------------
    def add(self, kind, data=b"", mode=None, ino=None, uid=0, gid=0):
        if ino is None:
            ino = self.next_ino
            self.next_ino += 1
        self.files[ino] = {"kind": kind, "data": bytes(data), "mode": mode, "nlink": 1,
                           "uid": uid, "gid": gid, "entries": []}
        return ino

    def link(self, dino, name, ino):
        self.files[dino]["entries"].append((name, ino))

    def dir_bytes(self, dino, parent):
        ents = [(".", dino), ("..", parent)] + self.files[dino]["entries"]
        # The ifile by name in the root, for a cleaner to read it.
        if dino == 2 and getattr(self, "link_ifile", False):
            ents.append(("ifile", 1))
        out = bytearray()
        chunk = bytearray()
        for name, ino in ents:
            nb = name.encode()
            # The ifile (1) may be linked in by name; it is made last.
            t = 8 if ino == 1 else {"dir": 4, "reg": 8, "lnk": 10}[self.files[ino]["kind"]]
            rec = (8 + len(nb) + 1 + 3) & ~3
            if len(chunk) + rec > 512:
                self._close_chunk(chunk, out)
                chunk = bytearray()
            chunk += struct.pack("<IHBB", ino, rec, t, len(nb)) + nb + bytes(rec - 8 - len(nb))
            self._last = len(chunk) - rec
        self._close_chunk(chunk, out)
        return bytes(out)

    def _close_chunk(self, chunk, out):
        if not chunk:
            return
        # The last entry of a chunk takes the rest of it.
        last = self._last
        rec = struct.unpack_from("<H", chunk, last + 4)[0]
        struct.pack_into("<H", chunk, last + 4, rec + 512 - len(chunk))
        out += chunk + bytes(512 - len(chunk))

    # --- the log --------------------------------------------------------
    def build(self):
        # Directory contents and link counts.
        parents = {2: 2}
        for dino, f in self.files.items():
            if f["kind"] == "dir":
                for _, ino in f["entries"]:
                    if self.files[ino]["kind"] == "dir":
                        parents[ino] = dino
        for dino, f in self.files.items():
            if f["kind"] == "dir":
                f["data"] = self.dir_bytes(dino, parents.get(dino, 2))
                f["nlink"] = 2 + sum(1 for _, i in f["entries"] if self.files[i]["kind"] == "dir")
        counts = {}
        for f in self.files.values():
            if f["kind"] == "dir":
                for _, i in f["entries"]:
                    counts[i] = counts.get(i, 0) + 1
        for i, f in self.files.items():
            if f["kind"] != "dir":
                f["nlink"] = max(1, counts.get(i, 1))
        self.maxino = max(self.files) + 4
        self.ifpb = self.bsize // self.iesize
        self.sepb = self.bsize // self.sesize
        self.cleansz = 1
        self.segtabsz = (self.nseg + self.sepb - 1) // self.sepb
        self.mapblocks = (self.maxino + self.ifpb) // self.ifpb
        self.cur_seg = 0
        self.off = self.start + 8192 // self.fsize     # segment 0 begins with the primary copy
        self.serial = self.serial0 - 1
        self.seguse = [[0, 0, 0, 0] for _ in range(self.nseg)]  # nbytes nsums ninos flags
        for s in (0, self.sbseg):
            self.seguse[s][3] |= SEGUSE_SUPERBLOCK
        self.inode_addr = {}
        self.dmeta = 0
        order = sorted(i for i in self.files)
        self.write_files(order)
        self.write_ifile()
        self.write_supers()

    def frags(self, n):
        return (n + self.fsize - 1) // self.fsize

    def lastlen(self, size, nblocks):
        return size - (nblocks - 1) * self.bsize

    def file_blocks(self, f):
        """(lbn, bytes) of a file's blocks, data then its indirect block."""
        data = f["data"]
        if f["kind"] == "lnk" and len(data) < 60:
            return []
        n = (len(data) + self.bsize - 1) // self.bsize
        nindir = self.bsize // 4
        assert n <= NDADDR + nindir, "file too large for the writer"
        out = []
        for lbn in range(n):
            chunk = data[lbn * self.bsize:(lbn + 1) * self.bsize]
            if lbn < NDADDR and lbn == n - 1:
                chunk += bytes(self.frags(len(chunk)) * self.fsize - len(chunk))
            else:
                chunk += bytes(self.bsize - len(chunk))
            out.append((lbn, chunk))
        return out

    def begin_pseg(self, need):
        seg_end = self.segaddr(self.cur_seg) + self.seglen
        if self.off + need > seg_end:
            self.cur_seg += 1
            assert self.cur_seg < self.nseg, "volume full"
            self.off = self.segaddr(self.cur_seg)
            if self.seguse[self.cur_seg][3] & SEGUSE_SUPERBLOCK:
                self.off += 8192 // self.fsize

    def emit_pseg(self, finfos, inodes):
        """finfos: [(ino, version, [(lbn, bytes)...])]; inodes: [(ino, dinode bytes)]."""
        nib = (len(inodes) + self.ibsize // 128 - 1) // (self.ibsize // 128)
        size = self.frags(self.sumsize) + sum(self.frags(len(b)) for _, _, bl in finfos
                                              for _, b in bl) + nib * (self.ibsize // self.fsize)
        self.begin_pseg(size)
        base = self.off
        a = base + self.frags(self.sumsize)
        bufs = []
        addrs = {}
        for ino, _, bl in finfos:
            for lbn, b in bl:
                addrs[(ino, lbn)] = a
                bufs.append((a, b))
                a += self.frags(len(b))
        ibaddrs = []
        per = self.ibsize // 128
        for k in range(nib):
            ibaddrs.append(a)
            a += self.ibsize // self.fsize
        self.pending = (base, a, finfos, inodes, bufs, ibaddrs, per)
        return addrs, ibaddrs

    def finish_pseg(self, inode_images):
        base, end, finfos, inodes, bufs, ibaddrs, per = self.pending
        # Inode blocks.
        for k, addr in enumerate(ibaddrs):
            blk = bytearray(self.ibsize)
            for j, (ino, img) in enumerate(inode_images[k * per:(k + 1) * per]):
                blk[j * 128:(j + 1) * 128] = img
                self.inode_addr[ino] = addr
            bufs.append((addr, bytes(blk)))
        for addr, b in bufs:
            self.put(addr, b)
        datasum = 0
        for _, b in bufs:
            for o in range(0, len(b), self.bsize):
                datasum = cksum(b[o:o + 4], datasum)
        self.serial += 1
        ss = bytearray(self.sumsize)
        p = self.hdr
        nf = 0
        for ino, ver, bl in finfos:
            if not bl:
                continue
            struct.pack_into("<IIII", ss, p, len(bl), ver, ino, len(bl[-1][1]))
            p += 16
            for lbn, _ in bl:
                struct.pack_into("<i", ss, p, lbn)
                p += 4
            nf += 1
        assert p + 4 * len(ibaddrs) <= self.sumsize, "summary full"
        for k, addr in enumerate(ibaddrs):
            struct.pack_into("<i", ss, self.sumsize - 4 * (k + 1), addr)
        nextseg = self.segaddr(self.cur_seg + 1) if self.cur_seg + 1 < self.nseg else self.start
        ident = self.ident if self.v == 2 else self.now
        struct.pack_into("<IIiIHHHH", ss, 4, datasum, SS_MAGIC, nextseg, ident, nf,
                         len(inodes), 0, 0)
        if self.v == 2:
            struct.pack_into("<QQ", ss, 32, self.serial, self.now)
        struct.pack_into("<I", ss, 0, cksum(bytes(ss[4:])))
        self.put(base, bytes(ss))
        su = self.seguse[self.cur_seg]
        su[0] += sum(len(b) for _, _, bl in finfos for _, b in bl) + 128 * len(inodes)
        su[1] += 1
        su[2] += len(ibaddrs)
        su[3] |= SEGUSE_DIRTY
        self.dmeta += self.frags(self.sumsize) + len(ibaddrs) * (self.ibsize // self.fsize)
        self.lastpseg = base
        self.off = end
        self.psegs.append(base)

    def put(self, addr, b):
        o = addr * self.fsize
        self.img[o:o + len(b)] = b

    def dinode(self, ino, f, ptrs, ind, nfrags):
        kind = f["kind"]
        mode = f["mode"] if f["mode"] is not None else \
            {"dir": S_IFDIR | 0o755, "reg": S_IFREG | 0o644, "lnk": S_IFLNK | 0o777}[kind]
        d = bytearray(128)
        size = len(f["data"])
        struct.pack_into("<HhIQ", d, 0, mode, f["nlink"], ino, size)
        t = self.now
        struct.pack_into("<iiiiii", d, 16, t, 0, t, 0, t, 0)
        if kind == "lnk" and size < 60:
            d[40:40 + size] = f["data"]
        else:
            for i, a in enumerate(ptrs[:NDADDR]):
                struct.pack_into("<i", d, 40 + 4 * i, a)
            struct.pack_into("<i", d, 88, ind)
        struct.pack_into("<IIiII", d, 100, 0, nfrags, 1, f["uid"], f["gid"])
        return bytes(d)

    def write_one(self, ino, f, extra=None):
        blocks = self.file_blocks(f)
        ind = [(-NDADDR, bytes(self.bsize))] if len(blocks) > NDADDR else []
        fi = [(ino, 1, blocks + ind)]
        addrs, _ = self.emit_pseg(fi, [(ino, None)] + (extra or []))
        ptrs = [addrs[(ino, lbn)] for lbn, _ in blocks]
        indaddr = 0
        if ind:
            indaddr = addrs[(ino, -NDADDR)]
            ib = bytearray(self.bsize)
            for i, a in enumerate(ptrs[NDADDR:]):
                struct.pack_into("<i", ib, 4 * i, a)
            self.put(indaddr, bytes(ib))
            # The indirect block's bytes in the summary's data sum: its first word.
            bufs = self.pending[4]
            for k, (a, _) in enumerate(bufs):
                if a == indaddr:
                    bufs[k] = (a, bytes(ib))
        nfrags = sum(self.frags(len(b)) for _, b in blocks + ind)
        return ptrs, indaddr, nfrags

    def write_files(self, order):
        for ino in order:
            f = self.files[ino]
            ptrs, ind, nfr = self.write_one(ino, f)
            self.finish_pseg([(ino, self.dinode(ino, f, ptrs, ind, nfr))])

    def write_ifile(self):
        nblocks = self.cleansz + self.segtabsz + self.mapblocks
        self.ifile_size = nblocks * self.bsize
        ifile = {"kind": "reg", "data": bytes(self.ifile_size), "mode": S_IFREG | 0o600,
                 "nlink": 1, "uid": 0, "gid": 0, "entries": []}
        blocks = [(lbn, bytes(self.bsize)) for lbn in range(nblocks)]
        addrs, ibaddrs = self.emit_pseg([(1, 1, blocks)], [(1, None)])
        self.idaddr = ibaddrs[0]
        self.inode_addr[1] = self.idaddr
        # Account this pseg before filling the segment table.
        base, end = self.pending[0], self.pending[1]
        cur = self.cur_seg
        su = [list(x) for x in self.seguse]
        su[cur][0] += self.ifile_size + 128
        su[cur][1] += 1
        su[cur][2] += 1
        su[cur][3] |= SEGUSE_DIRTY
        for x in su:
            if x[0] == 0:
                x[3] |= SEGUSE_EMPTY
        for seg in self.stale:
            assert su[seg][0] == 0 and seg not in (0, cur)
            su[seg][3] = (su[seg][3] | SEGUSE_DIRTY) & ~SEGUSE_EMPTY
        data = bytearray(self.ifile_size)
        nclean = sum(1 for x in su if not x[3] & SEGUSE_DIRTY)
        dirty = self.nseg - nclean
        used = end - self.start - sum(8192 // self.fsize for s in range(self.nseg)
                                      if su[s][3] & SEGUSE_SUPERBLOCK and s <= cur)
        self.dsize = self.nseg * self.seglen - 2 * (8192 // self.fsize)
        self.bfree = self.dsize - used
        self.avail = self.bfree - self.minfreeseg * self.seglen
        self.nclean = nclean
        free = [i for i in range(2, self.mapblocks * self.ifpb) if i not in self.files]
        if self.freeorder == 1:
            free.reverse()
        struct.pack_into("<IIiiIII", data, 0, nclean, dirty, self.bfree, self.avail,
                         free[0] if free else 0, free[-1] if free else 0, 0)
        for s, (nb, ns, ni, fl) in enumerate(su):
            o = self.bsize * (self.cleansz + s // self.sepb) + (s % self.sepb) * self.sesize
            if self.v == 1:
                struct.pack_into("<IIHHI", data, o, nb, self.now if fl & SEGUSE_DIRTY else 0,
                                 ns, ni, fl)
            else:
                struct.pack_into("<IIHHIQ", data, o, nb, 0, ns, ni, fl,
                                 self.now if fl & SEGUSE_DIRTY else 0)
        self.freehd = free[0] if free else 0
        for i in range(self.mapblocks * self.ifpb):
            o = self.bsize * (self.cleansz + self.segtabsz + i // self.ifpb) + \
                (i % self.ifpb) * self.iesize
            if i == 0:
                ent = (1, 0, 0)
            elif i in self.files or i == 1:
                ent = (1, self.inode_addr[i] if i != 1 else self.idaddr, 0)
            else:
                k = free.index(i)
                ent = (1, 0, free[k + 1] if k + 1 < len(free) else 0)
            struct.pack_into("<IiI", data, o, *ent)
            if self.v == 2:
                struct.pack_into("<II", data, o + 12, self.now, 0)
        ifile["data"] = bytes(data)
        blocks = [(lbn, bytes(data[lbn * self.bsize:(lbn + 1) * self.bsize]))
                  for lbn in range(nblocks)]
        bufs = self.pending[4]
        for k, (lbn, b) in enumerate(blocks):
            bufs[k] = (addrs[(1, lbn)], b)
        self.files[1] = ifile
        ptrs = [addrs[(1, lbn)] for lbn in range(nblocks)]
        assert nblocks <= NDADDR
        img = self.dinode(1, ifile, ptrs, 0, nblocks * self.frag)
        self.finish_pseg([(1, img)])
        self.seguse = su
        del self.files[1]

    def write_supers(self):
        fsize = self.fsize
        if self.relocate is not None:
            self.sboffs[0] = self.relocate
        nindir = self.bsize // 4
        sb = dict(magic=LFS_MAGIC, version=self.v, size=self.nseg * self.seglen // self.frag,
                  ssize=(self.seglen // self.frag if self.v == 1 else self.seglen * fsize),
                  dsize=self.dsize, bsize=self.bsize, fsize=fsize, frag=self.frag,
                  freehd=self.freehd, bfree=self.bfree, nfiles=len(self.files) + 1,
                  avail=self.avail, uinodes=0, idaddr=self.idaddr, ifile=1,
                  lastseg=self.segaddr(max(self.cur_seg - 1, 0)),
                  nextseg=self.segaddr(self.cur_seg + 1), curseg=self.segaddr(self.cur_seg),
                  offset=self.off, lastpseg=self.lastpseg, inopf=self.now if self.v == 1 else 0,
                  minfree=10,
                  maxfilesize=min((NDADDR + nindir + nindir ** 2 + nindir ** 3) * self.bsize - 1,
                                  (1 << 63) - 1),
                  fsbpseg=self.seglen, inopb=self.ibsize // 128, ifpb=self.ifpb, sepb=self.sepb,
                  nindir=nindir, nseg=self.nseg, nspf=fsize // 512, cleansz=self.cleansz,
                  segtabsz=self.segtabsz, segmask=self.seglen * fsize - 1,
                  segshift=log2(self.seglen * fsize), bshift=log2(self.bsize),
                  ffshift=self.ffshift, fbshift=log2(self.frag), bmask=self.bsize - 1,
                  ffmask=fsize - 1, fbmask=self.frag - 1,
                  blktodb=log2(self.bsize) - 9 if self.v == 1 else 0,
                  sushift=log2(self.sesize), maxsymlinklen=60, sboffs=list(self.sboffs),
                  nclean=self.nclean, fsmnt=b"/mnt", pflags=1 if self.clean else 0,
                  dmeta=self.dmeta, minfreeseg=self.minfreeseg,
                  sumsize=self.sumsize if self.v == 2 else 0, serial=self.serial0,
                  ibsize=self.ibsize if self.v == 2 else 0,
                  start=self.start if self.v == 2 else 0, tstamp=self.now if self.v == 2 else 0,
                  inodefmt=0, interleave=0, ident=self.ident if self.v == 2 else 0,
                  fsbtodb=self.ffshift - 9 if self.v == 2 else 0, resvseg=self.resvseg, cksum=0)
        sb["serial"] = self.serial
        self.sb = sb
        for k, addr in enumerate(self.sboffs[:2]):
            s = dict(sb)
            if self.v == 2 and k == 1:
                s["serial"] = self.serial2 if self.serial2 != self.serial0 else self.serial
            if k == 1:
                s["bfree"] += self.bfree2
            if self.v == 1 and k == 1 and self.serial2 != self.serial0:
                s["inopf"] = self.now + self.serial2 - self.serial0
            raw = bytearray(sb_pack(s))
            struct.pack_into("<I", raw, 508, cksum(bytes(raw[:508])))
            self.put(addr, bytes(raw) + bytes(8192 - 512))
        if self.relocate is not None:
            # The copy at sector 16 names another place as its own; with
            # a cycle, the copy there names a third place that names it.
            s = dict(sb)
            raw = bytearray(sb_pack(s))
            struct.pack_into("<I", raw, 508, cksum(bytes(raw[:508])))
            self.put(self.start, bytes(raw) + bytes(8192 - 512))
            if self.cycle:
                other = self.relocate + 8192 // fsize
                for here_, there in ((self.relocate, other), (other, self.relocate)):
                    s["sboffs"] = [there] + list(self.sboffs[1:])
                    raw = bytearray(sb_pack(s))
                    struct.pack_into("<I", raw, 508, cksum(bytes(raw[:508])))
                    self.put(here_, bytes(raw) + bytes(8192 - 512))


def sample_tree(vol):
    """A small tree: files of every size class, a directory pair, links."""
    vol.add("dir", ino=2)
    out = []

    def add(parent, name, kind, data=b"", **kw):
        ino = vol.add(kind, data, **kw)
        vol.link(parent, name, ino)
        out.append((name, ino))
        return ino

    blocks = vol.bsize
    add(2, "empty", "reg")
    add(2, "hello.txt", "reg", b"hello, log\n")
    add(2, "frag", "reg", bytes(range(256)) * 7)
    add(2, "twelve", "reg", bytes((i * 7) & 255 for i in range(12 * blocks)))
    add(2, "indirect", "reg", bytes((i * 13 + 5) & 255 for i in range(20 * blocks + 333)))
    d = add(2, "dir", "dir")
    s = vol.add("dir")
    vol.link(d, "sub", s)
    f = vol.add("reg", b"inner file\n")
    vol.link(s, "inner", f)
    vol.link(d, "hard", vol.files and 4)
    add(2, "short", "lnk", b"hello.txt")
    add(2, "long", "lnk", b"dir/" + b"x" * 120)
    return vol


def listing(vol):
    """(path, ino, kind, size, sha1) of every entry under the root."""
    res = []

    def walk(dino, prefix):
        for name, ino in vol.files[dino]["entries"]:
            f = vol.files[ino]
            p = prefix + "/" + name
            res.append({"path": p, "ino": ino, "kind": f["kind"], "size": len(f["data"]),
                        "nlink": f["nlink"], "sha1": hashlib.sha1(f["data"]).hexdigest()
                        if f["kind"] == "reg" else None,
                        "target": f["data"].decode() if f["kind"] == "lnk" else None})
            if f["kind"] == "dir":
                walk(ino, p)
    walk(2, "")
    return res


def make(path, **kw):
    vol = Volume(**kw)
    sample_tree(vol)
    vol.build()
    with open(path, "wb") as fh:
        fh.write(vol.img)
    return vol


# --- reader and checker -------------------------------------------------

class Reader:
    def __init__(self, img):
        self.img = img
        raw = img[8192:8192 + 512]
        sb = sb_unpack(raw)
        self.problems = []
        if sb["magic"] != LFS_MAGIC:
            raise ValueError("no superblock")
        self.primary = sb
        if sb["version"] == 2 and sb["sboffs"][0] << (sb["ffshift"] - 9) != 16:
            o = sb["sboffs"][0] << sb["ffshift"]
            sb = sb_unpack(img[o:o + 512])
        self.v = sb["version"]
        self.copies = []
        for k in range(2):
            o = sb["sboffs"][k] * (sb["fsize"] if self.v == 2 else 512)
            raw = img[o:o + 8192]
            c = sb_unpack(raw)
            if c["cksum"] != cksum(raw[:508]):
                self.problems.append("superblock %d checksum" % k)
            if any(raw[512:8192]):
                self.problems.append("superblock %d pad not zero" % k)
            self.copies.append(c)
        a, b = [(c["inopf"] if self.v == 1 else c["serial"]) for c in self.copies]
        self.sb = self.copies[1] if b < a else self.copies[0]
        s = self.sb
        if self.v == 1:
            s["sumsize"], s["ibsize"], s["start"] = 512, s["bsize"], s["sboffs"][0]
        self.fsize = s["fsize"]
        self.bsize = s["bsize"]
        self.seglen = s["ssize"] << s["blktodb"] if self.v == 1 else s["ssize"] >> s["ffshift"]
        self.hdr = 28 if self.v == 1 else 48

    def frags(self, n):
        return (n + self.fsize - 1) // self.fsize

    def at(self, addr, n):
        o = addr * self.fsize
        return self.img[o:o + n]

    def segaddr(self, s):
        return self.sb["start"] + s * self.seglen

    def walk_segments(self, seguse):
        """Every partial segment found by summary: dicts with their parts."""
        out = []
        s = self.sb
        for seg in range(s["nseg"]):
            a = self.segaddr(seg)
            end = a + self.seglen
            if seguse[seg][3] & SEGUSE_SUPERBLOCK:
                a += 8192 // self.fsize
            prev = -1
            while a + self.frags(s["sumsize"]) <= end:
                ss = self.at(a, s["sumsize"])
                sumck, datack, magic, nextseg, ident, nfinfo, ninos, flags = \
                    struct.unpack_from("<IIIiIHHH", ss, 0)
                if magic != SS_MAGIC or sumck != cksum(ss[4:]):
                    break
                serial = struct.unpack_from("<Q", ss, 32)[0] if self.v == 2 else 0
                # A reused segment is written from its start again: an
                # older summary past the new ones is the old use's tail.
                if self.v == 2 and serial <= prev:
                    break
                prev = serial
                p = self.hdr
                q = a + self.frags(s["sumsize"])
                blocks = []
                bufs = []
                nib = 0
                ibs = []
                per = s["ibsize"] // 128
                while nib * per < ninos:
                    ibs.append(struct.unpack_from("<i", ss, s["sumsize"] - 4 * (nib + 1))[0])
                    nib += 1
                # Inode blocks may lie between the data blocks.
                ibset = set(ibs)
                for _ in range(nfinfo):
                    nb, ver, ino, lastlen = struct.unpack_from("<IIII", ss, p)
                    p += 16
                    for k in range(nb):
                        lbn = struct.unpack_from("<i", ss, p)[0]
                        p += 4
                        n = lastlen if k == nb - 1 else self.bsize
                        while q in ibset:
                            q += s["ibsize"] // self.fsize
                        blocks.append((ino, ver, lbn, q, n))
                        bufs.append(self.at(q, self.frags(n) * self.fsize))
                        q += self.frags(n)
                for ia in ibs:
                    bufs.append(self.at(ia, s["ibsize"]))
                dsum = 0
                for b in bufs:
                    for o in range(0, len(b), self.bsize):
                        dsum = cksum(b[o:o + 4], dsum)
                end_q = max([q] + [ia + s["ibsize"] // self.fsize for ia in ibs])
                out.append({"addr": a, "seg": seg, "serial": serial, "blocks": blocks,
                            "iblocks": ibs, "ninos": ninos, "flags": flags,
                            "datasum_ok": dsum == datack, "ident": ident})
                a = end_q
        return out

    def dinode_at(self, daddr, ino):
        blk = self.at(daddr, self.sb["ibsize"])
        # The later slot holds the newer copy of an inode written twice.
        for j in reversed(range(self.sb["ibsize"] // 128)):
            d = blk[j * 128:(j + 1) * 128]
            if struct.unpack_from("<I", d, 4)[0] == ino:
                return d
        return None

    def bmap(self, d, lbn):
        if lbn < NDADDR:
            return struct.unpack_from("<i", d, 40 + 4 * lbn)[0]
        nind = self.bsize // 4
        lbn -= NDADDR
        if lbn < nind:
            ind = struct.unpack_from("<i", d, 88)[0]
            if ind == 0:
                return 0
            return struct.unpack_from("<i", self.at(ind, self.bsize), 4 * lbn)[0]
        # Under the double indirect block.
        lbn -= nind
        dind = struct.unpack_from("<i", d, 92)[0]
        if dind == 0:
            return 0
        ind = struct.unpack_from("<i", self.at(dind, self.bsize), 4 * (lbn // nind))[0]
        if ind == 0:
            return 0
        return struct.unpack_from("<i", self.at(ind, self.bsize), 4 * (lbn % nind))[0]

    def read_file(self, d):
        mode, nlink, ino, size = struct.unpack_from("<HhIQ", d, 0)
        if mode & 0o170000 == S_IFLNK and size < 60:
            return bytes(d[40:40 + size])
        out = bytearray()
        n = (size + self.bsize - 1) // self.bsize
        for lbn in range(n):
            a = self.bmap(d, lbn)
            want = min(self.bsize, size - lbn * self.bsize)
            out += self.at(a, want) if a > 0 else bytes(want)
        return bytes(out)

    def check(self):
        s = self.sb
        pr = self.problems
        ifd = self.dinode_at(s["idaddr"], 1)
        if ifd is None:
            pr.append("ifile inode not at idaddr")
            return {"problems": pr}
        ifile = self.read_file(ifd)
        bs = self.bsize
        sesize, iesize = (16, 12) if self.v == 1 else (24, 20)
        ci = struct.unpack_from("<IIiiIII", ifile, 0)
        seguse = []
        for seg in range(s["nseg"]):
            o = bs * (s["cleansz"] + seg // s["sepb"]) + (seg % s["sepb"]) * sesize
            nb, _, ns, ni, fl = struct.unpack_from("<IIHHI", ifile, o)
            seguse.append((nb, ns, ni, fl))
        mapoff = bs * (s["cleansz"] + s["segtabsz"])
        # Entries do not straddle blocks: a block holds ifpb of them.
        ifpb = s["ifpb"]
        nent = (len(ifile) - mapoff) // bs * ifpb
        imap = [struct.unpack_from("<IiI", ifile, mapoff + (i // ifpb) * bs + (i % ifpb) * iesize)
                for i in range(nent)]
        psegs = self.walk_segments(seguse)
        # Segments are reused once cleaned: the log's order is the
        # serials' (each segment's own summaries rise, as walked).
        if self.v == 2:
            psegs.sort(key=lambda p: p["serial"])
        serials = [p["serial"] for p in psegs]
        if self.v == 2 and len(set(serials)) != len(serials):
            pr.append("serials repeat")
        for p in psegs:
            if not p["datasum_ok"]:
                pr.append("data checksum at %d" % p["addr"])
            if self.v == 2 and p["ident"] != s["ident"]:
                pr.append("summary ident at %d" % p["addr"])
        # Newest copy of every inode: the last inode block holding it, up
        # to the chosen checkpoint (later partial segments are not in it).
        newest = {}
        ckp_seg = (s["curseg"] - s["start"]) // self.seglen

        def after_ckp(p):
            # Written past the checkpoint's end of the log: in its current
            # segment behind its offset, or in a segment it holds clean.
            if self.v != 2 or p["serial"] <= s["serial"]:
                return False
            return (p["seg"] == ckp_seg and p["addr"] >= s["offset"]) or \
                not seguse[p["seg"]][3] & SEGUSE_DIRTY
        for p in psegs:
            # A segment the usage table holds clean is not in the log,
            # whatever summaries an older use or a lost write left there.
            if after_ckp(p) or not seguse[p["seg"]][3] & SEGUSE_DIRTY:
                continue
            for ia in p["iblocks"]:
                blk = self.at(ia, s["ibsize"])
                for j in range(s["ibsize"] // 128):
                    ino = struct.unpack_from("<I", blk, j * 128 + 4)[0]
                    if ino != 0:
                        newest[ino] = ia
        for ino, (ver, daddr, nxt) in enumerate(imap):
            if ino == 1:
                if daddr != s["idaddr"] and daddr != 0:
                    pr.append("ifile entry of inode 1")
                continue
            if daddr != 0 and newest.get(ino) != daddr:
                pr.append("inode %d map %d newest %r" % (ino, daddr, newest.get(ino)))
        # Free list.
        head = ci[4] if self.v == 2 else s["freehd"]
        seen, cur, chain = set(), head, []
        while cur != 0:
            if cur in seen or cur >= nent:
                pr.append("free list loops or runs off at %d" % cur)
                break
            if cur in (0, 1):
                pr.append("inode %d on the free list" % cur)
            seen.add(cur)
            chain.append(cur)
            if imap[cur][1] != 0:
                pr.append("allocated inode %d on the free list" % cur)
            cur = imap[cur][2]
        if self.v == 2 and chain != sorted(chain):
            pr.append("free list not ascending")
        if self.v == 2 and chain and ci[5] != chain[-1]:
            pr.append("free tail %d, last %d" % (ci[5], chain[-1]))
        free_unlisted = [i for i in range(2, nent) if imap[i][1] == 0 and i not in seen]
        if free_unlisted:
            pr.append("free inodes off the list: %r" % free_unlisted[:8])
        # Live bytes per segment, di_blocks.
        live = [0] * s["nseg"]

        def seg_of(a):
            return (a - s["start"]) // self.seglen
        inodes = {}
        for ino, (ver, daddr, nxt) in enumerate(imap):
            if ino == 0 or (daddr == 0 and ino != 1):
                continue
            da = s["idaddr"] if ino == 1 else daddr
            d = self.dinode_at(da, ino)
            if d is None:
                pr.append("inode %d not in its block %d" % (ino, da))
                continue
            inodes[ino] = d
            live[seg_of(da)] += 128
            mode, _, _, size = struct.unpack_from("<HhIQ", d, 0)
            nfr = 0
            if not (mode & 0o170000 == S_IFLNK and size < 60):
                n = (size + bs - 1) // bs
                for lbn in range(n):
                    a = self.bmap(d, lbn)
                    if a <= 0:
                        continue
                    last = lbn == n - 1 and lbn < NDADDR
                    nb = self.frags(size - lbn * bs) * self.fsize if last else bs
                    live[seg_of(a)] += nb
                    nfr += nb // self.fsize
                ind = struct.unpack_from("<i", d, 88)[0]
                if ind > 0:
                    live[seg_of(ind)] += bs
                    nfr += bs // self.fsize
                # The double indirect block and the indirect blocks it names.
                dind = struct.unpack_from("<i", d, 92)[0]
                if dind > 0:
                    live[seg_of(dind)] += bs
                    nfr += bs // self.fsize
                    dblk = self.at(dind, bs)
                    for k in range(bs // 4):
                        c = struct.unpack_from("<i", dblk, 4 * k)[0]
                        if c > 0:
                            live[seg_of(c)] += bs
                            nfr += bs // self.fsize
            if struct.unpack_from("<I", d, 104)[0] != nfr:
                pr.append("inode %d di_blocks %d, counted %d" %
                          (ino, struct.unpack_from("<I", d, 104)[0], nfr))
        for seg, (nb, ns, ni, fl) in enumerate(seguse):
            if nb != live[seg]:
                pr.append("segment %d su_nbytes %d, live %d" % (seg, nb, live[seg]))
        clean = sum(1 for x in seguse if not x[3] & SEGUSE_DIRTY)
        if ci[0] != clean or ci[1] != s["nseg"] - clean:
            pr.append("cleaner info clean %d dirty %d, flags say %d" % (ci[0], ci[1], clean))
        after = [p["addr"] for p in psegs if after_ckp(p)]
        # Partial segments of directory operations: a continued one is
        # always one of them; the last of a sequence is not continued.
        for p in psegs:
            if p["flags"] & SS_CONT and not p["flags"] & SS_DIROP:
                pr.append("continued summary without the directory flag at %d" % p["addr"])
        dirop = [p["flags"] & (SS_DIROP | SS_CONT) for p in psegs]
        return {"problems": pr, "version": self.v, "clean": bool(s["pflags"] & 1),
                "dirop_psegs": sum(1 for f in dirop if f), "dirop_ends": dirop.count(SS_DIROP),
                "serial": s["serial"], "psegs": len(psegs), "after_checkpoint": after,
                "after_checkpoint_summaries": [[p["serial"], p["flags"]] for p in psegs
                                               if after_ckp(p)],
                "nclean": s["nclean"], "ci_clean": ci[0], "inodes": len(inodes),
                "seguse": [list(x) for x in seguse], "free": chain,
                "tree": self.tree(inodes)}

    def tree(self, inodes):
        res = {}

        def walk(ino, prefix, depth):
            d = inodes.get(ino)
            if d is None or depth > 8:
                return
            data = self.read_file(d)
            p = 0
            while p + 8 <= len(data):
                eino, rec, typ, nlen = struct.unpack_from("<IHBB", data, p)
                if rec == 0:
                    break
                name = data[p + 8:p + 8 + nlen].decode(errors="replace")
                p += rec
                if eino == 0 or name in (".", ".."):
                    continue
                path = prefix + "/" + name
                f = inodes.get(eino)
                if f is None:
                    res[path] = None
                    continue
                mode, nlink, _, size = struct.unpack_from("<HhIQ", f, 0)
                content = self.read_file(f)
                res[path] = {"ino": eino, "mode": mode, "size": size, "nlink": nlink,
                             "sha1": hashlib.sha1(content).hexdigest()}
                if mode & 0o170000 == S_IFDIR:
                    walk(eino, path, depth + 1)
        walk(2, "", 0)
        return res


def main(argv):
    if argv[1] == "make":
        kw = {}
        for a in argv[3:]:
            k, v = a.split("=")
            kw[k] = int(v, 0)
        vol = make(argv[2], **kw)
        print(json.dumps({"version": vol.v, "size": len(vol.img), "sb": {
            k: vol.sb[k] for k in ("bsize", "fsize", "nseg", "serial", "ident", "idaddr")}}))
        for e in listing(vol):
            print(json.dumps(e))
        return 0
    if argv[1] == "check":
        with open(argv[2], "rb") as fh:
            r = Reader(fh.read())
        rep = r.check()
        print(json.dumps(rep, sort_keys=True))
        return 1 if rep["problems"] else 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

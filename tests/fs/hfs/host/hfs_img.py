#!/usr/bin/env python3
"""Writes HFS+ test volumes from the published volume format (TN1150):
the volume header with its forks, the allocation bitmap, the catalog and
extents-overflow B-trees, thread records, hard links through the metadata
folder, the journal info block and header, and the HFS wrapper.

    hfs_img.py KIND OUT [FAULT]

KIND: hplus, hx, wrapper, jclean, jdirty, nodes (hplus with device
nodes, a fifo, a symbolic link and one-letter names). FAULT (optional) damages the
catalog: node256, node65536, recoff, reccount, keylen, flinkloop,
indexcycle, noext. Prints the tree as JSON lines on stdout.
"""

import json
import os
import struct
import sys
import unicodedata

BS = 4096
NODE = 4096
EPOCH = 2082844800
HERE = os.path.dirname(os.path.abspath(__file__))


def load_fold():
    inc = os.path.join(HERE, "..", "..", "..", "..", "fs", "hfs", "hfs_casefold.inc")
    table = {}
    for line in open(inc):
        line = line.strip()
        if line.startswith("{0x"):
            a, n, d, s = [int(x, 0) for x in line.strip("{},").split(",")]
            for k in range(n):
                table[a + k * s] = a + k * s + d
    for lo, hi in ((0x200C, 0x200F), (0x202A, 0x202E), (0x206A, 0x206F)):
        for u in range(lo, hi + 1):
            table[u] = 0
    table[0] = 0xFFFF
    return table


FOLD = load_fold()


def units(name):
    b = name.encode("utf-16-be")
    return list(struct.unpack(">%dH" % (len(b) // 2), b))


def key_cf(parent, us):
    return (parent, [f for f in (FOLD.get(u, u) for u in us) if f != 0])


def key_bc(parent, us):
    return (parent, us)


class Vol:
    def __init__(self, kind, total_blocks=2048):
        self.kind = kind
        self.total = total_blocks
        self.used = [False] * total_blocks
        self.data = bytearray(total_blocks * BS)
        self.next_cnid = 16
        self.cat = []       # (key tuple, key bytes, record bytes)
        self.ext = []       # (fileid, fork, start, extents list)
        self.files = 0
        self.folders = 0
        self.listing = []
        for b in range(4):  # boot blocks, header, and spare
            self.used[b] = True

    def alloc(self, n, gap=0):
        """n blocks, one extent each gap+1 apart when gap > 0."""
        exts = []
        b = 0
        while n > 0:
            while self.used[b]:
                b += 1
            if gap:
                self.used[b] = True
                exts.append((b, 1))
                b += 1 + gap
                n -= 1
                continue
            s = b
            while n > 0 and not self.used[b]:
                self.used[b] = True
                b += 1
                n -= 1
            exts.append((s, b - s))
        # merge neighbours
        out = []
        for s, c in exts:
            if out and out[-1][0] + out[-1][1] == s and not gap:
                out[-1] = (out[-1][0], out[-1][1] + c)
            else:
                out.append((s, c))
        return out

    def write_fork(self, content, gap=0):
        nblk = (len(content) + BS - 1) // BS
        exts = self.alloc(nblk, gap) if nblk else []
        pos = 0
        for s, c in exts:
            piece = content[pos:pos + c * BS]
            self.data[s * BS:s * BS + len(piece)] = piece
            pos += c * BS
        return exts, nblk

    def fork_bytes(self, cnid, forktype, size, exts, nblk):
        first, rest = exts[:8], exts[8:]
        b = struct.pack(">QII", size, 0, nblk)
        for s, c in first + [(0, 0)] * (8 - len(first)):
            b += struct.pack(">II", s, c)
        start = sum(c for _, c in first)
        while rest:
            chunk, rest = rest[:8], rest[8:]
            self.ext.append((cnid, forktype, start, chunk))
            start += sum(c for _, c in chunk)
        return b

    def catkey(self, parent, us):
        kb = struct.pack(">HIH", 6 + 2 * len(us), parent, len(us)) + struct.pack(
            ">%dH" % len(us), *us)
        k = key_bc(parent, us) if self.kind == "hx" else key_cf(parent, us)
        return k, kb

    def add(self, parent, name, rec):
        us = units(name) if isinstance(name, str) else name
        k, kb = self.catkey(parent, us)
        self.cat.append((k, kb, rec))
        return us

    def thread(self, cnid, parent, us, folder):
        t = struct.pack(">hhIH", 3 if folder else 4, 0, parent, len(us)) + struct.pack(
            ">%dH" % len(us), *us)
        self.add(cnid, [], t)

    def perms(self, mode, uid=0, gid=0, special=0):
        return struct.pack(">IIBBHI", uid, gid, 0, 0, mode, special)

    def folder(self, parent, name, cnid=None, mode=0o40755, valence=0, date=None,
               private=False):
        cnid = cnid or self.new_cnid()
        d = date if date is not None else EPOCH + 1600000000
        rec = struct.pack(">hHII5I", 1, 0, valence, cnid, d, d, d, d, 0) + \
            (self.perms(mode, 0, 0) if mode else bytes(16)) + bytes(32) + struct.pack(">II", 0, 0)
        us = self.add(parent, name, rec)
        self.thread(cnid, parent, us, True)
        if not private:
            self.folders += 1
        return cnid

    def file(self, parent, name, data=b"", rsrc=b"", mode=0o100644, uid=0, gid=0,
             special=0, gap=0, ftype=0, creator=0, date=None, cnid=None, count=True):
        cnid = cnid or self.new_cnid()
        d = date if date is not None else EPOCH + 1600000000
        dex, dn = self.write_fork(data, gap)
        rex, rn = self.write_fork(rsrc)
        rec = struct.pack(">hHII5I", 2, 0, 0, cnid, d, d, d, d, 0)
        rec += self.perms(mode, uid, gid, special) if mode else bytes(16)
        rec += struct.pack(">IIHhhH", ftype, creator, 0, 0, 0, 0) + bytes(16)
        rec += struct.pack(">II", 0, 0)
        rec += self.fork_bytes(cnid, 0, len(data), dex, dn)
        rec += self.fork_bytes(cnid, 0xFF, len(rsrc), rex, rn)
        us = self.add(parent, name, rec)
        self.thread(cnid, parent, us, False)
        if count:
            self.files += 1
        return cnid

    def new_cnid(self):
        c = self.next_cnid
        self.next_cnid += 1
        return c

    # B-trees

    def node(self, kind, height, recs, flink=0, blink=0):
        n = bytearray(NODE)
        struct.pack_into(">IIbBHH", n, 0, flink, blink, kind, height, len(recs), 0)
        off = 14
        offs = []
        for r in recs:
            offs.append(off)
            n[off:off + len(r)] = r
            off += len(r)
        offs.append(off)
        for i, o in enumerate(offs):
            struct.pack_into(">H", n, NODE - 2 * (i + 1), o)
        assert off <= NODE - 2 * len(offs)
        return n

    def tree(self, items, maxkey, attrs, keycmp, index_key):
        """items: sorted (key tuple, key bytes, data). Returns node list."""
        nodes = [None]  # header first
        leaves = []
        cur, size = [], 0
        for it in items:
            r = it[1] + it[2]
            if len(r) % 2:
                r += b"\0"
            if size + len(r) + 2 > NODE - 14 - 2 and cur:
                leaves.append(cur)
                cur, size = [], 0
            cur.append((it, r))
            size += len(r) + 2
        if cur:
            leaves.append(cur)
        level = []
        first_leaf = len(nodes)
        for i, lf in enumerate(leaves):
            num = len(nodes)
            flink = num + 1 if i + 1 < len(leaves) else 0
            blink = num - 1 if i > 0 else 0
            nodes.append(self.node(-1, 1, [r for _, r in lf], flink, blink))
            level.append((lf[0][0], num))
        last_leaf = len(nodes) - 1
        height = 1
        while len(level) > 1:
            height += 1
            nxt = []
            for i in range(0, len(level), 100):
                grp = level[i:i + 100]
                recs = [index_key(it) + struct.pack(">I", child) for it, child in grp]
                num = len(nodes)
                nodes.append(self.node(0, height, recs))
                nxt.append((grp[0][0], num))
            level = nxt
        root = level[0][1] if level else 0
        total = max(len(nodes), 8)
        hdr = struct.pack(">HIIIIHHIIHIBBI", height if items else 0, root, len(items),
                          first_leaf if items else 0, last_leaf if items else 0, NODE, maxkey,
                          total, total - len(nodes), 0, NODE * total, 0, keycmp, attrs)
        hdr += bytes(64)
        mapr = bytearray(NODE - 14 - 106 - 128 - 8)
        for i in range(len(nodes)):
            mapr[i // 8] |= 0x80 >> (i % 8)
        nodes[0] = self.node(1, 0, [hdr, bytes(128), bytes(mapr)])
        while len(nodes) < total:
            nodes.append(bytearray(NODE))
        return nodes

    def build(self, journal=None, hx_cmp=0xBC, fault=None):
        # Sort catalog records.
        self.cat.sort(key=lambda t: t[0])
        cat_items = [(k, kb, rec) for k, kb, rec in self.cat]

        def cat_index_key(it):
            return it[1]

        cnodes = self.tree(cat_items, 516, 0x6, hx_cmp if self.kind == "hx" else 0xCF,
                           cat_index_key)
        ext_items = []
        for fid, fork, start, chunk in sorted(self.ext, key=lambda e: (e[0], e[1], e[2])):
            kb = struct.pack(">HBBII", 10, fork, 0, fid, start)
            db = b"".join(struct.pack(">II", s, c) for s, c in chunk + [(0, 0)] * (8 - len(chunk)))
            ext_items.append(((fid, fork, start), kb, db))
        if fault == "noext":
            ext_items = []
        enodes = self.tree(ext_items, 10, 0x2, 0, lambda it: it[1])
        if fault:
            self.damage(cnodes, fault)

        cat_bytes = b"".join(bytes(n) for n in cnodes)
        ext_bytes = b"".join(bytes(n) for n in enodes)
        cex, cn = self.write_fork(cat_bytes)
        eex, en = self.write_fork(ext_bytes)
        assert len(cex) <= 8 and len(eex) <= 8
        # journal
        jib_block = 0
        if journal is not None:
            jib = self.alloc(1)[0][0]
            jbuf = self.alloc(8)[0][0]
            jib_block = jib
            struct.pack_into(">I", self.data, jib * BS, 0x1)   # in file system
            struct.pack_into(">QQ", self.data, jib * BS + 36, jbuf * BS, 8 * BS)
            start, end = (4096, 4096) if journal == "clean" else (4096, 8192)
            struct.pack_into(">IIQQQIII", self.data, jbuf * BS, 0x4A4E4C78, 0x12345678,
                             start, end, 8 * BS, 4096, 0, 4096)
        # allocation file last, covering everything
        abytes = (self.total + 7) // 8
        anblk = (abytes + BS - 1) // BS
        aex = self.alloc(anblk)
        bitmap = bytearray(anblk * BS)
        self.used[self.total - 1] = True  # alternate header
        for i, u in enumerate(self.used):
            if u:
                bitmap[i // 8] |= 0x80 >> (i % 8)
        s = aex[0][0]
        self.data[s * BS:s * BS + len(bitmap)] = bitmap
        free = self.used.count(False)

        def fork(size, exts, nblk):
            b = struct.pack(">QII", size, 0, nblk)
            for st, c in exts + [(0, 0)] * (8 - len(exts)):
                b += struct.pack(">II", st, c)
            return b

        sig = b"HX" if self.kind == "hx" else b"H+"
        attrs = 0x100 | (0x2000 if journal is not None else 0)
        d = EPOCH + 1600000000
        vh = sig + struct.pack(">HIIIIIIIIIIIIIIIIIQ", 5 if self.kind == "hx" else 4, attrs,
                               0x31302e30, jib_block, d, d, 0, d, self.files, self.folders, BS,
                               self.total, free, 0, BS, BS, self.next_cnid, 1, 1)
        vh += bytes(32)
        vh += fork(abytes, aex, anblk)
        vh += fork(len(ext_bytes), eex, en)
        vh += fork(len(cat_bytes), cex, cn)
        vh += fork(0, [], 0) + fork(0, [], 0)
        assert len(vh) == 512
        self.data[1024:1536] = vh
        self.data[self.total * BS - 1024:self.total * BS - 512] = vh
        return bytes(self.data)

    def damage(self, cnodes, fault):
        hdr = cnodes[0]
        root = struct.unpack_from(">I", hdr, 16)[0]
        first_leaf = struct.unpack_from(">I", hdr, 24)[0]
        if fault == "node256":
            struct.pack_into(">H", hdr, 14 + 18, 256)
        elif fault == "node65536":
            struct.pack_into(">H", hdr, 14 + 18, 0)    # 65536 does not fit: 0
        elif fault == "recoff":
            n = cnodes[first_leaf]
            struct.pack_into(">H", n, NODE - 4, 0xFFF0)
        elif fault in ("freeend", "freepast"):
            # The free-space offset of the first leaf just at the offset
            # table, or one byte into it.
            n = cnodes[first_leaf]
            cnt = struct.unpack_from(">H", n, 10)[0]
            at = NODE - 2 * (cnt + 1)
            struct.pack_into(">H", n, at, at + (fault == "freepast"))
        elif fault == "reccount":
            n = cnodes[first_leaf]
            struct.pack_into(">H", n, 10, 2000)
        elif fault == "keylen":
            n = cnodes[first_leaf]
            struct.pack_into(">H", n, 14, 4000)
        elif fault == "flinkloop":
            # every leaf's forward link leads back to the first leaf
            for n in cnodes[1:]:
                if n[8] == 0xFF:
                    struct.pack_into(">I", n, 0, first_leaf)
        elif fault == "indexcycle":
            n = cnodes[root]
            # every child pointer of the root points back at the root
            cnt = struct.unpack_from(">H", n, 10)[0]
            for i in range(cnt):
                o = struct.unpack_from(">H", n, NODE - 2 * (i + 1))[0]
                kl = struct.unpack_from(">H", n, o)[0]
                struct.pack_into(">I", n, o + 2 + kl, root)


def populate(v):
    """The test tree. Returns the listing of what the ARM program sees."""
    R = 2
    lst = []
    v.folder(1, "Test Volume", cnid=R)

    def f(parent, path, name, data=b"", **kw):
        cnid = v.file(parent, name, data, **kw)
        lst.append({"path": path, "cnid": cnid, "size": len(data),
                    "rsrc": len(kw.get("rsrc", b"")), "data": data.hex() if len(data) < 64
                    else None, "sum": fnv1a_hex(data), "mode": kw.get("mode", 0o100644),
                    "uid": kw.get("uid", 0), "gid": kw.get("gid", 0)})
        return cnid

    f(R, "/hello.txt", "hello.txt", b"hello, hfs\n")
    f(R, "/Foo", "Foo", b"foo file\n")
    f(R, "/a:b", "a/b", b"slash in name\n")
    f(R, "/:lead", "/lead", b"slash first\n")
    f(R, "/nomode", "nomode", b"no permissions\n", mode=0)
    f(R, "/old", "old", b"before 1970\n", date=EPOCH - 86400 * 365)
    f(R, "/owned", "owned", b"owned\n", mode=0o100640, uid=1000, gid=100)
    f(R, "/rsrcfile", "rsrcfile", b"data fork\n", rsrc=b"R" * 3000)
    f(R, "/zw\u200cj", "zw\u200cj", b"zwnj\n")
    f(R, "/\u0416\u0438\u0437\u043d\u044c", "\u0416\u0438\u0437\u043d\u044c", b"cyrillic\n")
    f(R, "/\U0001F600", "\U0001F600", b"astral\n")
    # One extent longer than a 64 KiB run.
    f(R, "/long", "long", bytes((i * 13 + i // 4096) & 0xFF for i in range(18 * BS + 5)))
    big = bytes((i * 7 + i // 4096) & 0xFF for i in range(20 * BS + 123))
    f(R, "/frag", "frag", big, gap=1)
    d = v.folder(R, "dir")
    lst.append({"path": "/dir", "cnid": d, "dir": True})
    f(d, "/dir/inner", "inner", b"inner file\n")
    sub = v.folder(d, "sub", mode=0)
    lst.append({"path": "/dir/sub", "cnid": sub, "dir": True})
    for i in range(40):
        f(sub, "/dir/sub/n%02d" % i, "n%02d" % i, b"%d\n" % i)
    # Hard links: the target in the metadata folder, two links to it.
    meta = v.folder(R, "\0\0\0\0HFS+ Private Data", private=True, mode=0)
    target = v.file(meta, "iNode77", b"linked content\n", mode=0o100644, special=2,
                    count=False)
    for p in ("link1", "link2"):
        cn = v.file(R, p, b"", mode=0o100644, special=77, ftype=0x686C6E6B,
                    creator=0x6866732B)
        lst.append({"path": "/" + p, "cnid": target, "size": 15, "link": 2,
                    "sum": fnv1a_hex(b"linked content\n"), "mode": 0o100644, "uid": 0, "gid": 0,
                    "rsrc": 0, "data": b"linked content\n".hex(), "own": cn})
    return lst


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from hostpeer.fnv import fnv1a_hex  # noqa: E402


def special(v, lst):
    """Nodes other than files and folders: their modes, device numbers
    (major in the top byte), link targets."""
    R = 2
    for name, mode, dev in (("blk", 0o60640, (8 << 24) | 3), ("chr", 0o20600, 0x12345678),
                            ("fifo", 0o10644, 0)):
        cn = v.file(R, name, b"", mode=mode, special=dev)
        lst.append({"path": "/" + name, "cnid": cn, "mode": mode, "rdev": dev, "size": 0})
    cn = v.file(R, "sl", b"hello.txt", mode=0o120755, ftype=0x736C6E6B, creator=0x72686170)
    lst.append({"path": "/sl", "cnid": cn, "mode": 0o120755, "size": 9})
    for name in ("x", "y"):
        cn = v.file(R, name, name.encode() * 3)
        lst.append({"path": "/" + name, "cnid": cn, "mode": 0o100644, "size": 3})


def make(kind, fault=None):
    v = Vol("hx" if kind == "hx" else "hplus")
    lst = populate(v)
    if kind == "nodes":
        special(v, lst)
    if kind == "dangling":
        # A hard link whose target is not in the private folder.
        v.file(2, "broken", b"", mode=0o100644, special=99, ftype=0x686C6E6B,
               creator=0x6866732B)
    journal = None
    if kind in ("jclean", "jdirty"):
        journal = "clean" if kind == "jclean" else "dirty"
        v.file(2, ".journal_info_block", b"\0" * 512, count=False)
        v.file(2, ".journal", b"\0" * 512, count=False)
    img = v.build(journal=journal, fault=fault)
    if kind == "wrapper":
        # An HFS wrapper: its allocation blocks are 4096 bytes from sector
        # 8; the embedded volume is one extent of it, from block 1.
        total = len(img) // BS + 2
        out = bytearray(total * BS)
        start = 1
        out[8 * 512 + start * BS:8 * 512 + start * BS + len(img)] = img
        mdb = struct.pack(">HIIHHHHHIIHIH", 0x4244, 0, 0, 0x100, 0, 3, 0, total - 1, BS, BS, 8,
                          16, 0)
        mdb += bytes(28) + struct.pack(">IHIIIHII", 0, 0, 0, 0, 0, 0, 0, 0) + bytes(32)
        mdb += struct.pack(">HHH", 0x482B, start, len(img) // BS)
        out[1024:1024 + len(mdb)] = mdb
        img = bytes(out)
    return img, lst, v


def main():
    kind, out = sys.argv[1], sys.argv[2]
    fault = sys.argv[3] if len(sys.argv) > 3 else None
    img, lst, v = make(kind, fault)
    with open(out, "wb") as fh:
        fh.write(img)
    print(json.dumps({"files": v.files, "folders": v.folders, "total": v.total,
                      "free": v.used.count(False)}))
    for e in lst:
        print(json.dumps(e))


if __name__ == "__main__":
    main()

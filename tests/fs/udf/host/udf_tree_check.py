#!/usr/bin/env python3
"""Checks the file tree of a UDF volume on a plain disk image from the
ECMA-167 / OSTA layouts: every File Entry / Extended File Entry and FID
(tags, CRCs, tag locations), link counts against the names found, unique
IDs, the integrity descriptor's file and directory counts, and the space
bitmap against the blocks the tree records.

    udf_tree_check.py IMAGE BLOCK    prints the tree and the problems
"""
import binascii, struct, sys

import udf_check


class Volume:
    def __init__(self, path, bs):
        self.d = open(path, "rb").read()
        self.bs = bs
        a = self.blk(256)
        mlen, mloc = struct.unpack_from("<II", a, 16)
        for i in range(mlen // bs):
            s = self.blk(mloc + i)
            t = struct.unpack_from("<H", s, 0)[0]
            if t == 5:
                self.pstart, self.plen = struct.unpack_from("<II", s, 188)
                self.bm_len, self.bm_pos = struct.unpack_from("<II", s, 64)
            elif t == 6:
                self.fsd_len, self.fsd_lb = struct.unpack_from("<II", s, 248)
                ilen, self.iloc = struct.unpack_from("<II", s, 432)
                self.lvd_tag = (struct.unpack_from("<H", s, 2)[0], struct.unpack_from("<H", s, 6)[0])
            elif t == 8:
                break
        # The last integrity descriptor of the sequence.
        self.lvid = None
        n = self.iloc
        while True:
            s = self.blk(n)
            if struct.unpack_from("<H", s, 0)[0] != 9:
                break
            self.lvid = s
            n += 1

    def blk(self, n):
        return self.d[n * self.bs:(n + 1) * self.bs]

    def lblk(self, lb):
        return self.blk(self.pstart + lb)


# The descriptor version and serial number of the logical volume
# descriptor, which every tag of the tree carries.
LVD_TAG = None


def tag_ok(d, loc, problems, what):
    if sum(d[i] for i in range(16) if i != 4) & 0xFF != d[4]:
        problems.append("%s: tag checksum" % what)
        return False
    crc, crclen, tloc = struct.unpack_from("<HHI", d, 8)
    if binascii.crc_hqx(bytes(d[16:16 + crclen]), 0) != crc:
        problems.append("%s: CRC" % what)
    if crclen != len(d) - 16:
        problems.append("%s: CRC length %d of %d bytes" % (what, crclen, len(d)))
    if d[5] != 0:
        problems.append("%s: reserved tag byte %d" % (what, d[5]))
    if LVD_TAG is not None and (struct.unpack_from("<H", d, 2)[0], struct.unpack_from("<H", d, 6)[0]) != LVD_TAG:
        problems.append("%s: tag version and serial %d %d" % (what, struct.unpack_from("<H", d, 2)[0],
                                                             struct.unpack_from("<H", d, 6)[0]))
    if loc is not None and tloc != loc:
        problems.append("%s: tag location %d, lies at %d" % (what, tloc, loc))
    return True


def check(path, bs):
    global LVD_TAG
    v = Volume(path, bs)
    LVD_TAG = v.lvd_tag
    problems, tree = [], []
    fsd = v.lblk(v.fsd_lb)
    root_lb = struct.unpack_from("<I", fsd, 400 + 4)[0]
    used = set([v.fsd_lb])
    for i in range(1, (v.fsd_len + bs - 1) // bs):
        used.add(v.fsd_lb + i)
    links = {}        # node block -> names found (parent entries for dirs)
    nodes = {}        # node block -> (kind, link count, unique id)
    uniques = []
    counts = [0, 0]
    subdirs = {}

    def node_at(lb, path):
        e = v.lblk(lb)
        tid = struct.unpack_from("<H", e, 0)[0]
        if tid not in (261, 266):
            problems.append("%s: tag %d at block %d" % (path, tid, lb))
            return None
        efe = tid == 266
        l_ea, l_ad = struct.unpack_from("<II", e, 208 if efe else 168)
        data = (216 if efe else 176) + l_ea
        tag_ok(e[:data + l_ad], lb, problems, path)
        ftype = e[16 + 11]
        flags = struct.unpack_from("<H", e, 16 + 18)[0]
        uid, gid, perm = struct.unpack_from("<III", e, 36)
        nlink = struct.unpack_from("<H", e, 48)[0]
        size = struct.unpack_from("<Q", e, 56)[0]
        lbrec = struct.unpack_from("<Q", e, 72 if efe else 64)[0]
        mtime = e[92:104] if efe else e[84:96]
        unique = struct.unpack_from("<Q", e, 200 if efe else 160)[0]
        used.add(lb)
        check_entry(e, lb, efe, l_ea, l_ad, size, path)
        # The recorded blocks.
        content, recorded = bytearray(), 0
        at = flags & 3
        if at == 3:
            content = bytearray(e[data:data + size])
            if l_ad != size:
                problems.append("%s: %d bytes of embedded data, size %d" % (path, l_ad, size))
        else:
            step = 8 if at == 0 else 16
            area = e[data:data + l_ad]
            pos = 0
            lens = []
            while pos + step <= len(area):
                ln, ext = struct.unpack_from("<II", area, pos)
                pos += step
                kind, ln = ln >> 30, ln & 0x3FFFFFFF
                if ln == 0:
                    break
                if kind == 3:
                    used.add(ext)
                    area = v.lblk(ext)
                    tag_ok(area[:24 + struct.unpack_from("<I", area, 20)[0]], ext, problems,
                           path + " AED")
                    area = area[24:24 + struct.unpack_from("<I", area, 20)[0]]
                    pos = 0
                    continue
                lens.append(ln)
                nb = (ln + bs - 1) // bs
                # Allocated blocks are in use whether recorded or not; the
                # unrecorded read as zeros and are not counted as recorded.
                if kind in (0, 1):
                    recorded += nb if kind == 0 else 0
                    for b in range(nb):
                        if ext + b in used:
                            problems.append("%s: block %d used twice" % (path, ext + b))
                        used.add(ext + b)
                        content += v.lblk(ext + b) if kind == 0 else bytes(bs)
                else:
                    content += bytes(nb * bs)
            content = content[:size]
            # Every extent but the last is whole blocks; together they
            # are the file's length.
            if any(ln % bs for ln in lens[:-1]):
                problems.append("%s: extents %s not whole blocks" % (path, lens))
            if sum(lens) != size:
                problems.append("%s: extents %s for size %d" % (path, lens, size))
        if recorded != lbrec:
            problems.append("%s: %d blocks recorded, entry says %d" % (path, recorded, lbrec))
        info = dict(type=ftype, efe=efe, l_ea=l_ea, perm=perm, uid=uid, gid=gid, nlink=nlink,
                    size=size, mtime=mtime, unique=unique, inicb=at == 3, recorded=recorded,
                    content=content, lb=lb)
        nodes[lb] = info
        return info

    def check_entry(e, lb, efe, l_ea, l_ad, size, path):
        # The ICB tag: strategy 4, one entry, no parent.
        strat, sparm, maxent = struct.unpack_from("<HHH", e, 16 + 4)
        if (strat, maxent) != (4, 1):
            problems.append("%s: ICB strategy %d entries %d" % (path, strat, maxent))
        if e[16 + 12:16 + 18] != bytes(6):
            problems.append("%s: ICB parent recorded" % path)
        # The times: local time with a zone, each field within its range.
        stamps = ((("access", 80), ("modification", 92), ("creation", 104), ("attribute", 116))
                  if efe else (("access", 72), ("modification", 84), ("attribute", 96)))
        for name, at in stamps:
            ts = e[at:at + 12]
            tz, year, mon, day, hh, mm, ss, cs, hus, us = struct.unpack_from("<HhBBBBBBBB", ts)
            off = tz & 0xFFF
            off = off - 0x1000 if off & 0x800 else off
            if (tz >> 12 != 1 or not (off == -2047 or -1440 <= off <= 1440) or not 1 <= mon <= 12
                    or not 1 <= day <= 31 or hh > 23 or mm > 59 or ss > 59 or cs > 99
                    or hus > 99 or us > 99):
                problems.append("%s: %s time %s" % (path, name, ts.hex()))
        if efe:
            objsize = struct.unpack_from("<Q", e, 64)[0]
            if objsize != size:
                problems.append("%s: object size %d, size %d" % (path, objsize, size))
        # The attribute area starts with its header: tag, location, the
        # offsets of its two parts within the area.
        if l_ea:
            h = e[(216 if efe else 176):(216 if efe else 176) + 24]
            if struct.unpack_from("<H", h, 0)[0] != 262:
                problems.append("%s: attribute header tag %d" % (path, struct.unpack_from("<H", h, 0)[0]))
            else:
                tag_ok(h, lb, problems, path + " attribute header")
                impl, app = struct.unpack_from("<II", h, 16)
                # The attributes in their order: the common ones, then
                # those of implementations, then of applications; the
                # header's offsets are where the last two kinds begin.
                area = e[(216 if efe else 176):(216 if efe else 176) + l_ea]
                pos, want_impl, want_app = 24, None, None
                while pos + 12 <= l_ea:
                    atype, alen = struct.unpack_from("<I", area, pos)[0], struct.unpack_from("<I", area, pos + 8)[0]
                    if atype >= 2048 and want_impl is None:
                        want_impl = pos
                    if atype >= 65536 and want_app is None:
                        want_app = pos
                    if alen < 12 or pos + alen > l_ea:
                        problems.append("%s: attribute of %d bytes at %d" % (path, alen, pos))
                        break
                    pos += alen
                if pos != l_ea:
                    problems.append("%s: attributes end at %d of %d" % (path, pos, l_ea))
                # No attribute of a kind: its offset may also say none.
                if want_app is None and app == 0xFFFFFFFF:
                    want_app = app
                if want_impl is None and impl == 0xFFFFFFFF:
                    want_impl = impl
                want_app = l_ea if want_app is None else want_app
                want_impl = want_app if want_impl is None else want_impl
                if (impl, app) != (want_impl, want_app):
                    problems.append("%s: attribute offsets %d %d, attributes begin at %d %d"
                                    % (path, impl, app, want_impl, want_app))

    def walk(lb, path, parent_lb):
        n = node_at(lb, path)
        if n is None:
            return
        counts[1] += 1
        tree.append((path, n))
        d = n["content"]
        pos = 0
        saw_parent = False
        while pos + 38 <= len(d):
            fid = d[pos:]
            if struct.unpack_from("<H", fid, 0)[0] != 257:
                problems.append("%s: no FID at %d" % (path, pos))
                break
            chars, l_fi = fid[18], fid[19]
            icb_len, icb_lb, icb_p = struct.unpack_from("<IIH", fid, 20)
            fuid = struct.unpack_from("<I", fid, 32)[0]
            l_iu = struct.unpack_from("<H", fid, 36)[0]
            size = (38 + l_iu + l_fi + 3) & ~3
            # The block the FID's tag lies in.
            if n["inicb"]:
                where = lb
            else:
                where = fid_block(n, pos)
            tag_ok(fid[:size], where, problems, "%s FID at %d" % (path, pos))
            name = fid[38 + l_iu:38 + l_iu + l_fi]
            if name[:1] == b"\x08":
                name = name[1:].decode("latin-1")
            elif name[:1] == b"\x10":
                name = name[1:].decode("utf-16-be")
            else:
                name = ""
            pos += size
            if chars & 4:
                # A deleted entry names no node.
                if fid[20:36] != bytes(16):
                    problems.append("%s: deleted entry at %d names block %d" % (path, pos - size, icb_lb))
                continue
            # The flags of the ICB's address are not used.
            if fid[30:32] != bytes(2):
                problems.append("%s FID at %d: ICB flags %s" % (path, pos - size, fid[30:32].hex()))
            if chars & 8:
                saw_parent = True
                if icb_lb != parent_lb:
                    problems.append("%s: parent entry names %d, parent is %d"
                                    % (path, icb_lb, parent_lb))
                if pos == size and n["efe"] is False and size != 40:
                    problems.append("%s: parent entry of %d bytes" % (path, size))
                continue
            links.setdefault(icb_lb, []).append(path + "/" + name)
            uniques.append(fuid)
            if chars & 2:
                subdirs[lb] = subdirs.get(lb, 0) + 1
                walk(icb_lb, path + "/" + name, lb)
            elif icb_lb not in nodes:
                c = node_at(icb_lb, path + "/" + name)
                if c is not None:
                    tree.append((path + "/" + name, c))
            if not chars & 2:
                counts[0] += 1
        if not saw_parent:
            problems.append("%s: no parent entry" % path)

    def fid_block(n, off):
        # Walks the node's extents again for the block holding byte off.
        e = v.lblk(n["lb"])
        efe = n["efe"]
        l_ea, l_ad = struct.unpack_from("<II", e, 208 if efe else 168)
        data = (216 if efe else 176) + l_ea
        flags = struct.unpack_from("<H", e, 16 + 18)[0]
        step = 8 if flags & 3 == 0 else 16
        area = e[data:data + l_ad]
        pos, foff = 0, 0
        while pos + step <= len(area):
            ln, ext = struct.unpack_from("<II", area, pos)
            pos += step
            kind, ln = ln >> 30, ln & 0x3FFFFFFF
            if kind == 3:
                a = v.lblk(ext)
                area = a[24:24 + struct.unpack_from("<I", a, 20)[0]]
                pos = 0
                continue
            if foff <= off < foff + ln:
                return ext + (off - foff) // bs
            foff += ln
        return None

    walk(root_lb, "", root_lb)
    for lb, n in nodes.items():
        want = 1 + subdirs.get(lb, 0) if n["type"] == 4 else len(links.get(lb, []))
        if n["nlink"] != want:
            problems.append("block %d (%s): link count %d, %d wanted"
                            % (lb, links.get(lb, ["/"])[0], n["nlink"], want))
    ids = uniques + [n["unique"] for n in nodes.values()]
    if len(set(uniques)) != len(uniques):
        problems.append("FID unique IDs repeat")
    if v.lvid is not None:
        npart, liu = struct.unpack_from("<II", v.lvid, 72)
        nfiles, ndirs = struct.unpack_from("<II", v.lvid, 80 + 8 * npart + 32)
        next_id = struct.unpack_from("<Q", v.lvid, 24 + 16)[0]
        if (nfiles, ndirs) != tuple(counts):
            problems.append("integrity counts files %d dirs %d, tree has %d and %d"
                            % (nfiles, ndirs, counts[0], counts[1]))
        # The free space the integrity record gives against the bitmap.
        if npart == 1:
            free, psize = struct.unpack_from("<II", v.lvid, 80)
            bm = v.d[(v.pstart + v.bm_pos) * bs:(v.pstart + v.bm_pos) * bs + v.bm_len]
            nbits, nbytes = struct.unpack_from("<II", bm, 16)
            nfree = sum(bin(b).count("1") for b in bm[24:24 + nbytes]) if nbits % 8 == 0 else None
            if nfree is not None and free != nfree:
                problems.append("integrity free space %d, bitmap %d" % (free, nfree))
            if psize != v.plen:
                problems.append("integrity partition size %d, partition %d" % (psize, v.plen))
        if ids and max(ids) >= next_id:
            problems.append("unique ID %d not below the next one %d" % (max(ids), next_id))
    # Blocks the bitmap says are used against those the tree records.
    bm = v.d[(v.pstart + v.bm_pos) * bs:(v.pstart + v.bm_pos) * bs + v.bm_len]
    nbits, nbytes = struct.unpack_from("<II", bm, 16)
    bits = bm[24:24 + nbytes]
    marked = set(b for b in range(nbits) if not bits[b // 8] >> (b % 8) & 1)
    for b in range(v.bm_pos, v.bm_pos + (v.bm_len + bs - 1) // bs):
        used.add(b)
    for b in sorted(used - marked):
        problems.append("block %d in use but free in the bitmap" % b)
    leaked = marked - used
    return tree, problems, leaked


if __name__ == "__main__":
    tree, problems, leaked = check(sys.argv[1], int(sys.argv[2]))
    for p, n in tree:
        print(p or "/", n["type"], n["nlink"], n["size"])
    for p in problems:
        print("problem:", p)
    print("leaked", sorted(leaked))
    sys.exit(1 if problems else 0)

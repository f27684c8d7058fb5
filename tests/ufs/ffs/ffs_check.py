#!/usr/bin/env python3
"""Consistency check of a fast-file-system image after the kernel wrote it:
no fragment both free and referenced (or referenced twice, or lost), group
counts, fragment runs and the summary area equal to the maps, superblock
totals equal to the groups, block counts of every inode, directories, and
link counts equal to the directory references.

    ffs_check.py IMAGE            prints the problems, exit status 1 if any
"""
import struct
import sys


class Fs:
    def __init__(self, img):
        self.img = img
        for off, magic, v in ((65536, 0x19540119, 2), (8192, 0x00011954, 1)):
            if struct.unpack_from('<I', img, off + 1372)[0] == magic:
                self.sbo, self.v = off, v
                break
        else:
            raise SystemExit('no superblock')
        sb = lambda fmt, o: struct.unpack_from(fmt, img, self.sbo + o)[0]
        self.sbfrag, self.cgfrag, self.inofrag, self.datafrag = \
            struct.unpack_from('<4i', img, self.sbo + 8)
        self.ncg = sb('<i', 44)
        self.bsize, self.fsize, self.frag = struct.unpack_from('<3i', img, self.sbo + 48)
        self.nindir, self.inopb = struct.unpack_from('<2i', img, self.sbo + 116)
        self.sumbytes, self.cgbytes = struct.unpack_from('<2i', img, self.sbo + 156)
        self.ipg, self.fpg = struct.unpack_from('<2i', img, self.sbo + 184)
        self.old = self.v == 1 and (img[self.sbo + 211] & 0x80) == 0
        if self.old:
            self.size, self.sumaddr = sb('<i', 36), sb('<i', 152)
            self.tot = list(struct.unpack_from('<4i', img, self.sbo + 192))
            self.shortlink = 60
        else:
            self.size, self.sumaddr = sb('<q', 1080), sb('<q', 1096)
            self.tot = list(struct.unpack_from('<4q', img, self.sbo + 1008))
            self.shortlink = sb('<i', 1320)
        self.dsize = 128 if self.v == 1 else 256

    def frag_data(self, f, n=1):
        return self.img[f * self.fsize:(f + n) * self.fsize]

    def cg(self, g):
        off = (g * self.fpg + self.cgfrag) * self.fsize
        return self.img[off:off + self.cgbytes]

    def flags(self, ino):
        g, i = divmod(ino, self.ipg)
        f = g * self.fpg + self.inofrag + (i // self.inopb) * self.frag
        off = f * self.fsize + (i % self.inopb) * self.dsize
        return struct.unpack_from('<I', self.img, off + (100 if self.v == 1 else 88))[0]

    def dinode(self, ino):
        g, i = divmod(ino, self.ipg)
        f = g * self.fpg + self.inofrag + (i // self.inopb) * self.frag
        off = f * self.fsize + (i % self.inopb) * self.dsize
        d = self.img[off:off + self.dsize]
        mode, nlink = struct.unpack_from('<Hh', d, 0)
        if self.v == 1:
            size = struct.unpack_from('<Q', d, 8)[0]
            ptrs = struct.unpack_from('<15i', d, 40)
            blocks = struct.unpack_from('<i', d, 104)[0]
        else:
            size, blocks = struct.unpack_from('<QQ', d, 16)
            ptrs = struct.unpack_from('<15q', d, 112)
        return mode, nlink, size, list(ptrs[:12]), list(ptrs[12:]), blocks


def check(img):
    fs = Fs(img)
    errs = []
    owner = {}          # fragment -> inode that references it
    logfiles = set()

    def claim(f, n, ino, what):
        for k in range(n):
            x = f + k
            if not (0 < x or ino == 'meta') or x >= fs.size:
                errs.append('ino %s: %s fragment %d outside the file system' % (ino, what, x))
            elif x in owner:
                errs.append('ino %s: %s fragment %d also held by %s' % (ino, what, x, owner[x]))
            else:
                owner[x] = ino

    for g in range(fs.ncg):
        base = g * fs.fpg
        claim(base, fs.datafrag, 'meta', 'group %d header' % g)
    nsum = -(-fs.sumbytes // fs.fsize)
    nsum = -(-nsum // fs.frag) * fs.frag
    claim(fs.sumaddr, nsum, 'meta', 'summary')

    # Inodes in use, their blocks.
    maps = [fs.cg(g) for g in range(fs.ncg)]
    used = set()
    for g, cg in enumerate(maps):
        inomap = struct.unpack_from('<i', cg, 92)[0]
        for i in range(fs.ipg):
            if cg[inomap + i // 8] & (1 << (i % 8)):
                used.add(g * fs.ipg + i)
    inodes = {}
    for ino in range(fs.ncg * fs.ipg):
        mode, nlink, size, direct, indirect, blocks = fs.dinode(ino)
        if ino in used and ino >= 2 and mode == 0:
            errs.append('ino %d: allocated in the map with mode 0' % ino)
        if ino not in used and mode != 0:
            errs.append('ino %d: mode %o but free in the map' % (ino, mode))
        if mode == 0 or ino < 2:
            continue
        inodes[ino] = (mode, nlink, size)
        if fs.flags(ino) & 0x400000:
            logfiles.add(ino)
        typ = mode & 0o170000
        if typ in (0o020000, 0o060000, 0o010000, 0o140000):
            continue
        if typ == 0o120000 and size < fs.shortlink and blocks == 0:
            continue
        held = [0]

        def tree(f, level, ino=ino):
            claim(f, fs.frag, ino, 'indirect')
            held[0] += fs.frag
            data = fs.frag_data(f, fs.frag)
            ptrs = struct.unpack_from('<%d%s' % (fs.nindir, 'i' if fs.v == 1 else 'q'), data)
            for p in ptrs:
                if p == 0:
                    continue
                if level > 0:
                    tree(p, level - 1)
                else:
                    claim(p, fs.frag, ino, 'data')
                    held[0] += fs.frag
        lastlbn = (size - 1) // fs.bsize if size > 0 else -1
        for lbn, p in enumerate(direct):
            if p == 0:
                continue
            if lbn > lastlbn:
                errs.append('ino %d: block %d beyond the size %d' % (ino, lbn, size))
            n = fs.frag
            if lbn == lastlbn and size < (lbn + 1) * fs.bsize:
                n = -(-(size - lbn * fs.bsize) // fs.fsize)
            if (p % fs.frag) + n > fs.frag:
                errs.append('ino %d: block %d crosses a block boundary' % (ino, lbn))
            claim(p, n, ino, 'data')
            held[0] += n
        for level, p in enumerate(indirect):
            if p != 0:
                tree(p, level)
        if held[0] * fs.fsize // 512 != blocks:
            errs.append('ino %d: %d blocks recorded, %d held' % (ino, blocks,
                                                                held[0] * fs.fsize // 512))

    # The maps against what is held, the counts against the maps.
    tot = [0, 0, 0, 0]
    sums = fs.img[fs.sumaddr * fs.fsize:]
    for g, cg in enumerate(maps):
        base = g * fs.fpg
        fragmap = struct.unpack_from('<i', cg, 96)[0]
        free = lambda n: cg[fragmap + n // 8] & (1 << (n % 8))
        fb = ff = 0
        runs = [0] * 8
        for b in range(fs.fpg // fs.frag):
            bits = [bool(free(b * fs.frag + k)) for k in range(fs.frag)]
            for k, isfree in enumerate(bits):
                x = base + b * fs.frag + k
                if x >= fs.size:
                    continue
                if isfree and x in owner:
                    errs.append('fragment %d free in the map and held by %s' % (x, owner[x]))
                if not isfree and x not in owner:
                    errs.append('fragment %d allocated and held by nothing' % x)
            if all(bits):
                fb += 1
                continue
            ff += sum(bits)
            run = 0
            for isfree in bits + [False]:
                if isfree:
                    run += 1
                elif run:
                    runs[run] += 1
                    run = 0
        ndirs = sum(1 for ino, (mode, _, _) in inodes.items()
                    if ino // fs.ipg == g and mode & 0o170000 == 0o040000)
        nused = sum(1 for ino in used if ino // fs.ipg == g)
        want = (ndirs, fb, fs.ipg - nused, ff)
        have = struct.unpack_from('<4i', cg, 24)
        if have != want:
            errs.append('group %d: counts %s, maps say %s' % (g, have, want))
        have_runs = list(struct.unpack_from('<8i', cg, 52))
        if have_runs[1:fs.frag] != runs[1:fs.frag]:
            errs.append('group %d: fragment runs %s, maps say %s' % (g, have_runs, runs))
        summ = struct.unpack_from('<4i', sums, 16 * g)
        if summ != have:
            errs.append('group %d: summary area %s, header %s' % (g, summ, have))
        tot = [a + b for a, b in zip(tot, want)]
    if fs.tot != tot:
        errs.append('superblock totals %s, groups say %s' % (fs.tot, tot))

    # Directories and link counts.
    refs = {}
    seen = set()

    def walk(dino):
        if dino in seen:
            return
        seen.add(dino)
        mode, nlink, size, direct, indirect, blocks = fs.dinode(dino)
        data = b''
        for lbn in range(-(-size // fs.bsize)):
            if lbn >= 12:
                break
            n = min(fs.bsize, size - lbn * fs.bsize)
            data += fs.img[direct[lbn] * fs.fsize:][:n] if direct[lbn] else b'\0' * n
        off = 0
        while off < len(data):
            eino, reclen, dtype, namlen = struct.unpack_from('<IHBB', data, off)
            if reclen < 8 or off % 512 + reclen > 512:
                errs.append('dir %d: bad entry at %d' % (dino, off))
                return
            if eino != 0:
                name = data[off + 8:off + 8 + namlen].decode('latin-1')
                if eino not in inodes:
                    errs.append('dir %d: %s names free inode %d' % (dino, name, eino))
                else:
                    refs[eino] = refs.get(eino, 0) + 1
                    if name not in ('.', '..') and inodes[eino][0] & 0o170000 == 0o040000:
                        walk(eino)
            off += reclen

    walk(2)
    for ino, (mode, nlink, size) in inodes.items():
        # A journal's log file is named by the superblock, not a directory.
        if ino in logfiles and nlink == 1 and refs.get(ino, 0) == 0:
            continue
        if refs.get(ino, 0) != nlink:
            errs.append('ino %d: link count %d, %d references' % (ino, nlink, refs.get(ino, 0)))
    return errs, fs, inodes


def main():
    with open(sys.argv[1], 'rb') as f:
        img = f.read()
    errs, fs, inodes = check(img)
    for e in errs[:50]:
        print(e)
    print('%s: %d inodes, %d free blocks, %d free fragments, %d problems' %
          ('ok' if not errs else 'BAD', len(inodes), fs.tot[1], fs.tot[3], len(errs)))
    sys.exit(1 if errs else 0)


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Writes small fast-file-system images for the tests: version 1 (with the
old or the updated superblock layout) or version 2, a few cylinder groups, a
tree of directories, files with single and double indirect blocks (one of
them sparse) and short and long symbolic links.

    mkffs.py {ufs1|ufs1old|ufs2} IMAGE [MANIFEST]
    mkffs.py KIND IMAGE --root PROGRAM [--file PATH=SOURCE]...
                                          (PROGRAM as /sbin/init, SOURCE's
                                          bytes as PATH, directories made)
    mkffs.py KIND IMAGE --swap BYTES      (/swapfile, every block allocated)

MANIFEST, when given, lists one line per path: "path<TAB>inode<TAB>kind<TAB>size".
"""
import struct
import sys

BSIZE, FSIZE = 4096, 1024
FRAG = BSIZE // FSIZE
NCG, FPG, IPG = 3, 2048, 64
DIRBLK = 512


class Image:
    def __init__(self, kind):
        self.kind = kind
        self.v = 1 if kind.startswith('ufs1') else 2
        self.dsize = 128 if self.v == 1 else 256
        self.inopb = BSIZE // self.dsize
        self.nindir = BSIZE // (4 if self.v == 1 else 8)
        self.sbloc = 8192 if self.v == 1 else 65536
        self.sbfrag = self.sbloc // FSIZE
        self.cgfrag = self.sbfrag + FRAG          # superblock copy takes a block
        self.inofrag = self.cgfrag + FRAG
        self.datafrag = self.inofrag + (IPG // self.inopb) * FRAG
        self.size = NCG * FPG
        self.img = bytearray(self.size * FSIZE)
        self.sumaddr = self.datafrag               # group 0's data start
        # 16 bytes a group, in whole fragments, in whole blocks on disk.
        self.sumbytes = -(-NCG * 16 // FSIZE) * FSIZE
        self.sumfrags = -(-self.sumbytes // BSIZE) * FRAG
        self.used = set()                          # allocated fragments
        for g in range(NCG):
            base = g * FPG
            for f in range(base, base + self.datafrag):
                self.used.add(f)
        for f in range(self.sumaddr, self.sumaddr + self.sumfrags):
            self.used.add(f)
        self.next_frag = self.sumaddr + self.sumfrags
        self.inodes = {}                           # ino -> (mode, nlink, size, direct, indirect, blocks, shortlink)
        self.iused = {0, 1}
        self.next_ino = 3
        self.manifest = []

    def alloc_block(self):
        while True:
            f = self.next_frag
            g, rel = divmod(f, FPG)
            if rel < self.datafrag:
                self.next_frag = g * FPG + self.datafrag
                continue
            if rel + FRAG > FPG:
                self.next_frag = (g + 1) * FPG
                continue
            self.next_frag += FRAG
            for i in range(FRAG):
                self.used.add(f + i)
            return f

    def put(self, frag, data):
        off = frag * FSIZE
        self.img[off:off + len(data)] = data

    def write_ptrs(self, frag, ptrs):
        fmt = '<%d%s' % (self.nindir, 'i' if self.v == 1 else 'q')
        full = list(ptrs) + [0] * (self.nindir - len(ptrs))
        self.put(frag, struct.pack(fmt, *full))

    def store(self, data, sparse_blocks=None):
        """Lays out file contents; sparse_blocks maps logical block -> bytes
        for a file that has only those blocks. Returns direct, indirect, blocks."""
        if sparse_blocks is None:
            sparse_blocks = {}
            for i in range(0, len(data), BSIZE):
                sparse_blocks[i // BSIZE] = data[i:i + BSIZE]
        phys = {}
        nfrags = 0
        last = max(sparse_blocks) if sparse_blocks else -1
        for lbn in sorted(sparse_blocks):
            f = self.alloc_block()
            self.put(f, sparse_blocks[lbn])
            phys[lbn] = f
            n = FRAG
            if lbn == last and lbn < 12 and len(sparse_blocks[lbn]) < BSIZE:
                # A short last direct block holds only the fragments it needs.
                n = max(1, -(-len(sparse_blocks[lbn]) // FSIZE))
                for k in range(n, FRAG):
                    self.used.discard(f + k)
            nfrags += n
        nblocks = 0
        direct = [phys.get(i, 0) for i in range(12)]
        indirect = [0, 0, 0]
        single = {l - 12: f for l, f in phys.items() if 12 <= l < 12 + self.nindir}
        if single:
            indirect[0] = self.alloc_block()
            nblocks += 1
            self.write_ptrs(indirect[0], [single.get(i, 0) for i in range(max(single) + 1)])
        double = {l - 12 - self.nindir: f for l, f in phys.items()
                  if 12 + self.nindir <= l < 12 + self.nindir + self.nindir ** 2}
        if double:
            indirect[1] = self.alloc_block()
            nblocks += 1
            tops = {}
            for rel, f in double.items():
                tops.setdefault(rel // self.nindir, {})[rel % self.nindir] = f
            top = [0] * (max(tops) + 1)
            for t, leaves in tops.items():
                top[t] = self.alloc_block()
                nblocks += 1
                self.write_ptrs(top[t], [leaves.get(i, 0) for i in range(max(leaves) + 1)])
            self.write_ptrs(indirect[1], top)
        return direct, indirect, nblocks * (BSIZE // 512) + nfrags * (FSIZE // 512)

    def new_inode(self, mode, nlink, size, direct, indirect, blocks, short=None, ino=None):
        if ino is None:
            ino = self.next_ino
            self.next_ino += 1
        self.inodes[ino] = (mode, nlink, size, direct, indirect, blocks, short)
        self.iused.add(ino)
        return ino

    def add_file(self, path, data=None, sparse=None, size=None, mode=0o100644):
        direct, indirect, blocks = self.store(data or b'', sparse)
        size = len(data) if size is None else size
        ino = self.new_inode(mode, 1, size, direct, indirect, blocks)
        self.manifest.append((path, ino, 'r', size))
        return ino

    def add_dev(self, path, mode, rdev):
        """A device node: its number where the first block pointer goes."""
        ino = self.new_inode(mode, 1, 0, [rdev] + [0] * 11, [0] * 3, 0)
        self.manifest.append((path, ino, 'c', 0))
        return ino

    def add_link(self, path, target):
        t = target.encode()
        short = 60 if self.v == 1 else 120
        if len(t) < short:
            ino = self.new_inode(0o120777, 1, len(t), [0] * 12, [0] * 3, 0, short=t)
        else:
            direct, indirect, blocks = self.store(t)
            ino = self.new_inode(0o120777, 1, len(t), direct, indirect, blocks)
        self.manifest.append((path, ino, 'l', len(t)))
        return ino

    def add_dir(self, path, entries, parent, ino=None):
        """entries: list of (name, ino, dtype). Writes the directory blocks."""
        if ino is None:
            ino = self.next_ino
            self.next_ino += 1
        ents = [('.', ino, 4), ('..', parent, 4)] + entries
        blocks, cur = [], b''
        for name, eino, dtype in ents:
            n = name.encode()
            rec = struct.pack('<IHBB', eino, 0, dtype, len(n)) + n + b'\0'
            rec += b'\0' * (-len(rec) % 4)
            if len(cur) + len(rec) > DIRBLK:
                blocks.append(cur)
                cur = b''
            cur += rec
        blocks.append(cur)
        data = b''
        for b in blocks:
            # The last entry of each chunk takes the chunk's remaining space.
            off, last = 0, 0
            while off < len(b):
                last = off
                namlen = b[off + 7]
                off += (8 + namlen + 1 + 3) & ~3
            fixed = bytearray(b + b'\0' * (DIRBLK - len(b)))
            recs = []
            off = 0
            while off < len(b):
                namlen = b[off + 7]
                recs.append(off)
                off += (8 + namlen + 1 + 3) & ~3
            for i, o in enumerate(recs):
                end = recs[i + 1] if i + 1 < len(recs) else DIRBLK
                struct.pack_into('<H', fixed, o + 4, end - o)
            data += bytes(fixed)
        nsub = sum(1 for _, _, t in entries if t == 4)
        direct, indirect, blks = self.store(data)
        self.inodes[ino] = (0o40755, 2 + nsub, len(data), direct, indirect, blks, None)
        self.iused.add(ino)
        if path != '/':
            self.manifest.append((path, ino, 'd', len(data)))
        return ino

    def dinode(self, ino):
        mode, nlink, size, direct, indirect, blocks, short = self.inodes[ino]
        t = 1700000000 + ino
        if self.v == 1:
            d = bytearray(128)
            struct.pack_into('<HhHHQiiiiii', d, 0, mode, nlink, 0, 0, size, t, 0, t, 0, t, 0)
            struct.pack_into('<12i3i', d, 40, *direct, *indirect)
            struct.pack_into('<Iiiii', d, 100, 0, blocks, ino * 7, 1000 + ino, 100)
            if short is not None:
                d[40:40 + len(short)] = short
        else:
            d = bytearray(256)
            struct.pack_into('<HhII', d, 0, mode, nlink, 1000 + ino, 100)
            struct.pack_into('<QQqqqq', d, 16, size, blocks, t, t, t, t)
            struct.pack_into('<i', d, 80, ino * 7)
            struct.pack_into('<12q3q', d, 112, *direct, *indirect)
            if short is not None:
                d[112:112 + len(short)] = short
        return bytes(d)

    def finish(self):
        ndirs = [0] * NCG
        for ino, rec in self.inodes.items():
            g, idx = divmod(ino, IPG)
            f = g * FPG + self.inofrag + (idx // self.inopb) * FRAG
            self.img[f * FSIZE + (idx % self.inopb) * self.dsize:][:self.dsize] = b''
            off = f * FSIZE + (idx % self.inopb) * self.dsize
            self.img[off:off + self.dsize] = self.dinode(ino)
            if rec[0] & 0o170000 == 0o40000:
                ndirs[g] += 1
        sums, tot = [], [0, 0, 0, 0]
        cgbytes = BSIZE
        for g in range(NCG):
            cg = bytearray(cgbytes)
            inomapoff = 168
            fragmapoff = inomapoff + IPG // 8
            struct.pack_into('<iiiihhi', cg, 0, 0, 0x00090255, 0, g, 0, 0, FPG)
            iused = [i for i in range(IPG) if g * IPG + i in self.iused]
            fb = ff = 0
            runs = [0] * 8
            for i in iused:
                cg[inomapoff + i // 8] |= 1 << (i % 8)
            for b in range(FPG // FRAG):
                free = [not (g * FPG + b * FRAG + k) in self.used for k in range(FRAG)]
                for k in range(FRAG):
                    if free[k]:
                        n = b * FRAG + k
                        cg[fragmapoff + n // 8] |= 1 << (n % 8)
                if all(free):
                    fb += 1
                else:
                    ff += sum(free)
                    run = 0
                    for k in free + [False]:
                        if k:
                            run += 1
                        elif run:
                            runs[run] += 1
                            run = 0
            s = (ndirs[g], fb, IPG - len(iused), ff)
            struct.pack_into('<4i', cg, 24, *s)
            struct.pack_into('<8i', cg, 52, *runs)
            struct.pack_into('<4i', cg, 92, inomapoff, fragmapoff, 0, 0)
            struct.pack_into('<3i', cg, 104, 0, 0, 0)
            struct.pack_into('<ii', cg, 116, IPG, IPG if self.v == 2 else 0)
            struct.pack_into('<q', cg, 136, 1700000000)
            self.put(g * FPG + self.cgfrag, cg)
            sums.append(s)
            tot = [a + b for a, b in zip(tot, s)]
        self.put(self.sumaddr, b''.join(struct.pack('<4i', *s) for s in sums))
        sb = self.superblock(tot, cgbytes)
        for g in range(NCG):
            self.put(g * FPG + self.sbfrag, sb)
        self.img[self.sbloc:self.sbloc + len(sb)] = sb

    def superblock(self, tot, cgbytes):
        sb = bytearray(1376)
        old = self.kind == 'ufs1old'
        dfrags = self.size - NCG * self.datafrag - self.sumfrags
        struct.pack_into('<10i', sb, 8, self.sbfrag, self.cgfrag, self.inofrag, self.datafrag,
                         0, -1, 1700000000, self.size, dfrags, NCG)
        struct.pack_into('<4i', sb, 48, BSIZE, FSIZE, FRAG, 5)
        struct.pack_into('<10i', sb, 72, ~(BSIZE - 1), ~(FSIZE - 1), 12, 10, 16, 2048,
                         2, 1, 1376 if self.v == 1 else 1376, 0)
        struct.pack_into('<ii', sb, 116, self.nindir, self.inopb)
        struct.pack_into('<4i', sb, 128, 0, 32, 1, 0)
        struct.pack_into('<3i', sb, 152, self.sumaddr, self.sumbytes, cgbytes)
        struct.pack_into('<6i', sb, 168, 32, 32 * 16, NCG * 16, 16, IPG, FPG)
        struct.pack_into('<4i', sb, 192, *tot)
        sb[209] = 1
        sb[211] = 0 if old else 0x80
        if old:
            for i in range(860, 1312):
                sb[i] = (i * 7) & 0xff      # stands for the old rotational tables
            # 4.2 inode format; the new fields it leaves undefined hold junk
            struct.pack_into('<Iiii', sb, 1312, 0x5a5a5a5a, 0, 60, 1)
            struct.pack_into('<Qqq', sb, 1328, 0x123456789abcdef, 7, 7)
            struct.pack_into('<ii', sb, 1356, 1, 1)
        else:
            struct.pack_into('<i', sb, 860, BSIZE)
            struct.pack_into('<q', sb, 1000, self.sbloc)
            struct.pack_into('<8q', sb, 1008, *tot, 0, 0, 0, 0)
            struct.pack_into('<5q', sb, 1072, 1700000000, self.size, dfrags, self.sumaddr, 0)
            struct.pack_into('<ii', sb, 1196, 16384, 64)
            struct.pack_into('<Iiii', sb, 1312, 0, 0, 60 if self.v == 1 else 120, 2)
            maxfs = (12 + self.nindir + self.nindir ** 2 + self.nindir ** 3) * BSIZE - 1
            struct.pack_into('<Qqq', sb, 1328, maxfs, BSIZE - 1, FSIZE - 1)
            struct.pack_into('<ii', sb, 1356, 1, 1)
        struct.pack_into('<I', sb, 1372, 0x00011954 if self.v == 1 else 0x19540119)
        return bytes(sb)


def pattern(n, seed):
    return bytes(((i * 31 + seed) ^ (i >> 8)) & 0xff for i in range(n))


def build(kind):
    im = Image(kind)
    hello = im.add_file('/hello.txt', b'hello, fast file system\n')
    big = im.add_file('/big.bin', pattern(15 * BSIZE + 123, 5))
    far = 12 + im.nindir + 3                  # a block behind the double indirect
    sparse = im.add_file('/sparse.bin', sparse={0: pattern(BSIZE, 9), far: pattern(BSIZE, 11)},
                         size=(far + 1) * BSIZE)
    link = im.add_link('/link', 'hello.txt')
    longl = im.add_link('/longlink', 'dir/sub/' + 'x' * 120 + '/target')
    deep = im.add_file('/dir/sub/deep.txt', b'deep\n' * 300)
    names = [im.add_file('/dir/f%02d' % i, b'file %d\n' % i) for i in range(40)]
    sub = im.add_dir('/dir/sub', [('deep.txt', deep, 8)], parent=0)
    dent = [('f%02d' % i, n, 8) for i, n in enumerate(names)] + [('sub', sub, 4)]
    dirino = im.add_dir('/dir', dent, parent=2)
    # the sub directory's parent is only known now
    mode, nlink, size, direct, indirect, blocks, short = im.inodes[sub]
    off = direct[0] * FSIZE + 12 + 4 + 4   # '..' entry: after '.' (12 bytes)
    struct.pack_into('<I', im.img, direct[0] * FSIZE + 12, dirino)
    im.add_dir('/', [('hello.txt', hello, 8), ('big.bin', big, 8), ('sparse.bin', sparse, 8),
                     ('link', link, 10), ('longlink', longl, 10), ('dir', dirino, 4)],
               parent=2, ino=2)
    im.finish()
    return im


def build_root(kind, program, files=()):
    """A root file system: PROGRAM as /sbin/init, the console node and
    files, each (path, bytes), under directories made for them."""
    im = Image(kind)
    tree = {}                                  # directory path -> {name: (ino, dtype)}
    with open(program, 'rb') as f:
        init = im.add_file('/sbin/init', f.read(), mode=0o100755)
    console = im.add_dev('/dev/console', 0o020600, 0x0200)    # char 2, 0
    tree['/sbin'] = {'init': (init, 8)}
    tree['/dev'] = {'console': (console, 2)}
    for path, data in files:
        d, name = path.rsplit('/', 1)
        tree.setdefault(d or '/', {})[name] = (im.add_file(path, data), 8)
        while d:
            parent, sub = d.rsplit('/', 1)
            tree.setdefault(parent or '/', {}).setdefault(sub, None)
            tree.setdefault(d, {})
            d = parent
    tree.setdefault('/', {})
    for d in ('/sbin', '/dev'):
        tree['/'].setdefault(d[1:], None)
    # Inode numbers first, so each directory's '..' is known.
    inos = {'/': 2}
    for d in sorted(tree, key=lambda p: p.count('/')):
        if d != '/':
            inos[d] = im.next_ino
            im.next_ino += 1
    for d in sorted(tree, key=lambda p: -p.count('/')):
        ents = []
        for name, v in sorted(tree[d].items()):
            if v is None:
                v = (inos[(d if d != '/' else '') + '/' + name], 4)
            ents.append((name, v[0], v[1]))
        parent = inos[d.rsplit('/', 1)[0] or '/'] if d != '/' else 2
        im.add_dir(d, ents, parent=parent, ino=inos[d])
    im.finish()
    return im


def build_swap(kind, size):
    """/swapfile of size bytes with no holes, for a swap area."""
    im = Image(kind)
    swap = im.add_file('/swapfile', b'\xa5' * size, mode=0o100600)
    im.add_dir('/', [('swapfile', swap, 8)], parent=2, ino=2)
    im.finish()
    return im


def write_image(path, img):
    """img to path with its zero blocks left as holes: the tests that run
    side by side each make an image, and most of one is free space."""
    blk = 64 << 10
    with open(path, 'wb') as f:
        view = memoryview(img)
        zero = bytes(blk)
        for off in range(0, len(img), blk):
            chunk = view[off:off + blk]
            if chunk != zero[:len(chunk)]:
                f.seek(off)
                f.write(chunk)
        f.truncate(len(img))


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if len(sys.argv) > 4 and sys.argv[3] == '--swap':
        with open(path, 'wb') as f:
            f.write(build_swap(kind, int(sys.argv[4])).img)
        return
    if len(sys.argv) > 4 and sys.argv[3] == '--root':
        files = []
        args = sys.argv[5:]
        while len(args) >= 2 and args[0] == '--file':
            dest, src = args[1].split('=', 1)
            with open(src, 'rb') as f:
                files.append((dest, f.read()))
            args = args[2:]
        write_image(path, build_root(kind, sys.argv[4], files).img)
        return
    im = build(kind)
    write_image(path, im.img)
    if len(sys.argv) > 3:
        with open(sys.argv[3], 'w') as f:
            for p, ino, k, size in sorted(im.manifest):
                f.write('%s\t%d\t%s\t%d\n' % (p, ino, k, size))


if __name__ == '__main__':
    main()

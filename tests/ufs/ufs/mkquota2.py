#!/usr/bin/env python3
"""Second-generation quota files written from the format's description
alone, for the kernel's tests to mount and to compare with.

    mkquota2.py blk0 BSIZE SHIFT TYPE OUT   a fresh header block
    mkquota2.py image VARIANT OUT           the image writer's test tree with
                                            /quota.user registered in the
                                            superblock
    mkquota2.py entries FILE                the quota file's entries, one
                                            line each: "offset uid next
                                            blocks-cur blocks-time files-cur"

Variants: plain; full (no free entry); badmagic (superblock magic wrong);
nogroup (both types flagged, no group inode); loop (the chain of slot
1000 & 63 runs into a cycle).
"""
import struct
import sys

MAGIC = 0xB746915E
ENTRY = 96
HEADER = 112
NOLIMIT = (1 << 64) - 1
GRACE = 7 * 24 * 3600


def value(hard=NOLIMIT, soft=NOLIMIT, cur=0, time=0, grace=GRACE):
    return struct.pack('<QQQqq', hard, soft, cur, time, grace)


def entry(uid, nxt, vals=None):
    vals = vals or (value(), value())
    return vals[0] + vals[1] + struct.pack('<QII', nxt, uid, 0)


def blk0(bsize, shift, qtype, free=True):
    size = 1 << shift
    first = HEADER + 8 * size
    b = bytearray(bsize)
    head = 0
    if free:
        for i in range((bsize - first) // ENTRY):
            off = first + ENTRY * i
            struct.pack_into('<Q', b, off + 80, head)
            head = off
    b[0:HEADER] = struct.pack('<IBBH', MAGIC, qtype, shift, size) + entry(0, 0) + \
        struct.pack('<Q', head)
    return b


def image(variant, out):
    sys.path.insert(0, __file__.rsplit('/', 2)[0] + '/ffs')
    import mkffs

    bsize = mkffs.BSIZE
    q = blk0(bsize, 6, 0, free=variant != 'full')
    if variant == 'loop':
        # slot 1000 & 63 = 40 -> entry A (uid 7) -> entry B (uid 8) -> A
        a, b = HEADER + 8 * 64, HEADER + 8 * 64 + ENTRY
        q[a:a + ENTRY] = entry(7, b)
        q[b:b + ENTRY] = entry(8, a)
        struct.pack_into('<Q', q, HEADER - 8, 0)           # nothing free
        struct.pack_into('<Q', q, HEADER + 8 * 40, a)
    im = mkffs.Image('ufs1')
    hello = im.add_file('/hello.txt', b'hello, fast file system\n')
    quota = im.add_file('/quota.user', bytes(q))
    im.add_dir('/', [('hello.txt', hello, 8), ('quota.user', quota, 8)], parent=2, ino=2)
    plain = mkffs.Image.superblock

    def superblock(self, tot, cgbytes):
        sb = bytearray(plain(self, tot, cgbytes))
        flags = 0x1 | (0x2 if variant == 'nogroup' else 0)
        struct.pack_into('<IB', sb, 904, MAGIC ^ (1 if variant == 'badmagic' else 0), flags)
        struct.pack_into('<qq', sb, 912, quota, 0)
        fl = struct.unpack_from('<I', sb, 1312)[0]
        struct.pack_into('<I', sb, 1312, fl | 0x200)
        return bytes(sb)

    mkffs.Image.superblock = superblock
    im.finish()
    with open(out, 'wb') as f:
        f.write(im.img)


def entries(path, bsize=4096):
    data = open(path, 'rb').read()
    magic, qtype, shift, size = struct.unpack_from('<IBBH', data, 0)
    assert magic == MAGIC and size == 1 << shift
    lines = []
    first = HEADER + 8 * size
    for blk in range(len(data) // bsize):
        start = blk * bsize + (first if blk == 0 else 0)
        for off in range(start, (blk + 1) * bsize - ENTRY + 1, ENTRY):
            bh, bs, bc, bt, bg = struct.unpack_from('<QQQqq', data, off)
            fh, fs, fc, ft, fg = struct.unpack_from('<QQQqq', data, off + 40)
            nxt, uid = struct.unpack_from('<QI', data, off + 80)
            lines.append('%d %d %d %d %d %d' % (off, uid, nxt, bc, bt, fc))
    free = struct.unpack_from('<Q', data, HEADER - 8)[0]
    print('free %d size %d' % (free, len(data)))
    print('\n'.join(lines))


def main():
    if sys.argv[1] == 'blk0':
        bsize, shift, qtype, out = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
        with open(out, 'wb') as f:
            f.write(blk0(bsize, shift, qtype))
    elif sys.argv[1] == 'image':
        image(sys.argv[2], sys.argv[3])
    else:
        entries(sys.argv[2])


if __name__ == '__main__':
    main()

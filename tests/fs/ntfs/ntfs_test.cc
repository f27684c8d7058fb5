// NTFS through its kernel entry points: LZNT1 blocks and run lists
// against the published formats, name folding, and volumes mkntfs and
// ntfs-3g made on a memory disk, whole or damaged on purpose (records,
// headers, run lists, index entries), with bounded fuzzing of records and
// compressed blocks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/dirent.h"
#include "sys/fcntl.h"
#include "sys/hw.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "miscfs/specfs/specdev.h"
#include "lib/libkern/libkern.h"
#include "tests/support/tsup_fs.h"
#include "fs/ntfs/ntfs.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/runner/ktest.h"
#include "tests/fs/ntfs/ntfs_img.h"

MALLOC_DECLARE(M_NTFSRUN);

namespace {

constexpr uint64_t DISK = 16 * 1024 * 1024;
uint8_t disk[DISK], pristine[DISK];
struct vnode *devvp;
bool booted;

const uint64_t disk_len = DISK;
struct tsup_memdisk md = {disk, &disk_len, false, nullptr, nullptr, nullptr, nullptr, nullptr};

void
boot(void)
{
	if (booted)
		return;
	bio_boot_nodevice(8192);
	const int bmaj = tsup_memdisk_attach(&md, "ntmd");
	KASSERT(ntfs_modcmd(0, nullptr) == 0);
	KASSERT(bdevvp(makedev((uint32_t)bmaj, 0), &devvp) == 0);
	booted = true;
}

// The script's ./img in the disk and in the pristine copy.
bool
mkimage(const char *script)
{
	boot();
	memset(disk, 0, sizeof(disk));
	struct ntfs_img_req r = {script, disk, DISK, 0};
	if (hw_test_hook("ntfs_mkimage", (int64_t)(uintptr_t)&r) != 0 || r.size == 0)
		return false;
	memcpy(pristine, disk, DISK);
	return true;
}

int
ntfs_mountfs_args(struct vnode *dev, struct mount *mp, void *args)
{
	return ntfs_mountfs(dev, mp, (struct ntfs_mount_args *)args);
}

int
md_mount(uint32_t flags, struct mount **mpp)
{
	struct ntfs_mount_args args;
	memset(&args, 0, sizeof(args));
	args.ma_uid = 7;
	args.ma_gid = 8;
	args.ma_mode = 0644;
	args.ma_flags = flags;
	const int error = tsup_mount_dev(&ntfs_vfsops, devvp, FREAD | FWRITE, 0, ntfs_mountfs_args,
	    &args, mpp);
	if (error == 0)
		VFSTONTFS(*mpp)->nv_devmode = FREAD | FWRITE;
	return error;
}

void
md_unmount(struct mount *mp)
{
	KT_EXPECT_EQ(tsup_unmount_dev(mp, devvp, ntfs_vfsops.vfs_unmount), 0);
}

// A path from the root, locked at the end.
int
namei(struct mount *mp, const char *path, struct vnode **vpp)
{
	return tsup_namei(mp, path, vpp);
}

long
readat(struct vnode *vp, off_t off, char *buf, size_t len)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (int)len;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	int error = VOP_READ(vp, &uio, 0, curlwp->l_cred);
	return error != 0 ? -(long)error : (long)(len - (size_t)uio.uio_resid);
}

// Entries of a directory; -errno on failure.
int
count_entries(struct vnode *dvp)
{
	static char dbuf[528 * 8];
	off_t off = 0;
	int n = 0;
	for (;;) {
		size_t got;
		if (const int error = tsup_readdir(dvp, dbuf, sizeof(dbuf), &off, &got, nullptr))
			return -error;
		if (got == 0)
			return n;
		n += (int)got / 528;
	}
}

uint32_t
le32(const uint8_t *p)
{
	return ntfs_le32(p);
}

// The disk offset of the MFT record whose file name is name.
long
find_record(const char *name)
{
	const uint64_t cps = (uint64_t)ntfs_le16(disk + 11) * disk[13];
	const uint64_t mft = ntfs_le64(disk + 48) * cps;
	const size_t nl = strlen(name);
	for (uint64_t r = 0; r < 400; r++) {
		const uint8_t *rec = disk + mft + r * 1024;
		if (le32(rec) != NTFS_FILEMAGIC)
			continue;
		for (size_t a = ntfs_le16(rec + 20); a + 8 < 1024 && le32(rec + a) != NTFS_A_END;) {
			const uint32_t alen = le32(rec + a + 4);
			if (alen == 0)
				break;
			if (le32(rec + a) == NTFS_A_NAME) {
				const uint8_t *v = rec + a + ntfs_le16(rec + a + 20);
				bool eq = v[64] == nl;
				for (size_t i = 0; eq && i < nl; i++)
					eq = ntfs_le16(v + 66 + 2 * i) == (uint8_t)name[i];
				if (eq)
					return (long)(mft + r * 1024);
			}
			a += alen;
		}
	}
	return -1;
}

// The offset in the record of its first attribute of a type.
long
find_attr(long rec, uint32_t type)
{
	for (size_t a = ntfs_le16(disk + rec + 20); a + 8 < 1024;) {
		if (le32(disk + rec + a) == type)
			return (long)a;
		if (le32(disk + rec + a) == NTFS_A_END || le32(disk + rec + a + 4) == 0)
			return -1;
		a += le32(disk + rec + a + 4);
	}
	return -1;
}

void
put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

void
put64(uint8_t *p, uint64_t v)
{
	for (int i = 0; i < 8; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

// A 1024-byte record with its fix-ups applied, and stored again.
void
rec_unfix(uint8_t *r)
{
	const uint16_t usa = ntfs_le16(r + 4);
	for (int i = 1; i < 3; i++)
		memcpy(r + i * 512 - 2, r + usa + 2 * i, 2);
}

void
rec_fix(uint8_t *r)
{
	const uint16_t usa = ntfs_le16(r + 4);
	for (int i = 1; i < 3; i++) {
		memcpy(r + usa + 2 * i, r + i * 512 - 2, 2);
		memcpy(r + i * 512 - 2, r + usa, 2);
	}
}

// A non-resident $DATA piece for VCNs lo..hi, one run of hi-lo+1
// clusters at lcn.
size_t
put_data_piece(uint8_t *a, uint64_t lo, uint64_t hi, uint64_t lcn, uint64_t size)
{
	memset(a, 0, 72);
	put16(a, 0x80);
	a[4] = 72;
	a[8] = 1;
	a[10] = 64;
	put64(a + 16, lo);
	put64(a + 24, hi);
	put16(a + 32, 64);
	put64(a + 40, lo == 0 ? size : 0);
	put64(a + 48, lo == 0 ? size : 0);
	put64(a + 56, lo == 0 ? size : 0);
	a[64] = 0x31;
	a[65] = (uint8_t)(hi - lo + 1);
	a[66] = (uint8_t)lcn;
	a[67] = (uint8_t)(lcn >> 8);
	a[68] = (uint8_t)(lcn >> 16);
	return 72;
}

const char SCRIPT[] =
    "truncate -s 16M img && mkntfs -F -q -s 512 -c 1024 img"
    " && head -c 20000 /dev/urandom > a && ntfscp img a a.txt"
    " && mkdir m && ntfs-3g img m && mkdir m/d"
    " && for i in $(seq 1 300); do echo $i > m/d/file$i; done && umount m";

char tbuf[65536];

} // namespace

KTEST(ntfs, lznt1_blocks_decode_as_the_format_says)
{
	boot();
	static uint8_t out[4096];
	// Three literals, then displacement 3, length 6.
	const uint8_t b1[] = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20};
	memset(out, 0xCC, sizeof(out));
	KT_EXPECT_EQ(ntfs_uncompblock(out, b1, sizeof(b1)), 8u);
	KT_EXPECT(memcmp(out, "abcabcabc", 9) == 0);
	KT_EXPECT_EQ(out[9], 0xCC);	// the rest is left as it was

	// Stored blocks: 0x3FFF copies 4096 bytes, 0x0000 one byte.
	static uint8_t in[4098 + 16];
	put16(in, 0x3FFF);
	for (int i = 0; i < 4096; i++)
		in[2 + i] = (uint8_t)(i * 13);
	KT_EXPECT_EQ(ntfs_uncompblock(out, in, sizeof(in)), 4098u);
	KT_EXPECT_EQ(out[4095], (uint8_t)(4095 * 13));
	put16(in, 0x0000);
	in[2] = 'x';
	memset(out, 0xCC, sizeof(out));
	KT_EXPECT_EQ(ntfs_uncompblock(out, in, sizeof(in)), 3u);
	KT_EXPECT_EQ(out[0], 'x');
	KT_EXPECT_EQ(out[1], 0);
	KT_EXPECT_EQ(out[4095], 0);

	// The split of a reference word follows the output position: 4/12
	// up to 16, 5/11 from 17, 6/10 from 33.
	struct {
		int pos;
		uint16_t word;
		int back, len;
	} splits[] = {
	    {16, (uint16_t)((15 << 12) | 7), 16, 10},
	    {17, (uint16_t)((16 << 11) | 7), 17, 10},
	    {33, (uint16_t)((32 << 10) | 7), 33, 10},
	};
	for (auto &s : splits) {
		uint8_t blk[64];
		size_t n = 2;
		// pos literals, then the reference, eight tokens to a tag byte.
		for (int tok = 0; tok <= s.pos; tok++) {
			if (tok % 8 == 0)
				blk[n++] = tok + 8 > s.pos ? (uint8_t)(1 << (s.pos - tok)) : 0;
			if (tok < s.pos)
				blk[n++] = (uint8_t)('A' + tok);
		}
		put16(blk + n, s.word);
		n += 2;
		put16(blk, (uint16_t)(0xB000 | (n - 3)));
		memset(out, 0xCC, sizeof(out));
		KT_EXPECT_EQ(ntfs_uncompblock(out, blk, n), n);
		for (int i = 0; i < s.len; i++)
			KT_EXPECT_EQ(out[s.pos + i], out[s.pos - s.back + i]);
		KT_EXPECT_EQ(out[s.pos + s.len], 0xCC);
	}

	// A reference before the block's start stops the block: nothing is
	// read or written outside it.
	const uint8_t bad[] = {0x03, 0xB0, 0x01, 0x00, 0xF0, 'z'};
	memset(out, 0xCC, sizeof(out));
	KT_EXPECT_EQ(ntfs_uncompblock(out, bad, sizeof(bad)), 6u);
	KT_EXPECT_EQ(out[0], 0xCC);

	// The block's 4096th byte from a literal of its own tag group, after
	// references filled the rest; a token more is not written.
	static uint8_t big[4096 + 16];
	const uint8_t full[] = {0x11, 0xB0, 0xFE, 'a', (4076 - 3) & 0xFF, (4076 - 3) >> 8, 0, 0, 0, 0,
	    0, 0, 0, 0, 0, 0, 0, 0, 0x00, 'z', 'y'};
	memset(big, 0xCC, sizeof(big));
	KT_EXPECT_EQ(ntfs_uncompblock(big, full, sizeof(full)), 20u);
	int as = 0;
	for (int i = 0; i < 4095; i++)
		as += big[i] == 'a';
	KT_EXPECT_EQ(as, 4095);
	KT_EXPECT_EQ(big[4095], 'z');
	KT_EXPECT_EQ(big[4096], 0xCC);
}

KTEST(ntfs, random_lznt1_units_stay_inside_their_buffers)
{
	boot();
	struct ntfs_volume v;
	memset(&v, 0, sizeof(v));
	v.nv_cpsize = 512;
	const size_t unit = NTFS_COMPUNIT_CL * 512;
	uint8_t *in = (uint8_t *)kmem_alloc(unit, KM_SLEEP);
	// One guard page's worth beyond the unit catches writes past it.
	uint8_t *out = (uint8_t *)kmem_alloc(unit + 4096, KM_SLEEP);
	uint32_t x = 12345;
	for (int it = 0; it < 300; it++) {
		for (size_t i = 0; i < unit; i++) {
			x = x * 1103515245 + 12345;
			in[i] = (uint8_t)(x >> 16);
		}
		// Headers that claim compressed blocks of all lengths.
		for (size_t o = 0; o + 1 < unit; o += 1 + (x >> 20) % 700)
			in[o + 1] |= 0x80;
		memset(out + unit, 0x5A, 4096);
		KT_EXPECT_EQ(ntfs_uncompunit(&v, out, in, unit), 0);
		for (size_t i = 0; i < 4096; i++)
			if (out[unit + i] != 0x5A) {
				KT_EXPECT(out[unit + i] == 0x5A);
				break;
			}
	}
	kmem_free(out, unit + 4096);
	kmem_free(in, unit);
}

KTEST(ntfs, run_lists_decode_starts_lengths_and_holes)
{
	boot();
	uint64_t *cn, *cl, cnt;
	const uint8_t r1[] = {0x21, 0x18, 0x34, 0x56, 0x01, 0x10, 0x11, 0x05, 0xF0, 0x00};
	KT_ASSERT_EQ(ntfs_runtovrun(&cn, &cl, &cnt, r1, sizeof(r1)), 0);
	KT_ASSERT_EQ(cnt, 3u);
	KT_EXPECT_EQ(cn[0], 0x5634u);
	KT_EXPECT_EQ(cl[0], 0x18u);
	KT_EXPECT_EQ(cn[1], 0u);	// a hole
	KT_EXPECT_EQ(cl[1], 0x10u);
	KT_EXPECT_EQ(cn[2], 0x5634u - 16);
	KT_EXPECT_EQ(cl[2], 5u);
	free(cn, M_NTFSRUN);
	free(cl, M_NTFSRUN);
	// No terminator, an entry running past the list, a length field
	// wider than 8 bytes.
	const uint8_t r2[] = {0x21, 0x18, 0x34, 0x56};
	const uint8_t r3[] = {0x31, 0x01, 0x02};
	const uint8_t r4[] = {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
	KT_EXPECT_EQ(ntfs_runtovrun(&cn, &cl, &cnt, r2, sizeof(r2)), EINVAL);
	KT_EXPECT_EQ(ntfs_runtovrun(&cn, &cl, &cnt, r3, sizeof(r3)), EINVAL);
	KT_EXPECT_EQ(ntfs_runtovrun(&cn, &cl, &cnt, r4, sizeof(r4)), EINVAL);
}

KTEST(ntfs, fixups_check_every_sector_and_keep_the_array_in_the_first)
{
	boot();
	struct ntfs_volume v;
	memset(&v, 0, sizeof(v));
	v.nv_bps = 512;
	static uint8_t rec[1024];
	auto make = [&]() {
		memset(rec, 0, sizeof(rec));
		memcpy(rec, "FILE", 4);
		put16(rec + 4, 48);
		put16(rec + 6, 3);
		put16(rec + 48, 0x1234);
		put16(rec + 50, 0xAAAA);
		put16(rec + 52, 0xBBBB);
		put16(rec + 510, 0x1234);
		put16(rec + 1022, 0x1234);
	};
	make();
	KT_EXPECT_EQ(ntfs_procfixups(&v, NTFS_FILEMAGIC, rec, 1024), 0);
	KT_EXPECT_EQ(ntfs_le16(rec + 510), 0xAAAAu);
	KT_EXPECT_EQ(ntfs_le16(rec + 1022), 0xBBBBu);
	make();
	put16(rec + 1022, 0x1235);	// sector 2's check value
	KT_EXPECT_EQ(ntfs_procfixups(&v, NTFS_FILEMAGIC, rec, 1024), EINVAL);
	make();
	KT_EXPECT_EQ(ntfs_procfixups(&v, NTFS_INDXMAGIC, rec, 1024), EINVAL);
	make();
	put16(rec + 6, 4);	// three sectors' worth for two
	KT_EXPECT_EQ(ntfs_procfixups(&v, NTFS_FILEMAGIC, rec, 1024), EINVAL);
	// An array that would reach past the first sector: the bound of the
	// record-size byte (246 clusters) would let it run into the sectors
	// it mends.
	make();
	put16(rec + 4, 508);
	KT_EXPECT_EQ(ntfs_procfixups(&v, NTFS_FILEMAGIC, rec, 1024), EINVAL);
}

// Each length check at its bound: the update sequence array ending just
// before the first sector's check value and one entry later, a block
// header whose length stops just before a reference and just after it, a
// stored block's count, run-list fields of eight bytes and of nine.
KTEST(ntfs, fixup_arrays_block_lengths_and_run_fields_at_their_bounds)
{
	boot();
	struct ntfs_volume v;
	memset(&v, 0, sizeof(v));
	v.nv_bps = 512;
	static uint8_t rec[1024];
	struct {
		uint16_t off;
		int error;
	} arrays[] = {
		{48, 0},
		{504, 0},	// 504..509: the last entry just before the check value
		{506, EINVAL},	// its last entry would be the check value it mends
		{508, EINVAL},
	};
	for (auto &a : arrays) {
		memset(rec, 0, sizeof(rec));
		memcpy(rec, "FILE", 4);
		put16(rec + 4, a.off);
		put16(rec + 6, 3);
		put16(rec + a.off, 0x1234);
		put16(rec + a.off + 2, 0xAAAA);
		put16(rec + a.off + 4, 0xBBBB);
		put16(rec + 510, 0x1234);
		put16(rec + 1022, 0x1234);
		KT_EXPECT_EQ(ntfs_procfixups(&v, NTFS_FILEMAGIC, rec, 1024), a.error);
		if (a.error == 0) {
			KT_EXPECT_EQ(ntfs_le16(rec + 510), 0xAAAAu);
			KT_EXPECT_EQ(ntfs_le16(rec + 1022), 0xBBBBu);
		}
	}

	// "abc" then a reference of 6 back 3; the header's length decides
	// whether the reference is in the block.
	static uint8_t out[4096];
	struct {
		uint8_t b[8];
		size_t ret, produced;
	} blocks[] = {
		{{0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20}, 8, 9},
		{{0x04, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20}, 7, 3},
		{{0x03, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20}, 6, 3},
	};
	for (auto &b : blocks) {
		memset(out, 0xCC, sizeof(out));
		KT_EXPECT_EQ(ntfs_uncompblock(out, b.b, sizeof(b.b)), b.ret);
		KT_EXPECT(memcmp(out, "abcabcabc", b.produced) == 0);
		KT_EXPECT_EQ(out[b.produced], 0xCC);
	}
	// A stored block of 3 bytes (count field 2) followed by other bytes.
	const uint8_t stored[] = {0x02, 0x30, 'x', 'y', 'z', 'w', 'v'};
	memset(out, 0xCC, sizeof(out));
	KT_EXPECT_EQ(ntfs_uncompblock(out, stored, sizeof(stored)), 5u);
	KT_EXPECT(memcmp(out, "xyz", 3) == 0);
	KT_EXPECT_EQ(out[3], 0);

	// Fields of eight bytes are whole; nine is refused.
	uint64_t *cn, *cl, cnt;
	const uint8_t r8[] = {0x18, 5, 0, 0, 0, 0, 0, 0, 0, 0x10,
	    0x81, 3, 0x20, 0, 0, 0, 0, 0, 0, 0, 0};
	KT_ASSERT_EQ(ntfs_runtovrun(&cn, &cl, &cnt, r8, sizeof(r8)), 0);
	KT_ASSERT_EQ(cnt, 2u);
	KT_EXPECT_EQ(cn[0], 0x10u);
	KT_EXPECT_EQ(cl[0], 5u);
	KT_EXPECT_EQ(cn[1], 0x30u);
	KT_EXPECT_EQ(cl[1], 3u);
	free(cn, M_NTFSRUN);
	free(cl, M_NTFSRUN);
	const uint8_t r9[] = {0x91, 3, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	KT_EXPECT_EQ(ntfs_runtovrun(&cn, &cl, &cnt, r9, sizeof(r9)), EINVAL);
}

// An attribute header and what it holds, each length at its bound: the
// attribute filling the room left in the record, its name and its value
// ending at its end, a run list starting at its last byte; one byte more
// in each is refused. Neighbouring fields hold different values.
KTEST(ntfs, attribute_headers_fill_their_room_and_no_more)
{
	boot();
	struct ntfs_volume v;
	memset(&v, 0, sizeof(v));
	v.nv_bps = 512;
	v.nv_cpsize = 4096;
	static uint8_t a[128];
	auto put32_ = [](uint8_t *p, uint32_t x) {
		put16(p, (uint16_t)x);
		put16(p + 2, (uint16_t)(x >> 16));
	};
	// Resident: 24-byte header, a 4-unit name at 24, an 8-byte value at 32.
	auto resident = [&](uint32_t alen, uint8_t nl, uint16_t vlen) {
		memset(a, 0xEE, sizeof(a));
		put32_(a, NTFS_A_DATA);
		put32_(a + 4, alen);
		a[8] = 0;
		a[9] = nl;
		a[10] = 24;
		a[12] = 0;
		put16(a + 14, 7);
		put32_(a + 16, vlen);
		put16(a + 20, 32);
		for (int i = 0; i < 4; i++)
			put16(a + 24 + 2 * i, (uint16_t)('w' + i));
		for (int i = 0; i < 8; i++)
			a[32 + i] = (uint8_t)(0xA0 + i);
	};
	struct {
		uint32_t alen;
		size_t room;
		uint8_t nl;
		uint16_t vlen;
		int error;
	} cases[] = {
		{40, 40, 4, 8, 0},
		{40, 39, 4, 8, EINVAL},	// one byte past the record
		{40, 40, 4, 9, EINVAL},	// the value one byte past the attribute
		{32, 32, 4, 0, 0},	// the name ends the attribute
		{32, 32, 5, 0, EINVAL},
		{24, 24, 0, 0, 0},
		{23, 40, 0, 0, EINVAL},
	};
	for (auto &c : cases) {
		resident(c.alen, c.nl, c.vlen);
		if (c.vlen == 0)
			put16(a + 20, 24);
		struct ntvattr *vap = nullptr;
		KT_EXPECT_EQ(ntfs_attrtontvattr(&v, &vap, a, c.room), c.error);
		if (vap == nullptr)
			continue;
		KT_EXPECT_EQ(vap->va_type, NTFS_A_DATA);
		KT_EXPECT_EQ(vap->va_index, 7u);
		KT_EXPECT_EQ(vap->va_namelen, c.nl);
		if (c.nl == 4)
			KT_EXPECT(memcmp(vap->va_name, "wxyz", 4) == 0);
		KT_EXPECT_EQ(vap->va_datalen, c.vlen);
		if (c.vlen == 8)
			KT_EXPECT_EQ(vap->va_data[7], 0xA7);
		ntfs_freentvattr(vap);
	}

	// Non-resident: 64-byte header at least, the run list from roff.
	struct {
		uint32_t alen;
		uint16_t roff;
		int error;
	} runs[] = {
		{72, 64, 0},
		{72, 71, 0},		// an empty list: its terminator is the last byte
		{72, 72, EINVAL},
		{65, 64, 0},		// the shortest header with a list after it
		{63, 62, EINVAL},
		{72, 40, EINVAL},	// the list inside the header
	};
	for (auto &r : runs) {
		memset(a, 0, sizeof(a));
		put32_(a, NTFS_A_DATA);
		put32_(a + 4, r.alen);
		a[8] = NTFS_AF_INRUN;
		put64(a + 16, 0);
		put64(a + 24, 5);
		put16(a + 32, r.roff);
		put64(a + 40, 0x6000);
		put64(a + 48, 0x5123);
		put64(a + 56, 0x5200);
		if (r.alen == 72 && r.roff == 64) {
			const uint8_t run[] = {0x11, 0x06, 0x20, 0x00};
			memcpy(a + 64, run, sizeof(run));
		}
		struct ntvattr *vap = nullptr;
		KT_EXPECT_EQ(ntfs_attrtontvattr(&v, &vap, a, sizeof(a)), r.error);
		if (vap == nullptr)
			continue;
		KT_EXPECT_EQ(vap->va_vcnstart, 0);
		KT_EXPECT_EQ(vap->va_vcnend, 5);
		KT_EXPECT_EQ(vap->va_allocated, 0x6000u);
		KT_EXPECT_EQ(vap->va_datalen, 0x5123u);
		const bool listed = r.alen == 72 && r.roff == 64;
		KT_EXPECT_EQ(vap->va_runcount, listed ? 1u : 0u);
		if (listed) {
			KT_EXPECT_EQ(vap->va_runcn[0], 0x20u);
			KT_EXPECT_EQ(vap->va_runcl[0], 6u);
		}
		ntfs_freentvattr(vap);
	}

	// The VCN range: from 0 up, ending one below its start at the least
	// (a piece of no clusters), below the bound; the compression unit read.
	struct {
		int64_t start, end;
		int error;
	} vcns[] = {
		{5, 5, 0}, {5, 4, 0}, {5, 3, EINVAL}, {-1, 5, EINVAL}, {0, -1, 0}, {0, -2, EINVAL},
		{0, NTFS_MAXVCN - 1, 0}, {0, NTFS_MAXVCN, EINVAL},
	};
	for (auto &c : vcns) {
		memset(a, 0, sizeof(a));
		put32_(a, NTFS_A_DATA);
		put32_(a + 4, 72);
		a[8] = NTFS_AF_INRUN;
		put64(a + 16, (uint64_t)c.start);
		put64(a + 24, (uint64_t)c.end);
		put16(a + 32, 64);
		put16(a + 34, 4);
		struct ntvattr *vap = nullptr;
		const int error = ntfs_attrtontvattr(&v, &vap, a, sizeof(a));
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, "vcn range", (long)c.start, (long)c.end);
		if (vap == nullptr)
			continue;
		KT_EXPECT_EQ(vap->va_vcnstart, c.start);
		KT_EXPECT_EQ(vap->va_vcnend, c.end);
		KT_EXPECT_EQ(vap->va_compunit, 4u);
		ntfs_freentvattr(vap);
	}
}

KTEST(ntfs, names_fold_through_the_whole_unit_of_the_table)
{
	boot();
	struct ntfs_volume v;
	memset(&v, 0, sizeof(v));
	v.nv_wget = ntfs_utf8_wget;
	v.nv_wput = ntfs_utf8_wput;
	v.nv_wcmp = ntfs_utf8_wcmp;
	uint16_t *tab = (uint16_t *)kmem_alloc(65536 * 2, KM_SLEEP);
	for (uint32_t i = 0; i < 65536; i++)
		tab[i] = (uint16_t)i;
	for (uint32_t c = 'a'; c <= 'z'; c++)
		tab[c] = (uint16_t)(c - 32);
	tab[0x142] = 0x141;	// l with stroke
	uint16_t *saved = ntfs_toupper_tab;
	ntfs_toupper_tab = tab;
	const uint16_t lstroke[] = {0x141, '.', 't', 'x', 't'};
	const uint16_t readme[] = {'R', 'E', 'A', 'D', 'M', 'E'};
	KT_EXPECT(ntfs_uastricmp(&v, lstroke, 5, "a.txt", 5) != 0);
	KT_EXPECT_EQ(ntfs_uastricmp(&v, lstroke, 5, "\xc5\x82.TXT", 6), 0);
	KT_EXPECT_EQ(ntfs_uastricmp(&v, readme, 6, "readme", 6), 0);
	KT_EXPECT(ntfs_uastrcmp(&v, readme, 6, "readme", 6) != 0);
	KT_EXPECT(ntfs_uastrcmp(&v, readme, 6, "READM", 5) > 0);
	KT_EXPECT(ntfs_uastrcmp(&v, readme, 5, "README", 6) < 0);
	ntfs_toupper_tab = saved;
	kmem_free(tab, 65536 * 2);

	// UTF-8: a lone 0xE9 and C3 A9 are both U+00E9.
	const char *s = "\xe9";
	size_t n = 1;
	KT_EXPECT_EQ(ntfs_utf8_wget(&s, &n), 0xE9u);
	KT_EXPECT_EQ(n, 0u);
	s = "\xc3\xa9";
	n = 2;
	KT_EXPECT_EQ(ntfs_utf8_wget(&s, &n), 0xE9u);
	KT_EXPECT_EQ(n, 0u);
	// U+4E00 takes three bytes: 170 of them fill 510 of 511.
	char name[512];
	size_t room = 511, pos = 0, kept = 0;
	for (int i = 0; i < 300; i++) {
		const int k = ntfs_utf8_wput(name + pos, room, 0x4E00);
		if (k == 0)
			break;
		pos += (size_t)k;
		room -= (size_t)k;
		kept++;
	}
	KT_EXPECT_EQ(kept, 170u);
	struct timespec t = ntfs_nttimetounix(116444736000000000ULL);
	KT_EXPECT_EQ((long long)t.tv_sec, 0);
	KT_EXPECT_EQ(t.tv_nsec, 0);
	t = ntfs_nttimetounix(116444736000000001ULL);
	KT_EXPECT_EQ((long long)t.tv_sec, 0);
	KT_EXPECT_EQ(t.tv_nsec, 100);
}

KTEST(ntfs, a_volume_reads_to_its_data_size_and_lists_every_entry)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(namei(mp, "a.txt", &vp), 0);
	struct fnode *fp = VTOF(vp);
	KT_EXPECT_EQ(fp->fnd_size, 20000u);
	struct ntfs_volume *ntmp = VFSTONTFS(mp);
	KT_EXPECT_EQ(ntfs_readattr(ntmp, fp->fnd_nt, NTFS_A_DATA, nullptr, 19999, 1, tbuf, nullptr),
	    0);
	KT_EXPECT_EQ(ntfs_readattr(ntmp, fp->fnd_nt, NTFS_A_DATA, nullptr, 19999, 2, tbuf, nullptr),
	    E2BIG);
	KT_EXPECT_EQ(readat(vp, 0, tbuf, sizeof(tbuf)), 20000);
	vput(vp);
	KT_ASSERT_EQ(namei(mp, "d", &vp), 0);
	KT_EXPECT_EQ(vp->v_type, VDIR);
	KT_EXPECT_EQ(count_entries(vp), 302);
	vput(vp);
	static const char *const some[] = {"d/file1", "d/file150", "d/file300"};
	for (const char *p : some) {
		KT_EXPECT_EQ(namei(mp, p, &vp), 0);
		if (vp != nullptr && !ktest_failed())
			vput(vp);
	}
	// The handle: 16 bytes, record number and attribute type; 15 is refused.
	KT_ASSERT_EQ(namei(mp, "a.txt", &vp), 0);
	uint8_t fh[16];
	size_t len = 16;
	KT_EXPECT_EQ(ntfs_vfsops.vfs_vptofh(vp, fh, &len), 0);
	KT_EXPECT_EQ(len, 16u);
	// Length, pad, the record number in two words, the type, pads.
	const uint64_t ino = VTOF(vp)->fnd_nt->nt_ino;
	uint8_t wantfh[16] = {16, 0, 0, 0};
	for (int i = 0; i < 4; i++)
		wantfh[4 + i] = (uint8_t)(ino >> (8 * i));
	wantfh[12] = 0x80;
	KT_EXPECT_EQ(memcmp(fh, wantfh, 16), 0);
	KT_EXPECT(ino >= 16);
	static const size_t rooms[] = {15, 0};
	for (const size_t room : rooms) {
		size_t l = room;
		uint8_t h[16];
		memset(h, 0xee, sizeof(h));
		KT_EXPECT_EQ(ntfs_vfsops.vfs_vptofh(vp, h, &l), E2BIG);
		KT_EXPECT_EQ(l, 16u);
		KT_EXPECT_EQ(h[0], 0xee);
	}
	VOP_UNLOCK(vp);
	struct vnode *hv;
	KT_EXPECT_EQ(ntfs_vfsops.vfs_fhtovp(mp, fh, &hv), 0);
	KT_EXPECT(hv == vp);
	if (hv != nullptr)
		vput(hv);
	vrele(vp);
	// Record numbers past the $MFT's end (the high word set, or far in
	// the low one) name no record.
	static const struct {
		int at;
		uint8_t v;
	} fars[] = {{8, 1}, {7, 0x40}, {5, 0x40}};
	for (const auto &c : fars) {
		uint8_t h[16];
		memcpy(h, fh, 16);
		h[c.at] = c.v;
		hv = vp;
		const int error = ntfs_vfsops.vfs_fhtovp(mp, h, &hv);
		if (error == 0 || hv != nullptr)
			ktest_fail_values(__FILE__, __LINE__, "handle byte, error", c.at, error);
		if (error == 0 && hv != nullptr)
			vput(hv);
	}
	put16(fh, 15);
	hv = vp;
	KT_EXPECT_EQ(ntfs_vfsops.vfs_fhtovp(mp, fh, &hv), EINVAL);
	KT_EXPECT(hv == nullptr);
	md_unmount(mp);
}

KTEST(ntfs, volumes_of_4096_byte_sectors_mount_and_read)
{
	boot();
	KT_ASSERT(mkimage("truncate -s 16M img && mkntfs -F -q -s 4096 -c 4096 img"
	    " && seq 1 3000 > a && ntfscp img a a.txt"));
	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(namei(mp, "a.txt", &vp), 0);
	const long n = readat(vp, 0, tbuf, sizeof(tbuf));
	KT_EXPECT(n > 10000);
	KT_EXPECT(memcmp(tbuf, "1\n2\n3\n", 6) == 0);
	KT_EXPECT(memcmp(tbuf + n - 5, "3000\n", 5) == 0);
	vput(vp);
	md_unmount(mp);
}

KTEST(ntfs, damaged_records_and_indexes_fail_the_operation)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	const long arec = find_record("a.txt"), drec = find_record("d");
	KT_ASSERT(arec > 0 && drec > 0);
	const long adata = find_attr(arec, NTFS_A_DATA), droot = find_attr(drec, NTFS_A_INDXROOT);
	KT_ASSERT(adata > 0 && droot > 0);
	const long first = ntfs_le16(disk + arec + 20);
	// The root's first entry, and one with a sub-node.
	const long dval = drec + droot + ntfs_le16(disk + drec + droot + 20);
	const long ent0 = dval + 16 + le32(disk + dval + 16);
	long sub = -1;
	for (long e = ent0; e < dval + 512; e += ntfs_le16(disk + e + 8)) {
		if (disk[e + 12] & NTFS_IEFLAG_SUBNODE) {
			sub = e;
			break;
		}
		if (disk[e + 12] & NTFS_IEFLAG_LAST || ntfs_le16(disk + e + 8) == 0)
			break;
	}
	KT_ASSERT(sub > 0);
	struct {
		const char *what;
		long at;
		int width;
		uint64_t value;
		const char *path;
		bool list;
	} cases[] = {
	    {"check value of sector 2", arec + 1022, 2, 0x4242, "a.txt", false},
	    {"header length 0", arec + first + 4, 2, 0, "a.txt", false},
	    {"header length one past the record", arec + first + 4, 2,
		(uint64_t)(1024 - first + 1), "a.txt", false},
	    {"index entry length 0", ent0 + 8, 2, 0, "d/file7", true},
	    {"sub-node outside the allocation", sub + ntfs_le16(disk + sub + 8) - 8, 8,
		0x100000, "d/zzz", false},
	};
	for (auto &c : cases) {
		memcpy(disk, pristine, DISK);
		if (c.width == 2)
			put16(disk + c.at, (uint16_t)c.value);
		else
			put64(disk + c.at, c.value);
		struct mount *mp;
		KT_ASSERT_EQ(md_mount(0, &mp), 0);
		struct vnode *vp = nullptr;
		int error = namei(mp, c.path, &vp);
		if (error == 0) {
			error = readat(vp, 0, tbuf, sizeof(tbuf)) < 0 ? EINVAL : 0;
			vput(vp);
		}
		if (error != EINVAL)
			ktest_fail_strings(__FILE__, __LINE__, "not refused", c.what, c.path);
		if (c.list) {
			KT_ASSERT_EQ(namei(mp, "d", &vp), 0);
			KT_EXPECT_EQ(count_entries(vp), -EINVAL);
			vput(vp);
		}
		md_unmount(mp);
	}
	// A run list without its terminator.
	memcpy(disk, pristine, DISK);
	const long rl = arec + adata + ntfs_le16(disk + arec + adata + 32);
	const long aend = arec + adata + le32(disk + arec + adata + 4);
	for (long p = rl; p < aend; p++)
		disk[p] = 0x11;
	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(namei(mp, "a.txt", &vp), 0);
	KT_EXPECT(readat(vp, 0, tbuf, sizeof(tbuf)) == -EINVAL);
	vput(vp);
	md_unmount(mp);
}

KTEST(ntfs, mutated_records_and_index_blocks_neither_crash_nor_hang)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	const long arec = find_record("a.txt"), drec = find_record("d");
	KT_ASSERT(arec > 0 && drec > 0);
	// d's first index block (the volume's only ones are d's).
	long indx = -1;
	for (long o = 0; o + 4096 <= (long)DISK && indx < 0; o += 512)
		if (memcmp(disk + o, "INDX", 4) == 0)
			indx = o;
	KT_ASSERT(indx > 0);
	uint32_t x = 99;
	for (int it = 0; it < 150; it++) {
		memcpy(disk, pristine, DISK);
		for (int k = 0; k < 6; k++) {
			x = x * 1103515245 + 12345;
			const long at = k % 3 == 0 ? arec + 16 + (x >> 8) % 1008 :
			    k % 3 == 1 ? drec + 16 + (x >> 8) % 1008 : indx + 24 + (x >> 8) % 4072;
			disk[at] = (uint8_t)(x >> 24);
		}
		struct mount *mp;
		if (md_mount(0, &mp) != 0)
			continue;
		struct vnode *vp;
		if (namei(mp, "a.txt", &vp) == 0) {
			(void)readat(vp, 0, tbuf, sizeof(tbuf));
			vput(vp);
		}
		if (namei(mp, "d", &vp) == 0) {
			(void)count_entries(vp);
			vput(vp);
		}
		if (namei(mp, "d/file123", &vp) == 0)
			vput(vp);
		md_unmount(mp);
	}
}

KTEST(ntfs, writes_stay_inside_the_data_size)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(namei(mp, "a.txt", &vp), 0);
	struct fnode *fp = VTOF(vp);
	struct ntfs_volume *ntmp = VFSTONTFS(mp);
	size_t w;
	char c = 'Q';
	KT_EXPECT_EQ(ntfs_writeattr_plain(ntmp, fp->fnd_nt, NTFS_A_DATA, nullptr, 19999, 1, &c, &w,
	    nullptr), 0);
	// A whole cluster is written without being read first.
	memset(tbuf, 'W', 1024);
	KT_EXPECT_EQ(ntfs_writeattr_plain(ntmp, fp->fnd_nt, NTFS_A_DATA, nullptr, 1024, 1024, tbuf,
	    &w, nullptr), 0);
	KT_EXPECT_EQ(w, 1024u);
	KT_EXPECT_EQ(readat(vp, 0, tbuf, sizeof(tbuf)), 20000);
	KT_EXPECT_EQ(tbuf[19999], 'Q');
	KT_EXPECT_EQ(tbuf[1024], 'W');
	KT_EXPECT_EQ(tbuf[2047], 'W');
	KT_EXPECT_EQ(fp->fnd_size, 20000u);
	vput(vp);
	md_unmount(mp);
}

KTEST(ntfs, a_file_split_through_an_attribute_list_reads_across_the_boundary)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	const long arec = find_record("a.txt");
	KT_ASSERT(arec > 0);
	uint8_t *base = disk + arec;
	rec_unfix(base);
	const long adata = find_attr(arec, NTFS_A_DATA);
	KT_ASSERT(adata > 0);
	uint64_t *cn, *cl, cnt;
	KT_ASSERT_EQ(ntfs_runtovrun(&cn, &cl, &cnt, base + adata + ntfs_le16(base + adata + 32),
	    1024 - (size_t)adata - ntfs_le16(base + adata + 32)), 0);
	KT_ASSERT(cnt == 1 && cl[0] == 20);
	const uint64_t lcn = cn[0];
	free(cn, M_NTFSRUN);
	free(cl, M_NTFSRUN);
	static uint8_t want[20000];
	memcpy(want, disk + lcn * 1024, sizeof(want));

	// The base record: its first attributes, the list, the first piece.
	const uint64_t baseino = (uint64_t)(arec - (long)(ntfs_le64(disk + 48) * 1024)) / 1024;
	const uint64_t extino = 20;
	uint8_t *p = base + adata;
	memset(p, 0, 1024 - (size_t)adata);
	memset(p, 0, 24);
	put16(p, NTFS_A_ATTRLIST);
	p[4] = 24 + 128;
	put16(p + 16, 128);
	put16(p + 20, 24);
	const struct {
		uint32_t type;
		uint64_t vcn, ino;
	} ents[] = {{0x10, 0, baseino}, {0x30, 0, baseino}, {0x80, 0, baseino}, {0x80, 10, extino}};
	for (int i = 0; i < 4; i++) {
		uint8_t *e = p + 24 + 32 * i;
		put16(e, (uint16_t)ents[i].type);
		e[4] = 32;
		e[7] = 26;
		put64(e + 8, ents[i].vcn);
		put64(e + 16, ents[i].ino);
	}
	p += 24 + 128;
	p += put_data_piece(p, 0, 9, lcn, 20000);
	put16(p, 0xFFFF);
	put16(p + 2, 0xFFFF);
	rec_fix(base);

	// The extension record with the second piece.
	uint8_t *ext = disk + ntfs_le64(disk + 48) * 1024 + extino * 1024;
	memset(ext, 0, 1024);
	memcpy(ext, "FILE", 4);
	put16(ext + 4, 48);
	put16(ext + 6, 3);
	put16(ext + 20, 56);
	put16(ext + 22, 1);
	put64(ext + 32, baseino);
	p = ext + 56;
	p += put_data_piece(p, 10, 19, lcn + 10, 20000);
	put16(p, 0xFFFF);
	put16(p + 2, 0xFFFF);
	put16(ext + 48, 0x77);
	rec_fix(ext);

	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(namei(mp, "a.txt", &vp), 0);
	KT_EXPECT_EQ(readat(vp, 0, tbuf, sizeof(tbuf)), 20000);
	KT_EXPECT(memcmp(tbuf, want, sizeof(want)) == 0);
	// A read that starts before the boundary and ends after it.
	KT_EXPECT_EQ(readat(vp, 10 * 1024 - 100, tbuf, 200), 200);
	KT_EXPECT(memcmp(tbuf, want + 10 * 1024 - 100, 200) == 0);
	vput(vp);
	md_unmount(mp);
}

// Enumeration skips index blocks whose bitmap bit is clear without reading
// them: a damaged block is refused while in use and passed once freed.
KTEST(ntfs, listings_skip_index_blocks_the_bitmap_marks_free)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	const long drec = find_record("d");
	KT_ASSERT(drec > 0);
	const long root = find_attr(drec, NTFS_A_INDXROOT), alloc = find_attr(drec, NTFS_A_INDX),
		   bmap = find_attr(drec, NTFS_A_INDXBITMAP);
	KT_ASSERT(root > 0 && alloc > 0 && bmap > 0);
	KT_ASSERT_EQ(disk[drec + bmap + 8], 0);
	const uint64_t cs = (uint64_t)ntfs_le16(disk + 11) * disk[13];
	const uint32_t bsz = le32(disk + drec + root + ntfs_le16(disk + drec + root + 20) + 8);
	const uint64_t per = (bsz + cs - 1) / cs;
	// Block 1 through the first run, which must reach it.
	const uint8_t *rl = disk + drec + alloc + ntfs_le16(disk + drec + alloc + 32);
	const unsigned ls = rl[0] & 0xF, os = rl[0] >> 4;
	uint64_t len = 0, lcn = 0;
	for (unsigned i = 0; i < ls; i++)
		len |= (uint64_t)rl[1 + i] << (8 * i);
	for (unsigned i = 0; i < os; i++)
		lcn |= (uint64_t)rl[1 + ls + i] << (8 * i);
	KT_ASSERT(len >= 2 * per);
	const uint64_t blk1 = (lcn + per) * cs;
	KT_ASSERT_EQ(le32(disk + blk1), NTFS_INDXMAGIC);
	const long bval = drec + bmap + ntfs_le16(disk + drec + bmap + 20);
	struct {
		const char *what;
		bool damage, clear;
		int want;  // entries; -1 fewer than all but more than the dot entries
	} cases[] = {
	    {"whole", false, false, 302},
	    {"block 1 damaged and in use", true, false, -EINVAL},
	    {"block 1 marked free", false, true, -1},
	    {"block 1 damaged and marked free", true, true, -1},
	};
	int freed = -1;
	for (auto &c : cases) {
		memcpy(disk, pristine, DISK);
		if (c.damage)
			disk[blk1] = 'X';
		if (c.clear) {
			rec_unfix(disk + drec);
			KT_ASSERT(disk[bval] & 0x2);
			disk[bval] &= (uint8_t)~0x2;
			rec_fix(disk + drec);
		}
		struct mount *mp;
		KT_ASSERT_EQ(md_mount(0, &mp), 0);
		struct vnode *vp;
		KT_ASSERT_EQ(namei(mp, "d", &vp), 0);
		const int n = count_entries(vp);
		vput(vp);
		md_unmount(mp);
		if (c.want != -1) {
			if (n != c.want)
				ktest_fail_strings(__FILE__, __LINE__, "count", c.what, "");
			continue;
		}
		if (n <= 2 || n >= 302 || (freed != -1 && n != freed))
			ktest_fail_strings(__FILE__, __LINE__, "count", c.what, "");
		freed = n;
	}
}

// Which name spaces a listing shows: DOS-only and unknown ones are hidden
// unless every name is asked for.
KTEST(ntfs, listings_show_names_by_their_name_space)
{
	boot();
	struct ntfs_volume v;
	memset(&v, 0, sizeof(v));
	const struct {
		uint8_t space;
		uint32_t flags;
		int shown;
	} cases[] = {
	    {0, 0, 1}, {1, 0, 1}, {2, 0, 0}, {3, 0, 1}, {4, 0, 0}, {0xFF, 0, 0},
	    {2, NTFS_MOUNT_ALL_NAMES, 1}, {4, NTFS_MOUNT_ALL_NAMES, 1},
	    {2, NTFS_MOUNT_CASE_INSENSITIVE, 0},
	};
	uint8_t ie[96];
	for (const auto &c : cases) {
		memset(ie, 0, sizeof(ie));
		ie[81] = c.space;
		v.nv_flags = c.flags;
		KT_EXPECT_EQ(ntfs_isnamepermitted(&v, ie), c.shown);
	}
}

// The boot file's run at cluster 0 is data, not a hole: it reads back the
// boot sector.
KTEST(ntfs, the_boot_file_reads_cluster_0_as_data)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(ntfs_vget(mp, NTFS_BOOTINO, &vp), 0);
	KT_EXPECT(VTOF(vp)->fnd_size >= 512);
	memset(tbuf, 0, 512);
	KT_EXPECT_EQ(readat(vp, 0, tbuf, 512), 512);
	KT_EXPECT_EQ(memcmp(tbuf, disk, 512), 0);
	KT_EXPECT_EQ(memcmp(tbuf + 3, "NTFS    ", 8), 0);
	vput(vp);
	md_unmount(mp);
}

// Of two headers with the same type, name and range, the later one in the
// record is the one read.
KTEST(ntfs, the_later_of_two_equal_headers_is_read)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	const long rec = find_record("file1");
	KT_ASSERT(rec > 0);
	uint8_t *r = disk + rec;
	rec_unfix(r);
	const long data = find_attr(rec, NTFS_A_DATA);
	KT_ASSERT(data > 0);
	KT_ASSERT_EQ(r[data + 8], 0);
	const uint32_t len = le32(r + data + 4);
	const long end = data + len;
	KT_ASSERT_EQ(le32(r + end), NTFS_A_END);
	KT_ASSERT(end + len + 8 <= 1024 - 2);
	memmove(r + end + len, r + end, 8);
	memcpy(r + end, r + data, len);
	uint8_t *val = r + end + ntfs_le16(r + end + 20);
	KT_ASSERT_EQ(memcmp(val, "1\n", 2), 0);
	val[0] = 'Z';
	const uint32_t used = le32(r + 24) + len;
	for (int i = 0; i < 4; i++)
		r[24 + i] = (uint8_t)(used >> (8 * i));
	rec_fix(r);
	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(namei(mp, "d/file1", &vp), 0);
	memset(tbuf, 0, 8);
	KT_EXPECT_EQ(readat(vp, 0, tbuf, 2), 2);
	KT_EXPECT_EQ(memcmp(tbuf, "Z\n", 2), 0);
	vput(vp);
	md_unmount(mp);
}

// A listing read one entry a call gives the entries of one read in a
// single call, in order, "." and ".." once each.
KTEST(ntfs, a_listing_read_one_entry_a_call_matches_the_whole_listing)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(namei(mp, "d", &vp), 0);
	static char whole[NTFS_DIRENT_LEN * 320];
	off_t off = 0;
	size_t got;
	KT_ASSERT_EQ(tsup_readdir(vp, whole, sizeof(whole), &off, &got, nullptr), 0);
	KT_ASSERT_EQ(got, (size_t)302 * NTFS_DIRENT_LEN);
	const struct dirent *w = (const struct dirent *)whole;
	KT_EXPECT_EQ(strcmp(w[0].d_name, "."), 0);
	KT_EXPECT_EQ(strcmp(w[1].d_name, ".."), 0);
	off = 0;
	for (size_t i = 0; i <= 302; i++) {
		struct dirent one;
		memset(&one, 0, sizeof(one));
		KT_ASSERT_EQ(tsup_readdir(vp, &one, sizeof(one), &off, &got, nullptr), 0);
		if (i == 302) {
			KT_EXPECT_EQ(got, 0u);
			break;
		}
		KT_ASSERT_EQ(got, (size_t)NTFS_DIRENT_LEN);
		KT_EXPECT_EQ(off, (off_t)((i + 1) * NTFS_DIRENT_LEN));
		if (strcmp(one.d_name, w[i].d_name) != 0 || one.d_fileno != w[i].d_fileno)
			ktest_fail_strings(__FILE__, __LINE__, "entry differs", one.d_name, w[i].d_name);
	}
	vput(vp);
	md_unmount(mp);
}

// Names of the case-blind name spaces (mkntfs's system files) match in any
// case on a case-insensitive mount only; POSIX names (ntfs-3g's) match
// exactly always.
KTEST(ntfs, names_match_in_any_case_only_where_the_mount_and_name_space_allow)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	struct lookup_case {
		uint32_t flags;
		const char *path;
		int error;
	};
	auto check = [](const lookup_case &c) {
		struct mount *mp;
		KT_ASSERT_EQ(md_mount(c.flags, &mp), 0);
		struct vnode *vp = nullptr;
		const int error = namei(mp, c.path, &vp);
		if (error != c.error)
			ktest_fail_strings(__FILE__, __LINE__, "lookup", c.path, c.flags ? "nocase" : "case");
		if (error == 0)
			vput(vp);
		md_unmount(mp);
	};
	static const lookup_case sorted[] = {
	    {0, "$Bitmap", 0}, {0, "$bitmap", ENOENT}, {0, "A.TXT", ENOENT},
	    {NTFS_MOUNT_CASE_INSENSITIVE, "$Bitmap", 0},
	    {NTFS_MOUNT_CASE_INSENSITIVE, "$bitmap", 0},
	    {NTFS_MOUNT_CASE_INSENSITIVE, "$BITMAP", 0},
	    {NTFS_MOUNT_CASE_INSENSITIVE, "$bitmaps", ENOENT},
	    {NTFS_MOUNT_CASE_INSENSITIVE, "A.TXT", ENOENT},
	    {NTFS_MOUNT_CASE_INSENSITIVE, "d/FILE7", ENOENT},
	};
	for (const auto &c : sorted)
		check(c);
	// "$Volume" renamed "$Aolume" where it stands: the index is then out of
	// order there, and only the walk of every entry finds it.
	static const uint8_t vol[] = {'$', 0, 'V', 0, 'o', 0, 'l', 0, 'u', 0, 'm', 0, 'e', 0};
	int renamed = 0;
	for (uint64_t at = 0; at + sizeof(vol) <= DISK; at++)
		if (memcmp(disk + at, vol, sizeof(vol)) == 0 && (at + 2) % 512 < 510) {
			disk[at + 2] = 'A';
			renamed++;
		}
	KT_ASSERT(renamed > 0);
	static const lookup_case unsorted[] = {
	    {0, "$Aolume", 0}, {0, "$aolume", ENOENT}, {0, "$Volume", ENOENT},
	    {NTFS_MOUNT_CASE_INSENSITIVE, "$aolume", 0},
	    {NTFS_MOUNT_CASE_INSENSITIVE, "$AOLUME", 0},
	    {NTFS_MOUNT_CASE_INSENSITIVE, "$aolumes", ENOENT},
	};
	for (const auto &c : unsorted)
		check(c);
}

// A system file held open keeps the volume mounted; released, it lets go.
KTEST(ntfs, a_system_file_in_use_keeps_the_volume_busy)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	// Each node the mount holds itself, the root, and a file: held once
	// more, the unmount is refused and changes nothing.
	static const char *const held[] = {"$Bitmap", "$MFT", ".", "a.txt", "d"};
	for (const char *name : held) {
		struct vnode *vp;
		KT_ASSERT_EQ(namei(mp, name, &vp), 0);
		if (name[0] == '$')
			KT_EXPECT((vp->v_vflag & VV_SYSTEM) != 0);
		VOP_UNLOCK(vp);
		const int error = ntfs_vfsops.vfs_unmount(mp, 0);
		if (error != EBUSY)
			ktest_fail_values(__FILE__, __LINE__, name, EBUSY, error);
		vrele(vp);
		char buf[16];
		KT_ASSERT_EQ(namei(mp, "a.txt", &vp), 0);
		KT_EXPECT_EQ(readat(vp, 0, buf, sizeof(buf)), (long)sizeof(buf));
		vput(vp);
	}
	md_unmount(mp);
}

// ".." leads to the directory the node's name attribute names: the root
// from a directory in it, and on from there.
KTEST(ntfs, dot_dot_is_the_parent_the_name_attribute_names)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	VOP_UNLOCK(root);
	static const struct {
		const char *path;
		int error;
		uint64_t fileid;
	} cases[] = {{"d/..", 0, 5}, {"d/../d/..", 0, 5}, {"d/../a.txt", 0, 0}};
	for (const auto &c : cases) {
		struct vnode *vp = nullptr;
		const int error = namei(mp, c.path, &vp);
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, c.path, c.error, error);
		if (error != 0)
			continue;
		struct vattr va;
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		if (c.fileid != 0 && (vp != root || va.va_fileid != c.fileid))
			ktest_fail_values(__FILE__, __LINE__, c.path, (long)c.fileid, (long)va.va_fileid);
		if (c.fileid == 0 && (va.va_type != VREG || va.va_size != 20000))
			ktest_fail_values(__FILE__, __LINE__, c.path, 20000, (long)va.va_size);
		vput(vp);
	}
	vrele(root);
	md_unmount(mp);
}

// A record's end marker may sit in its last 8 bytes, and no later: the
// last attribute is stretched to put it at 1016, then at 1020.
KTEST(ntfs, a_records_end_marker_in_its_last_eight_bytes_is_read)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	const long rec = find_record("file1");
	KT_ASSERT(rec > 0);
	static const struct {
		uint32_t end;
		bool read;
	} cases[] = {{1016, true}, {1020, false}};
	for (const auto &c : cases) {
		memcpy(disk, pristine, DISK);
		uint8_t *r = disk + rec;
		rec_unfix(r);
		const long data = find_attr(rec, NTFS_A_DATA);
		KT_ASSERT(data > 0);
		KT_ASSERT_EQ(le32(r + data + le32(r + data + 4)), NTFS_A_END);
		const uint32_t len = c.end - (uint32_t)data;
		for (int i = 0; i < 4; i++) {
			r[data + 4 + i] = (uint8_t)(len >> (8 * i));
			r[c.end + i] = 0xFF;
		}
		const uint32_t used = c.end + 8 < 1024 ? c.end + 8 : 1024;
		for (int i = 0; i < 4; i++)
			r[24 + i] = (uint8_t)(used >> (8 * i));
		rec_fix(r);
		struct mount *mp;
		KT_ASSERT_EQ(md_mount(0, &mp), 0);
		struct vnode *vp = nullptr;
		int error = namei(mp, "d/file1", &vp);
		if (error == 0) {
			memset(tbuf, 0, 8);
			if (readat(vp, 0, tbuf, 8) != 2 || memcmp(tbuf, "1\n", 2) != 0)
				error = EIO;
			vput(vp);
		}
		if ((error == 0) != c.read)
			ktest_fail_values(__FILE__, __LINE__, "end marker at, error", c.end, error);
		md_unmount(mp);
	}
}

// Clusters of up to 64 KiB mount; mkntfs's 128 KiB clusters are refused.
KTEST(ntfs, clusters_of_64_kib_mount_and_128_kib_are_refused)
{
	boot();
	static const struct {
		const char *script;
		int error;
	} cases[] = {
	    {"truncate -s 16M img && mkntfs -F -q -s 4096 -c 65536 img", 0},
	    {"truncate -s 16M img && mkntfs -F -q -s 4096 -c 131072 img", EINVAL},
	};
	for (const auto &c : cases) {
		KT_ASSERT(mkimage(c.script));
		struct mount *mp;
		const int error = md_mount(0, &mp);
		KT_EXPECT_EQ(error, c.error);
		if (error == 0) {
			KT_EXPECT_EQ(VFSTONTFS(mp)->nv_cpsize, 65536u);
			md_unmount(mp);
		}
	}
}

namespace {

// The index entry of name's file name key outside its own record: the
// offset of its four times, or -1.
long
find_index_times(const char *name, long own)
{
	const size_t nl = strlen(name);
	for (uint64_t o = 66; o + 2 * nl < DISK; o += 2) {
		if ((long)o - 66 >= own && (long)o - 66 < own + 1024)
			continue;
		if (disk[o - 2] != nl || disk[o - 1] > 3)
			continue;
		bool eq = true;
		for (size_t i = 0; eq && i < nl; i++)
			eq = ntfs_le16(disk + o + 2 * i) == (uint8_t)name[i];
		if (eq)
			return (long)o - 66 + 8;
	}
	return -1;
}

constexpr uint64_t NT_EPOCH = 116444736000000000ULL;	// 1970 in 100 ns units since 1601

} // namespace

// What getattr, access, pathconf, bmap, fsync and the strategy answer: the
// mount's owner and mode, the record's link count and sizes, the index
// entry's times in their places, and blocks past the data read as zeros.
KTEST(ntfs, a_files_attributes_and_blocks_come_from_its_record_and_its_index_entry)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	const long arec = find_record("a.txt");
	KT_ASSERT(arec > 0);
	const long times = find_index_times("a.txt", arec);
	KT_ASSERT(times > 0);
	// Four distinct times, none across a sector's fix-up bytes.
	KT_ASSERT((times % 512) + 32 <= 510);
	static const uint64_t secs[4] = {1500000001, 1600000002, 1700000003, 1400000004};
	for (int i = 0; i < 4; i++)
		put64(disk + times + 8 * i, NT_EPOCH + secs[i] * 10000000 + (uint64_t)(i + 1) * 1234567);
	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(namei(mp, "a.txt", &vp), 0);
	struct vattr va;
	KT_ASSERT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
	KT_EXPECT_EQ(va.va_type, VREG);
	KT_EXPECT_EQ(va.va_mode, 0644u);
	KT_EXPECT_EQ(va.va_uid, 7u);
	KT_EXPECT_EQ(va.va_gid, 8u);
	KT_EXPECT_EQ(va.va_nlink, (nlink_t)ntfs_le16(disk + arec + 18));
	KT_EXPECT_EQ(va.va_size, 20000u);
	KT_EXPECT_EQ(va.va_bytes, 20480u);
	KT_EXPECT_EQ(va.va_blocksize, 1024);
	const uint64_t mft = ntfs_le64(disk + 48) * 1024;
	KT_EXPECT_EQ(va.va_fileid, (ino_t)(((uint64_t)arec - mft) / 1024));
	KT_EXPECT_EQ(va.va_ctime.tv_sec, (time_t)secs[0]);
	KT_EXPECT_EQ(va.va_ctime.tv_nsec, 123456700L);
	KT_EXPECT_EQ(va.va_mtime.tv_sec, (time_t)secs[1]);
	KT_EXPECT_EQ(va.va_mtime.tv_nsec, 2 * 123456700L);
	KT_EXPECT_EQ(va.va_atime.tv_sec, (time_t)secs[3]);
	KT_EXPECT_EQ(va.va_atime.tv_nsec, 4 * 123456700L);

	// The path limits.
	static const struct {
		int name;
		register_t value;
	} pcs[] = {{1, 1}, {4, 255}, {5, 1024}, {7, 1}, {8, 0}, {10, 1}, {11, 64}};
	for (const auto &c : pcs) {
		register_t v = -1;
		KT_EXPECT_EQ(VOP_PATHCONF(vp, c.name, &v), 0);
		if (v != c.value)
			ktest_fail_values(__FILE__, __LINE__, "pathconf name, value", c.name, v);
	}
	static const int bad[] = {0, 2, 3, 6, 9, 12};
	for (int name : bad) {
		register_t v = -1;
		KT_EXPECT_EQ(VOP_PATHCONF(vp, name, &v), EINVAL);
	}

	struct vnode *bvp = nullptr;
	daddr_t bn = -1;
	int run = -1;
	KT_EXPECT_EQ(VOP_BMAP(vp, 17, &bvp, &bn, &run), 0);
	KT_EXPECT(bvp == vp);
	KT_EXPECT_EQ(bn, 17);
	KT_EXPECT_EQ(run, 0);
	KT_EXPECT_EQ(VOP_FSYNC(vp, curlwp->l_cred, FSYNC_CACHE, 0, 0), EOPNOTSUPP);
	KT_EXPECT_EQ(VOP_FSYNC(vp, curlwp->l_cred, FSYNC_WAIT, 0, 0), 0);

	// The strategy in clusters: the last holds 544 bytes of data.
	static char want[20000];
	KT_ASSERT_EQ(readat(vp, 0, want, sizeof(want)), 20000);
	static const struct {
		daddr_t blk;
		size_t data;
	} reads[] = {{0, 1024}, {18, 1024}, {19, 544}, {20, 0}, {40, 0}};
	for (const auto &c : reads) {
		static char b[1024];
		memset(b, 0xA5, sizeof(b));
		struct buf *bp = getiobuf(vp, true);
		bp->b_flags = B_READ;
		bp->b_blkno = c.blk;
		bp->b_bcount = 1024;
		bp->b_data = b;
		bp->b_error = 0;
		KT_EXPECT_EQ(VOP_STRATEGY(vp, bp), 0);
		KT_EXPECT_EQ(bp->b_error, 0);
		putiobuf(bp);
		bool ok = c.data == 0 || memcmp(b, want + c.blk * 1024, c.data) == 0;
		for (size_t i = c.data; ok && i < 1024; i++)
			ok = b[i] == 0;
		if (!ok)
			ktest_fail_values(__FILE__, __LINE__, "strategy block, data", c.blk, (long)c.data);
	}
	// A write reaching past the data is refused; one inside lands.
	static char w[1024];
	memset(w, 'S', sizeof(w));
	static const struct {
		daddr_t blk;
		int len, error;
	} writes[] = {{19, 1024, EFBIG}, {19, 544, 0}, {19, 545, EFBIG}, {3, 512, 0}};
	for (const auto &c : writes) {
		struct buf *bp = getiobuf(vp, true);
		bp->b_flags = B_WRITE;
		bp->b_blkno = c.blk;
		bp->b_bcount = c.len;
		bp->b_data = w;
		bp->b_error = 0;
		// What the write's end gives back, as a buffer write counts it.
		mutex_enter(vp->v_interlock);
		vp->v_numoutput++;
		mutex_exit(vp->v_interlock);
		KT_EXPECT_EQ(VOP_STRATEGY(vp, bp), c.error);
		KT_EXPECT_EQ(bp->b_error, c.error);
		putiobuf(bp);
	}
	memcpy(want + 19 * 1024, w, 544);
	memcpy(want + 3 * 1024, w, 512);
	static char got[20000];
	KT_EXPECT_EQ(readat(vp, 0, got, sizeof(got)), 20000);
	KT_EXPECT(memcmp(got, want, sizeof(got)) == 0);

	// Reads and writes through the vnode: offsets past and at the end,
	// and a write one byte past it.
	KT_EXPECT_EQ(readat(vp, 20000, got, 10), 0);
	KT_EXPECT_EQ(readat(vp, 20001, got, 10), 0);
	KT_EXPECT_EQ(readat(vp, 19995, got, 10), 5);
	KT_EXPECT_EQ(readat(vp, -1, got, 10), -EINVAL);
	static const struct {
		off_t off;
		size_t len;
		int error;
	} vw[] = {{19990, 10, 0}, {19990, 11, EFBIG}, {-1, 1, EINVAL}, {0, 3, 0}};
	for (const auto &c : vw) {
		struct iovec iov = {w, c.len};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = c.off;
		uio.uio_resid = (int)c.len;
		uio.uio_rw = UIO_WRITE;
		uio_setup_sysspace(&uio);
		const int error = VOP_WRITE(vp, &uio, 0, curlwp->l_cred);
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, "write at, error", c.off, error);
	}
	memcpy(want + 19990, w, 10);
	memcpy(want, w, 3);
	vput(vp);
	md_unmount(mp);

	// What was written is on the disk.
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	KT_ASSERT_EQ(namei(mp, "a.txt", &vp), 0);
	KT_EXPECT_EQ(readat(vp, 0, got, sizeof(got)), 20000);
	KT_EXPECT(memcmp(got, want, sizeof(got)) == 0);
	vput(vp);
	md_unmount(mp);
}

// Access: the mount's mode with search for all, and no writes to files,
// directories or links of a read-only mount.
KTEST(ntfs, access_follows_the_mounts_mode_and_a_read_only_mount_refuses_writes)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	kauth_cred_t owner = kauth_cred_alloc(), other = kauth_cred_alloc();
	kauth_cred_setuid(owner, 7);
	kauth_cred_seteuid(owner, 7);
	kauth_cred_setgid(owner, 8);
	kauth_cred_setegid(owner, 8);
	kauth_cred_setuid(other, 9);
	kauth_cred_seteuid(other, 9);
	kauth_cred_setgid(other, 9);
	kauth_cred_setegid(other, 9);
	static const struct {
		bool rdonly;
		const char *path;
		int who;	// 0 owner, 1 other, 2 the test's own
		int mode, error;
	} cases[] = {
	    {false, "a.txt", 0, VREAD | VWRITE, 0},
	    {false, "a.txt", 0, VEXEC, 0},
	    {false, "a.txt", 1, VREAD, 0},
	    {false, "a.txt", 1, VWRITE, EACCES},
	    {false, "a.txt", 1, VEXEC, 0},
	    {false, "d", 1, VEXEC, 0},
	    {false, "d", 1, VWRITE, EACCES},
	    {true, "a.txt", 0, VWRITE, EROFS},
	    {true, "a.txt", 2, VWRITE, EROFS},
	    {true, "d", 0, VWRITE, EROFS},
	    {true, "a.txt", 0, VREAD, 0},
	    {true, "d", 1, VREAD | VEXEC, 0},
	};
	for (const auto &c : cases) {
		struct ntfs_mount_args args;
		memset(&args, 0, sizeof(args));
		args.ma_uid = 7;
		args.ma_gid = 8;
		args.ma_mode = 0644;
		struct mount *mp;
		KT_ASSERT_EQ(tsup_mount_dev(&ntfs_vfsops, devvp, c.rdonly ? FREAD : FREAD | FWRITE,
		    c.rdonly ? MNT_RDONLY : 0, ntfs_mountfs_args, &args, &mp), 0);
		struct vnode *vp;
		KT_ASSERT_EQ(namei(mp, c.path, &vp), 0);
		kauth_cred_t cred = c.who == 0 ? owner : c.who == 1 ? other : curlwp->l_cred;
		const int error = VOP_ACCESS(vp, c.mode, cred);
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, "case, error",
			    (long)(&c - cases), error);
		vput(vp);
		md_unmount(mp);
	}
	kauth_cred_free(owner);
	kauth_cred_free(other);
}

// Files ntfs-3g compressed: units stored compressed, units it kept whole
// (random data) and units left out (zeros), read whole and in pieces that
// start and end inside units and across their ends, against the sources
// the script put after the volume.
KTEST(ntfs, compressed_files_read_as_their_sources_in_every_kind_of_unit)
{
	boot();
	KT_ASSERT(mkimage("truncate -s 12M img && mkntfs -F -q -s 512 -c 1024 img"
	    " && python3 -c \"import sys; sys.stdout.buffer.write(b''.join(b'%05d ' % (i % 100)"
	    " for i in range(20000))[:100000])\" > z"
	    " && head -c 70000 /dev/urandom > r && head -c 65536 /dev/zero > zeros"
	    " && (cat z; head -c 5000 /dev/zero; head -c 30000 /dev/urandom) > mixed"
	    " && mkdir m && ntfs-3g -o compression img m && mkdir m/c"
	    " && setfattr -h -v 0x00000800 -n system.ntfs_attrib_be m/c"
	    " && cp z r zeros mixed m/c/ && umount m && cat z r zeros mixed >> img"));
	static const struct {
		const char *path;
		uint64_t at, size;
	} files[] = {
	    {"c/z", 0, 100000},
	    {"c/r", 100000, 70000},
	    {"c/zeros", 170000, 65536},
	    {"c/mixed", 235536, 135000},
	};
	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	for (const auto &f : files) {
		const uint8_t *want = disk + 12 * 1024 * 1024 + f.at;
		struct vnode *vp;
		KT_ASSERT_EQ(namei(mp, f.path, &vp), 0);
		KT_EXPECT_EQ(VTOF(vp)->fnd_size, f.size);
		static char got[140000];
		memset(got, 0x5A, sizeof(got));
		if (readat(vp, 0, got, sizeof(got)) != (long)f.size || memcmp(got, want, f.size) != 0)
			ktest_fail(__FILE__, __LINE__, f.path);
		// Pieces: inside one unit, across a unit's end, from a unit's start.
		static const struct {
			uint64_t off, len;
		} pieces[] = {{1, 10}, {16383, 2}, {16384, 16384}, {20000, 30000}, {65535, 1},
		    {3, 65533}};
		for (const auto &p : pieces) {
			if (p.off + p.len > f.size)
				continue;
			memset(got, 0x5A, p.len);
			if (readat(vp, (off_t)p.off, got, p.len) != (long)p.len ||
			    memcmp(got, want + p.off, p.len) != 0)
				ktest_fail_values(__FILE__, __LINE__, f.path, (long)p.off, (long)p.len);
		}
		vput(vp);
	}
	md_unmount(mp);
}

// Names beyond ASCII, as ntfs-3g wrote them: two- and three-byte UTF-8
// found and listed as typed, in any case only where the mount folds it
// (through the volume's own $UpCase), a cut sequence never matching;
// and the attribute part of a name: the data by its type name, a named
// stream by its name alone or after the type, an unknown type refused.
KTEST(ntfs, names_beyond_ascii_and_attribute_names_find_what_ntfs3g_wrote)
{
	boot();
	KT_ASSERT(mkimage("truncate -s 16M img && mkntfs -F -q -s 512 -c 1024 img"
	    " && mkdir m && LC_ALL=C.UTF-8 ntfs-3g img m"
	    " && printf e2 > m/caf$(printf '\\303\\251') && printf c3 > m/$(printf '\\344\\270\\255\\346\\226\\207')"
	    " && printf omega > m/$(printf '\\316\\251')mega"
	    " && printf 0123456789 > m/a.txt"
	    " && python3 -c \"import os; os.setxattr('m/a.txt', 'user.alt', b'stream!')\""
	    " && umount m"));
	// ntfs-3g names files in the POSIX name space, where case always
	// counts: "caf\u00e9" and "\u03a9mega" are put in the Win32 one, in
	// their records and their index entries.
	static const uint16_t win32[][6] = {{4, 'c', 'a', 'f', 0xE9}, {5, 0x3A9, 'm', 'e', 'g', 'a'}};
	for (const auto &w : win32) {
		uint8_t pat[12];
		for (int i = 0; i < w[0]; i++)
			put16(pat + 2 * i, w[1 + i]);
		int moved = 0;
		for (uint64_t at = 2; at + 2 * w[0] <= DISK; at++)
			if (disk[at - 2] == w[0] && disk[at - 1] == 0 &&
			    memcmp(disk + at, pat, 2 * (size_t)w[0]) == 0 && (at - 1) % 512 < 510) {
				disk[at - 1] = 1;
				moved++;
			}
		KT_EXPECT(moved >= 2);
	}
	struct lookup_case {
		uint32_t flags;
		const char *path;
		long size;	// minus the error
		const char *data;
	};
	static const lookup_case cases[] = {
	    {0, "caf\xc3\xa9", 2, "e2"}, {0, "\xe4\xb8\xad\xe6\x96\x87", 2, "c3"},
	    {0, "\xce\xa9mega", 5, "omega"}, {0, "CAF\xc3\x89", -ENOENT, ""},
	    {0, "\xcf\x89mega", -ENOENT, ""}, {0, "caf\xc3", -ENOENT, ""},
	    {0, "caf", -ENOENT, ""}, {0, "caf\xc3\xa9x", -ENOENT, ""},
	    {0, "\xe4\xb8\xad", -ENOENT, ""}, {0, "\xe4\xb8\xad\xe6\x96\x88", -ENOENT, ""},
	    {NTFS_MOUNT_CASE_INSENSITIVE, "CAF\xc3\x89", 2, "e2"},
	    {NTFS_MOUNT_CASE_INSENSITIVE, "\xcf\x89MEGA", 5, "omega"},
	    {NTFS_MOUNT_CASE_INSENSITIVE, "\xe4\xb8\xad\xe6\x96\x87", 2, "c3"},
	    {NTFS_MOUNT_CASE_INSENSITIVE, "cafe", -ENOENT, ""},
	    {0, "a.txt", 10, "0123456789"}, {0, "a.txt:", 10, "0123456789"},
	    {0, "a.txt:$DATA", 10, "0123456789"}, {0, "a.txt:alt", 7, "stream!"},
	    {0, "a.txt:$DATA:alt", 7, "stream!"}, {0, "a.txt:$BOGUS", -ENOENT, ""},
	    {0, "a.txt:$DAT", -ENOENT, ""}, {0, "a.txt:$DATAX", -ENOENT, ""},
	    {0, "a.txt:al", -ENOENT, ""}, {0, "a.txt:altx", -ENOENT, ""},
	};
	char buf[64];
	for (const lookup_case &c : cases) {
		struct mount *mp;
		KT_ASSERT_EQ(md_mount(c.flags, &mp), 0);
		struct vnode *vp = nullptr;
		const int error = namei(mp, c.path, &vp);
		long got = -error;
		if (error == 0) {
			struct vattr va;
			KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
			KT_EXPECT_EQ(va.va_rdev, 0u);
			got = readat(vp, 0, buf, sizeof(buf));
			if (got != (long)va.va_size || memcmp(buf, c.data, strlen(c.data)) != 0)
				ktest_fail_strings(__FILE__, __LINE__, "data", c.path, c.data);
			vput(vp);
		}
		if (got != c.size)
			ktest_fail_values(__FILE__, __LINE__, c.path, c.size, got);
		md_unmount(mp);
	}
	// Listed as written.
	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	struct vnode *root;
	KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
	static char dbuf[8192];
	static char names[8192];
	names[0] = 0;
	off_t off = 0;
	for (;;) {
		size_t got;
		int eof = 0, nc = 0;
		off_t *cookies = nullptr;
		const off_t from = off;
		KT_ASSERT_EQ(tsup_readdir(root, dbuf, sizeof(dbuf), &off, &got, &eof, &cookies, &nc), 0);
		// A cookie for each entry: where the one after it starts.
		KT_EXPECT_EQ((size_t)nc, got / 528);
		for (int i = 0; i < nc && cookies != nullptr; i++)
			if (cookies[i] != from + 528 * (i + 1))
				ktest_fail_values(__FILE__, __LINE__, "cookie", i, (long)cookies[i]);
		if (cookies != nullptr)
			kmem_free(cookies, (size_t)nc * sizeof(off_t));
		if (from == 0 && got >= 3 * 528) {
			static char one[528];
			off_t o = 2 * 528;
			size_t g = 0;
			int e = 0;
			cookies = nullptr;
			nc = 0;
			KT_EXPECT_EQ(tsup_readdir(root, one, sizeof(one), &o, &g, &e, &cookies, &nc), 0);
			KT_EXPECT_EQ(g, 528u);
			KT_EXPECT_EQ(nc, 1);
			KT_EXPECT_EQ(o, 3 * 528);
			KT_EXPECT(cookies != nullptr);
			if (cookies != nullptr) {
				KT_EXPECT_EQ(cookies[0], 3 * 528);
				kmem_free(cookies, sizeof(off_t));
			}
			KT_EXPECT_STREQ(((const struct dirent *)one)->d_name,
			    ((const struct dirent *)(dbuf + 2 * 528))->d_name);
		}
		for (size_t p = 0; p < got;) {
			const struct dirent *d = (const struct dirent *)(dbuf + p);
			p += d->d_reclen;
			if (d->d_namlen != strlen(d->d_name))
				ktest_fail_strings(__FILE__, __LINE__, "length", d->d_name, "");
			strlcat(names, "/", sizeof(names));
			strlcat(names, d->d_name, sizeof(names));
		}
		if (got == 0 || eof)
			break;
	}
	static const char *const listed[] = {"/caf\xc3\xa9/", "/\xe4\xb8\xad\xe6\x96\x87/",
	    "/\xce\xa9mega/", "/a.txt/"};
	strlcat(names, "/", sizeof(names));
	for (const char *n : listed)
		if (strstr(names, n) == nullptr)
			ktest_fail_strings(__FILE__, __LINE__, "listed", n, names);
	vput(root);
	md_unmount(mp);
}

extern device_t root_device;

// The root file system from the root disk: refused without a disk
// chosen; mounted from "root_device" with every file open to all (mode
// 0777, owned by root) and the device opened for reading only; a disk
// holding no volume leaves the vnode with the caller.
KTEST(ntfs, the_root_mounts_from_the_root_disk_and_a_disk_without_a_volume_is_refused)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	device_t saved = root_device;
	root_device = nullptr;
	KT_EXPECT_EQ(ntfs_vfsops.vfs_mountroot(), ENODEV);
	static struct device rdisk;
	rdisk.dv_class = DV_TAPE;
	root_device = &rdisk;
	rootvp = devvp;
	KT_EXPECT_EQ(ntfs_vfsops.vfs_mountroot(), ENODEV);
	rdisk.dv_class = DV_DISK;
	rootvp = nullptr;
	KT_EXPECT_EQ(ntfs_vfsops.vfs_mountroot(), ENODEV);
	rootvp = devvp;
	vn_lock(rootvp, LK_EXCLUSIVE | LK_RETRY);
	KT_ASSERT_EQ(VOP_OPEN(rootvp, FREAD, FSCRED), 0);
	VOP_UNLOCK(rootvp);
	KT_ASSERT_EQ(ntfs_vfsops.vfs_mountroot(), 0);
	struct mount *mp = TAILQ_LAST(&mountlist, mntlist);
	KT_ASSERT(mp != nullptr && mp->mnt_op == &ntfs_vfsops);
	KT_EXPECT_STREQ(mp->mnt_stat.f_mntfromname, "root_device");
	KT_EXPECT_STREQ(mp->mnt_stat.f_fstypename, "ntfs");
	KT_EXPECT_EQ(VFSTONTFS(mp)->nv_devmode, FREAD);
	KT_EXPECT(mp->mnt_stat.f_blocks > 0);
	struct vnode *vp;
	KT_EXPECT_EQ(namei(mp, "a.txt", &vp), 0);
	if (vp != nullptr) {
		struct vattr va;
		KT_EXPECT_EQ(VOP_GETATTR(vp, &va, curlwp->l_cred), 0);
		KT_EXPECT_EQ(va.va_mode, 0777u);
		KT_EXPECT_EQ(va.va_uid, 0u);
		KT_EXPECT_EQ(va.va_gid, 0u);
		KT_EXPECT_EQ(va.va_size, 20000u);
		vput(vp);
	}
	mutex_enter(&mountlist_lock);
	TAILQ_REMOVE(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	KT_ASSERT_EQ(vfs_busy(mp, nullptr), 0);
	vref(rootvp);
	md_unmount(mp);
	memset(disk, 0, 64 * 1024);
	KT_EXPECT_NE(ntfs_vfsops.vfs_mountroot(), 0);
	KT_EXPECT(rootvp->v_usecount > 0);
	rootvp = nullptr;
	root_device = saved;
}

// Each boot sector field the mount reads, one below, at and one above what
// it takes: sector sizes of 512 to 4096 that are powers of two, cluster
// factors that are powers of two, a record size given in clusters (1 on
// these 1024-byte clusters) or as a power of two (-10), never 0 or an
// exponent of 31, the identifier whole. What mounts reads the file.
KTEST(ntfs, boot_sector_fields_at_and_past_their_bounds)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	static char tail[10];
	struct mount *mp = nullptr;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	struct vnode *vp;
	KT_ASSERT_EQ(namei(mp, "a.txt", &vp), 0);
	KT_EXPECT_EQ(readat(vp, 19990, tail, sizeof(tail)), 10);
	vput(vp);
	md_unmount(mp);
	static const struct {
		int off, width;		// width 8: the identifier's last byte
		uint32_t value;
		int error;
	} cases[] = {
	    {11, 2, 512, 0}, {11, 2, 256, EINVAL}, {11, 2, 511, EINVAL}, {11, 2, 768, EINVAL},
	    {11, 2, 8192, EINVAL}, {11, 2, 0, EINVAL},
	    {13, 1, 2, 0}, {13, 1, 0, EINVAL}, {13, 1, 3, EINVAL}, {13, 1, 6, EINVAL},
	    {64, 1, 0xF6, 0}, {64, 1, 1, 0}, {64, 1, 0, EINVAL}, {64, 1, 0xE1, EINVAL},
	    {64, 1, 0x80, EINVAL}, {64, 1, 127, EINVAL},
	    {3, 8, ' ', 0}, {3, 8, 'X', EINVAL}, {3, 1, 'n', EINVAL},
	};
	for (const auto &c : cases) {
		memcpy(disk, pristine, DISK);
		if (c.width == 8)
			disk[3 + 7] = (uint8_t)c.value;
		else
			for (int i = 0; i < c.width; i++)
				disk[c.off + i] = (uint8_t)(c.value >> (8 * i));
		mp = nullptr;
		const int error = md_mount(0, &mp);
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, "field at, value", c.off, (long)c.value);
		if (error != 0)
			continue;
		KT_EXPECT_EQ(VFSTONTFS(mp)->nv_secs_per_rec * VFSTONTFS(mp)->nv_bps, 1024u);
		// The counts: sectors, free sectors, records of the $MFT's room
		// (its data attribute's allocated size) and the free ones.
		static struct statvfs sv;
		KT_EXPECT_EQ(VFS_STATVFS(mp, &sv), 0);
		const long mft = (long)(ntfs_le64(disk + 48) * 1024);
		const long mdata = find_attr(mft, NTFS_A_DATA);
		KT_ASSERT(mdata > 0);
		const uint64_t mftalloc = ntfs_le64(disk + mft + mdata + 40);
		KT_EXPECT_EQ(sv.f_bsize, 512u);
		KT_EXPECT_EQ(sv.f_frsize, 512u);
		KT_EXPECT_EQ(sv.f_iosize, 1024u);
		KT_EXPECT_EQ(sv.f_blocks, ntfs_le64(disk + 40));
		KT_EXPECT_EQ(sv.f_bfree % 2, 0u);
		KT_EXPECT_EQ(sv.f_ffree, sv.f_bfree / 2);
		KT_EXPECT_EQ(sv.f_files, mftalloc / 1024 + sv.f_ffree);
		vp = nullptr;
		KT_EXPECT_EQ(namei(mp, "a.txt", &vp), 0);
		if (vp != nullptr) {
			KT_EXPECT_EQ(readat(vp, 19990, tbuf, 64), 10);
			KT_EXPECT_EQ(memcmp(tbuf, tail, 10), 0);
			vput(vp);
		}
		md_unmount(mp);
	}
	memcpy(disk, pristine, DISK);
}

extern int desiredvnodes;

// The node table rebuilt while nodes are in use, down to 16 chains (each
// shared by many nodes) and back up: every held file is found again as
// the same vnode, and its data still reads.
KTEST(ntfs, nodes_in_use_outlive_a_table_rebuild)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	static struct vnode *held[300];
	for (int i = 0; i < 300; i++) {
		char path[32];
		snprintf(path, sizeof(path), "d/file%d", i + 1);
		held[i] = nullptr;
		KT_EXPECT_EQ(namei(mp, path, &held[i]), 0);
		if (held[i] != nullptr)
			VOP_UNLOCK(held[i]);
	}
	const int nvnodes = desiredvnodes;
	desiredvnodes = 16;
	ntfs_vfsops.vfs_reinit();
	desiredvnodes = nvnodes;
	for (int pass = 0; pass < 2; pass++) {
		if (pass == 1)
			ntfs_vfsops.vfs_reinit();
		int same = 0;
		for (int i = 0; i < 300; i++) {
			char path[32];
			snprintf(path, sizeof(path), "d/file%d", i + 1);
			struct vnode *vp = nullptr;
			KT_EXPECT_EQ(namei(mp, path, &vp), 0);
			if (vp == nullptr)
				continue;
			same += vp == held[i];
			char want[8], got[8] = {};
			snprintf(want, sizeof(want), "%d\n", i + 1);
			KT_EXPECT_EQ(readat(vp, 0, got, sizeof(got)), (long)strlen(want));
			if (strcmp(got, want) != 0)
				ktest_fail_strings(__FILE__, __LINE__, path, got, want);
			vput(vp);
		}
		KT_EXPECT_EQ(same, 300);
	}
	for (int i = 0; i < 300; i++)
		if (held[i] != nullptr)
			vrele(held[i]);
	md_unmount(mp);
}

// Search is granted to everyone whatever the mount's mode; on a read-only
// mount, removing or renaming the last name is refused before the name
// is looked for.
KTEST(ntfs, lookups_need_search_and_a_read_only_mount_refuses_removal)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	kauth_cred_t owner = kauth_cred_alloc(), other = kauth_cred_alloc();
	kauth_cred_setuid(owner, 7);
	kauth_cred_seteuid(owner, 7);
	kauth_cred_setgid(owner, 8);
	kauth_cred_setegid(owner, 8);
	kauth_cred_setuid(other, 9);
	kauth_cred_seteuid(other, 9);
	kauth_cred_setgid(other, 9);
	kauth_cred_setegid(other, 9);
	static const struct {
		bool rdonly;
		int who;	// 0 owner, 1 other
		uint32_t op;
		const char *name;
		int error;
	} cases[] = {
	    {false, 0, LOOKUP, "a.txt", 0},
	    {false, 1, LOOKUP, "a.txt", 0},
	    {false, 0, DELETE, "a.txt", 0},
	    {true, 0, DELETE, "a.txt", EROFS},
	    {true, 0, RENAME, "a.txt", EROFS},
	    {true, 0, LOOKUP, "a.txt", 0},
	    {true, 0, DELETE, "nothing", EROFS},
	};
	for (const auto &c : cases) {
		struct ntfs_mount_args args;
		memset(&args, 0, sizeof(args));
		args.ma_uid = 7;
		args.ma_gid = 8;
		args.ma_mode = 0640;
		struct mount *mp;
		KT_ASSERT_EQ(tsup_mount_dev(&ntfs_vfsops, devvp, c.rdonly ? FREAD : FREAD | FWRITE,
		    c.rdonly ? MNT_RDONLY : 0, ntfs_mountfs_args, &args, &mp), 0);
		struct vnode *root;
		KT_ASSERT_EQ(VFS_ROOT(mp, &root), 0);
		struct componentname cn;
		memset(&cn, 0, sizeof(cn));
		cn.cn_nameiop = (enum nameiop)c.op;
		cn.cn_flags = ISLASTCN;
		cn.cn_cred = c.who == 0 ? owner : other;
		cn.cn_nameptr = c.name;
		cn.cn_namelen = strlen(c.name);
		struct vnode *vp = nullptr;
		const int error = VOP_LOOKUP(root, &vp, &cn);
		if (error != c.error)
			ktest_fail_values(__FILE__, __LINE__, c.name, c.error, error);
		if (error == 0 && vp != nullptr)
			vput(vp);
		vput(root);
		md_unmount(mp);
	}
	kauth_cred_free(owner);
	kauth_cred_free(other);
}

// A mount that cannot read one of the system files it needs fails and
// gives back what it took before: the device closed and free for the next
// mount, the case table released (it is held only while a volume is
// mounted), every node; the pristine volume mounts after each.
KTEST(ntfs, a_mount_failing_on_a_system_file_gives_back_what_it_took)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	KT_EXPECT(ntfs_toupper_tab == nullptr);
	const int uses = (int)(devvp->v_usecount & VC_MASK);
	static const char *const damaged[] = {".", "$Bitmap", "$UpCase", "$AttrDef"};
	for (int round = 0; round < 2; round++)
		for (const char *name : damaged) {
			memcpy(disk, pristine, DISK);
			const long rec = find_record(name);
			KT_ASSERT(rec > 0);
			memcpy(disk + rec, "BAAD", 4);
			struct mount *mp = nullptr;
			const int error = md_mount(0, &mp);
			if (error == 0) {
				ktest_fail(__FILE__, __LINE__, name);
				md_unmount(mp);
			}
			if (ntfs_toupper_tab != nullptr || v_specmountpoint(devvp) != nullptr ||
			    (int)(devvp->v_usecount & VC_MASK) != uses)
				ktest_fail_values(__FILE__, __LINE__, name, uses,
				    (long)(devvp->v_usecount & VC_MASK));
			memcpy(disk, pristine, DISK);
			KT_ASSERT_EQ(md_mount(0, &mp), 0);
			KT_EXPECT(ntfs_toupper_tab != nullptr);
			struct vnode *vp;
			KT_ASSERT_EQ(namei(mp, "a.txt", &vp), 0);
			char buf[16];
			KT_EXPECT_EQ(readat(vp, 0, buf, sizeof(buf)), (long)sizeof(buf));
			vput(vp);
			md_unmount(mp);
			KT_EXPECT(ntfs_toupper_tab == nullptr);
		}
}

// The module: a second load is refused and so is a second unload; after
// an unload and a new load the volume mounts.
KTEST(ntfs, the_module_loads_once_and_unloads_once)
{
	boot();
	KT_ASSERT(mkimage(SCRIPT));
	KT_EXPECT_NE(ntfs_modcmd(0, nullptr), 0);
	KT_EXPECT_EQ(ntfs_modcmd(7, nullptr), ENOTTY);
	KT_EXPECT_EQ(ntfs_modcmd(1, nullptr), 0);
	KT_EXPECT_NE(ntfs_modcmd(1, nullptr), 0);
	KT_ASSERT_EQ(ntfs_modcmd(0, nullptr), 0);
	struct mount *mp;
	KT_ASSERT_EQ(md_mount(0, &mp), 0);
	md_unmount(mp);
}

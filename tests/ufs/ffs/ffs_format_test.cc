// The superblock search and its checks over a small in-memory device, the
// old-format conversion round trip, geometry and group-header validation,
// and the fragment tables and map helpers.
#include "ufs/ffs/ffs_extern.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

#include "tests/ufs/ffs/ffs_vectors.inc"

namespace {

uint8_t disk[512 * 1024];
uint8_t sbuf[FFS_MAXSBBYTES];

int
disk_read(void *, int64_t off, void *buf, size_t len)
{
	if (off < 0 || off + (int64_t)len > (int64_t)sizeof(disk))
		return EIO;
	memcpy(buf, disk + off, len);
	return 0;
}

struct ffs_superblock *
place(const uint8_t *sb, int64_t off)
{
	memcpy(disk + off, sb, 1376);
	return (struct ffs_superblock *)(disk + off);
}

int64_t
search(int *version)
{
	int64_t off = -1;
	int error = ffs_sbsearch(disk_read, nullptr, sbuf, version, &off);
	return error ? -error : off;
}

}	// namespace

KTEST(ffs_sb, search_matrix)
{
	int v = 0;
	// Version 1 at 8192 without the updated layout: fs_sbloc is not looked at.
	memset(disk, 0, sizeof(disk));
	place(sb_ufs1old, 8192)->fs_sbloc = 12345;
	KT_EXPECT_EQ(search(&v), 8192);
	KT_EXPECT_EQ(v, 1);
	// The same at 65536 is skipped, the search goes on to 8192.
	place(sb_ufs1old, 65536)->fs_ncgs = 99;
	KT_EXPECT_EQ(search(&v), 8192);
	KT_EXPECT_EQ(((struct ffs_superblock *)sbuf)->fs_ncgs, 3);
	// Version 2 found at 8192 claiming 65536 is skipped.
	memset(disk, 0, sizeof(disk));
	place(sb_ufs2, 8192);
	KT_EXPECT_EQ(search(&v), -EINVAL);
	place(sb_ufs2, 65536);
	KT_EXPECT_EQ(search(&v), 65536);
	KT_EXPECT_EQ(v, 2);

	struct { int32_t sbbytes; bool ok; } sizes[] = {
		{1375, false}, {1376, true}, {8192, true}, {8193, true}, {65536, true}, {65537, false}};
	for (auto &c : sizes) {
		memset(disk, 0, sizeof(disk));
		place(sb_ufs2, 65536)->fs_sbbytes = c.sbbytes;
		// Bytes beyond the first 8192 are read as the superblock says.
		disk[65536 + 8200] = 0x5a;
		sbuf[8200] = 0;
		KT_EXPECT_EQ(search(&v) == 65536, c.ok);
		if (c.ok && c.sbbytes > 8200)
			KT_EXPECT_EQ(sbuf[8200], 0x5a);
	}
	memset(disk, 0, sizeof(disk));
	place(sb_ufs2, 65536)->fs_bsize = 131072;
	KT_EXPECT_EQ(search(&v), -EINVAL);
}

KTEST(ffs_sb, search_read_error_ends_it)
{
	int v;
	int64_t off;
	auto failing = [](void *, int64_t, void *, size_t) -> int { return EIO; };
	KT_EXPECT_EQ(ffs_sbsearch(failing, nullptr, sbuf, &v, &off), EIO);
}

KTEST(ffs_sb, incore_flag_cleared_and_flags_known)
{
	int v;
	memset(disk, 0, sizeof(disk));
	struct ffs_superblock *fs = place(sb_ufs2, 65536);
	fs->fs_flags = 0x302 | FS_INCORE;
	KT_ASSERT_EQ(search(&v), 65536);
	const struct ffs_superblock *got = (const struct ffs_superblock *)sbuf;
	KT_EXPECT_EQ(got->fs_flags, 0x302u);
	KT_EXPECT_EQ(got->fs_flags & ~FS_KNOWNFLAGS, 0u);
	KT_EXPECT_NE(0x4u & ~FS_KNOWNFLAGS, 0u);
}

KTEST(ffs_sb, old_format_round_trip)
{
	alignas(8) uint8_t mem[1376], copy[1376];
	memcpy(mem, sb_ufs1old, sizeof(mem));
	struct ffs_superblock *fs = (struct ffs_superblock *)mem;
	struct ffs_oldsbsave save;
	KT_ASSERT(ffs_sb_isold(fs, 1));
	ffs_oldfscompat_read(fs, &save, 8192);
	KT_EXPECT_EQ(fs->fs_sbloc, 8192);
	KT_EXPECT_EQ(fs->fs_size, fs->fs_old_nfrags);
	KT_EXPECT_EQ(fs->fs_sumaddr, fs->fs_old_sumaddr);
	KT_EXPECT_EQ(fs->fs_maxblksize, fs->fs_bsize);
	KT_EXPECT_EQ(fs->fs_maxfsize, ((uint64_t)1 << 39));	// old inode format
	KT_EXPECT_EQ(fs->fs_avgfilesz, 16384);
	KT_EXPECT_EQ(ffs_sbvalidate(fs, 1), 0);
	memcpy(copy, mem, sizeof(copy));
	ffs_oldfscompat_write((struct ffs_superblock *)copy, &save);
	KT_EXPECT_EQ(memcmp(copy + 860, sb_ufs1old + 860, 512), 0);
	KT_EXPECT_EQ(memcmp(copy + 132, sb_ufs1old + 132, 12), 0);
	KT_EXPECT_EQ(memcmp(copy + 192, sb_ufs1old + 192, 16), 0);
	KT_EXPECT_EQ(copy[211], sb_ufs1old[211]);
}

KTEST(ffs_sb, geometry_validation)
{
	KT_EXPECT_EQ(ffs_sbvalidate((const struct ffs_superblock *)sb_ufs1, 1), 0);
	KT_EXPECT_EQ(ffs_sbvalidate((const struct ffs_superblock *)sb_ufs2, 2), 0);
	KT_EXPECT_EQ(ffs_sbvalidate((const struct ffs_superblock *)sb_ufs2, 1), EINVAL);
	struct { int off; int32_t val; } bad[] = {
		{44, 0},		// no groups
		{52, 3000},		// fragment size not a power of two
		{56, 3},		// fragments per block
		{96, 5},		// fragment shift
		{120, 0},		// inodes per block
		{184, 0},		// inodes per group
		{184, 0x7fffffff},	// inode area beyond the group
		{188, 1},		// fragments per group
		{156, 16},		// summary smaller than the groups
		{160, 100000},		// group header larger than a block
		{16, -4},		// inode area before the group
		{1316, 1 << 20},	// cluster summary longer than a group
	};
	alignas(8) uint8_t mem[1376];
	for (auto &c : bad) {
		memcpy(mem, sb_ufs2, sizeof(mem));
		memcpy(mem + c.off, &c.val, 4);
		KT_EXPECT_EQ(ffs_sbvalidate((const struct ffs_superblock *)mem, 2), EINVAL);
	}
}

KTEST(ffs_cg, header_validation)
{
	const struct ffs_superblock *fs = (const struct ffs_superblock *)sb_ufs2;
	alignas(8) uint8_t cg[4096];
	memcpy(cg, cg_ufs2, sizeof(cg));
	KT_EXPECT_EQ(ffs_cgvalidate(fs, 2, cg, 0), 0);
	KT_EXPECT_EQ(ffs_cgvalidate(fs, 2, cg, 1), EINVAL);	// another group's header
	struct ffs_cylgroup *cgp = (struct ffs_cylgroup *)cg;
	cgp->cg_fragmapoff = 4096 - 10;				// map runs past the block
	KT_EXPECT_EQ(ffs_cgvalidate(fs, 2, cg, 0), EINVAL);
	memcpy(cg, cg_ufs2, sizeof(cg));
	cgp->cg_inomapoff = -8;
	KT_EXPECT_EQ(ffs_cgvalidate(fs, 2, cg, 0), EINVAL);
	memcpy(cg, cg_ufs2, sizeof(cg));
	cgp->cg_magicnum = 0;
	KT_EXPECT(!ffs_cg_chkmagic(cg));
	KT_EXPECT_EQ(ffs_cgvalidate(fs, 2, cg, 0), EINVAL);
	// An old-format header: magic at 980, maps at their fixed places.
	int32_t magic = FFS_CG_MAGIC;
	memcpy(cg + FFS_OLDCG_MAGIC, &magic, 4);
	KT_EXPECT(ffs_cg_chkmagic(cg));
	KT_EXPECT(ffs_cg_inosused(cg) == cg + FFS_OLDCG_INOMAP);
	KT_EXPECT(ffs_cg_blksfree(cg) == cg + FFS_OLDCG_FRAGMAP);
	KT_EXPECT_EQ(ffs_cgvalidate((const struct ffs_superblock *)sb_ufs1, 1, cg, 0), 0);
}

// Each offset and count of a group header just inside its bound and one
// past it.
KTEST(ffs_cg, header_fields_at_their_bounds)
{
	const struct ffs_superblock *fs = (const struct ffs_superblock *)sb_ufs2;
	alignas(8) uint8_t cg[4096];
	KT_ASSERT(fs->fs_cgbytes <= (int32_t)sizeof(cg));
	const int32_t inomap = howmany(fs->fs_inospercg, 8);
	const int32_t fragmap = howmany(fs->fs_fragspercg, 8);
	const int32_t first = (int32_t)sizeof(struct ffs_cylgroup);
	const int32_t inocount = ((const struct ffs_cylgroup *)cg_ufs2)->cg_inocount;
	enum { INOMAP, FRAGMAP, INOCOUNT, INITED };
	struct {
		int field;
		int32_t val;
		int err;
	} cases[] = {
	    {INOMAP, first, 0},
	    {INOMAP, first - 1, EINVAL},
	    {INOMAP, fs->fs_cgbytes - inomap, 0},
	    {INOMAP, fs->fs_cgbytes - inomap + 1, EINVAL},
	    {FRAGMAP, fs->fs_cgbytes - fragmap, 0},
	    {FRAGMAP, fs->fs_cgbytes - fragmap + 1, EINVAL},
	    {INOCOUNT, fs->fs_inospercg, 0},
	    {INOCOUNT, fs->fs_inospercg + 1, EINVAL},
	    {INOCOUNT, -1, EINVAL},
	    {INITED, inocount, 0},
	    {INITED, inocount + 1, EINVAL},
	    {INITED, -1, EINVAL},
	};
	for (const auto &c : cases) {
		memcpy(cg, cg_ufs2, sizeof(cg));
		struct ffs_cylgroup *cgp = (struct ffs_cylgroup *)cg;
		switch (c.field) {
		case INOMAP: cgp->cg_inomapoff = c.val; break;
		case FRAGMAP: cgp->cg_fragmapoff = c.val; break;
		case INOCOUNT: cgp->cg_inocount = c.val; break;
		case INITED: cgp->cg_initediblk = c.val; break;
		}
		const int error = ffs_cgvalidate(fs, 2, cg, 0);
		if (error != c.err)
			ktest_fail_values(__FILE__, __LINE__, "field, value", c.field * 100000 + c.val,
			    c.err);
	}
}

KTEST(ffs_cg, fragment_tables_and_maps)
{
	KT_EXPECT_EQ(fragtbl[8][0x0B], 0x03);
	KT_EXPECT_EQ(fragtbl[8][0xFF], 0x80);
	KT_EXPECT_EQ(fragtbl[1][0x01], 0x16);
	KT_EXPECT(fragtbl[3] == nullptr);

	struct ffs_superblock fs;
	memset(&fs, 0, sizeof(fs));
	fs.fs_frag = 8;
	fs.fs_fragshift = 3;
	int32_t runs[8] = {};
	ffs_fragacct(&fs, 0x36, runs, 1);
	KT_EXPECT_EQ(runs[2], 2);
	ffs_fragacct(&fs, 0xFF, runs, 1);
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(runs[i], i == 2 ? 2 : 0);

	fs.fs_frag = 4;
	fs.fs_fragshift = 2;
	uint8_t map[2] = {0xF0, 0x00};
	KT_EXPECT(ffs_isblock(&fs, map, 1));
	KT_EXPECT(!ffs_isfreeblock(&fs, map, 1));
	KT_EXPECT(ffs_isfreeblock(&fs, map, 0));
	ffs_setblock(&fs, map, 2);
	KT_EXPECT_EQ(map[1], 0x0F);
	ffs_clrblock(&fs, map, 1);
	KT_EXPECT_EQ(map[0], 0x00);
}

KTEST(ffs_cg, cluster_accounting)
{
	struct ffs_superblock fs;
	memset(&fs, 0, sizeof(fs));
	alignas(8) uint8_t cg[512];
	memset(cg, 0, sizeof(cg));
	struct ffs_cylgroup *cgp = (struct ffs_cylgroup *)cg;
	cgp->cg_clustsumoff = 200;
	cgp->cg_clustmapoff = 300;
	cgp->cg_clustmapblks = 64;
	cgp->cg_index = 1;
	int32_t maxclust[2] = {0, 0};
	// No cluster summaries: nothing changes, not even the map.
	ffs_clusteracct(&fs, cg, maxclust, 5, 1);
	KT_EXPECT_EQ(cg[300], 0);

	fs.fs_clustsumsize = 4;
	int32_t *sum = (int32_t *)(cg + 200);
	// Runs of 2 (blocks 1-2) and 3 (4-6) around block 3.
	cg[300] = 0x76;
	sum[2] = 1;
	sum[3] = 1;
	ffs_clusteracct(&fs, cg, maxclust, 3, 1);
	KT_EXPECT_EQ(sum[4], 1);
	KT_EXPECT_EQ(sum[2], 0);
	KT_EXPECT_EQ(sum[3], 0);
	KT_EXPECT_EQ(maxclust[1], 4);
	KT_EXPECT_EQ(cg[300], 0x7e);
}

KTEST(ffs_inode, addressing)
{
	const struct ffs_superblock *fs = (const struct ffs_superblock *)sb_ufs2;
	// Inode 70 is group 1's inode 6: first inode block of group 1.
	KT_EXPECT_EQ(ffs_ino_to_fsba(fs, 2, 70), (int64_t)fs->fs_fragspercg + fs->fs_inofrag);
	KT_EXPECT_EQ(ffs_ino_to_fsbo(fs, 70), 6u);
	KT_EXPECT_EQ(ffs_fsbtodb(fs, 3), 6);
}

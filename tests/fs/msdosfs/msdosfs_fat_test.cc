// The FAT's pure half: entry widths and positions, the map of used
// clusters, and where allocation takes its runs.

#include "fs/msdosfs/fat.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"

namespace {

msdosfsmount
volume(uint32_t mask, uint32_t max_cluster)
{
	msdosfsmount pm;
	memset(&pm, 0, sizeof pm);
	pm.pm_fat_mask = mask;
	pm.pm_fat_mult = mask == FAT12_MASK ? 3 : mask == FAT16_MASK ? 2 : 4;
	pm.pm_fat_div = mask == FAT12_MASK ? 2 : 1;
	pm.pm_max_cluster = max_cluster;
	pm.pm_bytes_per_sector = 512;
	pm.pm_fatblock_bytes = mask == FAT12_MASK ? 1536 : 65536;
	pm.pm_fatblock_sectors = pm.pm_fatblock_bytes / 512;
	return pm;
}

uint32_t map[64];

// A map with every cluster free but those listed.
void
fill_map(msdosfsmount *pm, const uint32_t *used = nullptr, int nused = 0)
{
	pm->pm_inuse_map = map;
	inusemap_reset(pm);
	for (uint32_t c = 2; c <= pm->pm_max_cluster; c++)
		usemap_free(pm, c);
	for (int i = 0; i < nused; i++)
		usemap_alloc(pm, used[i]);
}

} // namespace

KTEST(msdosfs_fat, entries_keep_their_neighbours)
{
	msdosfsmount f12 = volume(FAT12_MASK, 100);
	uint8_t blk[16];
	memset(blk, 0xa5, sizeof blk);
	// Cluster 3 is the high 12 bits of the word at byte 4, cluster 2 the
	// low 12 bits of the word at byte 3.
	fatentry_put(&f12, blk, 3 * 3 / 2, 3, 0x123);
	KT_EXPECT(blk[4] == 0x35 && blk[5] == 0x12 && blk[3] == 0xa5);
	KT_EXPECT_EQ(fatentry_get(&f12, blk, 4, 3), 0x123u);
	fatentry_put(&f12, blk, 2 * 3 / 2, 2, 0xfff);
	KT_EXPECT(blk[3] == 0xff && blk[4] == 0x3f && blk[5] == 0x12);
	KT_EXPECT_EQ(fatentry_get(&f12, blk, 3, 2), 0xfffu);
	KT_EXPECT_EQ(fatentry_get(&f12, blk, 4, 3), 0x123u);

	// FAT32: the top four bits stay, through a set and a free.
	msdosfsmount f32 = volume(FAT32_MASK, 100);
	uint8_t b32[8] = {0, 0, 0, 0xf0, 0, 0, 0, 0};
	fatentry_put(&f32, b32, 0, 0, 0xffffffff);
	KT_EXPECT_EQ(b32[3], 0xff);
	KT_EXPECT_EQ(fatentry_get(&f32, b32, 0, 0), 0x0fffffffu);
	fatentry_put(&f32, b32, 0, 0, 0);
	KT_EXPECT(b32[0] == 0 && b32[3] == 0xf0);
	KT_EXPECT_EQ(fatentry_get(&f32, b32, 0, 0), 0u);

	// Each width over bytes of its own: what is written, byte by byte,
	// and what the neighbouring bits keep.
	static const struct {
		uint32_t mask, cn, bo, nv;
		uint8_t before[4], after[4];
		uint32_t get;
	} puts[] = {
		{FAT12_MASK, 2, 0, 0xffe, {0x5b, 0xa5, 0x77, 0x77}, {0xfe, 0xaf, 0x77, 0x77}, 0xffe},
		{FAT12_MASK, 2, 0, 0x001, {0xfe, 0x5f, 0x77, 0x77}, {0x01, 0x50, 0x77, 0x77}, 0x001},
		{FAT12_MASK, 3, 0, 0x801, {0x5b, 0xa5, 0x77, 0x77}, {0x1b, 0x80, 0x77, 0x77}, 0x801},
		{FAT16_MASK, 7, 0, 0xfff8, {0x12, 0x34, 0x56, 0x78}, {0xf8, 0xff, 0x56, 0x78}, 0xfff8},
		{FAT32_MASK, 9, 0, 0x0abcdef1, {0x11, 0x22, 0x33, 0x94}, {0xf1, 0xde, 0xbc, 0x9a},
		    0x0abcdef1},
		{FAT32_MASK, 9, 0, 0xf0000002, {0x11, 0x22, 0x33, 0x64}, {0x02, 0x00, 0x00, 0x60}, 2},
	};
	for (const auto &c : puts) {
		msdosfsmount pm = volume(c.mask, 100);
		uint8_t b[4];
		memcpy(b, c.before, 4);
		fatentry_put(&pm, b, c.bo, c.cn, c.nv);
		KT_EXPECT_EQ(memcmp(b, c.after, 4), 0);
		KT_EXPECT_EQ(fatentry_get(&pm, b, c.bo, c.cn), c.get);
	}

	// End markers and reserved values of each width.
	msdosfsmount f16 = volume(FAT16_MASK, 100);
	KT_EXPECT(MSDOSFSEOF(&f12, 0xff8) && MSDOSFSEOF(&f16, 0xffff) && MSDOSFSEOF(&f32, 0x0ffffff8));
	KT_EXPECT(!MSDOSFSEOF(&f12, 0xff7) && !MSDOSFSEOF(&f16, 0xfff7));
	KT_EXPECT(MSDOSFSRSV(&f12, 0xff6) && MSDOSFSRSV(&f16, 0xfff7) && MSDOSFSRSV(&f32, 0x0ffffff6));
	KT_EXPECT(!MSDOSFSRSV(&f16, 0xfff5));
	KT_EXPECT_EQ(CLUST_EOFE(&f12), 0xfffu);
}

KTEST(msdosfs_fat, blocks_of_the_active_copy)
{
	msdosfsmount f16 = volume(FAT16_MASK, 40000);
	f16.pm_fat_start = 4;
	f16.pm_fat_sectors = 160;
	f16.pm_active_fat = 1;
	uint32_t bn, size, bo;
	fatblock(&f16, 70000, &bn, &size, &bo);
	KT_EXPECT_EQ(bn, 4u + 160u + 128u);
	KT_EXPECT_EQ(size, 32u * 512u);	// the short last block
	KT_EXPECT_EQ(bo, 70000u - 65536u);
	msdosfsmount f12 = volume(FAT12_MASK, 4000);
	f12.pm_fat_start = 1;
	f12.pm_fat_sectors = 12;
	fatblock(&f12, 4000 * 3 / 2, &bn, &size, &bo);
	KT_EXPECT_EQ(bn, 1u + 3u * 3u);
	KT_EXPECT_EQ(size, 1536u);
	KT_EXPECT_EQ(bo, 6000u - 3u * 1536u);
}

KTEST(msdosfs_fat, map_and_allocation)
{
	// Highest cluster 63: two words, cluster 63's bit in word 1.
	msdosfsmount pm = volume(FAT16_MASK, 63);
	KT_EXPECT_EQ(inusemap_words(&pm), 2u);
	fill_map(&pm);
	KT_EXPECT_EQ(pm.pm_free_clusters, 62u);
	KT_EXPECT_EQ(map[1], 0u);
	KT_EXPECT_EQ(map[0], 3u);
	usemap_alloc(&pm, 63);
	KT_EXPECT_EQ(map[1], 0x80000000u);
	KT_EXPECT_EQ(chainlength(&pm, 60, 10), 3u);
	KT_EXPECT_EQ(chainlength(&pm, 64, 10), 0u);

	// Growing: the following free cluster is taken exactly.
	uint32_t start, got;
	const uint32_t used[] = {10, 12};
	fill_map(&pm, used, 2);
	KT_EXPECT_EQ(clusteralloc_pick(&pm, 11, 1, 0, &start, &got), 0);
	KT_EXPECT(start == 11 && got == 1);
	// Too short at the hint: a long enough run elsewhere, else the hint's.
	KT_EXPECT_EQ(clusteralloc_pick(&pm, 11, 5, 7, &start, &got), 0);
	KT_EXPECT_EQ(got, 5u);
	KT_EXPECT_EQ(chainlength(&pm, start, 5), 5u);
	KT_EXPECT(start != 11);

	// One free cluster: asking for three gives it, then nothing is left.
	fill_map(&pm);
	for (uint32_t c = 2; c <= 63; c++)
		if (c != 40)
			usemap_alloc(&pm, c);
	KT_EXPECT_EQ(pm.pm_free_clusters, 1u);
	const uint32_t seeds[] = {0, 1, 99, 12345};
	for (uint32_t seed : seeds) {
		KT_EXPECT_EQ(clusteralloc_pick(&pm, 0, 3, seed, &start, &got), 0);
		KT_EXPECT(start == 40 && got == 1);
	}
	usemap_alloc(&pm, 40);
	KT_EXPECT_EQ(clusteralloc_pick(&pm, 0, 3, 5, &start, &got), ENOSPC);
	KT_EXPECT_EQ(clusteralloc_pick(&pm, 30, 1, 5, &start, &got), ENOSPC);

	// The longest run wins when none is long enough; equal ones the earliest seen.
	fill_map(&pm);
	for (uint32_t c = 2; c <= 63; c++)
		if (!((c >= 5 && c < 8) || (c >= 20 && c < 25) || (c >= 50 && c < 55)))
			usemap_alloc(&pm, c);
	KT_EXPECT_EQ(clusteralloc_pick(&pm, 0, 10, 0, &start, &got), 0);
	KT_EXPECT_EQ(got, 5u);
	KT_EXPECT(start == 20 || start == 50);
}

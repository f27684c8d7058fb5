// The block allocator: its shape, lazy expansion, and random operations
// against a plain bitmap of the same blocks.

#include "sys/blist.h"
#include "lib/libkern/libkern.h"
#include "sys/systm.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"

namespace {

constexpr blist_blkno_t NBLK = 5000;
uint8_t model[2 * NBLK];	// 1 = free

// What the allocator must return: the lowest run of count free blocks
// that does not cross a 32-block leaf.
blist_blkno_t
model_alloc(blist_blkno_t nblocks, blist_blkno_t count)
{
	for (blist_blkno_t leaf = 0; leaf < nblocks; leaf += 32) {
		for (blist_blkno_t j = 0; j + count <= 32 && leaf + j + count <= nblocks; j++) {
			blist_blkno_t k = 0;
			while (k < count && model[leaf + j + k])
				k++;
			if (k == count) {
				memset(model + leaf + j, 0, count);
				return leaf + j;
			}
		}
	}
	return BLIST_NONE;
}

uint32_t
rng(uint32_t *s)
{
	*s ^= *s << 13;
	*s ^= *s >> 17;
	*s ^= *s << 5;
	return *s;
}

blist_blkno_t
model_free_count(blist_blkno_t nblocks)
{
	blist_blkno_t n = 0;
	for (blist_blkno_t i = 0; i < nblocks; i++)
		n += model[i];
	return n;
}

} // namespace

KTEST(libkern_blist, shape_of_a_thousand_blocks)
{
	mem_fixture_init();
	blist_t bl = blist_create(1000);
	KT_EXPECT_EQ(bl->bl_radix, 8192u);
	KT_EXPECT_EQ(bl->bl_skip, 272u);
	KT_EXPECT_EQ(bl->bl_free, 0u);
	KT_EXPECT_EQ(blist_alloc(bl, 1), BLIST_NONE);
	blist_free(bl, 0, 1000);
	KT_EXPECT_EQ(bl->bl_free, 1000u);
	KT_EXPECT_EQ(blist_alloc(bl, 32), 0u);
	KT_EXPECT_EQ(blist_alloc(bl, 1), 32u);
	KT_EXPECT_EQ(bl->bl_free, 1000u - 33);
	blist_destroy(bl);
	KT_EXPECT_EQ(blist_alloc(nullptr, 1), BLIST_NONE);
	blist_free(nullptr, 0, 1);
}

KTEST(libkern_blist, leaf_without_three_in_a_row_fails_and_lowers_hint)
{
	mem_fixture_init();
	blist_t bl = blist_create(32);	// the root is a leaf
	blist_free(bl, 0, 2);
	blist_free(bl, 3, 1);	// free bits 0b1011
	KT_EXPECT_EQ(blist_alloc(bl, 3), BLIST_NONE);
	KT_EXPECT_EQ(bl->bl_root[0].bm_bighint, 2u);
	KT_EXPECT_EQ(blist_alloc(bl, 2), 0u);
	blist_destroy(bl);
}

KTEST(libkern_blist, freed_subtree_expands_only_when_allocated_from)
{
	mem_fixture_init();
	blist_t bl = blist_create(1000);
	blist_free(bl, 0, 512);	// exactly the first 512-block child
	KT_EXPECT_EQ(bl->bl_root[1].u.bmu_avail, 512u);
	KT_EXPECT_EQ(bl->bl_root[2].u.bmu_bitmap, 0u);	// its first leaf, untouched
	KT_EXPECT_EQ(blist_alloc(bl, 1), 0u);
	KT_EXPECT_EQ(bl->bl_root[2].u.bmu_bitmap, 0xfffffffeu);
	KT_EXPECT_EQ(bl->bl_root[3].u.bmu_bitmap, 0xffffffffu);
	blist_destroy(bl);
}

KTEST(libkern_blist, fill_counts_free_blocks)
{
	mem_fixture_init();
	blist_t bl = blist_create(1000);
	blist_free(bl, 100, 3);
	blist_free(bl, 130, 2);
	KT_EXPECT_EQ(blist_fill(bl, 90, 100), 5u);
	KT_EXPECT_EQ(bl->bl_free, 0u);
	blist_free(bl, 0, 1000);
	KT_EXPECT_EQ(blist_fill(bl, 0, 512), 512u);
	KT_EXPECT_EQ(bl->bl_free, 488u);
	blist_destroy(bl);
}

KTEST(libkern_blist, random_operations_match_a_bitmap)
{
	mem_fixture_init();
	blist_t bl = blist_create(NBLK);
	memset(model, 0, sizeof(model));
	uint32_t s = 108;
	for (int step = 0; step < 20000; step++) {
		uint32_t r = rng(&s);
		blist_blkno_t blk = (r >> 8) % NBLK;
		blist_blkno_t len = 1 + (r >> 20) % 40;
		if (blk + len > NBLK)
			len = NBLK - blk;
		switch (r % 4) {
		case 0:
		case 1: {
			blist_blkno_t count = 1 + (r >> 4) % 32;
			KT_ASSERT_EQ(blist_alloc(bl, count), model_alloc(NBLK, count));
			break;
		}
		case 2: {
			// Free only runs that are wholly allocated.
			blist_blkno_t k = 0;
			while (k < len && !model[blk + k])
				k++;
			if (k == 0)
				break;
			blist_free(bl, blk, k);
			memset(model + blk, 1, k);
			break;
		}
		default: {
			blist_blkno_t want = 0;
			for (blist_blkno_t i = 0; i < len; i++)
				want += model[blk + i];
			KT_ASSERT_EQ(blist_fill(bl, blk, len), want);
			memset(model + blk, 0, len);
			break;
		}
		}
		KT_ASSERT_EQ(bl->bl_free, model_free_count(NBLK));
	}

	// Growing keeps the free state and frees the new part.
	blist_blkno_t before = bl->bl_free;
	blist_resize(&bl, 2 * NBLK, 1);
	memset(model + NBLK, 1, NBLK);
	KT_EXPECT_EQ(bl->bl_free, before + NBLK);
	for (int i = 0; i < 3000; i++) {
		blist_blkno_t count = 1 + rng(&s) % 32;
		KT_ASSERT_EQ(blist_alloc(bl, count), model_alloc(2 * NBLK, count));
	}
	// Shrinking keeps only the common part.
	blist_resize(&bl, 700, 0);
	KT_EXPECT_EQ(bl->bl_free, model_free_count(700));
	blist_destroy(bl);
}

// A run past the last subtree must panic, not touch nodes the array does
// not have. The board reboot of a panic returns here instead.
namespace {
void *panic_jb[5];
} // namespace

void
cpu_reboot(int, char *)
{
	__builtin_longjmp(panic_jb, 1);
}

KTEST(libkern_blist, freeing_past_the_last_subtree_panics)
{
	mem_fixture_init();
	blist_t bl = blist_create(1000);	// root children: 512, 488, end
	blist_free(bl, 0, 1000);
	if (__builtin_setjmp(panic_jb) == 0)
		blist_free(bl, 2000, 1);
	KT_EXPECT_STREQ(panicstr, "blst_meta_free: freeing unexpected range");
}

KTEST(libkern_blist, freeing_past_the_root_panics)
{
	mem_fixture_init();
	blist_t bl = blist_create(1000);	// the root covers 8192
	if (__builtin_setjmp(panic_jb) == 0)
		blist_free(bl, 9000, 1);
	KT_EXPECT_STREQ(panicstr, "blst_meta_free: freeing unexpected range");
}

KTEST(libkern_blist, filling_past_the_last_subtree_panics)
{
	mem_fixture_init();
	blist_t bl = blist_create(1000);
	blist_free(bl, 0, 1000);
	if (__builtin_setjmp(panic_jb) == 0)
		(void)blist_fill(bl, 2000, 1);
	KT_EXPECT_STREQ(panicstr, "blst_meta_fill: filling unexpected range");
}

KTEST(libkern_blist, partial_allocation_lowers_the_meta_hint_to_what_is_left)
{
	mem_fixture_init();
	blist_t bl = blist_create(64);	// the root over two leaves
	blist_free(bl, 0, 40);
	KT_EXPECT_EQ(bl->bl_root[0].bm_bighint, 40u);
	KT_EXPECT_EQ(blist_alloc(bl, 32), 0u);
	KT_EXPECT_EQ(bl->bl_root[0].u.bmu_avail, 8u);
	KT_EXPECT_EQ(bl->bl_root[0].bm_bighint, 8u);
	blist_destroy(bl);
}

KTEST(libkern_blist, resizing_copies_a_partial_last_leaf)
{
	// 1000 blocks: the last leaf holds only blocks 992 to 999.
	struct { blist_blkno_t to; blist_blkno_t free; } cases[] = {{1500, 999}, {996, 995}};
	for (auto &c : cases) {
		mem_fixture_init();
		blist_t bl = blist_create(1000);
		blist_free(bl, 0, 1000);
		KT_ASSERT_EQ(blist_fill(bl, 5, 1), 1u);
		blist_resize(&bl, c.to, 0);
		KT_EXPECT_EQ(bl->bl_free, c.free);
		blist_blkno_t top = 0, n = 0, b;
		while ((b = blist_alloc(bl, 1)) != BLIST_NONE) {
			KT_ASSERT(b != 5);
			top = b > top ? b : top;
			n++;
		}
		KT_EXPECT_EQ(n, c.free);
		KT_EXPECT_EQ(top, (c.to < 1000 ? c.to : 1000) - 1);
		blist_destroy(bl);
	}
}

KTEST(libkern_blist, freeing_one_block_more_than_a_subtree_holds_panics)
{
	mem_fixture_init();
	blist_t bl = blist_create(1000);	// first root child: 512 blocks
	blist_free(bl, 0, 511);
	blist_free(bl, 511, 1);		// exactly full: fine
	KT_EXPECT_EQ(bl->bl_root[1].u.bmu_avail, 512u);
	KT_ASSERT_EQ(blist_fill(bl, 511, 1), 1u);
	if (__builtin_setjmp(panic_jb) == 0)
		blist_free(bl, 510, 2);	// block 510 is free already
	KT_EXPECT_STREQ(panicstr, "blst_meta_free: freeing already free blocks (2) 513/512");
}

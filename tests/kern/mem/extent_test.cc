// Extents and hash tables.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/queue.h"
#include "sys/extent.h"
#include "sys/hash.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"

namespace {

// Counts the allocated regions, not the gaps. Touching regions that were merged count as one,
// which is how the tests below observe coalescing.
int
nregions(struct extent *ex)
{
	int n = 0;
	struct extent_region *rp;
	LIST_FOREACH(rp, &ex->ex_regions, er_link)
		n++;
	return n;
}

// Both bounds are inclusive. Without caller storage the extent gets its descriptors from the
// allocator, so mem_fixture_init must have run first.
struct extent *
make_extent(u_long start, u_long end, int flags)
{
	extent_init();
	return extent_create("test", start, end, nullptr, 0, flags | EX_WAITOK);
}

} // namespace

KTEST(mem_extent, best_fit_takes_the_exact_gap_before_a_region)
{
	mem_fixture_init();
	struct extent *ex = make_extent(0x0, 0xffff, 0);
	KT_ASSERT_EQ(extent_alloc_region(ex, 0x1000, 0x1000, EX_NOWAIT), 0);
	// The expected address is 0, so the variable starts as something else to show that the call
	// really stored a result.
	u_long got = ~0UL;
	KT_EXPECT_EQ(extent_alloc(ex, 0x1000, 0x1000, EX_NOBOUNDARY, EX_NOWAIT, &got), 0);
	KT_EXPECT_EQ(got, 0x0u);
	KT_EXPECT_EQ(nregions(ex), 1);	// merged with its neighbour

	// An overlapping claim fails without waiting; outside the extent is
	// invalid.
	KT_EXPECT_EQ(extent_alloc_region(ex, 0x1800, 0x1000, EX_NOWAIT), EAGAIN);
	// The claim would end at 0x10fff, past the last address 0xffff.
	KT_EXPECT_EQ(extent_alloc_region(ex, 0xf000, 0x2000, EX_NOWAIT), EINVAL);
	// Touching only the last byte of the taken [0, 0x1fff] still fails;
	// just past it is free.
	KT_EXPECT_EQ(extent_alloc_region(ex, 0x1fff, 0x10, EX_NOWAIT), EAGAIN);
	KT_EXPECT_EQ(extent_alloc_region(ex, 0x2000, 0x10, EX_NOWAIT), 0);
	extent_destroy(ex);
}

KTEST(mem_extent, best_fit_keeps_the_first_of_equally_good_gaps)
{
	mem_fixture_init();
	// Coalescing is off, so the three regions stay separate entries in the list.
	struct extent *ex = make_extent(0x0, 0xffff, EX_NOCOALESCE);
	// Gaps: 0x1000 at 0, 0x2000 at 0x2000 and at 0x5000, then the tail.
	KT_ASSERT_EQ(extent_alloc_region(ex, 0x1000, 0x1000, EX_NOWAIT), 0);
	KT_ASSERT_EQ(extent_alloc_region(ex, 0x4000, 0x1000, EX_NOWAIT), 0);
	KT_ASSERT_EQ(extent_alloc_region(ex, 0x7000, 0x1000, EX_NOWAIT), 0);
	u_long got = ~0UL;
	// The gap at 0 is too small for 0x1800. The two gaps of 0x2000 each leave 0x800 over, less
	// than the tail would, and the lower one must win the tie.
	KT_EXPECT_EQ(extent_alloc(ex, 0x1800, 1, EX_NOBOUNDARY, EX_NOWAIT, &got), 0);
	KT_EXPECT_EQ(got, 0x2000u);
	extent_destroy(ex);
}

KTEST(mem_extent, boundary_counts_from_the_extent_start)
{
	mem_fixture_init();
	struct {
		int flags;
		u_long expect;
	} cases[] = {
		{0, 0x18000},			// boundaries at 0x18000, 0x28000, ...
		{EX_BOUNDZERO, 0x17000},	// boundaries at 0x10000, 0x20000, ...
	};
	for (auto &tc : cases) {
		struct extent *ex = make_extent(0x8000, 0x3ffff, 0);
		// Takes 0x8000 to 0x16fff, so the lowest free address is 0x17000.
		KT_ASSERT_EQ(extent_alloc_region(ex, 0x8000, 0xf000, EX_NOWAIT), 0);
		u_long got = 0;
		// At 0x17000 the block would end at 0x18fff. That crosses 0x18000, a boundary only when
		// counting from the extent's start, so the first case moves up to it. Counted from zero
		// the next boundary is 0x20000, and the block stays at 0x17000.
		KT_EXPECT_EQ(extent_alloc(ex, 0x2000, 0x1000, 0x10000,
		    EX_NOWAIT | tc.flags, &got), 0);
		KT_EXPECT_EQ(got, tc.expect);
		extent_destroy(ex);
	}
}

KTEST(mem_extent, neighbours_merge_and_middle_frees_split)
{
	mem_fixture_init();
	struct extent *ex = make_extent(0x0, 0xffff, 0);
	KT_ASSERT_EQ(extent_alloc_region(ex, 0x1000, 0x1000, EX_NOWAIT), 0);
	KT_ASSERT_EQ(extent_alloc_region(ex, 0x3000, 0x1000, EX_NOWAIT), 0);
	KT_EXPECT_EQ(nregions(ex), 2);
	// Fills the hole between the two regions exactly, so it has to merge on both sides and leave
	// one region.
	KT_ASSERT_EQ(extent_alloc_region(ex, 0x2000, 0x1000, EX_NOWAIT), 0);
	KT_EXPECT_EQ(nregions(ex), 1);
	struct extent_region *rp = LIST_FIRST(&ex->ex_regions);
	KT_EXPECT_EQ(rp->er_start, 0x1000u);
	KT_EXPECT_EQ(rp->er_end, 0x3fffu);

	// Frees 0x2000 to 0x27ff from the inside of the region, which leaves 0x1000 to 0x1fff and
	// 0x2800 to 0x3fff.
	KT_EXPECT_EQ(extent_free(ex, 0x2000, 0x800, EX_NOWAIT), 0);
	KT_EXPECT_EQ(nregions(ex), 2);
	KT_EXPECT_EQ(LIST_FIRST(&ex->ex_regions)->er_end, 0x1fffu);
	KT_EXPECT_EQ(LIST_NEXT(LIST_FIRST(&ex->ex_regions), er_link)->er_start, 0x2800u);
	KT_EXPECT_EQ(extent_free(ex, 0x1000, 0x1000, EX_NOWAIT), 0);
	// 0x2800 + 0x1800 is 0x4000, so this removes the second piece whole.
	KT_EXPECT_EQ(extent_free(ex, 0x2800, 0x1800, EX_NOWAIT), 0);
	KT_EXPECT_EQ(nregions(ex), 0);
	extent_destroy(ex);
}

KTEST(mem_extent, fixed_extent_without_coalescing_keeps_regions_apart)
{
	mem_fixture_init();
	static char storage[EXTENT_FIXED_STORAGE_SIZE(4)] __aligned(8);
	struct extent *ex = extent_create("fixed", 0x0, 0xffff, storage,
	    sizeof(storage), EX_NOCOALESCE);
	KT_ASSERT(ex != nullptr);
	// The four regions touch each other; with coalescing they would merge and not use up four
	// descriptors.
	for (u_long a = 0; a < 4; a++)
		KT_ASSERT_EQ(extent_alloc_region(ex, a * 0x100, 0x100, EX_NOWAIT), 0);
	KT_EXPECT_EQ(nregions(ex), 4);
	// The storage holds four descriptors and no more.
	KT_EXPECT_EQ(extent_alloc_region(ex, 0x800, 0x100, EX_NOWAIT), ENOMEM);
	// Freeing a whole region gives its descriptor back, so the claim refused above now succeeds.
	KT_EXPECT_EQ(extent_free(ex, 0x100, 0x100, EX_NOWAIT), 0);
	KT_EXPECT_EQ(extent_alloc_region(ex, 0x800, 0x100, EX_NOWAIT), 0);
	extent_destroy(ex);
}

KTEST(mem_hash, bucket_count_is_the_next_power_of_two)
{
	mem_fixture_init();
	struct {
		u_int elements;
		int type;
		u_long mask;
	} cases[] = {
		{100, HASH_LIST, 127}, {128, HASH_LIST, 127}, {1, HASH_SLIST, 0},
		{129, HASH_TAILQ, 255},
	};
	// The mask is the bucket count less one: 100 rounds up to 128 buckets, 128 stays, 129 becomes
	// 256, and a single element gets one bucket with mask 0.
	for (auto &tc : cases) {
		u_long mask = 0;
		void *tbl = hashinit(tc.elements, tc.type, true, &mask);
		KT_ASSERT(tbl != nullptr);
		KT_EXPECT_EQ(mask, tc.mask);
		if (tc.type == HASH_TAILQ) {
			// Mirrors the layout of a tail queue head. An empty one has its last pointer aimed at
			// its own first field, so zeroed memory alone would not be a valid table.
			struct hq {
				void *first;
				void **last;
			} *h = (struct hq *)tbl;
			for (u_long i = 0; i <= mask; i++) {
				KT_EXPECT(h[i].first == nullptr);
				KT_EXPECT(h[i].last == &h[i].first);
			}
		} else {
			for (u_long i = 0; i <= mask; i++)
				KT_EXPECT(((void **)tbl)[i] == nullptr);
		}
		hashdone(tbl, tc.type, mask);
	}
}

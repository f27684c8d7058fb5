// The file-handle map: a position keeps its generation until removed, a
// removed or unmounted position's handle is stale, and a new entry at the
// same position gets a new generation.

#include "sys/errno.h"
#include "fs/msdosfs/msdosfs_fh.h"
#include "fs/msdosfs/msdosfsmount.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/runner/ktest.h"

KTEST(msdosfs_fh, generations_by_position)
{
	bio_boot_nodevice(256);
	msdosfs_fh_init();
	static msdosfsmount a, b;
	uint32_t g1, g2, g3, g;
	KT_EXPECT_EQ(msdosfs_fh_lookup(&a, 5, 64, &g), ESTALE);
	KT_EXPECT_EQ(msdosfs_fh_enter(&a, 5, 64, &g1), 0);
	KT_EXPECT_EQ(msdosfs_fh_enter(&a, 5, 64, &g), 0);
	KT_EXPECT_EQ(g, g1);
	KT_EXPECT_EQ(msdosfs_fh_enter(&a, 5, 96, &g2), 0);
	KT_EXPECT_NE(g2, g1);
	KT_EXPECT_EQ(msdosfs_fh_enter(&b, 5, 64, &g3), 0);
	KT_EXPECT_EQ(msdosfs_fh_lookup(&a, 5, 64, &g), 0);
	KT_EXPECT_EQ(g, g1);

	// A delete forgets the position: the old handle no longer matches.
	KT_EXPECT_EQ(msdosfs_fh_remove(&a, 5, 64), 0);
	KT_EXPECT_EQ(msdosfs_fh_remove(&a, 5, 64), ENOENT);
	KT_EXPECT_EQ(msdosfs_fh_lookup(&a, 5, 64, &g), ESTALE);
	KT_EXPECT_EQ(msdosfs_fh_enter(&a, 5, 64, &g), 0);
	KT_EXPECT_NE(g, g1);

	// An unmount forgets its volume only.
	// Entries of a fixed root lie in cluster 0, from offset 0.
	for (uint32_t off = 0; off < 3200; off += 32)
		KT_EXPECT_EQ(msdosfs_fh_enter(&a, 9, off, &g), 0);
	KT_EXPECT_EQ(msdosfs_fh_enter(&a, 0, 0, &g), 0);
	KT_EXPECT_EQ(msdosfs_fh_enter(&a, 0, 32, &g), 0);
	msdosfs_fh_destroy(&a);
	KT_EXPECT_EQ(msdosfs_fh_lookup(&a, 5, 96, &g), ESTALE);
	KT_EXPECT_EQ(msdosfs_fh_lookup(&a, 9, 0, &g), ESTALE);
	KT_EXPECT_EQ(msdosfs_fh_lookup(&a, 0, 0, &g), ESTALE);
	KT_EXPECT_EQ(msdosfs_fh_lookup(&a, 0, 32, &g), ESTALE);
	KT_EXPECT_EQ(msdosfs_fh_lookup(&b, 5, 64, &g), 0);
	KT_EXPECT_EQ(g, g3);
	msdosfs_fh_destroy(&b);
	msdosfs_fh_done();
}

// Positions that differ in one part of the key only, entered in both
// orders: each keeps a generation of its own, and a neighbour on either
// side of any part is not found.
KTEST(msdosfs_fh, each_part_of_the_position_tells_entries_apart)
{
	bio_boot_nodevice(256);
	msdosfs_fh_init();
	static msdosfsmount vol[2];
	static const struct {
		int mount;
		uint32_t clust, off;
	} present[] = {{0, 5, 64}, {0, 4, 64}, {0, 6, 64}, {0, 5, 32}, {0, 5, 96}, {1, 5, 64},
	    {1, 4, 96}, {0, 6, 32}};
	static const struct {
		int mount;
		uint32_t clust, off;
	} absent[] = {{0, 3, 64}, {0, 7, 64}, {0, 5, 0}, {0, 5, 128}, {0, 4, 32}, {0, 4, 96},
	    {0, 6, 96}, {1, 5, 32}, {1, 5, 96}, {1, 4, 64}, {1, 6, 64}};
	const int n = (int)(sizeof(present) / sizeof(present[0]));
	for (int order = 0; order < 2; order++) {
		uint32_t gen[sizeof(present) / sizeof(present[0])], g;
		for (int k = 0; k < n; k++) {
			const int i = order == 0 ? k : n - 1 - k;
			KT_EXPECT_EQ(msdosfs_fh_enter(&vol[present[i].mount], present[i].clust,
			    present[i].off, &gen[i]), 0);
		}
		for (int i = 0; i < n; i++) {
			for (int j = 0; j < i; j++)
				KT_EXPECT_NE(gen[i], gen[j]);
			g = ~gen[i];
			KT_EXPECT_EQ(msdosfs_fh_lookup(&vol[present[i].mount], present[i].clust,
			    present[i].off, &g), 0);
			KT_EXPECT_EQ(g, gen[i]);
		}
		for (const auto &a : absent) {
			KT_EXPECT_EQ(msdosfs_fh_lookup(&vol[a.mount], a.clust, a.off, &g), ESTALE);
			KT_EXPECT_EQ(msdosfs_fh_remove(&vol[a.mount], a.clust, a.off), ENOENT);
		}
		// One removal takes its own position only.
		KT_EXPECT_EQ(msdosfs_fh_remove(&vol[0], 5, 64), 0);
		for (int i = 1; i < n; i++)
			KT_EXPECT_EQ(msdosfs_fh_lookup(&vol[present[i].mount], present[i].clust,
			    present[i].off, &g), 0);
		msdosfs_fh_destroy(&vol[0]);
		KT_EXPECT_EQ(msdosfs_fh_lookup(&vol[1], 4, 96, &g), 0);
		msdosfs_fh_destroy(&vol[1]);
		KT_EXPECT_EQ(msdosfs_fh_lookup(&vol[1], 4, 96, &g), ESTALE);
	}
	msdosfs_fh_done();
}

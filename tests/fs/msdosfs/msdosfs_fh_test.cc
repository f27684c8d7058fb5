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
	for (uint32_t off = 0; off < 3200; off += 32)
		KT_EXPECT_EQ(msdosfs_fh_enter(&a, 9, off, &g), 0);
	msdosfs_fh_destroy(&a);
	KT_EXPECT_EQ(msdosfs_fh_lookup(&a, 5, 96, &g), ESTALE);
	KT_EXPECT_EQ(msdosfs_fh_lookup(&a, 9, 0, &g), ESTALE);
	KT_EXPECT_EQ(msdosfs_fh_lookup(&b, 5, 64, &g), 0);
	KT_EXPECT_EQ(g, g3);
	msdosfs_fh_destroy(&b);
	msdosfs_fh_done();
}

// The segment lock and the memory a mount keeps aside, on a bare
// in-core record: recursion for the holder, the page daemon turned away,
// reserved blocks handed out and returned.
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/rwlock.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"

namespace {

struct lfs *
bare_fs(void)
{
	static bool booted;
	if (!booted)
		bio_boot_nodevice(8192);
	booted = true;
	lfs_lock_init();
	struct lfs *fs = (struct lfs *)kmem_zalloc(sizeof(*fs), KM_SLEEP);
	fs->lfs_sb.lfs_version = 2;
	fs->lfs_sb.lfs_bsize = 4096;
	fs->lfs_sb.lfs_bshift = 12;
	fs->lfs_sb.lfs_fsize = 1024;
	fs->lfs_sb.lfs_ssize = 65536;
	fs->lfs_sb.lfs_sumsize = 1024;
	fs->lfs_sb.lfs_nseg = 4;
	fs->lfs_sb.lfs_curseg = 3;
	rw_init(&fs->lfs_fraglock);
	lfs_seg_init(fs);
	lfs_setup_resblks(fs);
	return fs;
}

void
drop_fs(struct lfs *fs)
{
	lfs_free_resblks(fs);
	lfs_seg_destroy(fs);
	rw_destroy(&fs->lfs_fraglock);
	kmem_free(fs, sizeof(*fs));
}

}	// namespace

KTEST(lfs_seglock, holder_recurses_and_flags_accumulate)
{
	struct lfs *fs = bare_fs();
	KT_ASSERT_EQ(lfs_seglock(fs, SEGM_WRITERD), 0);
	KT_EXPECT_EQ(fs->lfs_seglockcount, 1);
	KT_EXPECT_EQ(fs->lfs_iocount, 1);
	KT_EXPECT_EQ(fs->lfs_startseg, 3);
	KT_EXPECT(rw_write_held(&fs->lfs_fraglock));
	KT_ASSERT_EQ(lfs_seglock(fs, SEGM_CLEAN), 0);
	KT_EXPECT_EQ(fs->lfs_seglockcount, 2);
	KT_EXPECT_EQ(fs->lfs_sp->seg_flags, SEGM_WRITERD | SEGM_CLEAN);
	lfs_segunlock(fs);
	KT_EXPECT_EQ(fs->lfs_seglockcount, 1);
	KT_EXPECT(fs->lfs_sp != nullptr);
	lfs_segunlock(fs);
	KT_EXPECT_EQ(fs->lfs_seglockcount, 0);
	KT_EXPECT(fs->lfs_sp == nullptr);
	KT_EXPECT_EQ(fs->lfs_iocount, 0);
	KT_EXPECT(!rw_write_held(&fs->lfs_fraglock));
	drop_fs(fs);
}

KTEST(lfs_seglock, page_daemon_is_turned_away_from_another_holder)
{
	struct lfs *fs = bare_fs();
	// Held by some other thread.
	fs->lfs_seglockcount = 1;
	fs->lfs_lockpid = -7;
	fs->lfs_locklwp = -7;
	KT_EXPECT_EQ(lfs_seglock(fs, SEGM_PAGEDAEMON), EWOULDBLOCK);
	KT_EXPECT_EQ(fs->lfs_seglockcount, 1);
	fs->lfs_seglockcount = 0;
	KT_EXPECT_EQ(lfs_seglock(fs, SEGM_PAGEDAEMON), 0);
	lfs_segunlock(fs);
	drop_fs(fs);
}

KTEST(lfs_seglock, writer_gate_counts)
{
	struct lfs *fs = bare_fs();
	KT_EXPECT_EQ(lfs_writer_enter(fs, "wrdirop"), 0);
	KT_EXPECT_EQ(fs->lfs_writer, 1);
	lfs_writer_leave(fs);
	KT_EXPECT_EQ(fs->lfs_writer, 0);
	drop_fs(fs);
}

KTEST(lfs_resblk, kinds_sized_and_memory_returned)
{
	struct lfs *fs = bare_fs();
	KT_EXPECT_EQ(fs->lfs_resblk[0].size, 1024);		// summaries
	KT_EXPECT_EQ(fs->lfs_resblk[2].size, 8192);		// superblock area
	KT_EXPECT_EQ(fs->lfs_resblk[3].size, 4096);		// block-sized
	KT_EXPECT_EQ(fs->lfs_resblk[19].size, 65536);		// clusters
	KT_EXPECT_EQ(fs->lfs_resblk[35].size, 2097152);		// block-information array
	// Memory at hand is ordinary memory; a kind without reserve too.
	void *a = lfs_malloc(fs, 4096, LFS_NB_IBLOCK);
	void *b = lfs_malloc(fs, 100, LFS_NB_CLEAN);
	KT_ASSERT(a != nullptr && b != nullptr);
	memset(a, 0xa5, 4096);
	for (int i = 0; i < LFS_N_RESBLK; i++) {
		KT_EXPECT(fs->lfs_resblk[i].p != a && fs->lfs_resblk[i].p != b);
		KT_EXPECT_EQ(fs->lfs_resblk[i].inuse, 0);
	}
	lfs_free(fs, a);
	lfs_free(fs, b);
	lfs_free_resblks(fs);
	KT_EXPECT(fs->lfs_resblk == nullptr);
	KT_EXPECT(fs->lfs_segpool == nullptr && fs->lfs_bpppool == nullptr);
	drop_fs(fs);
}

// The segment record comes from the mount's pool while the lock is held;
// a member array holds as many pointers as a partial segment can have
// buffers: its fragments or its summary's block numbers, each plus two,
// whichever is less (compared unsigned).
KTEST(lfs_resblk, segment_records_and_member_arrays_come_from_the_pools)
{
	struct lfs *fs = bare_fs();
	KT_EXPECT_EQ(fs->lfs_segpool->pr_nout, 0u);
	KT_ASSERT_EQ(lfs_seglock(fs, 0), 0);
	KT_EXPECT_EQ(fs->lfs_segpool->pr_nout, 1u);
	lfs_segunlock(fs);
	KT_EXPECT_EQ(fs->lfs_segpool->pr_nout, 0u);
	KT_EXPECT_EQ(fs->lfs_bppn, 66u);
	KT_EXPECT(fs->lfs_bpppool->pr_itemsize >= 66 * sizeof(void *));
	static const struct {
		uint16_t version;
		uint32_t ssize, fsize, sumsize, want;
	} cases[] = {
		{2, 65536, 1024, 1024, 66},		// 64 fragments
		{2, 1048576, 1024, 1024, 246},		// (1024 - 48) / 4 summary slots
		{2, 1048576, 4096, 512, 118},		// (512 - 48) / 4 against 258
		{1, 64, 512, 512, 123},			// 64 blocks of 4 KiB; (512 - 28) / 4
		{2, 1048576, 1024, 40, 1026},		// a summary below its header
	};
	for (const auto &c : cases) {
		struct lfs_superblock sb;
		memset(&sb, 0, sizeof(sb));
		sb.lfs_version = c.version;
		sb.lfs_ssize = c.ssize;
		sb.lfs_bshift = 12;
		sb.lfs_fsize = c.fsize;
		sb.lfs_sumsize = c.sumsize;
		KT_EXPECT_EQ(lfs_bpp_count(&sb), c.want);
	}
	drop_fs(fs);
}

// With no memory at once, each kind hands out its own reserved blocks in
// order (summaries from 0, the superblock area 2, blocks from 3, clusters
// from 19, the block-information array 35); a freed one is the next one
// given; a kind without reserve waits for ordinary memory.
KTEST(lfs_resblk, without_memory_each_kind_hands_out_its_reserved_blocks_in_order)
{
	struct lfs *fs = bare_fs();
	ktest_allocfail_from(1);
	struct {
		int kind;
		size_t size;
		int slot;
	} const takes[] = {
		{LFS_NB_SUMMARY, 1024, 0}, {LFS_NB_SUMMARY, 512, 1}, {LFS_NB_SBLOCK, 8192, 2},
		{LFS_NB_IBLOCK, 4096, 3}, {LFS_NB_IBLOCK, 100, 4}, {LFS_NB_CLUSTER, 65536, 19},
		{LFS_NB_BLKIOV, 2097152, 35},
	};
	void *got[7];
	int i = 0;
	for (const auto &t : takes) {
		got[i] = lfs_malloc(fs, t.size, t.kind);
		KT_EXPECT(got[i] == fs->lfs_resblk[t.slot].p);
		KT_EXPECT_EQ(fs->lfs_resblk[t.slot].inuse, 1);
		i++;
	}
	KT_EXPECT_EQ(fs->lfs_resblk[5].inuse, 0);
	void *clean = lfs_malloc(fs, 100, LFS_NB_CLEAN);
	KT_ASSERT(clean != nullptr);
	for (int k = 0; k < LFS_N_RESBLK; k++)
		KT_EXPECT(fs->lfs_resblk[k].p != clean);
	// The first summary back: the next summary is that one again.
	lfs_free(fs, got[0]);
	KT_EXPECT_EQ(fs->lfs_resblk[0].inuse, 0);
	KT_EXPECT(fs->lfs_resblk[0].next == nullptr && fs->lfs_resblk[0].prevp == nullptr);
	KT_EXPECT_EQ(fs->lfs_resblk[1].inuse, 1);
	got[0] = lfs_malloc(fs, 1024, LFS_NB_SUMMARY);
	KT_EXPECT(got[0] == fs->lfs_resblk[0].p);
	// Block-sized ones freed out of order come back on their slots.
	lfs_free(fs, got[3]);
	lfs_free(fs, got[4]);
	KT_EXPECT_EQ(fs->lfs_resblk[3].inuse, 0);
	KT_EXPECT_EQ(fs->lfs_resblk[4].inuse, 0);
	void *again = lfs_malloc(fs, 4096, LFS_NB_IBLOCK);
	KT_EXPECT(again == fs->lfs_resblk[3].p);
	KT_EXPECT(ktest_allocfail_off() > 0);
	// Memory at hand again: ordinary memory.
	void *plain = lfs_malloc(fs, 4096, LFS_NB_IBLOCK);
	KT_EXPECT(plain != fs->lfs_resblk[4].p);
	KT_EXPECT_EQ(fs->lfs_resblk[4].inuse, 0);
	lfs_free(fs, plain);
	lfs_free(fs, again);
	for (int k = 0; k < 7; k++)
		if (k != 3 && k != 4)
			lfs_free(fs, got[k]);
	lfs_free(fs, clean);
	for (int k = 0; k < LFS_N_RESBLK; k++)
		KT_EXPECT_EQ(fs->lfs_resblk[k].inuse, 0);
	lfs_free_resblks(fs);
	drop_fs(fs);
}

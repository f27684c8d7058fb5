// Buffer accounting on a bare in-core record: the space test, the locked
// queue's counts, reservations that wait and those that never do, and the
// single running flush.
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/rwlock.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest.h"

namespace {

// Builds a record with no device, mount or ifile behind it, so tests must add whatever else their
// calls reach. Blocks are 4096 bytes and fragments 1024, four to a block, and the shifts 12 and 10
// must agree with those sizes. Space is counted in fragments, 1000 of them free. Each test ends
// with drop_fs.
struct lfs *
bare_fs(void)
{
	bio_boot_nodevice(8192);
	lfs_lock_init();
	struct lfs *fs = (struct lfs *)kmem_zalloc(sizeof(*fs), KM_SLEEP);
	struct lfs_superblock *sb = &fs->lfs_sb;
	sb->lfs_bsize = 4096;
	sb->lfs_fsize = 1024;
	sb->lfs_bshift = 12;
	sb->lfs_ffshift = 10;
	sb->lfs_sumsize = 1024;
	sb->lfs_inopb = 32;
	sb->lfs_segtabsz = 1;
	sb->lfs_avail = 1000;
	rw_init(&fs->lfs_fraglock);
	lfs_seg_init(fs);
	return fs;
}

void
drop_fs(struct lfs *fs)
{
	lfs_seg_destroy(fs);
	rw_destroy(&fs->lfs_fraglock);
	kmem_free(fs, sizeof(*fs));
}

// The null completion routine makes this an ordinary buffer to the locked queue, not one of the
// segment writer's. The size set here is what the queue's byte count should grow by.
struct buf *
queue_buf(int size)
{
	struct buf *bp = getiobuf(nullptr, true);
	bp->b_bufsize = size;
	bp->b_iodone = nullptr;
	return bp;
}

// Shared between a test and its thread. The thread sets error before done, and done is volatile so
// that the test's polling loop reads it afresh each time.
struct reserver {
	struct lfs *fs;
	int fsb;
	int error;
	volatile bool done;
};

void
reserver_main(void *arg)
{
	struct reserver *r = (struct reserver *)arg;
	r->error = lfs_reserve(r->fs, nullptr, nullptr, r->fsb);
	r->done = true;
	kthread_exit(0);
}

}	// namespace

KTEST(lfs_bio, fits_leaves_room_for_a_summary_the_pending_inodes_and_the_usage_table)
{
	struct lfs *fs = bare_fs();
	// 1 summary fragment + (inode blocks + segtabsz + 1) blocks of 4 fragments.
	static const struct {
		int32_t uinodes, avail, fsb;
		bool fits;
	} cases[] = {
		{0, 20, 6, true},	// no pending inode still counts one inode block
		{0, 20, 7, false},
		{31, 20, 6, true},	// 32 inodes fill one block
		{32, 20, 2, true},
		{32, 20, 3, false},	// the 33rd needs a second block
		{0, 0, 0, false},
	};
	// With no pending inode the overhead is 1 + (1 + 1 + 1) * 4 = 13 fragments: a write of 6 makes
	// 19 and fits in 20, while 7 makes 20 and does not, so one fragment must be left over. With 32
	// pending the overhead is 1 + (2 + 1 + 1) * 4 = 17, and 2 is the largest write that fits.
	for (const auto &c : cases) {
		fs->lfs_sb.lfs_uinodes = c.uinodes;
		fs->lfs_sb.lfs_avail = c.avail;
		KT_EXPECT_EQ(lfs_fits(fs, c.fsb), c.fits);
	}
	drop_fs(fs);
}

KTEST(lfs_bio, locked_queue_counts_a_buffer_once_and_not_the_writers_own)
{
	struct lfs *fs = bare_fs();
	// The counts are global and may not start at zero, so the checks compare against these values.
	const int count = locked_queue_count;
	const long bytes = locked_queue_bytes;
	struct buf *bp = queue_buf(4096);
	mutex_enter(&bufcache_lock);
	lfs_lock_buf(bp);
	lfs_lock_buf(bp);
	mutex_exit(&bufcache_lock);
	KT_EXPECT(bp->b_flags & B_LOCKED);
	KT_EXPECT_EQ(locked_queue_count, count + 1);
	KT_EXPECT_EQ(locked_queue_bytes, bytes + 4096);

	// A buffer with a completion routine belongs to the segment writer.
	struct buf *own = lfs_newbuf(fs, nullptr, 77, 1500, LFS_NB_CLUSTER);
	KT_EXPECT_EQ(own->b_bcount, 1500);
	KT_EXPECT_EQ(own->b_blkno, 77);
	KT_EXPECT(own->b_private == fs);
	mutex_enter(&bufcache_lock);
	lfs_lock_buf(own);
	lfs_unlock_buf(own);
	lfs_unlock_buf(bp);
	// The second unlock must change nothing, or the counts would end below where they started.
	lfs_unlock_buf(bp);
	mutex_exit(&bufcache_lock);
	KT_EXPECT(!(bp->b_flags & B_LOCKED));
	KT_EXPECT_EQ(locked_queue_count, count);
	KT_EXPECT_EQ(locked_queue_bytes, bytes);
	lfs_freebuf(fs, own);
	putiobuf(bp);
	drop_fs(fs);
}

KTEST(lfs_bio, reservation_is_counted_and_a_release_returns_it)
{
	struct lfs *fs = bare_fs();
	const int rcount = locked_queue_rcount;
	KT_ASSERT_EQ(lfs_reserve(fs, nullptr, nullptr, 8), 0);
	KT_EXPECT_EQ(fs->lfs_ravail, 8);
	KT_EXPECT_EQ(locked_queue_rcount, rcount + 8);
	// Each reserved fragment is charged as a buffer of its own, so 8 fragments add 8 buffers and 8
	// KiB.
	KT_EXPECT_EQ(locked_queue_rbytes, 8L * 1024);
	// A release never waits, even with no space and a full queue.
	fs->lfs_sb.lfs_avail = 0;
	// Raises the global count to the waiting bound without real buffers; the same amount is taken
	// off below.
	locked_queue_count += lfs_wait_bufs();
	KT_ASSERT_EQ(lfs_reserve(fs, nullptr, nullptr, -8), 0);
	locked_queue_count -= lfs_wait_bufs();
	KT_EXPECT_EQ(fs->lfs_ravail, 0);
	KT_EXPECT_EQ(locked_queue_rcount, rcount);
	KT_EXPECT_EQ(locked_queue_rbytes, 0L);
	drop_fs(fs);
}

KTEST(lfs_bio, a_writer_inside_a_directory_operation_never_waits)
{
	struct lfs *fs = bare_fs();
	struct vnode *vp = bio_vnode();
	struct inode ip;
	memset(&ip, 0, sizeof(ip));
	ip.i_flag = IN_ADIROP;
	void *saved = vp->v_data;
	// The vnode gets an inode on this stack, so its own data must be put back before the test
	// returns.
	vp->v_data = &ip;
	fs->lfs_sb.lfs_avail = 0;
	locked_queue_count += lfs_wait_bufs();
	// Both reasons to wait hold here, no space and a full queue, so this returns because of
	// IN_ADIROP alone.
	KT_EXPECT_EQ(lfs_reserve(fs, vp, nullptr, 4), 0);
	KT_EXPECT_EQ(fs->lfs_ravail, 4);
	KT_EXPECT_EQ(lfs_reserve(fs, vp, nullptr, -4), 0);
	locked_queue_count -= lfs_wait_bufs();
	vp->v_data = saved;
	drop_fs(fs);
}

KTEST(lfs_bio, a_reserver_held_by_a_full_queue_goes_on_when_a_buffer_leaves_it)
{
	struct lfs *fs = bare_fs();
	const int full = lfs_wait_bufs();
	KT_ASSERT(full > 0);
	struct buf *bp = queue_buf(1024);
	mutex_enter(&bufcache_lock);
	lfs_lock_buf(bp);
	mutex_exit(&bufcache_lock);
	// From an empty queue, bp counts 1 and this adds full - 1, which makes full; the thread's one
	// reserved buffer takes it to full + 1 and it waits. Once bp leaves, the sum is exactly full,
	// which is allowed.
	locked_queue_count += full - 1;		// one reserved buffer more is too many
	struct reserver r = {fs, 1, -1, false};
	KT_ASSERT(kthread_create(PRI_KTHREAD, KTHREAD_MPSAFE, nullptr, reserver_main, &r, nullptr,
	    "reserver") == 0);
	thread_sleep(2);
	KT_EXPECT(!r.done);
	mutex_enter(&bufcache_lock);
	lfs_unlock_buf(bp);
	mutex_exit(&bufcache_lock);
	// The bounded poll turns a missed wakeup into a failed check, not an endless wait.
	for (int i = 0; i < 100 && !r.done; i++)
		thread_sleep(1);
	KT_ASSERT(r.done);
	KT_EXPECT_EQ(r.error, 0);
	locked_queue_count -= full - 1;
	// The thread ended with its fragment still reserved, so the test returns it.
	KT_EXPECT_EQ(lfs_reserve(fs, nullptr, nullptr, -1), 0);
	putiobuf(bp);
	drop_fs(fs);
}

KTEST(lfs_bio, a_second_flush_while_one_runs_returns_at_once)
{
	struct lfs *fs = bare_fs();
	const int32_t exceeded = lfs_stats[LFS_ST_WRITE_EXCEEDED];
	mutex_enter(&lfs_lock);
	// Pretends that a flush is running. No thread would ever clear this, so a call that waited for
	// it would hang the test.
	lfs_writing = 1;
	lfs_flush(fs, 0, 0);
	KT_EXPECT_EQ(lfs_writing, 1);
	lfs_writing = 0;
	// None running: it runs over every mounted volume (none) and ends.
	lfs_flush(fs, SEGM_SYNC, 0);
	KT_EXPECT_EQ(lfs_writing, 0);
	mutex_exit(&lfs_lock);
	// The call that returned early is counted too, hence two.
	KT_EXPECT_EQ(lfs_stats[LFS_ST_WRITE_EXCEEDED], exceeded + 2);
	drop_fs(fs);
}

KTEST(lfs_bio, a_delayed_write_is_charged_once_and_a_read_only_one_is_dropped)
{
	struct lfs *fs = bare_fs();
	struct vnode *vp = bio_vnode();
	struct inode ip;
	memset(&ip, 0, sizeof(ip));
	struct ufs_mountdata ump;
	memset(&ump, 0, sizeof(ump));
	// The file system is reached from the vnode through its mount and this record, and the inode
	// through v_data, so both vnode fields are replaced for the test.
	ump.um_fs = fs;
	struct mount *mp = (struct mount *)kmem_zalloc(sizeof(*mp), KM_SLEEP);
	mp->mnt_data = &ump;
	struct mount *saved_mp = vp->v_mount;
	void *saved_data = vp->v_data;
	vp->v_mount = mp;
	vp->v_data = &ip;
	const int count = locked_queue_count;

	struct buf *bp = getblk(vp, 3, 2500, 0, 0);
	KT_ASSERT_EQ(lfs_bwrite_ext(bp, 0), 0);
	KT_EXPECT_EQ(fs->lfs_sb.lfs_avail, 1000 - 3);	// 2500 bytes are three fragments
	KT_EXPECT(bp->b_flags & B_LOCKED);
	KT_EXPECT(bp->b_oflags & BO_DELWRI);
	KT_EXPECT_EQ(locked_queue_count, count + 1);
	KT_EXPECT(ip.i_flag & IN_MODIFIED);
	KT_EXPECT_EQ(fs->lfs_sb.lfs_uinodes, 1);
	KT_EXPECT(LIST_FIRST(&vp->v_dirtyblkhd) == bp);

	// The same block again comes back from the cache already delayed and locked, so neither space,
	// queue nor inode count may be charged a second time.
	bp = getblk(vp, 3, 2500, 0, 0);
	KT_ASSERT_EQ(lfs_bwrite_ext(bp, 0), 0);
	KT_EXPECT_EQ(fs->lfs_sb.lfs_avail, 1000 - 3);
	KT_EXPECT_EQ(locked_queue_count, count + 1);
	KT_EXPECT_EQ(fs->lfs_sb.lfs_uinodes, 1);

	fs->lfs_ronly = 1;
	bp = getblk(vp, 3, 2500, 0, 0);
	KT_EXPECT_EQ(lfs_bwrite_ext(bp, 0), EROFS);
	KT_EXPECT_EQ(bp->b_error, 0);	// the block's next reader sees no error
	KT_EXPECT(!(bp->b_flags & B_LOCKED));
	KT_EXPECT(!(bp->b_oflags & BO_DELWRI));
	// The refused write also takes the buffer, queued by the earlier writes, off the locked queue.
	KT_EXPECT_EQ(locked_queue_count, count);

	vp->v_mount = saved_mp;
	vp->v_data = saved_data;
	kmem_free(mp, sizeof(*mp));
	drop_fs(fs);
}

KTEST(lfs_bio, a_flush_of_all_volumes_writes_each_mounted_one)
{
	struct lfs *fs = bare_fs();
	struct ufs_mountdata ump;
	memset(&ump, 0, sizeof(ump));
	ump.um_fs = fs;
	struct mount *mp = (struct mount *)kmem_zalloc(sizeof(*mp), KM_SLEEP);
	rw_init(&mp->mnt_unmounting);
	mp->mnt_refcnt = 1;
	mp->mnt_data = &ump;
	// The flush walks the mount list, and this type name marks the mount as one of its own.
	strlcpy(mp->mnt_stat.f_fstypename, "lfs", sizeof(mp->mnt_stat.f_fstypename));
	fs->lfs_mp = mp;
	// A nonzero value to start from, so that the check below shows the flush clearing it.
	fs->lfs_favail = 5;
	mutex_enter(&mountlist_lock);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);

	const int32_t invoked = lfs_stats[LFS_ST_FLUSH_INVOKED];
	mutex_enter(&lfs_lock);
	lfs_flush(fs, 0, 0);
	mutex_exit(&lfs_lock);
	KT_EXPECT_EQ(lfs_stats[LFS_ST_FLUSH_INVOKED], invoked + 1);
	KT_EXPECT_EQ(fs->lfs_favail, 0);
	KT_EXPECT(!mutex_owned(&mountlist_lock));
	KT_EXPECT_EQ(fs->lfs_seglockcount, 0);
	// A read-only volume is passed over.
	fs->lfs_ronly = 1;
	mutex_enter(&lfs_lock);
	lfs_flush(fs, 0, 1);
	mutex_exit(&lfs_lock);
	KT_EXPECT_EQ(lfs_stats[LFS_ST_FLUSH_INVOKED], invoked + 1);
	// The flush must give back whatever hold it took on the mount, leaving the one set above.
	KT_EXPECT_EQ(mp->mnt_refcnt, 1u);

	// The mount must leave the global list before it is freed, or a later walk would follow freed
	// memory.
	mutex_enter(&mountlist_lock);
	TAILQ_REMOVE(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	rw_destroy(&mp->mnt_unmounting);
	kmem_free(mp, sizeof(*mp));
	drop_fs(fs);
}

KTEST(lfs_bio, a_page_only_block_is_registered_once_and_its_reserve_returned)
{
	struct lfs *fs = bare_fs();
	struct vnode *vp = bio_vnode();
	struct inode ip;
	memset(&ip, 0, sizeof(ip));
	struct ufs_mountdata ump;
	memset(&ump, 0, sizeof(ump));
	ump.um_fs = fs;
	ip.i_ump = &ump;
	ip.i_number = 5;
	void *saved_data = vp->v_data;
	const enum vtype saved_type = vp->v_type;
	vp->v_data = &ip;
	vp->v_type = VREG;

	lfs_register_block(vp, 7);
	lfs_register_block(vp, 7);
	lfs_register_block(vp, -1);	// indirect blocks are not registered
	KT_EXPECT_EQ(ip.i_lfs_nbtree, 1);
	// One registered block reserves 4096 / 1024 = 4 fragments; the repeated and the negative block
	// add nothing.
	KT_EXPECT_EQ(fs->lfs_favail, 4);
	KT_EXPECT_EQ(fs->lfs_pages, 1);
	lfs_register_block(vp, 9);
	KT_EXPECT_EQ(fs->lfs_favail, 8);
	lfs_deregister_block(vp, 9);
	KT_EXPECT_EQ(fs->lfs_favail, 4);
	// At exactly one block the reserve stays with the file system.
	lfs_deregister_block(vp, 7);
	KT_EXPECT_EQ(fs->lfs_favail, 4);
	KT_EXPECT_EQ(ip.i_lfs_nbtree, 0);
	// Block 7 is already gone, so this must do nothing; a second decrement would take lfs_pages
	// below zero.
	lfs_deregister_block(vp, 7);
	KT_EXPECT_EQ(fs->lfs_pages, 0);

	// Several blocks give the tree more than one node for lfs_deregister_all to free.
	for (daddr_t b = 0; b < 5; b++)
		lfs_register_block(vp, b);
	lfs_deregister_all(vp);
	KT_EXPECT(ip.i_lfs_lbtree == nullptr);
	KT_EXPECT_EQ(ip.i_lfs_nbtree, 0);
	KT_EXPECT_EQ(fs->lfs_pages, 0);

	vp->v_data = saved_data;
	vp->v_type = saved_type;
	drop_fs(fs);
}

KTEST(lfs_bio, a_block_address_past_the_last_segment_adjusts_no_usage_entry)
{
	// No ifile: reading a usage entry would fault, so none may be read.
	struct lfs *fs = bare_fs();
	fs->lfs_sb.lfs_nseg = 4;
	fs->lfs_sb.lfs_start = 8;
	fs->lfs_seglen = 64;
	// Four segments of 64 from address 8 cover 8 to 263. The first two values lie below that
	// range, 264 is the first address past it, 327 is the last of what would be a fifth segment,
	// and 584 lies far beyond.
	static const int32_t past[] = {0, -1, 8 + 4 * 64, 8 + 4 * 64 + 63, 8 + 9 * 64};
	for (const int32_t daddr : past)
		lfs_seguse_adjust(fs, daddr, -1024);
	drop_fs(fs);
}

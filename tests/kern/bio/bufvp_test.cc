// The buffers of a vnode: the clean and dirty lists in step with the
// syncer's worklist, invalidation, truncation and flushing.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/bio/tbd.h"
#include "tests/kern/bio/bio_env.h"

namespace {

// Fills a whole 1 KiB block, so its old contents need not be read, and leaves it as a delayed
// write: the data stays in the cache until something flushes it.
void
dirty(struct vnode *vp, daddr_t blkno, uint8_t fill)
{
	struct buf *bp = getblk(vp, blkno, 1024, 0, 0);
	memset(bp->b_data, fill, 1024);
	bdwrite(bp);
}

// Takes bufcache_lock itself, so the caller must not hold it.
int
count(struct vnode *vp, bool dirtylist)
{
	int n = 0;
	struct buf *bp;
	mutex_enter(&bufcache_lock);
	LIST_FOREACH(bp, dirtylist ? &vp->v_dirtyblkhd : &vp->v_cleanblkhd, b_vnbufs)
		n++;
	mutex_exit(&bufcache_lock);
	return n;
}

} // namespace

KTEST(bufvp, delayed_writes_move_lists_and_the_vnode_joins_and_leaves_the_worklist)
{
	bio_boot(8192);
	struct vnode *vp = bio_vnode();
	dirty(vp, 0, 1);
	// Block numbers count 512-byte sectors and a buffer covers two, so neighbouring buffers are 2
	// apart.
	dirty(vp, 2, 2);
	KT_EXPECT_EQ(count(vp, true), 2);
	KT_EXPECT_EQ(count(vp, false), 0);
	KT_EXPECT(vp->v_iflag & VI_ONWORKLST);

	// Writing both leaves the vnode clean and off the worklist.
	KT_EXPECT_EQ(vflushbuf(vp, FSYNC_WAIT), 0);
	KT_EXPECT_EQ(count(vp, true), 0);
	KT_EXPECT_EQ(count(vp, false), 2);
	KT_EXPECT(!(vp->v_iflag & VI_ONWORKLST));
	KT_EXPECT_EQ(tbd_writes, 2);
	KT_EXPECT_EQ(vp->v_numoutput, 0);
	// Block 2 starts at byte 1024 and carries its fill value 2.
	KT_EXPECT_EQ(tbd_disk[2 * 512], 2);
}

KTEST(bufvp, an_asynchronous_mount_keeps_its_vnodes_off_the_worklist)
{
	bio_boot(8192);
	static struct mount amount;
	amount.mnt_flag = MNT_ASYNC;
	struct vnode *vp = bio_vnode();
	vp->v_mount = &amount;
	dirty(vp, 0, 1);
	KT_EXPECT_EQ(count(vp, true), 1);
	KT_EXPECT(!(vp->v_iflag & VI_ONWORKLST));
	// A synchronous write there is only delayed.
	struct buf *bp = getblk(vp, 8, 1024, 0, 0);
	KT_EXPECT_EQ(bwrite(bp), 0);
	KT_EXPECT_EQ(count(vp, true), 2);
	KT_EXPECT_EQ(tbd_started_writes, 0);
	// Discards the dirty buffers while the mount is still set; the vnode is detached from it only
	// afterwards.
	KT_EXPECT_EQ(vinvalbuf(vp, 0, curlwp->l_cred, curlwp, false, 0), 0);
	vp->v_mount = nullptr;
}

KTEST(bufvp, invalidating_without_save_discards_and_truncating_keeps_lower_blocks)
{
	bio_boot(8192);
	struct vnode *vp = bio_vnode();
	for (int i = 0; i < 4; i++)
		dirty(vp, i * 2, (uint8_t)(0x10 + i));
	struct buf *bp;
	// Adds a clean buffer, so the truncation has to work on both lists.
	KT_ASSERT(bread(vp, 20, 1024, nullptr, 0, &bp) == 0);
	brelse(bp, 0);

	// Drops every buffer from block 4 on: dirty 4 and 6 and clean 20. Dirty 0 and 2 remain.
	KT_EXPECT_EQ(vtruncbuf(vp, 4, false, 0), 0);
	mutex_enter(&bufcache_lock);
	KT_EXPECT(incore(vp, 0) != nullptr);
	KT_EXPECT(incore(vp, 2) != nullptr);
	KT_EXPECT(incore(vp, 4) == nullptr);
	KT_EXPECT(incore(vp, 20) == nullptr);
	mutex_exit(&bufcache_lock);
	KT_EXPECT_EQ(count(vp, true), 2);

	KT_EXPECT_EQ(vinvalbuf(vp, 0, curlwp->l_cred, curlwp, false, 0), 0);
	KT_EXPECT_EQ(count(vp, true) + count(vp, false), 0);
	KT_EXPECT(!(vp->v_iflag & VI_ONWORKLST));
	// Gives a write started by mistake time to show up before the counter and the disk are
	// checked.
	thread_sleep(2);
	KT_EXPECT_EQ(tbd_started_writes, 0);
	KT_EXPECT_EQ(tbd_disk[0], 0);
}

KTEST(bufvp, invalidating_with_save_writes_dirty_buffers_first)
{
	bio_boot(8192);
	struct vnode *vp = bio_vnode();
	dirty(vp, 6, 0x66);
	KT_EXPECT_EQ(vinvalbuf(vp, V_SAVE, curlwp->l_cred, curlwp, false, 0), 0);
	KT_EXPECT_EQ(count(vp, true) + count(vp, false), 0);
	// The buffer is gone from the cache, so the data can only be seen on the disk, at byte 6 * 512
	// = 3072.
	KT_EXPECT_EQ(tbd_disk[6 * 512], 0x66);
}

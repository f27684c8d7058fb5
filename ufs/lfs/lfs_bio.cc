// Buffer space accounting: dirty blocks have no address until the segment
// writer gives them one, so they wait on the locked queue, and writers are
// held back before that queue, the dirty pages or the free log space run out.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/condvar.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/lwp.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pdaemon.h"
#include "ufs/ufs/inode.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "ufs/lfs/lfs_log.h"

// Decides when dirty buffers are pushed out to the log and when writers must wait for that.
// lfs_bwrite_ext charges a newly dirtied buffer against the free log space and counts it on the
// locked queue; lfs_check and lfs_reserve compare such counts with limits, start flushes and
// sleep. A finished flush wakes the sleepers on the locked queue. The counters are guarded by
// lfs_lock, which the flush and cleaner paths drop while they work, so a condition tested before
// such a call must be tested again.
int locked_queue_count, locked_queue_rcount, locked_queue_waiters;
long locked_queue_bytes, locked_queue_rbytes;
int lfs_writing, lfs_subsys_pages, lfs_dirvcount_all;
// Raised for each block newly registered in lfs_balloc.cc and zeroed by a flush of the whole mount
// list. Blocks may still be registered then, so uncount tests for zero before lowering it.
uint64_t locked_fakequeue_count;

namespace {

kcondvar_t locked_queue_cv, lfs_writing_cv;
bool cv_ready;

void
cvs_init(void)
{
	if (cv_ready)
		return;
	cv_init(&locked_queue_cv, "lfsbuf");
	cv_init(&lfs_writing_cv, "lfsflush");
	cv_ready = true;
}

int32_t
frags_of(const struct lfs *fs, long bytes)
{
	const long f = (long)fs->lfs_sb.lfs_fsize;
	return (int32_t)((bytes + f - 1) / f);
}

// Pending inodes count as the inode blocks they will fill.
int
pending_bufs(const struct lfs *fs)
{
	const int inopb = (int)fs->lfs_sb.lfs_inopb;
	// With 64 inodes to a block, 65 pending inodes give 128 / 64 = 2 buffers.
	return inopb > 0 ? (fs->lfs_sb.lfs_uinodes + inopb - 1) / inopb : 0;
}

long
pending_bytes(const struct lfs *fs)
{
	return (long)fs->lfs_sb.lfs_uinodes * LFS_DINODE_SIZE;
}

// Uses the lower, max limits, while lfs_check sleeps at the higher, wait limits, so writing out
// starts before writers stop. With nbuf at 800, a flush is wanted above 190 buffers and sleeping
// begins at 290.
bool
flush_wanted(const struct lfs *fs)
{
	return locked_queue_count + pending_bufs(fs) > lfs_max_bufs() ||
	    locked_queue_bytes + pending_bytes(fs) > lfs_max_bytes() ||
	    lfs_subsys_pages > lfs_max_pages() || (uint32_t)fs->lfs_dirvcount > lfs_max_fsdirop(fs) ||
	    lfs_dirvcount_all > lfs_max_dirop() || fs->lfs_diropwait > 0;
}

bool
never_waits(const struct lfs *fs, struct vnode *vp)
{
	if (vp == nullptr)
		return false;
	if (vp == fs->lfs_unlockvp)
		return true;
	const struct inode *ip = VTOI(vp);
	return ip != nullptr && (ip->i_flag & IN_ADIROP);
}

bool
holds_seglock(const struct lfs *fs)
{
	return fs->lfs_seglockcount > 0 && fs->lfs_locklwp == curlwp->l_lid;
}

// Before a writer sleeps for space the cleaner information shows the
// space as it is now: the cleaner decides from it. Called and left with
// lfs_lock, dropped around the block read. The segment-lock holder may
// have the block in its write, so it leaves the copy alone.
void
refresh_cleaner_info(struct lfs *fs)
{
	if (fs->lfs_ivnode == nullptr || fs->lfs_ronly || holds_seglock(fs))
		return;
	// The free space may change while the lock is dropped, so both callers run lfs_fits again
	// after this returns and before they sleep.
	mutex_exit(&lfs_lock);
	struct buf *bp;
	struct cleanerinfo *ci;
	if (lfs_cleaner_get(fs, &bp, &ci) == 0) {
		mutex_enter(&lfs_lock);
		const int32_t bfree = (int32_t)fs->lfs_sb.lfs_bfree;
		// Space already promised is left out: lfs_avail 1000 with 50 in lfs_ravail and 100 in
		// lfs_favail is shown as 850.
		const int32_t avail = (int32_t)(fs->lfs_sb.lfs_avail - fs->lfs_ravail -
		    fs->lfs_favail);
		const bool stale = ci->ci_bfree != bfree || ci->ci_avail != avail;
		if (stale) {
			ci->ci_bfree = bfree;
			ci->ci_avail = avail;
		}
		mutex_exit(&lfs_lock);
		if (stale)
			lfs_ifile_put(fs, bp);
		else
			brelse(bp, 0);
	}
	mutex_enter(&lfs_lock);
}

// A flush for buffer space is over once its buffers have left the
// locked queue: returning earlier, its writer would find the queue still
// full and wait for it in steps of LFS_BUFWAIT seconds. Without the
// checkpoint that used to end every write, it waits for its own
// partial segments (SEGM_SYNC), not for a superblock.
void
flush_one(struct mount *mp)
{
	struct lfs *fs = (struct lfs *)VFSTOUFS(mp)->um_fs;
	mutex_enter(&lfs_lock);
	lfs_flush_fs(fs, SEGM_SYNC);
	mutex_exit(&lfs_lock);
}

} // namespace

int
lfs_max_bufs(void)
{
	return nbuf / 4 - 10;
}

int
lfs_wait_bufs(void)
{
	return nbuf / 2 - nbuf / 8 - 10;
}

long
lfs_max_bytes(void)
{
	return (long)(bufmem_lowater / 4) - 40960;
}

long
lfs_wait_bytes(void)
{
	return (long)(bufmem_lowater / 2 - bufmem_lowater / 8) - 40960;
}

static int
pageable(void)
{
	int active = 0, inactive = 0;
	uvm_estimatepageable(&active, &inactive);
	return active + inactive + uvmexp.free;
}

int
lfs_max_pages(void)
{
	return pageable() / 4 - 10;
}

int
lfs_wait_pages(void)
{
	const int p = pageable();
	return p / 2 - p / 8 - 10;
}

int
lfs_max_dirop(void)
{
	return desiredvnodes / 4 + desiredvnodes / 8;
}

uint32_t
lfs_max_fsdirop(const struct lfs *fs)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	// With no clean segment beyond the reserve the limit is 0, so a single vnode in lfs_dirvcount
	// already asks for a flush.
	if (sb->lfs_nclean <= sb->lfs_resvseg)
		return 0;
	// In bytes for both versions (version 1 counts its segments in
	// blocks, which would leave no room at all).
	const uint64_t segbytes = sb->lfs_version == 1 ?
	    (uint64_t)sb->lfs_ssize << sb->lfs_bshift : (uint64_t)sb->lfs_ssize;
	// Sixteen spare segments of 1048576 bytes with 8192-byte blocks give 16777216 / (4 * 8320) =
	// 504.
	return (uint32_t)((uint64_t)(sb->lfs_nclean - sb->lfs_resvseg) * segbytes /
	    (4 * ((uint64_t)sb->lfs_bsize + 128)));
}

// Counts a buffer once, on the change to B_LOCKED; one with a completion routine gets the flag but
// no count. b_bufsize and b_iodone must stay the same until lfs_unlock_buf, which repeats the test
// and subtracts the size it finds then.
void
lfs_lock_buf(struct buf *bp)
{
	if (!(bp->b_flags & B_LOCKED) && bp->b_iodone == nullptr) {
		mutex_enter(&lfs_lock);
		locked_queue_count++;
		locked_queue_bytes += bp->b_bufsize;
		mutex_exit(&lfs_lock);
	}
	bp->b_flags |= B_LOCKED;
}

void
lfs_unlock_buf(struct buf *bp)
{
	if ((bp->b_flags & B_LOCKED) && bp->b_iodone == nullptr) {
		mutex_enter(&lfs_lock);
		cvs_init();
		locked_queue_count--;
		locked_queue_bytes -= bp->b_bufsize;
		// Both counts must be under the wait limits before sleepers are woken here, because
		// lfs_check goes on after a wakeup without testing them again.
		if (locked_queue_count < lfs_wait_bufs() && locked_queue_bytes < lfs_wait_bytes())
			cv_broadcast(&locked_queue_cv);
		mutex_exit(&lfs_lock);
	}
	bp->b_flags &= ~B_LOCKED;
}

// A recount of the locked queue, to hold the counters against: the
// buffers there have no completion routines.
void
lfs_countlocked(int *count, long *bytes)
{
	mutex_enter(&bufcache_lock);
	bufq_count(BQ_LOCKED, count, bytes);
	mutex_exit(&bufcache_lock);
}

// Adds to the request a summary, the pending inodes plus one, lfs_segtabsz blocks and one block
// more. With 64 pending inodes at 64 to a block, lfs_segtabsz 1, eight fragments to a block and a
// one-fragment summary, a request of 8 needs 8 + 1 + (2 + 1 + 1) * 8 = 41 fragments, so lfs_avail
// must be at least 42.
bool
lfs_fits(struct lfs *fs, int32_t fsb)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	const int32_t inodeblks = (fs->lfs_sb.lfs_uinodes + 1 + (int32_t)sb->lfs_inopb - 1) /
	    (int32_t)sb->lfs_inopb;
	const int64_t needed = (int64_t)fsb + frags_of(fs, (long)sb->lfs_sumsize) +
	    ((int64_t)(inodeblks + (int32_t)sb->lfs_segtabsz + 1) << (sb->lfs_bshift - sb->lfs_ffshift));
	return needed < (int64_t)sb->lfs_avail;
}

int
lfs_availwait(struct lfs *fs, int32_t fsb)
{
	mutex_enter(&lfs_lock);
	// A thread that cleans or checkpoints under the segment lock must get through: the space
	// others wait for comes from its work, so sleeping here could last for good.
	if (holds_seglock(fs) && fs->lfs_sp != nullptr &&
	    (fs->lfs_sp->seg_flags & (SEGM_CLEAN | SEGM_CKP))) {
		mutex_exit(&lfs_lock);
		return 0;
	}
	int error = 0;
	while (!lfs_fits(fs, fsb)) {
		refresh_cleaner_info(fs);
		// The lock may have been dropped just now, and a wakeup given in that time would be missed
		// by sleeping without a second test.
		if (lfs_fits(fs, fsb))
			break;
		lfs_wakeup_cleaner(fs);
		error = cv_wait_sig(&fs->lfs_availcv, &lfs_lock);
		if (error != 0)
			break;
	}
	mutex_exit(&lfs_lock);
	return error;
}

static int
reserve_avail(struct lfs *fs, struct vnode *vp, int fsb)
{
	mutex_enter(&lfs_lock);
	if (fsb > 0 && !never_waits(fs, vp)) {
		// Counts the reservations already made, unlike lfs_availwait, so two writers are not let
		// in on the same free space.
		while (!lfs_fits(fs, fsb + fs->lfs_ravail + fs->lfs_favail)) {
			refresh_cleaner_info(fs);
			lfs_wakeup_cleaner(fs);
			if (lfs_fits(fs, fsb + fs->lfs_ravail + fs->lfs_favail))
				break;
			const int error = cv_wait_sig(&fs->lfs_availcv, &lfs_lock);
			if (error != 0) {
				mutex_exit(&lfs_lock);
				return error;
			}
		}
	}
	fs->lfs_ravail += fsb;
	if (fsb < 0)
		cv_broadcast(&fs->lfs_availcv);
	mutex_exit(&lfs_lock);
	return 0;
}

// fsb is used as a number of buffers as well as of fragments: 8 fragments of 1024 bytes ask for 8
// buffers and 8192 bytes.
static int
reserve_bufs(struct lfs *fs, struct vnode *vp, int fsb)
{
	const long bytes = (long)fsb * (long)fs->lfs_sb.lfs_fsize;
	mutex_enter(&lfs_lock);
	cvs_init();
	if (fsb > 0 && !never_waits(fs, vp)) {
		while (!(locked_queue_count + locked_queue_rcount + fsb <= lfs_wait_bufs() &&
		    locked_queue_bytes + locked_queue_rbytes + bytes <= lfs_wait_bytes())) {
			// Returns at once if another flush is running. The sleep that follows is timed, and a
			// timeout just repeats the test and the flush.
			lfs_flush(fs, 0, 0);
			locked_queue_waiters++;
			const int error = cv_timedwait_sig(&locked_queue_cv, &lfs_lock,
			    LFS_BUFWAIT * hz);
			locked_queue_waiters--;
			if (error != 0 && error != EWOULDBLOCK) {
				// The log space taken by reserve_avail is given back, so a failed lfs_reserve
				// leaves nothing reserved. reserve_avail takes lfs_lock itself, so the lock is
				// released first.
				mutex_exit(&lfs_lock);
				(void)reserve_avail(fs, vp, -fsb);
				return error;
			}
		}
	}
	locked_queue_rcount += fsb;
	locked_queue_rbytes += bytes;
	if (fsb < 0 && locked_queue_waiters > 0)
		cv_broadcast(&locked_queue_cv);
	mutex_exit(&lfs_lock);
	return 0;
}

int
lfs_reserve(struct lfs *fs, struct vnode *vp, struct vnode *vp2, int fsb)
{
	if (vp2 != nullptr) {
		mutex_enter(&lfs_lock);
		while (fs->lfs_flags & LFS_UNDIROP)
			cv_wait(&fs->lfs_diropscv, &lfs_lock);
		mutex_exit(&lfs_lock);
	}
	struct vnode *vps[2] = {vp, vp2};
	for (struct vnode *v : vps) {
		if (v == nullptr)
			continue;
		// Either reservation may sleep, and the extra hold keeps the vnodes from being recycled
		// meanwhile.
		mutex_enter(v->v_interlock);
		vholdl(v);
		mutex_exit(v->v_interlock);
	}
	int error = reserve_avail(fs, vp, fsb);
	if (error == 0)
		error = reserve_bufs(fs, vp, fsb);
	for (struct vnode *v : vps) {
		if (v == nullptr)
			continue;
		mutex_enter(v->v_interlock);
		holdrelel(v);
		mutex_exit(v->v_interlock);
	}
	return error;
}

void
lfs_flush_fs(struct lfs *fs, int flags)
{
	if (fs->lfs_ronly)
		return;
	lfs_stats[LFS_ST_FLUSH_INVOKED]++;
	// Cleared before the lock is dropped, so page flush requests that lfs_check adds during the
	// write are not lost.
	fs->lfs_pdflush = 0;
	mutex_exit(&lfs_lock);
	(void)lfs_writer_enter(fs, "fldirop");
	(void)lfs_segwrite(fs->lfs_mp, flags);
	lfs_writer_leave(fs);
	mutex_enter(&lfs_lock);
	fs->lfs_favail = 0;
}

// Entered and left with lfs_lock held. lfs_writing admits one flush at a time: a call without
// SEGM_SYNC leaves the work to the running one, a call with it waits its turn. The flags go no
// further, since flush_one passes its own.
void
lfs_flush(struct lfs *fs, int flags, int only_onefs)
{
	cvs_init();
	lfs_stats[LFS_ST_WRITE_EXCEEDED]++;
	if (lfs_writing && !(flags & SEGM_SYNC))
		return;
	while (lfs_writing)
		cv_wait(&lfs_writing_cv, &lfs_lock);
	lfs_writing = 1;
	mutex_exit(&lfs_lock);

	bool done = false;
	if (only_onefs) {
		struct mount *mp = fs != nullptr ? fs->lfs_mp : nullptr;
		if (mp != nullptr && vfs_busy(mp, nullptr) == 0) {
			flush_one(mp);
			vfs_unbusy(mp, false, nullptr);
			done = true;
		}
	} else {
		struct mount *mp, *nmp;
		mutex_enter(&lfs_lock);
		locked_fakequeue_count = 0;
		mutex_exit(&lfs_lock);
		mutex_enter(&mountlist_lock);
		for (mp = TAILQ_FIRST(&mountlist); mp != nullptr; mp = nmp) {
			// A failed vfs_busy has already set nmp and kept the list lock; after a successful one
			// nmp comes from vfs_unbusy, as the list may have changed during the write.
			if (vfs_busy(mp, &nmp) != 0)
				continue;
			// Busy, the mount list is released until the unbusy.
			if (strncmp(mp->mnt_stat.f_fstypename, "lfs", 32) == 0 &&
			    mp->mnt_data != nullptr)
				flush_one(mp);
			vfs_unbusy(mp, false, &nmp);
		}
		mutex_exit(&mountlist_lock);
		done = true;
	}
	mutex_enter(&lfs_lock);
	if (done)
		cv_broadcast(&locked_queue_cv);	// the waiters on the page count share it
	lfs_writing = 0;
	cv_broadcast(&lfs_writing_cv);
}

void
lfs_flush_dirops(struct lfs *fs)
{
	mutex_enter(&lfs_lock);
	lfs_flush_fs(fs, SEGM_CKP);
	mutex_exit(&lfs_lock);
}

int
lfs_check(struct vnode *vp, daddr_t, int flags)
{
	struct inode *ip = VTOI(vp);
	// An inode in a directory operation passes through: in the loop below it would wait for
	// lfs_dirops to reach zero, which needs that same operation to finish.
	if (ip == nullptr || ip->i_number == LFS_IFILE_INUM || (ip->i_flag & IN_ADIROP))
		return 0;
	struct lfs *fs = (struct lfs *)ip->i_ump->um_fs;
	mutex_enter(&lfs_lock);
	cvs_init();
	while (fs->lfs_dirops > 0 && flush_wanted(fs)) {
		fs->lfs_diropwait++;
		cv_wait(&fs->lfs_writercv, &lfs_lock);
		fs->lfs_diropwait--;
	}
	if ((uint32_t)fs->lfs_dirvcount > lfs_max_fsdirop(fs) ||
	    lfs_dirvcount_all > lfs_max_dirop() || fs->lfs_diropwait > 0) {
		mutex_exit(&lfs_lock);
		lfs_flush_dirops(fs);
		mutex_enter(&lfs_lock);
	} else if (flush_wanted(fs)) {
		lfs_flush(fs, flags, 0);
	} else if (lfs_fs_pagetrip != 0 && fs->lfs_pages > lfs_fs_pagetrip) {
		fs->lfs_pdflush++;
		lfs_wakeup_writerd();
	}
	int error = 0;
	while (locked_queue_count + pending_bufs(fs) >= lfs_wait_bufs() ||
	    locked_queue_bytes + pending_bytes(fs) >= lfs_wait_bytes() ||
	    lfs_subsys_pages > lfs_wait_pages() ||
	    (uint32_t)fs->lfs_dirvcount > lfs_max_fsdirop(fs) || lfs_dirvcount_all > lfs_max_dirop()) {
		lfs_stats[LFS_ST_WAIT_EXCEEDED]++;
		locked_queue_waiters++;
		error = cv_timedwait_sig(&locked_queue_cv, &lfs_lock, LFS_BUFWAIT * hz);
		locked_queue_waiters--;
		// A wakeup ends the wait with 0 and a signal ends it with its error; only a timeout goes
		// on to look at the limits again.
		if (error != EWOULDBLOCK)
			break;
		error = 0;
		if (locked_queue_count + pending_bufs(fs) >= lfs_max_bufs() ||
		    locked_queue_bytes + pending_bytes(fs) >= lfs_max_bytes())
			lfs_flush(fs, flags | SEGM_CKP, 0);
	}
	mutex_exit(&lfs_lock);
	return error;
}

struct buf *
lfs_newbuf(struct lfs *fs, struct vnode *vp, daddr_t daddr, size_t size, int kind)
{
	struct buf *bp = getiobuf(nullptr, true);
	const size_t f = fs->lfs_sb.lfs_fsize;
	// Storage is whole fragments while b_bcount keeps the size asked for: 1500 bytes with
	// 1024-byte fragments get 2048.
	const size_t nbytes = (size + f - 1) / f * f;
	if (nbytes != 0)
		bp->b_data = lfs_malloc(fs, nbytes, kind);
	bp->b_bufsize = bp->b_bcount = (int)size;
	bp->b_lblkno = bp->b_blkno = daddr;
	bp->b_error = bp->b_resid = 0;
	bp->b_iodone = lfs_callback;
	bp->b_cflags = BC_BUSY | BC_NOCACHE;
	bp->b_private = fs;
	if (vp != nullptr) {
		mutex_enter(&bufcache_lock);
		mutex_enter(vp->v_interlock);
		bgetvp(vp, bp);
		mutex_exit(vp->v_interlock);
		mutex_exit(&bufcache_lock);
	}
	return bp;
}

void
lfs_freebuf(struct lfs *fs, struct buf *bp)
{
	struct vnode *vp = bp->b_vp;
	if (vp != nullptr) {
		mutex_enter(&bufcache_lock);
		mutex_enter(vp->v_interlock);
		brelvp(bp);
		mutex_exit(vp->v_interlock);
		mutex_exit(&bufcache_lock);
	}
	if (!(bp->b_cflags & BC_INVAL) && bp->b_data != nullptr) {
		lfs_free(fs, bp->b_data);
		bp->b_data = nullptr;
	}
	putiobuf(bp);
}

// The inode that owns a dirty block waits for the segment writer too.
static void
mark_owner(struct lfs *fs, struct vnode *vp, int flags)
{
	struct inode *ip = vp != nullptr ? VTOI(vp) : nullptr;
	if (ip == nullptr)
		return;
	mutex_enter(&lfs_lock);
	// Inodes written for the cleaner are flagged but not added to lfs_uinodes. Others are added
	// once, when IN_MODIFIED is first set, since pending_bufs and lfs_fits turn that number into
	// blocks.
	if (flags & BW_CLEAN) {
		ip->i_flag |= IN_CLEANING;
	} else if (!(ip->i_flag & IN_MODIFIED)) {
		ip->i_flag |= IN_MODIFIED;
		fs->lfs_sb.lfs_uinodes++;
	}
	mutex_exit(&lfs_lock);
}

// A buffer with a completion routine never enters the cache's queues.
static void
release(struct buf *bp)
{
	if (bp->b_iodone != nullptr) {
		bp->b_cflags &= ~BC_BUSY;
		cv_broadcast(&bp->b_busy);
	} else {
		brelsel(bp, 0);
	}
}

int
lfs_bwrite_ext(struct buf *bp, int flags)
{
	struct vnode *vp = bp->b_vp;
	struct lfs *fs = (struct lfs *)VFSTOUFS(vp->v_mount)->um_fs;
	if (fs->lfs_ronly || (fs->lfs_sb.lfs_pflags & LFS_PF_CLEAN)) {
		// Nothing may be written: the write is only pretended.
		lfs_enter_log("pretend", bp->b_lblkno, (unsigned long)bp->b_flags);
		mutex_enter(&bufcache_lock);
		mutex_enter(bp->b_objlock);
		bp->b_oflags &= ~BO_DELWRI;
		mutex_exit(bp->b_objlock);
		bp->b_flags |= B_READ;
		bp->b_error = 0;
		// lfs_lock is taken here inside bufcache_lock, and further down inside the vnode interlock
		// too, so neither may be acquired while holding lfs_lock.
		lfs_unlock_buf(bp);
		release(bp);
		mutex_exit(&bufcache_lock);
		return fs->lfs_ronly ? EROFS : 0;
	}
	// A buffer already written (or gathered and not yet written) is
	// dirty again: it costs log space once more.
	if (!(bp->b_oflags & BO_DELWRI)) {
		mark_owner(fs, vp, flags);
		mutex_enter(&lfs_lock);
		// Charged without a test for room, as sleeping for space is left to lfs_reserve and
		// lfs_availwait. A buffer still marked BO_DELWRI is not charged again.
		fs->lfs_sb.lfs_avail -= frags_of(fs, bp->b_bcount);
		mutex_exit(&lfs_lock);
		mutex_enter(&bufcache_lock);
		mutex_enter(vp->v_interlock);
		// BO_DELWRI has to be set before reassignbuf, which picks the vnode's dirty or clean list
		// by it.
		bp->b_oflags = (bp->b_oflags | BO_DELWRI) & ~BO_DONE;
		lfs_lock_buf(bp);
		bp->b_flags &= ~B_READ;
		bp->b_error = 0;
		reassignbuf(bp, vp);
		mutex_exit(vp->v_interlock);
	} else {
		mutex_enter(&bufcache_lock);
	}
	release(bp);
	mutex_exit(&bufcache_lock);
	return 0;
}

int
lfs_bwrite(void *v)
{
	struct vop_bwrite_args *ap = (struct vop_bwrite_args *)v;
	return lfs_bwrite_ext(ap->a_bp, 0);
}

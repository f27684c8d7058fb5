// Reading and writing cache buffers through their vnode: synchronous and
// read-ahead reads, synchronous, asynchronous and delayed writes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/fstrans.h"
#include "sys/wapbl.h"
#include "miscfs/specfs/specdev.h"

// Moves cache buffers between memory and disk through the vnode's strategy operation, and decides
// whether a write starts now or waits. A read takes a buffer from getblk, starts I/O only if the
// buffer holds no current data, waits, then lets a journal replay and the copy-on-write hook act
// on it. Writes go through bwrite, which hands buffers of journalled mounts, and synchronous
// writes on MNT_ASYNC mounts, to bdwrite; bdwrite passes tape buffers to bawrite. The write paths
// need a busy buffer and give it up.
struct mount *
wapbl_vptomp(struct vnode *vp)
{
	if (vp == nullptr)
		return nullptr;
	// A block device's v_mount is the file system holding the device node; the journal that
	// matters belongs to the one mounted from the device.
	if (vp->v_type == VBLK && vp->v_specnode != nullptr)
		return v_specmountpoint(vp);
	return vp->v_mount;
}

bool
wapbl_vphaswapbl(struct vnode *vp)
{
	struct mount *mp = wapbl_vptomp(vp);
	return mp != nullptr && mp->mnt_wapbl != nullptr;
}

namespace {

// A mount holding a journal replay (read-only, after a crash) sees the
// logged copies of blocks over what the device holds.
int
bio_replay_overlay(struct vnode *vp, struct buf *bp)
{
	struct mount *mp = wapbl_vptomp(vp);
	if (mp == nullptr || mp->mnt_wapbl_replay == nullptr || mp->mnt_wapbl_op == nullptr)
		return 0;
	const struct wapbl_ops *wo = mp->mnt_wapbl_op;
	struct wapbl_replay *wr = mp->mnt_wapbl_replay;
	// Zero here means the data read from the device stands. Only a replay read that was really
	// tried can fail.
	if (!wo->wo_wapbl_replay_isopen(wr) ||
	    !wo->wo_wapbl_replay_can_read(wr, bp->b_blkno, bp->b_bcount))
		return 0;
	return wo->wo_wapbl_replay_read(wr, bp->b_data, bp->b_blkno, bp->b_bcount);
}

struct buf *
bio_doread(struct vnode *vp, daddr_t blkno, int size, int async)
{
	struct buf *bp = getblk(vp, blkno, size, 0, 0);
	if (bp == nullptr)
		return nullptr;
	// A done or delayed-write buffer already has the current data, and reading over a delayed one
	// would lose changes not yet written. For read-ahead such a buffer is released here, since no
	// I/O completion will do it.
	if (!(bp->b_oflags & (BO_DONE | BO_DELWRI))) {
		bp->b_flags |= B_READ | (async ? B_ASYNC : 0);
		bp->b_prio = async ? 1 : 2;
		VOP_STRATEGY(vp, bp);
	} else if (async)
		brelse(bp, 0);
	return bp;
}

} // namespace

int
bread(struct vnode *vp, daddr_t blkno, int size, struct kauth_cred *, int flags,
    struct buf **bpp)
{
	struct buf *bp = bio_doread(vp, blkno, size, 0);
	*bpp = bp;
	if (bp == nullptr)
		return ENOMEM;
	int error = biowait(bp);
	if (error == 0)
		error = bio_replay_overlay(vp, bp);
	// The copy-on-write handlers must see the old contents before the caller changes them.
	if (error == 0 && (flags & B_MODIFY))
		error = fscow_run(bp, true);
	// Even on error the buffer stays in *bpp, so the caller has to release it.
	return error;
}

int
breadn(struct vnode *vp, daddr_t blkno, int size, daddr_t *rablks, int *rasizes, int nrablks,
    struct kauth_cred *cred, int flags, struct buf **bpp)
{
	struct buf *bp = bio_doread(vp, blkno, size, 0);
	*bpp = bp;
	if (bp == nullptr)
		return ENOMEM;
	// Read-ahead starts before the wait on the main block, so the transfers overlap. The incore
	// test is only a hint, as its lock is dropped before getblk; bio_doread copes with a block
	// that has turned up since.
	for (int i = 0; i < nrablks; i++) {
		mutex_enter(&bufcache_lock);
		bool cached = incore(vp, rablks[i]) != nullptr;
		mutex_exit(&bufcache_lock);
		if (!cached)
			(void)bio_doread(vp, rablks[i], rasizes[i], B_ASYNC);
	}
	int error = biowait(bp);
	if (error == 0)
		error = bio_replay_overlay(vp, bp);
	if (error == 0 && (flags & B_MODIFY))
		error = fscow_run(bp, true);
	return error;
}

int
bwrite(struct buf *bp)
{
	KASSERT(bp->b_cflags & BC_BUSY);
	struct vnode *vp = bp->b_vp;
	struct mount *mp = wapbl_vptomp(vp);
	// Read once, before the I/O starts: after an asynchronous VOP_STRATEGY the buffer may already
	// be finished and released, so bp is not touched again.
	const bool sync = !(bp->b_flags & B_ASYNC);

	// The journal writes its buffers home itself, after their commit.
	if (mp != nullptr && mp->mnt_wapbl != nullptr &&
	    bp->b_iodone != mp->mnt_wapbl_op->wo_wapbl_biodone) {
		bdwrite(bp);
		return 0;
	}
	if (sync && mp != nullptr && (mp->mnt_flag & MNT_ASYNC)) {
		bdwrite(bp);
		return 0;
	}

	bp->b_error = 0;
	bp->b_flags &= ~B_READ;
	// Leaving the delayed state also changes the vnode list the buffer is on, which needs
	// bufcache_lock, taken before b_objlock.
	if (bp->b_oflags & BO_DELWRI) {
		mutex_enter(&bufcache_lock);
		mutex_enter(bp->b_objlock);
		bp->b_oflags &= ~(BO_DONE | BO_DELWRI);
		if (bp->b_vp != nullptr)
			reassignbuf(bp, bp->b_vp);
		mutex_exit(bp->b_objlock);
		mutex_exit(&bufcache_lock);
	} else {
		mutex_enter(bp->b_objlock);
		bp->b_oflags &= ~(BO_DONE | BO_DELWRI);
		mutex_exit(bp->b_objlock);
	}
	// The write is counted before it starts, so that its completion cannot come ahead of the
	// count.
	if (vp != nullptr)
		vn_output_start(vp);

	bp->b_prio = sync ? 2 : 1;
	VOP_STRATEGY(vp, bp);
	if (!sync)
		return 0;
	int error = biowait(bp);
	brelse(bp, 0);
	return error;
}

int
vn_bwrite(void *v)
{
	struct vop_bwrite_args *ap = (struct vop_bwrite_args *)v;
	return bwrite(ap->a_bp);
}

void
bdwrite(struct buf *bp)
{
	KASSERT(bp->b_cflags & BC_BUSY);
	if (bp->b_dev != NODEV && bdev_type(bp->b_dev) == D_TAPE) {
		bawrite(bp);
		return;
	}
	struct mount *mp = wapbl_vptomp(bp->b_vp);
	if (mp != nullptr && mp->mnt_wapbl != nullptr &&
	    bp->b_iodone != mp->mnt_wapbl_op->wo_wapbl_biodone)
		mp->mnt_wapbl_op->wo_wapbl_add_buf(mp->mnt_wapbl, bp);
	// A buffer that is already delayed is on the right list and keeps its place.
	if (!(bp->b_oflags & BO_DELWRI)) {
		mutex_enter(&bufcache_lock);
		mutex_enter(bp->b_objlock);
		bp->b_oflags |= BO_DELWRI;
		if (bp->b_vp != nullptr)
			reassignbuf(bp, bp->b_vp);
		mutex_exit(bp->b_objlock);
		mutex_exit(&bufcache_lock);
	}
	mutex_enter(bp->b_objlock);
	bp->b_oflags &= ~BO_DONE;
	mutex_exit(bp->b_objlock);
	brelse(bp, 0);
}

void
bawrite(struct buf *bp)
{
	KASSERT(bp->b_cflags & BC_BUSY);
	bp->b_flags |= B_ASYNC;
	VOP_BWRITE(bp->b_vp, bp);
}

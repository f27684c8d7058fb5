// The device vnode of a memory disk: requests are copied by the serving
// process (which alone reaches the image in its address space), or
// directly for the compiled-in image.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ffs/fs.h"
#include "ufs/mfs/mfsnode.h"

// Carries out block requests against a memory image and takes the disk apart when it is closed.
// mfs_strategy chooses between a direct kernel copy, an immediate copy by the server itself,
// completion without data during shutdown, and the queue that mfs_start drains. Teardown runs in
// order: mfs_close empties the queue and sets mfs_quit, mfs_reclaim drops the vnode's reference,
// and mfs_release frees the disk when the server's reference is gone too.
int (**mfs_vnodeop_p)(void *);

void
mfs_release(struct mfs_disk *mfsp)
{
	KASSERT(mutex_owned(&mfs_lock));
	// With a server running the count is 2, so whichever of mfs_reclaim and mfs_start lets go last
	// does the freeing.
	if (--mfsp->mfs_refs > 0)
		return;
	bufq_free(mfsp->mfs_buflist);
	cv_destroy(&mfsp->mfs_wait);
	kmem_free(mfsp, sizeof(*mfsp));
}

// A request outside the image fails instead of reaching whatever lies
// next to it in the server's space.
void
mfs_doio(struct buf *bp, struct mfs_disk *mfsp)
{
	int error = 0;
	uint64_t off = (uint64_t)bp->b_blkno * FFS_DEVBSIZE;
	// off is compared with the length first, so the subtraction cannot wrap. With 512-byte blocks
	// and a 4096-byte image, block 7 gives off 3584 and at most 512 bytes pass.
	if (bp->b_blkno < 0 || off > mfsp->mfs_len ||
	    (uint64_t)bp->b_bcount > mfsp->mfs_len - off)
		error = EINVAL;
	else if (bp->b_flags & B_READ)
		error = copyin(mfsp->mfs_base + off, bp->b_data, (size_t)bp->b_bcount);
	else
		error = copyout(bp->b_data, mfsp->mfs_base + off, (size_t)bp->b_bcount);
	if (error)
		bp->b_error = error;
	else
		bp->b_resid = 0;
	// Runs on success and failure alike, so a waiter is always woken. The buffer may be reused
	// from here on and must not be touched.
	biodone(bp);
}

int
mfs_strategy(void *v)
{
	struct vop_strategy_args *ap = (struct vop_strategy_args *)v;
	struct vnode *vp = ap->a_vp;
	struct buf *bp = ap->a_bp;
	if (vp->v_type != VBLK || vp->v_usecount == 0)
		panic("mfs_strategy: bad dev");
	struct mfs_disk *mfsp = VTOMFS(vp);
	// No server means mfs_base is a kernel address, so any process can do the copy at once.
	if (mfsp->mfs_server == nullptr) {
		int error = mfs_imageio(mfsp->mfs_base, mfsp->mfs_len, bp->b_blkno,
		    (size_t)bp->b_bcount, bp->b_data, (bp->b_flags & B_READ) != 0);
		if (error)
			bp->b_error = error;
		else
			bp->b_resid = 0;
		biodone(bp);
	} else if (mfsp->mfs_server == curproc) {
		// The server must not queue its own request: it would sleep waiting for a loop that only
		// it can run.
		mfs_doio(bp, mfsp);
	} else if (doing_shutdown) {
		// The server may be gone: nothing is moved.
		if (bp->b_flags & B_READ)
			printf("warning: mfs read during shutdown\n");
		bp->b_resid = 0;
		biodone(bp);
	} else {
		// Queueing and waking under mfs_lock pairs with the test and wait in mfs_start, so the
		// wakeup is not lost.
		mutex_enter(&mfs_lock);
		bufq_put(mfsp->mfs_buflist, bp);
		cv_broadcast(&mfsp->mfs_wait);
		mutex_exit(&mfs_lock);
	}
	// The request may still be queued here; a failed transfer is reported through b_error, not by
	// this return value.
	return 0;
}

int
mfs_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	// Blocks map to themselves on the same vnode: block 40 yields 40, with a run of 0 further
	// blocks. Each result pointer may be null.
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ap->a_vp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = ap->a_bn;
	if (ap->a_runp != nullptr)
		*ap->a_runp = 0;
	return 0;
}

int
mfs_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	if (ap->a_vp->v_type != VBLK)
		panic("mfs_ioctl not VBLK");
	return 0;
}

// The file system is done with the disk: what is queued is served here,
// then the server is told to leave.
int
mfs_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	struct vnode *vp = ap->a_vp;
	struct mfs_disk *mfsp = VTOMFS(vp);
	struct buf *bp;

	mutex_enter(&mfs_lock);
	// bufq_get removes the buffer under mfs_lock, so this loop and the server never take the same
	// one.
	while ((bp = bufq_get(mfsp->mfs_buflist)) != nullptr) {
		mutex_exit(&mfs_lock);
		mfs_doio(bp, mfsp);
		mutex_enter(&mfs_lock);
	}
	mutex_exit(&mfs_lock);
	// Saving dirty buffers can send new writes to mfs_strategy and onto the queue, so the server
	// must still be serving and mfs_lock must be free. On error mfs_quit stays 0 and the serving
	// goes on.
	int error = vinvalbuf(vp, V_SAVE, ap->a_cred, curlwp, false, 0);
	if (error)
		return error;
	mutex_enter(&mfs_lock);
	// A request left here would never complete once the server has gone.
	if (bufq_peek(mfsp->mfs_buflist) != nullptr)
		panic("mfs_close");
	mfsp->mfs_quit = 1;
	cv_broadcast(&mfsp->mfs_wait);
	mutex_exit(&mfs_lock);
	return 0;
}

int
mfs_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct mfs_disk *mfsp = VTOMFS(ap->a_vp);
	if (mfsp != nullptr && bufq_peek(mfsp->mfs_buflist) != nullptr)
		panic("mfs_inactive: not inactive (mfs_buflist %p)", (void *)mfsp->mfs_buflist);
	VOP_UNLOCK(ap->a_vp);
	return 0;
}

int
mfs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct mfs_disk *mfsp = VTOMFS(vp);
	mutex_enter(&mfs_lock);
	// Cleared before the release so the vnode never points at a freed disk.
	vp->v_data = nullptr;
	if (mfsp != nullptr)
		mfs_release(mfsp);
	mutex_exit(&mfs_lock);
	return 0;
}

int
mfs_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct mfs_disk *mfsp = VTOMFS(ap->a_vp);
	printf("tag VT_MFS, pid %d, base %p, size %ld\n",
	    mfsp->mfs_server != nullptr ? mfsp->mfs_server->p_pid : 0, (void *)mfsp->mfs_base,
	    (long)mfsp->mfs_len);
	return 0;
}

// Name and file operations go to genfs_badop because this vnode is only a block device. Operations
// not listed fall to the default entry, and the null pair ends the table.
static const struct vnodeopv_entry_desc mfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, genfs_badop},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, mfs_open},
	{&vop_close_desc, mfs_close},
	{&vop_access_desc, genfs_badop},
	{&vop_getattr_desc, genfs_badop},
	{&vop_setattr_desc, genfs_badop},
	{&vop_read_desc, genfs_badop},
	{&vop_write_desc, genfs_badop},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_poll_desc, genfs_badop},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_badop},
	{&vop_fsync_desc, spec_fsync},
	{&vop_seek_desc, genfs_badop},
	{&vop_remove_desc, genfs_badop},
	{&vop_link_desc, genfs_badop},
	{&vop_rename_desc, genfs_badop},
	{&vop_mkdir_desc, genfs_badop},
	{&vop_rmdir_desc, genfs_badop},
	{&vop_symlink_desc, genfs_badop},
	{&vop_readdir_desc, genfs_badop},
	{&vop_readlink_desc, genfs_badop},
	{&vop_abortop_desc, genfs_badop},
	{&vop_inactive_desc, mfs_inactive},
	{&vop_reclaim_desc, mfs_reclaim},
	{&vop_lock_desc, genfs_nolock},
	{&vop_unlock_desc, genfs_nounlock},
	{&vop_bmap_desc, mfs_bmap},
	{&vop_strategy_desc, mfs_strategy},
	{&vop_print_desc, mfs_print},
	{&vop_islocked_desc, genfs_noislocked},
	{&vop_pathconf_desc, genfs_badop},
	{&vop_advlock_desc, genfs_badop},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};
// Ties the table to mfs_vnodeop_p, the vector mfs_newdevvp gives each new device vnode.
const struct vnodeopv_desc mfs_vnodeop_opv_desc = {&mfs_vnodeop_p, mfs_vnodeop_entries};

// The operations of a cleaned or revoked vnode: everything fails or does
// nothing in a fixed way, except that a caller who raced with the cleaning
// is sent on to the vnode's new operations.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/poll.h"
#include "sys/vnode.h"
#include "uvm/uvm_object.h"
#include "miscfs/genfs/genfs.h"

vop_t *dead_vnodeop_p;

namespace {

// Waits out a cleaning in progress; true when it had to.
bool
chkvnlock(struct vnode *vp)
{
	bool locked = false;
	mutex_enter(vp->v_interlock);
	while (vp->v_iflag & VI_XLOCK) {
		vwait(vp, VI_XLOCK);
		locked = true;
	}
	mutex_exit(vp->v_interlock);
	return locked;
}

int
dead_default_error(void *)
{
	return EBADF;
}

int
dead_open(void *)
{
	return ENXIO;
}

int
dead_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	if (chkvnlock(ap->a_vp))
		panic("dead_read: lock");
	// A revoked terminal reads as end of file.
	return (ap->a_vp->v_vflag & VV_ISTTY) ? 0 : EIO;
}

int
dead_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	if (chkvnlock(ap->a_vp))
		panic("dead_write: lock");
	return EIO;
}

int
dead_ioctl(void *v)
{
	struct vop_ioctl_args *ap = (struct vop_ioctl_args *)v;
	if (!chkvnlock(ap->a_vp))
		return EBADF;
	return VOP_IOCTL(ap->a_vp, ap->a_command, ap->a_data, ap->a_fflag, ap->a_cred);
}

int
dead_poll(void *v)
{
	struct vop_poll_args *ap = (struct vop_poll_args *)v;
	return ap->a_events;
}

int
dead_lock(void *v)
{
	struct vop_lock_args *ap = (struct vop_lock_args *)v;
	if (chkvnlock(ap->a_vp))
		return VOP_LOCK(ap->a_vp, ap->a_flags);
	return genfs_lock(v);
}

int
dead_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	if (!chkvnlock(ap->a_vp))
		return EIO;
	return VOP_BMAP(ap->a_vp, ap->a_bn, ap->a_vpp, ap->a_bnp, ap->a_runp);
}

int
dead_strategy(void *v)
{
	struct vop_strategy_args *ap = (struct vop_strategy_args *)v;
	if (chkvnlock(ap->a_vp))
		return VOP_STRATEGY(ap->a_vp, ap->a_bp);
	struct buf *bp = ap->a_bp;
	bp->b_error = EIO;
	bp->b_resid = bp->b_bcount;
	biodone(bp);
	return EIO;
}

// Like every inactive routine it gives up the vnode lock it was called
// with.
int
dead_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	VOP_UNLOCK(ap->a_vp);
	return 0;
}

int
dead_print(void *)
{
	printf("tag VT_NON, dead vnode\n");
	return 0;
}

int
dead_getpages(void *v)
{
	struct vop_getpages_args *ap = (struct vop_getpages_args *)v;
	if (!(ap->a_flags & PGO_LOCKED))
		mutex_exit(ap->a_vp->v_interlock);
	return EFAULT;
}

const struct vnodeopv_entry_desc dead_vnodeop_entries[] = {
	{&vop_default_desc, dead_default_error},
	{&vop_open_desc, dead_open},
	{&vop_close_desc, genfs_nullop},
	{&vop_read_desc, dead_read},
	{&vop_write_desc, dead_write},
	{&vop_fcntl_desc, genfs_nullop},
	{&vop_ioctl_desc, dead_ioctl},
	{&vop_poll_desc, dead_poll},
	{&vop_revoke_desc, genfs_nullop},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_seek_desc, genfs_nullop},
	{&vop_inactive_desc, dead_inactive},
	{&vop_reclaim_desc, genfs_nullop},
	{&vop_lock_desc, dead_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, dead_bmap},
	{&vop_strategy_desc, dead_strategy},
	{&vop_print_desc, dead_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_bwrite_desc, genfs_nullop},
	{&vop_getpages_desc, dead_getpages},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

const struct vnodeopv_desc dead_vnodeopv_opv_desc = {&dead_vnodeop_p, dead_vnodeop_entries};

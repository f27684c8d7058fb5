// Stand-ins until allocation and writing land: the inode operations, the
// end of an in-core inode and the vnode-operation vector of FFS files
// (read-only).

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/fstrans.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ffs/ffs_extern.h"

int (**ffs_vnodeop_p)(void *);

// Allocation and writing fill these in.
const struct ufsops ffs_ufsops = {
	.uo_itimes = nullptr,
	.uo_update = nullptr,
	.uo_truncate = nullptr,
	.uo_valloc = nullptr,
	.uo_vfree = nullptr,
	.uo_balloc = nullptr,
	.uo_unmark_vnode = nullptr,
};

// Until writing comes, a file has nothing of its own to flush: the
// device's buffers are written by the sync of the file system.
int
ffs_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	int error = vflushbuf(ap->a_vp, ap->a_flags);
	struct inode *ip = VTOI(ap->a_vp);
	if (error == 0 && !(ap->a_flags & FSYNC_DATAONLY) && ip->i_ump->um_ops->uo_update != nullptr)
		error = ip->i_ump->um_ops->uo_update(ap->a_vp, nullptr, nullptr,
		    (ap->a_flags & FSYNC_WAIT) ? UPDATE_WAIT : 0);
	return error;
}

int
ffs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	int error = ufs_reclaim(vp);
	if (error)
		return error;
	ffs_inode_free(ip);
	vp->v_data = nullptr;
	return 0;
}

int
ffs_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct inode *ip = VTOI(ap->a_vp);
	printf("tag VT_UFS, ino %llu, on dev %llu, mode 0%o, size %llu\n",
	    (unsigned long long)ip->i_number, (unsigned long long)ip->i_dev, ip->i_filemode,
	    (unsigned long long)ip->i_size);
	return 0;
}

static const struct vnodeopv_entry_desc ffs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_open_desc, genfs_nullop},
	{&vop_close_desc, genfs_nullop},
	{&vop_read_desc, ffs_read},
	{&vop_fsync_desc, ffs_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, ufs_inactive},
	{&vop_reclaim_desc, ffs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_bmap_desc, ufs_bmap},
	{&vop_strategy_desc, ufs_strategy},
	{&vop_print_desc, ffs_print},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};
const struct vnodeopv_desc ffs_vnodeop_opv_desc = {&ffs_vnodeop_p, ffs_vnodeop_entries};

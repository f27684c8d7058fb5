// FIFO vnodes. The data path rides on local-domain sockets; until that
// domain exists no FIFO can be opened, and opening answers as a failed
// socket creation does, with nothing left behind.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/poll.h"
#include "sys/fcntl.h"
#include "sys/vnode.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/fifofs/fifo.h"

#define v_fifoinfo v_un.vu_fifoinfo

vop_t *fifo_vnodeop_p;

namespace {

constexpr u_long FIONBIO = 0x8004667e;

inline struct fifoinfo *
fifoinfo_of(struct vnode *vp)
{
	return (struct fifoinfo *)vp->v_fifoinfo;
}

} // namespace

int
fifo_lookup(void *v)
{
	struct vop_lookup_args *ap = (struct vop_lookup_args *)v;
	*ap->a_vpp = nullptr;
	return ENOTDIR;
}

int
fifo_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	KASSERT(fifoinfo_of(ap->a_vp) == nullptr);
	// The read socket cannot be made: the local domain is not configured.
	return EPROTONOSUPPORT;
}

int
fifo_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	KASSERT(fifoinfo_of(ap->a_vp) == nullptr);
	return 0;
}

int
fifo_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	if (ap->a_uio->uio_resid == 0)
		return 0;
	return fifoinfo_of(ap->a_vp) == nullptr ? EBADF : EOPNOTSUPP;
}

int
fifo_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	return fifoinfo_of(ap->a_vp) == nullptr ? EBADF : EOPNOTSUPP;
}

int
fifo_ioctl(void *v)
{
	struct vop_ioctl_args *ap = (struct vop_ioctl_args *)v;
	if (ap->a_command == FIONBIO)
		return 0;
	return fifoinfo_of(ap->a_vp) == nullptr ? EBADF : 0;
}

int
fifo_poll(void *v)
{
	struct vop_poll_args *ap = (struct vop_poll_args *)v;
	return fifoinfo_of(ap->a_vp) == nullptr ? POLLNVAL : 0;
}

int
fifo_kqfilter(void *)
{
	return EINVAL;
}

int
fifo_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	VOP_UNLOCK(ap->a_vp);
	return 0;
}

int
fifo_bmap(void *v)
{
	struct vop_bmap_args *ap = (struct vop_bmap_args *)v;
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ap->a_vp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = ap->a_bn;
	if (ap->a_runp != nullptr)
		*ap->a_runp = 0;
	return 0;
}

int
fifo_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct fifoinfo *fi = fifoinfo_of(ap->a_vp);
	if (ap->a_vp->v_tag == VT_NON)
		printf("tag VT_NON");
	printf(", fifo with %d readers and %d writers\n", fi != nullptr ? fi->fi_readers : 0,
	    fi != nullptr ? fi->fi_writers : 0);
	return 0;
}

int
fifo_pathconf(void *v)
{
	struct vop_pathconf_args *ap = (struct vop_pathconf_args *)v;
	switch (ap->a_name) {
	case 1:
		*ap->a_retval = 32767;
		return 0;
	case 6:
		*ap->a_retval = 512;
		return 0;
	case 7:
	case 10:
		*ap->a_retval = 1;
		return 0;
	default:
		return EINVAL;
	}
}

namespace {

const struct vnodeopv_entry_desc fifo_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, fifo_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, fifo_open},
	{&vop_close_desc, fifo_close},
	{&vop_access_desc, genfs_ebadf},
	{&vop_getattr_desc, genfs_ebadf},
	{&vop_setattr_desc, genfs_ebadf},
	{&vop_read_desc, fifo_read},
	{&vop_write_desc, fifo_write},
	{&vop_ioctl_desc, fifo_ioctl},
	{&vop_poll_desc, fifo_poll},
	{&vop_kqfilter_desc, fifo_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_badop},
	{&vop_fsync_desc, genfs_nullop},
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
	{&vop_inactive_desc, fifo_inactive},
	{&vop_reclaim_desc, genfs_nullop},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, fifo_bmap},
	{&vop_strategy_desc, genfs_badop},
	{&vop_print_desc, fifo_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, fifo_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_bwrite_desc, genfs_nullop},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

const struct vnodeopv_desc fifo_vnodeop_opv_desc = {&fifo_vnodeop_p, fifo_vnodeop_entries};

// Vnode operations of the log-structured file system: the UFS layer's
// directory and attribute code over LFS inodes, reads through the page
// cache or the buffer cache. Volumes are served read-only: every change
// to a file answers EROFS until the segment writer is in this kernel.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/fifofs/fifo.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "uvm/uvm_bio.h"

namespace {

struct lfs *
fs_of(const struct inode *ip)
{
	return (struct lfs *)ip->i_fs;
}

void
lfs_gop_size(struct vnode *vp, off_t size, off_t *eobp, int)
{
	const struct lfs_superblock *sb = &fs_of(VTOI(vp))->lfs_sb;
	const off_t bmask = (off_t)sb->lfs_bsize - 1, fmask = (off_t)sb->lfs_fsize - 1;
	if ((size >> sb->lfs_bshift) < UFS_NDADDR)
		*eobp = (size + fmask) & ~fmask;
	else
		*eobp = (size + bmask) & ~bmask;
}

int
lfs_gop_write(struct vnode *, struct vm_page **, int, int)
{
	return EROFS;
}

int
lfs_erofs(void *)
{
	return EROFS;
}

// The names a change would add or remove leave the directory as it was.
int
lfs_erofs_abort(void *v)
{
	struct vop_create_args *ap = (struct vop_create_args *)v;
	vput(ap->a_dvp);
	return EROFS;
}

int
lfs_erofs_remove(void *v)
{
	struct vop_remove_args *ap = (struct vop_remove_args *)v;
	if (ap->a_dvp == ap->a_vp)
		vrele(ap->a_vp);
	else
		vput(ap->a_vp);
	vput(ap->a_dvp);
	return EROFS;
}

int
lfs_erofs_link(void *v)
{
	struct vop_link_args *ap = (struct vop_link_args *)v;
	vput(ap->a_dvp);
	return EROFS;
}

int
lfs_erofs_rename(void *v)
{
	struct vop_rename_args *ap = (struct vop_rename_args *)v;
	if (ap->a_tvp != nullptr) {
		if (ap->a_tvp == ap->a_tdvp)
			vrele(ap->a_tvp);
		else
			vput(ap->a_tvp);
	}
	vput(ap->a_tdvp);
	vrele(ap->a_fdvp);
	vrele(ap->a_fvp);
	return EROFS;
}

// Only the times of an access may change on a volume served read-only.
int
lfs_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct vattr *va = ap->a_vap;
	if (va->va_flags != (u_long)VNOVAL || va->va_uid != (uid_t)VNOVAL || va->va_gid != (gid_t)VNOVAL ||
	    va->va_size != (uint64_t)VNOVAL || va->va_mode != (mode_t)VNOVAL ||
	    va->va_atime.tv_sec != VNOVAL || va->va_mtime.tv_sec != VNOVAL)
		return EROFS;
	return ufs_setattr(v);
}

int
lfs_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct inode *ip = VTOI(vp);
	struct ufs_mountdata *ump = ip->i_ump;
	const struct lfs_superblock *sb = &fs_of(ip)->lfs_sb;
	int error = 0;

	if (uio->uio_rw != UIO_READ)
		return EINVAL;
	if (vp->v_type != VREG && vp->v_type != VDIR && vp->v_type != VLNK)
		return EINVAL;
	if (vp->v_type == VLNK && (int64_t)ip->i_size < ump->um_shortlinkmax &&
	    ufs_blocks(ip) == 0)
		return EINVAL;
	if (uio->uio_offset < 0)
		return EINVAL;
	if (uio->uio_resid == 0)
		return 0;
	const off_t size = (off_t)ip->i_size;
	while (ufs_pagecache(vp) && uio->uio_resid > 0) {
		const off_t bytes = MIN(size - uio->uio_offset, (off_t)uio->uio_resid);
		if (bytes <= 0)
			break;
		error = ufs_ubc_uiomove(vp, uio, bytes, ap->a_ioflag, UBC_READ | UBC_PARTIALOK);
		if (error)
			break;
	}
	while (!ufs_pagecache(vp) && uio->uio_resid > 0) {
		off_t left = size - uio->uio_offset;
		if (left <= 0)
			break;
		daddr_t lbn = uio->uio_offset >> sb->lfs_bshift;
		int bsize = ufs_blksize(ip, lbn);
		off_t pos = uio->uio_offset & (off_t)(sb->lfs_bsize - 1);
		off_t xfer = MIN(MIN((off_t)sb->lfs_bsize - pos, (off_t)uio->uio_resid), left);
		struct buf *bp;
		error = bread(vp, lbn, bsize, nullptr, 0, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp, 0);
			break;
		}
		off_t have = (off_t)bsize - bp->b_resid;
		if (have < pos + xfer)
			xfer = have - pos;
		if (xfer <= 0) {
			brelse(bp, 0);
			break;
		}
		error = uiomove((char *)bp->b_data + pos, (size_t)xfer, uio);
		brelse(bp, 0);
		if (error)
			break;
	}
	return error;
}

int
lfs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	int error = ufs_reclaim(vp);
	if (error)
		return error;
	genfs_node_destroy(vp);
	lfs_inode_free(ip);
	mutex_enter(vp->v_interlock);
	vp->v_data = nullptr;
	mutex_exit(vp->v_interlock);
	return 0;
}

int
lfs_fsync(void *)
{
	return 0;
}

int
lfs_print(void *v)
{
	struct vop_print_args *ap = (struct vop_print_args *)v;
	struct inode *ip = VTOI(ap->a_vp);
	printf("tag VT_LFS, ino %llu, on dev %llu, mode 0%o, size %llu\n",
	    (unsigned long long)ip->i_number, (unsigned long long)ip->i_dev, ip->i_filemode,
	    (unsigned long long)ip->i_size);
	return 0;
}

// The ifile is the file system's own: programs may read it, not map it.
int
lfs_mmap(void *v)
{
	struct vop_mmap_args *ap = (struct vop_mmap_args *)v;
	if (VTOI(ap->a_vp)->i_number == LFS_IFILE_INUM)
		return EOPNOTSUPP;
	return genfs_mmap(v);
}

int
lfs_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	if (VTOI(ap->a_vp)->i_number == LFS_IFILE_INUM)
		return EPERM;
	return EROFS;
}

} // namespace

const struct ufsops lfs_ufsops = {
	.uo_itimes = nullptr,
	.uo_update = nullptr,
	.uo_truncate = nullptr,
	.uo_valloc = nullptr,
	.uo_vfree = nullptr,
	.uo_balloc = nullptr,
	.uo_unmark_vnode = nullptr,
};

const struct genfsops lfs_genfsops = {lfs_gop_size, ufs_gop_alloc, lfs_gop_write,
	ufs_gop_markupdate};

int (**lfs_vnodeop_p)(void *);
int (**lfs_specop_p)(void *);
int (**lfs_fifoop_p)(void *);

static const struct vnodeopv_entry_desc lfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, ufs_lookup},
	{&vop_create_desc, lfs_erofs_abort},
	{&vop_whiteout_desc, lfs_erofs},
	{&vop_mknod_desc, lfs_erofs_abort},
	{&vop_open_desc, ufs_open},
	{&vop_close_desc, ufs_close},
	{&vop_access_desc, ufs_access},
	{&vop_getattr_desc, ufs_getattr},
	{&vop_setattr_desc, lfs_setattr},
	{&vop_read_desc, lfs_read},
	{&vop_write_desc, lfs_write},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, genfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, lfs_mmap},
	{&vop_fsync_desc, lfs_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, lfs_erofs_remove},
	{&vop_link_desc, lfs_erofs_link},
	{&vop_rename_desc, lfs_erofs_rename},
	{&vop_mkdir_desc, lfs_erofs_abort},
	{&vop_rmdir_desc, lfs_erofs_remove},
	{&vop_symlink_desc, lfs_erofs_abort},
	{&vop_readdir_desc, ufs_readdir},
	{&vop_readlink_desc, ufs_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, ufs_inactive},
	{&vop_reclaim_desc, lfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, ufs_bmap},
	{&vop_strategy_desc, ufs_strategy},
	{&vop_print_desc, lfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, ufs_pathconf},
	{&vop_advlock_desc, ufs_advlock},
	{&vop_bwrite_desc, lfs_bwrite},
	{&vop_getpages_desc, genfs_getpages},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};
const struct vnodeopv_desc lfs_vnodeop_opv_desc = {&lfs_vnodeop_p, lfs_vnodeop_entries};

static const struct vnodeopv_entry_desc lfs_specop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, spec_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, spec_open},
	{&vop_access_desc, ufs_access},
	{&vop_getattr_desc, ufs_getattr},
	{&vop_setattr_desc, lfs_setattr},
	{&vop_close_desc, ufsspec_close},
	{&vop_read_desc, ufsspec_read},
	{&vop_write_desc, ufsspec_write},
	{&vop_ioctl_desc, spec_ioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, spec_poll},
	{&vop_kqfilter_desc, spec_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, spec_mmap},
	{&vop_fsync_desc, spec_fsync},
	{&vop_seek_desc, genfs_nullop},
	{&vop_remove_desc, genfs_badop},
	{&vop_link_desc, genfs_badop},
	{&vop_rename_desc, genfs_badop},
	{&vop_mkdir_desc, genfs_badop},
	{&vop_rmdir_desc, genfs_badop},
	{&vop_symlink_desc, genfs_badop},
	{&vop_readdir_desc, genfs_badop},
	{&vop_readlink_desc, genfs_badop},
	{&vop_abortop_desc, genfs_badop},
	{&vop_inactive_desc, ufs_inactive},
	{&vop_reclaim_desc, lfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, spec_bmap},
	{&vop_strategy_desc, spec_strategy},
	{&vop_print_desc, lfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, spec_pathconf},
	{&vop_advlock_desc, spec_advlock},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};
const struct vnodeopv_desc lfs_specop_opv_desc = {&lfs_specop_p, lfs_specop_entries};

static const struct vnodeopv_entry_desc lfs_fifoop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, fifo_lookup},
	{&vop_open_desc, fifo_open},
	{&vop_access_desc, ufs_access},
	{&vop_getattr_desc, ufs_getattr},
	{&vop_setattr_desc, lfs_setattr},
	{&vop_close_desc, ufsfifo_close},
	{&vop_read_desc, ufsfifo_read},
	{&vop_write_desc, ufsfifo_write},
	{&vop_ioctl_desc, fifo_ioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, fifo_poll},
	{&vop_kqfilter_desc, fifo_kqfilter},
	{&vop_fsync_desc, lfs_fsync},
	{&vop_inactive_desc, ufs_inactive},
	{&vop_reclaim_desc, lfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, fifo_bmap},
	{&vop_print_desc, lfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, fifo_pathconf},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};
const struct vnodeopv_desc lfs_fifoop_opv_desc = {&lfs_fifoop_p, lfs_fifoop_entries};

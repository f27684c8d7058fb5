// Reading FFS files: regular files through their pages, directories and
// links a block at a time through the buffer cache (regular files too in
// a kernel without the VM system, which has no pages).

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/fstrans.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_snapshot.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/ufs_extern.h"
#include "uvm/uvm_bio.h"

// Through the buffer cache a file is read a file-system block at a time,
// the next block read ahead while the file goes on. A symbolic link kept
// inside the inode has no blocks to read.
int
ffs_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct inode *ip = VTOI(vp);
	struct ufs_mountdata *ump = ip->i_ump;
	const struct ffs_superblock *fs = (const struct ffs_superblock *)ump->um_fs;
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
	if ((uint64_t)uio->uio_offset > (uint64_t)ump->um_filesizemax)
		return EFBIG;
	if (uio->uio_resid == 0)
		return 0;

	if (ip->i_flags & SF_SNAPSHOT)
		return ffs_snapshot_read(vp, uio, ap->a_ioflag);
	fstrans_start(vp->v_mount, FSTRANS_SHARED);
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
		daddr_t lbn = uio->uio_offset >> fs->fs_bshift;
		int bsize = ffs_blksize(fs, (uint64_t)size, lbn);
		off_t pos = uio->uio_offset & (off_t)fs->fs_qblkmask;
		off_t xfer = MIN(MIN((off_t)fs->fs_bsize - pos, (off_t)uio->uio_resid), left);
		struct buf *bp;
		daddr_t next = lbn + 1;
		if ((next << fs->fs_bshift) >= size) {
			error = bread(vp, lbn, bsize, nullptr, 0, &bp);
		} else {
			int nextsize = ffs_blksize(fs, (uint64_t)size, next);
			error = breadn(vp, lbn, bsize, &next, &nextsize, 1, nullptr, 0, &bp);
		}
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
	if (!(vp->v_mount->mnt_flag & MNT_NOATIME)) {
		ip->i_flag |= IN_ACCESS;
		if ((ap->a_ioflag & IO_SYNC) == IO_SYNC &&
		    ump->um_ops->uo_update != nullptr) {
			int uerror = ump->um_ops->uo_update(vp, nullptr, nullptr, UPDATE_WAIT);
			if (error == 0)
				error = uerror;
		}
	}
	fstrans_done(vp->v_mount);
	return error;
}

// Writing FFS files. Until the page cache serves this file system, every
// file's data moves through the buffer cache of its vnode a file-system
// block at a time: space is allocated (and a last fragment grown) before
// the data reach the block, and a failed write cuts the file back to its
// old size and reports nothing written.
#include "ufs/ffs/ffs_alloc.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/fstrans.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "ufs/ffs/ffs_extern.h"

int
ffs_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	int ioflag = ap->a_ioflag;
	kauth_cred_t cred = ap->a_cred;
	struct inode *ip = VTOI(vp);
	struct ufs_mountdata *ump = ip->i_ump;
	struct ffs_superblock *fs = ffs_ump_fs(ump);
	int error = 0;

	if (uio->uio_rw != UIO_WRITE)
		panic("ffs_write: mode");
	switch (vp->v_type) {
	case VREG:
		if (ioflag & IO_APPEND)
			uio->uio_offset = (off_t)ip->i_size;
		if ((ip->i_flags & FLAGS_APPEND) && uio->uio_offset != (off_t)ip->i_size)
			return EPERM;
		break;
	case VLNK:
		break;
	case VDIR:
		if ((ioflag & IO_SYNC) == 0)
			panic("ffs_write: nonsync dir write");
		break;
	default:
		panic("ffs_write: type");
	}
	if (uio->uio_offset < 0 ||
	    (uint64_t)uio->uio_offset + (uint64_t)uio->uio_resid > (uint64_t)ump->um_filesizemax)
		return EFBIG;
	if (uio->uio_resid == 0)
		return 0;

	struct mount *mp = vp->v_mount;
	fstrans_start(mp, FSTRANS_SHARED);
	const int aflag = (ioflag & IO_SYNC) ? BALLOC_SYNC : 0;
	const uint64_t osize = ip->i_size;
	const int resid = uio->uio_resid;
	const int bsize = fs->fs_bsize;

	while (uio->uio_resid > 0) {
		daddr_t lbn = uio->uio_offset >> fs->fs_bshift;
		int blkoffset = (int)(uio->uio_offset & fs->fs_qblkmask);
		int xfersize = bsize - blkoffset;
		if (xfersize > uio->uio_resid)
			xfersize = uio->uio_resid;
		// A block written in part keeps the rest of its contents.
		int flags = aflag | (xfersize < bsize ? BALLOC_CLEAR : 0);
		struct buf *bp;
		error = ffs_balloc(vp, uio->uio_offset, xfersize, cred, flags, &bp);
		if (error)
			break;
		if ((uint64_t)uio->uio_offset + (uint64_t)xfersize > ip->i_size)
			ufs_set_size(ip, (uint64_t)uio->uio_offset + (uint64_t)xfersize);
		int size = ffs_blksize(fs, ip->i_size, lbn) - bp->b_resid;
		if (size < xfersize)
			xfersize = size;
		error = uiomove((char *)bp->b_data + blkoffset, (size_t)xfersize, uio);
		if (error && (flags & BALLOC_CLEAR) == 0) {
			brelse(bp, BC_INVAL);
			break;
		}
		if (ioflag & IO_SYNC)
			(void)bwrite(bp);
		else if (blkoffset + xfersize == bsize)
			bawrite(bp);
		else
			bdwrite(bp);
		if (error || xfersize == 0)
			break;
	}

	ip->i_flag |= IN_CHANGE | IN_UPDATE;
	if (mp->mnt_flag & MNT_RELATIME)
		ip->i_flag |= IN_ACCESS;
	if (resid > uio->uio_resid && cred != nullptr && cred != NOCRED && cred != FSCRED &&
	    kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0 &&
	    (ip->i_filemode & 0xC00) != 0)
		ufs_set_mode(ip, (uint16_t)(ip->i_filemode & ~0xC00));
	if (error) {
		(void)ffs_truncate(vp, (off_t)osize, ioflag & IO_SYNC, cred);
		uio->uio_offset -= (off_t)(resid - uio->uio_resid);
		uio->uio_resid = resid;
	} else if (resid > uio->uio_resid && (ioflag & IO_SYNC) == IO_SYNC) {
		error = ffs_update(vp, nullptr, nullptr, UPDATE_WAIT);
	}
	fstrans_done(mp);
	return error;
}

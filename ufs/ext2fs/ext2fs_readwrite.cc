// Reading and writing files, directories and links through the buffer
// cache of the file's vnode, a block at a time.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ext2fs/ext2fs.h"

// One block read ahead while the file goes on.
int
ext2fs_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct inode *ip = VTOI(vp);
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	int error = 0;

	if (vp->v_type != VREG && vp->v_type != VDIR && vp->v_type != VLNK)
		return EINVAL;
	if (vp->v_type == VLNK && ext2fs_shortlink(ip))
		return EINVAL;
	if (uio->uio_offset < 0)
		return EINVAL;
	if (uio->uio_offset > ip->i_ump->um_filesizemax)
		return EFBIG;
	if (uio->uio_resid == 0)
		return 0;
	off_t size = (off_t)ext2fs_size(ip);
	const off_t bsize = fs->e2_bsize;
	while (uio->uio_resid > 0) {
		off_t left = size - uio->uio_offset;
		if (left <= 0)
			break;
		daddr_t lbn = uio->uio_offset >> fs->e2_bshift;
		off_t pos = uio->uio_offset & (bsize - 1);
		off_t xfer = MIN(MIN(bsize - pos, (off_t)uio->uio_resid), left);
		struct buf *bp;
		if ((lbn + 1) * bsize >= size) {
			error = bread(vp, lbn, (int)bsize, nullptr, 0, &bp);
		} else {
			daddr_t ra = lbn + 1;
			int rasize = (int)bsize;
			error = breadn(vp, lbn, (int)bsize, &ra, &rasize, 1, nullptr, 0, &bp);
		}
		if (error) {
			if (bp != nullptr)
				brelse(bp, 0);
			break;
		}
		off_t have = bsize - bp->b_resid;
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
	if (!(vp->v_mount->mnt_flag & MNT_NOATIME))
		ip->i_flag |= IN_ACCESS;
	if ((ap->a_ioflag & IO_SYNC) == IO_SYNC)
		return ext2fs_update(vp, nullptr, nullptr, UPDATE_WAIT);
	return error;
}

// Blocks are allocated as the write reaches them; a block written whole
// starts on its way at once, a partial one waits in the cache. A failed
// write leaves the file as it found it.
int
ext2fs_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	const int ioflag = ap->a_ioflag;
	kauth_cred_t cred = ap->a_cred;
	struct inode *ip = VTOI(vp);
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	struct ext2_disk_inode *di = ip->i_e2din;
	const off_t bsize = fs->e2_bsize;
	int error = 0;

	if (vp->v_type != VREG && vp->v_type != VDIR && vp->v_type != VLNK)
		panic("%s: type", "ext2fs_write");
	if (vp->v_type == VREG) {
		if (ioflag & IO_APPEND)
			uio->uio_offset = (off_t)ext2fs_size(ip);
		if ((di->ei_flags & E2DI_APPEND) && uio->uio_offset != (off_t)ext2fs_size(ip))
			return EPERM;
	}
	if (uio->uio_offset < 0 ||
	    uio->uio_offset + (off_t)uio->uio_resid > ip->i_ump->um_filesizemax)
		return EFBIG;
	if (uio->uio_resid == 0)
		return 0;
	const int resid = uio->uio_resid;
	const off_t osize = (off_t)ext2fs_size(ip);

	while (uio->uio_resid > 0) {
		daddr_t lbn = uio->uio_offset >> fs->e2_bshift;
		off_t pos = uio->uio_offset & (bsize - 1);
		off_t xfer = MIN(bsize - pos, (off_t)uio->uio_resid);
		int flags = ((ioflag & IO_SYNC) ? BALLOC_SYNC : 0) | (xfer < bsize ? BALLOC_CLEAR : 0);
		struct buf *bp;
		error = ext2fs_balloc(ip, lbn, (int)(pos + xfer), cred, &bp, flags);
		if (error)
			break;
		if ((off_t)ext2fs_size(ip) < uio->uio_offset + xfer) {
			error = ext2fs_setsize(ip, (uint64_t)(uio->uio_offset + xfer));
			if (error) {
				brelse(bp, 0);
				break;
			}
		}
		int before = uio->uio_resid;
		error = uiomove((char *)bp->b_data + pos, (size_t)xfer, uio);
		if (vp->v_size < uio->uio_offset)
			ext2fs_setvmsize(vp, uio->uio_offset);
		if (ioflag & IO_SYNC)
			(void)bwrite(bp);
		else if (pos + xfer == bsize)
			bawrite(bp);
		else
			bdwrite(bp);
		if (error || uio->uio_resid == before)
			break;
	}
	ip->i_flag |= IN_CHANGE | IN_UPDATE;
	if (vp->v_mount->mnt_flag & MNT_RELATIME)
		ip->i_flag |= IN_ACCESS;
	if (resid > uio->uio_resid && cred != nullptr && cred != NOCRED && cred != FSCRED &&
	    kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0)
		di->ei_mode &= (uint16_t)~(04000 | 02000);
	if (error) {
		off_t written = (off_t)(resid - uio->uio_resid);
		(void)ext2fs_truncate(vp, osize, ioflag & IO_SYNC, cred);
		uio->uio_offset -= written;
		uio->uio_resid = resid;
		return error;
	}
	if (resid > uio->uio_resid && (ioflag & IO_SYNC) == IO_SYNC)
		return ext2fs_update(vp, nullptr, nullptr, UPDATE_WAIT);
	return 0;
}

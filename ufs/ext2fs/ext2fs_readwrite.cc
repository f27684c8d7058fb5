// Reading and writing files. A regular file's data move through its pages
// (the page cache's windows), blocks allocated through the pages before
// data reach them; directories and links move a block at a time through
// the buffer cache of the file's vnode. A kernel without the VM system
// keeps regular files in the buffer cache too: it has no pages.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/event.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ext2fs/ext2fs.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_bio.h"
#include "miscfs/genfs/genfs_node.h"

namespace {

constexpr off_t EXT2_WRITEBEHIND_SHIFT = 16;

// The regular file's data through its pages, up to the end of file.
int
ext2fs_read_pages(struct vnode *vp, struct uio *uio, int ioflag)
{
	struct inode *ip = VTOI(vp);
	int error = 0;
	while (uio->uio_resid > 0) {
		const off_t bytes = MIN((off_t)ext2fs_size(ip) - uio->uio_offset,
		    (off_t)uio->uio_resid);
		if (bytes <= 0)
			break;
		error = ufs_ubc_uiomove(vp, uio, bytes, ioflag, UBC_READ | UBC_PARTIALOK);
		if (error)
			break;
	}
	return error;
}

// A block's worth at a time: its blocks allocated through the pages, the
// data copied in, the VM size following; every 64 KiB of progress starts
// the completed windows on their way to the disk. Past the end of file,
// where there is nothing to read and no hole to fill, a write-behind
// window's worth at a time: blocks smaller than a page would otherwise
// cost a page-in, an allocation call and a window mapping each.
int
ext2fs_write_pages(struct vnode *vp, struct uio *uio, int ioflag, kauth_cred_t cred)
{
	struct inode *ip = VTOI(vp);
	struct ext2_fs *fs = (struct ext2_fs *)ip->i_fs;
	const off_t bsize = fs->e2_bsize;
	const off_t window = MAX(bsize, (off_t)1 << EXT2_WRITEBEHIND_SHIFT);
	const bool async = (vp->v_mount->mnt_flag & MNT_ASYNC) != 0;
	off_t oldoff = uio->uio_offset;
	int error = 0;
	while (uio->uio_resid > 0) {
		oldoff = uio->uio_offset;
		const bool pasteof = oldoff >= (off_t)ext2fs_size(ip);
		const off_t step = pasteof ? window : bsize;
		off_t bytes = MIN(step - (oldoff & (step - 1)), (off_t)uio->uio_resid);
		// Whole pages past the end of a file no process maps are neither
		// read nor zeroed first: the copy fills them while they are busy,
		// and zeroes them should it fail.
		bool overwrite = false;
		if (pasteof && (vp->v_vflag & VV_MAPPED) == 0 && (oldoff & PAGE_MASK) == 0 &&
		    (oldoff & (bsize - 1)) == 0) {
			const off_t len = bytes & ~(off_t)PAGE_MASK & ~(bsize - 1);
			if (len > 0) {
				overwrite = true;
				bytes = len;
			}
		}
		if (vp->v_size < oldoff + bytes)
			ufs_setwritesize(vp, oldoff + bytes);
		int ubcflags = UBC_WRITE;
		if (!overwrite) {
			error = ufs_balloc_range(vp, oldoff, bytes, cred, 0);
		} else {
			genfs_node_wrlock(vp);
			error = (*VTOG(vp)->g_op->gop_alloc)(vp, oldoff, bytes, 0, cred);
			genfs_node_unlock(vp);
			ubcflags |= UBC_FAULTBUSY;
		}
		if (error)
			break;
		error = ufs_ubc_uiomove(vp, uio, bytes, ioflag, ubcflags);
		if (error)
			break;
		if (vp->v_size < uio->uio_offset)
			ufs_setvsize(vp, uio->uio_offset);
		if (!async && (oldoff >> EXT2_WRITEBEHIND_SHIFT) !=
		    (uio->uio_offset >> EXT2_WRITEBEHIND_SHIFT)) {
			error = ufs_putpages(vp, (oldoff >> EXT2_WRITEBEHIND_SHIFT) << EXT2_WRITEBEHIND_SHIFT,
			    (uio->uio_offset >> EXT2_WRITEBEHIND_SHIFT) << EXT2_WRITEBEHIND_SHIFT,
			    PGO_CLEANIT | PGO_LAZY);
			if (error)
				break;
		}
	}
	if (error == 0 && (ioflag & IO_SYNC) != 0) {
		const off_t end = (uio->uio_offset + bsize - 1) & ~(bsize - 1);
		error = ufs_putpages(vp, trunc_page(oldoff & ~(bsize - 1)), round_page(end),
		    PGO_CLEANIT | PGO_SYNCIO);
	}
	return error;
}

} // namespace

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
	if (ufs_pagecache(vp))
		error = ext2fs_read_pages(vp, uio, ap->a_ioflag);
	while (!ufs_pagecache(vp) && error == 0 && uio->uio_resid > 0) {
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

// Blocks are allocated as the write reaches them; through the buffer
// cache a block written whole starts on its way at once, a partial one
// waits in the cache. A failed write leaves the
// file at the size it found, without the blocks it took past that end.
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

	if (ufs_pagecache(vp))
		error = ext2fs_write_pages(vp, uio, ioflag, cred);
	while (!ufs_pagecache(vp) && uio->uio_resid > 0) {
		daddr_t lbn = uio->uio_offset >> fs->e2_bshift;
		off_t pos = uio->uio_offset & (bsize - 1);
		off_t xfer = MIN(bsize - pos, (off_t)uio->uio_resid);
		int flags = ((ioflag & IO_SYNC) ? BALLOC_SYNC : 0) | (xfer < bsize ? BALLOC_CLEAR : 0);
		struct buf *bp;
		const uint32_t nblock = di->ei_nblock;
		error = ext2fs_balloc(ip, lbn, (int)(pos + xfer), cred, &bp, flags);
		if (error)
			break;
		// A block new to the file holds only what this write gives it;
		// an old one taken whole is not read first.
		const bool fresh = di->ei_nblock != nblock;
		const bool valid = fresh || (bp->b_oflags & (BO_DONE | BO_DELWRI)) != 0;
		if ((off_t)ext2fs_size(ip) < uio->uio_offset + xfer) {
			error = ext2fs_setsize(ip, (uint64_t)(uio->uio_offset + xfer));
			if (error) {
				brelse(bp, 0);
				break;
			}
		}
		int before = uio->uio_resid;
		error = uiomove((char *)bp->b_data + pos, (size_t)xfer, uio);
		if (error) {
			// Where the copy stopped, the buffer still holds whatever
			// it held: zeros for a new block; an old block that was not
			// read keeps what the disk has.
			const off_t done = before - uio->uio_resid;
			if (fresh) {
				memset((char *)bp->b_data + pos + done, 0, (size_t)(xfer - done));
			} else if (!valid) {
				brelse(bp, BC_INVAL);
				break;
			}
		}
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
	if (resid > uio->uio_resid)
		VN_KNOTE(vp, NOTE_WRITE | ((off_t)ext2fs_size(ip) > osize ? (long)NOTE_EXTEND : 0L));
	if (error) {
		off_t written = (off_t)(resid - uio->uio_resid);
		(void)ext2fs_truncate_undo(vp, osize, ioflag & IO_SYNC, cred);
		uio->uio_offset -= written;
		uio->uio_resid = resid;
		return error;
	}
	if (resid > uio->uio_resid && (ioflag & IO_SYNC) == IO_SYNC)
		return ext2fs_update(vp, nullptr, nullptr, UPDATE_WAIT);
	return 0;
}

// Writing FFS files. A regular file's data move through its pages, space
// allocated through the pages before the data reach them; directories and
// links (and regular files in a kernel without the VM system, which has no
// pages) move through the buffer cache of the vnode a file-system block at
// a time. Either way a last fragment grows to a block before the file
// passes it, and a failed write cuts the file back to its old size and
// reports nothing written.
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
#include "sys/event.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ufs/ufs_wapbl.h"
#include "ufs/ufs/ufs_extern.h"
#include "miscfs/genfs/genfs_node.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_bio.h"

namespace {

constexpr off_t FFS_WRITEBEHIND_SHIFT = 16;

// The regular file's part of the write through its pages. Whole, aligned
// blocks of a file nobody maps are allocated without reading them, since
// the copy covers them entirely.
int
ffs_write_pages(struct vnode *vp, struct uio *uio, int ioflag, kauth_cred_t cred, int aflag,
    uint64_t osize)
{
	struct inode *ip = VTOI(vp);
	struct ffs_superblock *fs = ffs_ump_fs(ip->i_ump);
	const off_t bsize = fs->fs_bsize;
	const off_t bmask = (off_t)fs->fs_qblkmask;
	const bool async = (vp->v_mount->mnt_flag & MNT_ASYNC) != 0;
	const off_t origoff = uio->uio_offset;
	const off_t preallocoff =
	    round_page((MAX((off_t)osize, uio->uio_offset) + bmask) & ~bmask);
	const off_t nsize = MAX((off_t)osize, uio->uio_offset + (off_t)uio->uio_resid);
	const off_t endallocoff = nsize & ~bmask;
	int error = 0;

	// The old last fragment grows to a whole block through its pages.
	if (nsize > (off_t)osize && ((off_t)osize >> fs->fs_bshift) < UFS_NDADDR &&
	    ((off_t)osize >> fs->fs_bshift) != ((nsize - 1) >> fs->fs_bshift) &&
	    ((off_t)osize & bmask) != 0) {
		const off_t eob = ((off_t)osize + bmask) & ~bmask;
		ufs_setwritesize(vp, eob);
		error = ufs_balloc_range(vp, (off_t)osize, eob - (off_t)osize, cred, aflag);
		if (error)
			return error;
		if (ioflag & IO_SYNC) {
			error = ufs_putpages(vp, trunc_page((off_t)osize & ~bmask), round_page(eob),
			    PGO_CLEANIT | PGO_SYNCIO);
			if (error)
				return error;
		}
	}

	while (uio->uio_resid > 0) {
		const off_t oldoff = uio->uio_offset;
		off_t bytes = MIN(bsize - (oldoff & bmask), (off_t)uio->uio_resid);
		if (bytes == 0)
			break;
		bool overwrite = oldoff >= preallocoff && oldoff < endallocoff;
		if (!overwrite && (vp->v_vflag & VV_MAPPED) == 0 && (oldoff & bmask) == 0 &&
		    (oldoff & PAGE_MASK) == 0) {
			const off_t len = bytes & ~(off_t)PAGE_MASK & ~bmask;
			if (len > 0) {
				overwrite = true;
				bytes = len;
			}
		}
		const off_t newoff = oldoff + bytes;
		if (vp->v_size < newoff)
			ufs_setwritesize(vp, newoff);
		int ubcflags = UBC_WRITE;
		if (!overwrite) {
			error = ufs_balloc_range(vp, oldoff, bytes, cred, aflag);
		} else {
			genfs_node_wrlock(vp);
			error = (*VTOG(vp)->g_op->gop_alloc)(vp, oldoff, bytes, aflag, cred);
			genfs_node_unlock(vp);
			ubcflags |= UBC_FAULTBUSY;
		}
		if (error)
			break;
		error = ufs_ubc_uiomove(vp, uio, bytes, ioflag, ubcflags);
		if (vp->v_size < newoff)
			ufs_setvsize(vp, newoff);
		if (error)
			break;
		if (!async && (oldoff >> FFS_WRITEBEHIND_SHIFT) !=
		    (uio->uio_offset >> FFS_WRITEBEHIND_SHIFT)) {
			error = ufs_putpages(vp, (oldoff >> FFS_WRITEBEHIND_SHIFT) << FFS_WRITEBEHIND_SHIFT,
			    (uio->uio_offset >> FFS_WRITEBEHIND_SHIFT) << FFS_WRITEBEHIND_SHIFT,
			    PGO_CLEANIT | PGO_LAZY);
			if (error)
				break;
		}
	}
	if (error == 0 && (ioflag & IO_SYNC) != 0)
		error = ufs_putpages(vp, trunc_page(origoff & ~bmask),
		    round_page((uio->uio_offset + bmask) & ~bmask), PGO_CLEANIT | PGO_SYNCIO);
	return error;
}

} // namespace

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
	int wjerr = UFS_WAPBL_BEGIN(mp);
	const int aflag = (ioflag & IO_SYNC) ? BALLOC_SYNC : 0;
	const uint64_t osize = ip->i_size;
	const int resid = uio->uio_resid;
	const int bsize = fs->fs_bsize;

	if (ufs_pagecache(vp))
		error = ffs_write_pages(vp, uio, ioflag, cred, aflag, osize);
	while (!ufs_pagecache(vp) && uio->uio_resid > 0) {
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
		// A block per transaction keeps a long write within the log.
		if (wjerr == 0) {
			UFS_WAPBL_END(mp);
			wjerr = UFS_WAPBL_BEGIN(mp);
		}
	}

	ip->i_flag |= IN_CHANGE | IN_UPDATE;
	if (mp->mnt_flag & MNT_RELATIME)
		ip->i_flag |= IN_ACCESS;
	if (resid > uio->uio_resid && cred != nullptr && cred != NOCRED && cred != FSCRED &&
	    kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0 &&
	    (ip->i_filemode & 0xC00) != 0)
		ufs_set_mode(ip, (uint16_t)(ip->i_filemode & ~0xC00));
	if (resid > uio->uio_resid)
		VN_KNOTE(vp, NOTE_WRITE | (ip->i_size > osize ? (long)NOTE_EXTEND : 0L));
	if (error) {
		(void)ffs_truncate(vp, (off_t)osize, ioflag & IO_SYNC, cred);
		uio->uio_offset -= (off_t)(resid - uio->uio_resid);
		uio->uio_resid = resid;
	} else if (resid > uio->uio_resid && (ioflag & IO_SYNC) == IO_SYNC) {
		error = ffs_update(vp, nullptr, nullptr, UPDATE_WAIT);
	}
	if (wjerr == 0)
		UFS_WAPBL_END(mp);
	fstrans_done(mp);
	return error;
}

// Reading and writing files, directories and links through the buffer
// cache of the file's vnode, a block at a time. A regular file's pages
// (mappings, windows) reach the disk past that cache, so the two are kept
// in step here: the pages of a range go to the disk before its blocks are
// read or written, and written blocks go to the disk at once.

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
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"

namespace {

// The cached block lbn goes: written first when it holds a delayed
// write, so that the disk has everything before the pages are pushed.
void
ext2fs_dropblk(struct vnode *vp, daddr_t lbn)
{
	mutex_enter(&bufcache_lock);
	for (;;) {
		struct buf *bp = incore(vp, lbn);
		if (bp == nullptr)
			break;
		const int error = bbusy(bp, false, 0, nullptr);
		if (error == EPASSTHROUGH)
			continue;
		if (error != 0)
			break;
		// Busied off a free queue: BC_VFLUSH has it taken off.
		if (bp->b_oflags & BO_DELWRI) {
			mutex_exit(&bufcache_lock);
			bp->b_cflags |= BC_VFLUSH;
			(void)VOP_BWRITE(bp->b_vp, bp);
			mutex_enter(&bufcache_lock);
			continue;
		}
		brelsel(bp, BC_INVAL | BC_VFLUSH);
		break;
	}
	mutex_exit(&bufcache_lock);
}

} // namespace

// Before its blocks move through the buffer cache, the dirty pages of
// [off, off + len) of a regular file are written (and freed when the
// blocks are about to change), and the cached blocks that the pages may
// have outdated are dropped. Nothing to do while the file has no pages.
int
ext2fs_syncpages(struct vnode *vp, off_t off, off_t len, bool freepages)
{
	if (vp->v_type != VREG || len <= 0)
		return 0;
	mutex_enter(vp->v_interlock);
	if (vp->v_uobj.uo_npages == 0) {
		mutex_exit(vp->v_interlock);
		return 0;
	}
	const int bshift = ((struct ext2_fs *)VTOI(vp)->i_fs)->e2_bshift;
	for (daddr_t lbn = off >> bshift; lbn <= (off + len - 1) >> bshift; lbn++) {
		mutex_exit(vp->v_interlock);
		ext2fs_dropblk(vp, lbn);
		mutex_enter(vp->v_interlock);
	}
	const int flags = PGO_CLEANIT | PGO_SYNCIO | (freepages ? PGO_FREE : 0);
	int error = VOP_PUTPAGES(vp, trunc_page(off), round_page(off + len), flags);
	if (error != 0)
		return error;
	for (daddr_t lbn = off >> bshift; lbn <= (off + len - 1) >> bshift; lbn++)
		ext2fs_dropblk(vp, lbn);
	return 0;
}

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
	if (uio->uio_offset < size)
		error = ext2fs_syncpages(vp, uio->uio_offset,
		    MIN(size - uio->uio_offset, (off_t)uio->uio_resid), false);
	while (error == 0 && uio->uio_resid > 0) {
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
// (any block of a regular file) starts on its way at once, a partial one
// of a directory or link waits in the cache. A failed write leaves the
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

	while (uio->uio_resid > 0) {
		daddr_t lbn = uio->uio_offset >> fs->e2_bshift;
		off_t pos = uio->uio_offset & (bsize - 1);
		off_t xfer = MIN(bsize - pos, (off_t)uio->uio_resid);
		int flags = ((ioflag & IO_SYNC) ? BALLOC_SYNC : 0) | (xfer < bsize ? BALLOC_CLEAR : 0);
		error = ext2fs_syncpages(vp, lbn << fs->e2_bshift, bsize, true);
		if (error)
			break;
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
		// A regular file's block is on its way at once: a page fault
		// reads the disk, never this buffer.
		if (ioflag & IO_SYNC)
			(void)bwrite(bp);
		else if (pos + xfer == bsize || vp->v_type == VREG)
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
		(void)ext2fs_truncate_undo(vp, osize, ioflag & IO_SYNC, cred);
		uio->uio_offset -= written;
		uio->uio_resid = resid;
		return error;
	}
	if (resid > uio->uio_resid && (ioflag & IO_SYNC) == IO_SYNC)
		return ext2fs_update(vp, nullptr, nullptr, UPDATE_WAIT);
	return 0;
}

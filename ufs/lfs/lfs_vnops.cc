// Vnode operations of the log-structured file system: the UFS layer's
// directory and attribute code over LFS inodes. Reads and writes of every
// file go through the buffer cache, whose dirty blocks the segment
// writer gathers; pages of mapped files are filled from and written into
// the same buffers (lfs_pages.cc).

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/event.h"
#include "sys/syslog.h"
#include "sys/dkio.h"
#include "sys/fcntl.h"
#include "sys/timevar.h"
#include "sys/condvar.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/fifofs/fifo.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "uvm/uvm_object.h"

// The page side lives in its own library (it needs the VM system); a
// kernel without it has no LFS pages.
#pragma weak lfs_getpages
#pragma weak lfs_putpages
#pragma weak lfs_gop_write
#pragma weak lfs_putpages_range
#pragma weak lfs_pchain_forget

namespace {

struct lfs *
fs_of(const struct inode *ip)
{
	return (struct lfs *)ip->i_fs;
}

struct lfs *
fs_of_vp(struct vnode *vp)
{
	return (struct lfs *)VTOI(vp)->i_ump->um_fs;
}

// Changes of the name space hold the segment writer off while they
// change more than one thing, so a checkpoint never sees half of one, and
// mark the vnodes they touch so those are written together.
bool
same_volume(struct vnode *a, struct vnode *b)
{
	return b != nullptr && b->v_mount == a->v_mount;
}

// Creating operations: the directory, and the new vnode once made.
#define LFS_CREATEOP(name, argtype)						\
	int									\
	lfs_##name(void *v)							\
	{									\
		struct argtype *ap = (struct argtype *)v;			\
		struct vnode *dvp = ap->a_dvp;					\
		if (fs_of_vp(dvp)->lfs_ronly)					\
			return ufs_##name(v);					\
		int error = lfs_set_dirop(dvp, nullptr);			\
		if (error) {							\
			vput(dvp);						\
			return error;						\
		}								\
		error = ufs_##name(v);						\
		lfs_end_dirop(#name, dvp, nullptr, nullptr,			\
		    error == 0 ? *ap->a_vpp : nullptr);				\
		return error;							\
	}

LFS_CREATEOP(create, vop_create_args)
LFS_CREATEOP(mknod, vop_mknod_args)
LFS_CREATEOP(mkdir, vop_mkdir_args)
LFS_CREATEOP(symlink, vop_symlink_args)

// Removing operations: the directory and the vnode named.
#define LFS_REMOVEOP(name, argtype)						\
	int									\
	lfs_##name(void *v)							\
	{									\
		struct argtype *ap = (struct argtype *)v;			\
		struct vnode *dvp = ap->a_dvp, *vp = ap->a_vp;			\
		if (fs_of_vp(dvp)->lfs_ronly)					\
			return ufs_##name(v);					\
		int error = lfs_set_dirop(dvp, vp);				\
		if (error) {							\
			if (dvp == vp)						\
				vrele(dvp);					\
			else							\
				vput(dvp);					\
			vput(vp);						\
			return error;						\
		}								\
		error = ufs_##name(v);						\
		if (error == 0 && VTOI(vp)->i_nlink <= 0)			\
			lfs_orphan(fs_of_vp(dvp), VTOI(vp)->i_number);		\
		lfs_end_dirop(#name, dvp, vp, nullptr, nullptr);		\
		return error;							\
	}

LFS_REMOVEOP(remove, vop_remove_args)
LFS_REMOVEOP(rmdir, vop_rmdir_args)

int
lfs_link(void *v)
{
	struct vop_link_args *ap = (struct vop_link_args *)v;
	struct vnode *dvp = ap->a_dvp;
	if (fs_of_vp(dvp)->lfs_ronly)
		return ufs_link(v);
	int error = lfs_set_dirop(dvp, nullptr);
	if (error) {
		vput(dvp);
		return error;
	}
	struct vnode *vp = same_volume(dvp, ap->a_vp) ? ap->a_vp : nullptr;
	if (vp != nullptr)
		vref(vp);
	error = ufs_link(v);
	lfs_end_dirop("link", dvp, nullptr, nullptr, vp);
	if (vp != nullptr)
		vrele(vp);
	return error;
}

int
lfs_rename(void *v)
{
	struct vop_rename_args *ap = (struct vop_rename_args *)v;
	struct vnode *tdvp = ap->a_tdvp, *fdvp = ap->a_fdvp;
	if (fs_of_vp(tdvp)->lfs_ronly || !same_volume(tdvp, fdvp))
		return ufs_rename(v);
	struct vnode *tvp = same_volume(tdvp, ap->a_tvp) ? ap->a_tvp : nullptr;
	struct vnode *fvp = same_volume(tdvp, ap->a_fvp) ? ap->a_fvp : nullptr;
	int error = lfs_set_dirop(tdvp, tvp);
	if (error) {
		if (ap->a_tvp != nullptr && ap->a_tvp != tdvp)
			VOP_UNLOCK(ap->a_tvp);
		VOP_UNLOCK(tdvp);
		vrele(ap->a_fvp);
		if (ap->a_tvp != nullptr)
			vrele(ap->a_tvp);
		VOP_ABORTOP(tdvp, ap->a_tcnp);
		VOP_ABORTOP(fdvp, ap->a_fcnp);
		vrele(tdvp);
		vrele(fdvp);
		return error;
	}
	lfs_mark_vnode(fdvp);
	if (fvp != nullptr)
		lfs_mark_vnode(fvp);
	// The names are looked up again inside: the vnodes passed in are
	// released there, the marks keep them.
	error = ufs_rename(v);
	(void)lfs_unmark_vnode(fdvp);
	lfs_end_dirop("rename", tdvp, tvp, nullptr, fvp);
	return error;
}

// Whiteouts only hold the writer off.
int
lfs_whiteout(void *v)
{
	struct vop_whiteout_args *ap = (struct vop_whiteout_args *)v;
	struct lfs *fs = fs_of_vp(ap->a_dvp);
	if (fs->lfs_ronly)
		return ufs_whiteout(v);
	lfs_dirop_begin(fs);
	int error = ufs_whiteout(v);
	lfs_dirop_end(fs);
	return error;
}

int
lfs_setattr(void *v)
{
	struct vop_setattr_args *ap = (struct vop_setattr_args *)v;
	struct lfs *fs = fs_of_vp(ap->a_vp);
	if (fs->lfs_ronly)
		return ufs_setattr(v);
	lfs_dirop_begin(fs);
	int error = ufs_setattr(v);
	lfs_dirop_end(fs);
	return error;
}

// Bytes used count the fragments charged to the file, so blocks the
// writer has not placed yet show too (and fragments, not sectors).
int
lfs_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	int error = ufs_getattr(v);
	struct inode *ip = VTOI(ap->a_vp);
	if (error == 0 && ip != nullptr && ip->i_number != LFS_IFILE_INUM)
		ap->a_vap->va_bytes = (uint64_t)ip->i_lfs_effnblocks << fs_of(ip)->lfs_sb.lfs_ffshift;
	return error;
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
	// Compared unsigned: a negative offset is past every file too.
	if ((uint64_t)uio->uio_offset > sb->lfs_maxfilesize)
		return EFBIG;
	if (uio->uio_resid == 0)
		return 0;
	// What a mapping changed is read, not the older buffers.
	if (vp->v_type == VREG && (vp->v_iflag & VI_ONWORKLST) && !fs_of(ip)->lfs_ronly &&
	    lfs_putpages_range != nullptr)
		lfs_putpages_range(vp, uio->uio_offset, uio->uio_offset + uio->uio_resid,
		    PGO_CLEANIT);
	const off_t size = (off_t)ip->i_size;
	while (uio->uio_resid > 0) {
		off_t left = size - uio->uio_offset;
		if (left <= 0)
			break;
		daddr_t lbn = uio->uio_offset >> sb->lfs_bshift;
		int bsize = ufs_blksize(ip, lbn);
		off_t pos = uio->uio_offset & (off_t)(sb->lfs_bsize - 1);
		off_t xfer = MIN(MIN((off_t)sb->lfs_bsize - pos, (off_t)uio->uio_resid), left);
		struct buf *bp;
		// Directories, links and the ifile are read a block ahead while
		// the next block is inside the file; regular files read as asked.
		daddr_t nextlbn = lbn + 1;
		int nextsize = 0;
		if ((vp->v_type != VREG || ip->i_number == LFS_IFILE_INUM) &&
		    ((off_t)nextlbn << sb->lfs_bshift) < size)
			nextsize = ufs_blksize(ip, nextlbn);
		if (nextsize > 0)
			error = breadn(vp, lbn, bsize, &nextlbn, &nextsize, 1, nullptr, 0, &bp);
		else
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
	if (!(vp->v_mount->mnt_flag & MNT_NOATIME) && !fs_of(ip)->lfs_ronly) {
		ip->i_flag |= IN_ACCESS;
		if ((ap->a_ioflag & IO_SYNC) == IO_SYNC) {
			const int uerror = lfs_update(vp, nullptr, nullptr, UPDATE_WAIT);
			if (error == 0)
				error = uerror;
		}
	}
	return error;
}

// The ifile is written by the segment writer alone and goes inactive only
// at unmount, after its last checkpoint: its marks go without a write.
int
lfs_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	(void)lfs_unmark_vnode(vp);
	if (ip == nullptr || ip->i_number != LFS_IFILE_INUM)
		return ufs_inactive(v);
	struct lfs *fs = fs_of(ip);
	mutex_enter(&lfs_lock);
	if (ip->i_flag & (IN_MODIFIED | IN_ACCESSED | IN_CLEANING)) {
		if (--fs->lfs_sb.lfs_uinodes < 0)
			fs->lfs_sb.lfs_uinodes = 0;
	}
	ip->i_flag &= ~(IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFIED | IN_ACCESSED |
	    IN_CLEANING | IN_MODIFY);
	mutex_exit(&lfs_lock);
	*ap->a_recycle = false;
	VOP_UNLOCK(vp);
	return 0;
}

int
lfs_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	struct lfs *fs = fs_of(ip);
	if (!fs->lfs_ronly && ip->i_dinimage != nullptr && fs->lfs_ivnode != nullptr &&
	    ip->i_number != LFS_IFILE_INUM) {
		if (ip->i_nlink <= 0 && ip->i_freedmode != 0) {
			// A file removed while open: its number goes back now.
			lfs_dirop_begin(fs);
			(void)lfs_vfree(vp, ip->i_number, ip->i_freedmode);
			lfs_dirop_end(fs);
		} else if ((ip->i_flag & (IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFIED |
		    IN_ACCESSED | IN_MODIFY)) || !LIST_EMPTY(&vp->v_dirtyblkhd)) {
			(void)lfs_vflush(vp);
		}
	}
	lfs_deregister_all(vp);
	// Nothing may keep pointing at a vnode that goes: a forced unmount
	// reclaims marked ones too, so they are dropped with a notice.
	mutex_enter(&lfs_lock);
	const bool paging = (ip->i_flag & IN_PAGING) != 0;
	const bool dirop = (vp->v_uflag & VU_DIROP) != 0;
	mutex_exit(&lfs_lock);
	if (paging)
		log(LOG_WARNING, "%.*s: reclaimed vnode is IN_PAGING\n",
		    (int)sizeof(fs->lfs_sb.lfs_fsmnt), fs->lfs_sb.lfs_fsmnt);
	if (dirop)
		log(LOG_WARNING, "%.*s: reclaimed vnode is VU_DIROP\n",
		    (int)sizeof(fs->lfs_sb.lfs_fsmnt), fs->lfs_sb.lfs_fsmnt);
	lfs_dirop_forget(vp);
	if (lfs_pchain_forget != nullptr)
		lfs_pchain_forget(vp);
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
lfs_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	if (ip == nullptr || fs_of(ip)->lfs_ronly || ip->i_lfs_deleted)
		return 0;
	// The syncer's pass: the volume's own writes take the file along, or,
	// when asked, the writer thread's next pass does, queued once.
	if (ap->a_flags & FSYNC_LAZY) {
		if (lfs_ignore_lazy_sync)
			return 0;
		lfs_pchain_add(fs_of(ip), ip);
		return 0;
	}
	// Pages written through a mapping join the buffers first.
	if (vp->v_type == VREG && lfs_putpages_range != nullptr)
		lfs_putpages_range(vp, 0, 0, PGO_CLEANIT | PGO_ALLPAGES);
	int error = 0;
	if (!LIST_EMPTY(&vp->v_dirtyblkhd) || (ip->i_flag & (IN_ACCESS | IN_CHANGE |
	    IN_UPDATE | IN_MODIFIED | IN_ACCESSED | IN_MODIFY)))
		error = lfs_vflush(vp);
	// What the log wrote may still sit in the disk's own cache.
	if (error == 0 && (ap->a_flags & FSYNC_CACHE)) {
		int arg = 0;
		(void)VOP_IOCTL(ip->i_devvp, DIOCSYNCCACHE, &arg, FWRITE, ap->a_cred);
	}
	return error;
}

// Writes go through the buffer cache: a block is charged, filled and
// left on the locked queue for the segment writer.
int
lfs_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	int ioflag = ap->a_ioflag;
	struct inode *ip = VTOI(vp);
	struct lfs *fs = fs_of(ip);
	const struct lfs_superblock *sb = &fs->lfs_sb;
	int error = 0;

	if (ip->i_number == LFS_IFILE_INUM)
		return EPERM;
	if (fs->lfs_ronly)
		return EROFS;
	if (uio->uio_rw != UIO_WRITE)
		return EINVAL;
	switch (vp->v_type) {
	case VREG:
		if (ioflag & IO_APPEND)
			uio->uio_offset = (off_t)ip->i_size;
		if ((ip->i_flags & FLAGS_APPEND) && uio->uio_offset != (off_t)ip->i_size)
			return EPERM;
		break;
	case VLNK:
	case VDIR:
		break;
	default:
		return EINVAL;
	}
	if (uio->uio_offset < 0 ||
	    (uint64_t)uio->uio_offset + (uint64_t)uio->uio_resid > sb->lfs_maxfilesize)
		return EFBIG;
	if (uio->uio_resid == 0)
		return 0;
	const uint64_t osize = ip->i_size;
	const int resid = (int)uio->uio_resid;
	const int bsize = (int)sb->lfs_bsize;
	// Cached pages of the range would hide the new bytes from a mapping
	// (and a dirty one would write its older bytes over them): they go
	// into the buffers first and leave the cache.
	if (vp->v_type == VREG && lfs_putpages_range != nullptr)
		lfs_putpages_range(vp, uio->uio_offset, uio->uio_offset + uio->uio_resid,
		    PGO_CLEANIT | PGO_FREE);
	// Room in the log for the whole request before its first block, so
	// a write does not stop halfway for space; at most a segment's worth
	// is waited for, which a volume can always come to have.
	if (vp->v_type == VREG && !lfs_dirop_mine(fs)) {
		const int64_t want = ((int64_t)resid + (int64_t)sb->lfs_fsize - 1) >> sb->lfs_ffshift;
		error = lfs_availwait(fs, (int32_t)MIN(want, (int64_t)sb->lfs_fsbpseg));
		if (error)
			return error;
	}
	while (uio->uio_resid > 0) {
		// Throttled only outside a change (a long symbolic link is
		// written from inside one).
		if (!lfs_dirop_mine(fs))
			(void)lfs_check(vp, 0, 0);
		lfs_dirop_begin(fs);
		const int blkoffset = (int)(uio->uio_offset & (off_t)(bsize - 1));
		int xfersize = MIN(bsize - blkoffset, (int)uio->uio_resid);
		struct buf *bp;
		genfs_node_wrlock(vp);
		error = lfs_balloc(vp, uio->uio_offset, xfersize, ap->a_cred, BALLOC_CLEAR, &bp);
		genfs_node_unlock(vp);
		if (error) {
			lfs_dirop_end(fs);
			break;
		}
		if ((uint64_t)uio->uio_offset + (uint64_t)xfersize > ip->i_size) {
			ufs_set_size(ip, (uint64_t)uio->uio_offset + (uint64_t)xfersize);
			vp->v_size = vp->v_writesize = (off_t)ip->i_size;
		}
		error = uiomove((char *)bp->b_data + blkoffset, (size_t)xfersize, uio);
		(void)VOP_BWRITE(bp->b_vp, bp);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		// Relative access times count a write as an access.
		if (vp->v_mount->mnt_flag & MNT_RELATIME)
			ip->i_flag |= IN_ACCESS;
		lfs_dirop_end(fs);
		if (error)
			break;
	}
	if (resid > (int)uio->uio_resid && ap->a_cred != nullptr && ap->a_cred != NOCRED &&
	    kauth_authorize_generic(ap->a_cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0 &&
	    (ip->i_filemode & 0xC00) != 0)
		ufs_set_mode(ip, (uint16_t)(ip->i_filemode & ~0xC00));
	if (resid > (int)uio->uio_resid)
		VN_KNOTE(vp, NOTE_WRITE | (ip->i_size > osize ? (long)NOTE_EXTEND : 0L));
	if (error) {
		(void)lfs_truncate(vp, (off_t)osize, ioflag & IO_SYNC, ap->a_cred);
		uio->uio_offset -= (off_t)(resid - (int)uio->uio_resid);
		uio->uio_resid = resid;
	} else if (ioflag & IO_SYNC) {
		error = lfs_vflush(vp);
	}
	return error;
}

// Writes never reach the disk from a file's own buffers: only the segment
// writer places blocks, at addresses of its own.
// A block in a partial segment the cleaner wrote under the segment lock
// held now may not be on the disk yet: wait for it. The cleaner itself
// only waits for its writes, and not for ever.
static void
cleaner_wait(struct lfs *fs, daddr_t sector)
{
	const struct lfs_superblock *sb = &fs->lfs_sb;
	const int32_t fa = (int32_t)(sector >> lfs_fsbtodb_shift(fs));
	const int32_t seg = (fa - sb->lfs_start) / fs->lfs_seglen;
	int passes = 0;
	mutex_enter(&lfs_lock);
	while (fs->lfs_seglockcount > 0) {
		bool hit = false;
		for (int i = 0; i < fs->lfs_cleanind && i < LFS_MAX_CLEANIND; i++) {
			const int32_t c = fs->lfs_cleanint[i];
			if ((c - sb->lfs_start) / fs->lfs_seglen == seg && fa >= c) {
				hit = true;
				break;
			}
		}
		if (!hit)
			break;
		if (lfs_seglock_mine(fs)) {
			if (fs->lfs_iocount <= 1)
				break;
			if (++passes > 25) {
				printf("lfs_strategy: breaking out of clean2 loop\n");
				break;
			}
			(void)cv_timedwait(&fs->lfs_iocountcv, &lfs_lock, hz / 10 + 1);
		} else {
			cv_wait(&fs->lfs_seglockcv, &lfs_lock);
		}
	}
	mutex_exit(&lfs_lock);
}

int
lfs_strategy(void *v)
{
	struct vop_strategy_args *ap = (struct vop_strategy_args *)v;
	struct buf *bp = ap->a_bp;
	if (!(bp->b_flags & B_READ)) {
		bp->b_error = EROFS;
		biodone(bp);
		return EROFS;
	}
	struct vnode *vp = ap->a_vp;
	if (vp->v_type == VBLK || vp->v_type == VCHR)
		panic("lfs_strategy: spec");
	if (bp->b_blkno == bp->b_lblkno) {
		int error = ufs_bmaparray(vp, bp->b_lblkno, &bp->b_blkno, nullptr, nullptr, nullptr,
		    ufs_issequential);
		if (error) {
			bp->b_error = error;
			biodone(bp);
			return error;
		}
		if (bp->b_blkno < 0) {
			memset(bp->b_data, 0, (size_t)bp->b_bcount);
			biodone(bp);
			return 0;
		}
	}
	if (bp->b_blkno >= 0)
		cleaner_wait(fs_of(VTOI(vp)), bp->b_blkno);
	return ufs_strategy(v);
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

// The holder of a log-wrap stop closing the root or the ifile lets the
// log wrap again; another user's close brings the file's times up to date.
int
lfs_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	if (ip != nullptr && (ip->i_number == 2 || ip->i_number == LFS_IFILE_INUM) &&
	    vp->v_mount != nullptr) {
		struct lfs *fs = (struct lfs *)VFSTOUFS(vp->v_mount)->um_fs;
		mutex_enter(&lfs_lock);
		if (fs->lfs_stoplwp == curlwp) {
			log(LOG_NOTICE, "lfs_close: releasing log wrap control\n");
			(void)lfs_wrapgo(fs, 0);
		}
		mutex_exit(&lfs_lock);
	}
	// The ifile's times are the segment writer's, not its readers'.
	if (ip != nullptr && ip->i_number == LFS_IFILE_INUM)
		return 0;
	return ufs_close(v);
}

} // namespace

// The end of the file's last block: a direct block at or past the
// current end is only as long as its fragments, unless memory (whole
// pages of whole blocks) is asked for.
void
lfs_gop_size(struct vnode *vp, off_t size, off_t *eobp, int flags)
{
	const struct lfs_superblock *sb = &fs_of(VTOI(vp))->lfs_sb;
	const off_t bmask = (off_t)sb->lfs_bsize - 1, fmask = (off_t)sb->lfs_fsize - 1;
	const int64_t newblk = size >> sb->lfs_bshift;
	const int64_t curblk = (int64_t)(VTOI(vp)->i_size >> sb->lfs_bshift);
	if (!(flags & GOP_SIZE_MEM) && newblk < UFS_NDADDR && newblk >= curblk)
		*eobp = (size + fmask) & ~fmask;
	else
		*eobp = (size + bmask) & ~bmask;
}

const struct ufsops lfs_ufsops = {
	.uo_itimes = lfs_itimes,
	.uo_update = lfs_update,
	.uo_truncate = lfs_truncate,
	.uo_valloc = lfs_valloc,
	.uo_vfree = lfs_vfree,
	.uo_balloc = lfs_balloc,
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
	{&vop_create_desc, lfs_create},
	{&vop_whiteout_desc, lfs_whiteout},
	{&vop_mknod_desc, lfs_mknod},
	{&vop_open_desc, ufs_open},
	{&vop_close_desc, lfs_close},
	{&vop_access_desc, ufs_access},
	{&vop_getattr_desc, lfs_getattr},
	{&vop_setattr_desc, lfs_setattr},
	{&vop_read_desc, lfs_read},
	{&vop_write_desc, lfs_write},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_fcntl_desc, lfs_fcntl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, genfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, lfs_mmap},
	{&vop_fsync_desc, lfs_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, lfs_remove},
	{&vop_link_desc, lfs_link},
	{&vop_rename_desc, lfs_rename},
	{&vop_mkdir_desc, lfs_mkdir},
	{&vop_rmdir_desc, lfs_rmdir},
	{&vop_symlink_desc, lfs_symlink},
	{&vop_readdir_desc, ufs_readdir},
	{&vop_readlink_desc, ufs_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, lfs_inactive},
	{&vop_reclaim_desc, lfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, ufs_bmap},
	{&vop_strategy_desc, lfs_strategy},
	{&vop_print_desc, lfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, ufs_pathconf},
	{&vop_advlock_desc, ufs_advlock},
	{&vop_bwrite_desc, lfs_bwrite},
	{&vop_getpages_desc, lfs_getpages},
	{&vop_putpages_desc, lfs_putpages},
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
	{&vop_getattr_desc, lfs_getattr},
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
	{&vop_inactive_desc, lfs_inactive},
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
	{&vop_getattr_desc, lfs_getattr},
	{&vop_setattr_desc, lfs_setattr},
	{&vop_close_desc, ufsfifo_close},
	{&vop_read_desc, ufsfifo_read},
	{&vop_write_desc, ufsfifo_write},
	{&vop_ioctl_desc, fifo_ioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, fifo_poll},
	{&vop_kqfilter_desc, fifo_kqfilter},
	{&vop_fsync_desc, lfs_fsync},
	{&vop_inactive_desc, lfs_inactive},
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

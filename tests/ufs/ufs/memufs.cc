/*
 * Implements a small UFS1 file system whose blocks lie in one array and whose inodes lie in
 * another, mounted for the tests by memufs_boot. Names, directories and attributes go to the
 * shared UFS layer, which calls back through memufs_ufsops for space and inodes; file data passes
 * through the buffer cache to mud_strategy, which copies to or from the array. The in-use tables,
 * the device vnode and the mount data are file-wide, so one file system exists at a time. The
 * device must be attached and the image made before the root is looked up.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/filedesc.h"
#include "sys/fstrans.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/ufs/ufs/memufs.h"

uint8_t memufs_disk[MEMUFS_NBLOCKS * MEMUFS_BSIZE];
struct ffs_dinode1 memufs_inodes[MEMUFS_NINODES];
struct mount *memufs_mount;

namespace {

// A block number shifted left by DEVSHIFT (3) becomes a 512-byte device block: block 5 is device
// block 40.
constexpr int BSHIFT = 12, DEVSHIFT = BSHIFT - 9;
bool blkused[MEMUFS_NBLOCKS];
// Kept apart from dn_mode because a number is taken in m_valloc while its mode is still 0.
bool inoused[MEMUFS_NINODES];
struct vnode *devvp;
struct ufs_mountdata *ump;
vop_t *memufs_vnodeop_p, *memufs_specop_p;
// mkfs does not reset this, so a reused inode number gets a different generation.
uint32_t nextgen = 1;

// Completes every request before returning, through biodone on both paths. The disk is 2097152
// bytes, so a 4096-byte transfer at device block 4088 ends exactly at the limit and is done; at
// 4089 it gets EIO with the whole count left over.
void
mud_strategy(struct buf *bp)
{
	const int64_t off = bp->b_blkno * DEV_BSIZE;
	if (off < 0 || off + bp->b_bcount > (int64_t)sizeof(memufs_disk)) {
		bp->b_error = EIO;
		bp->b_resid = bp->b_bcount;
	} else {
		if (bp->b_flags & B_READ)
			memcpy(bp->b_data, memufs_disk + off, (size_t)bp->b_bcount);
		else
			memcpy(memufs_disk + off, bp->b_data, (size_t)bp->b_bcount);
		bp->b_resid = 0;
	}
	biodone(bp);
}

int
mud_open(dev_t, int, int, struct lwp *)
{
	return 0;
}

// mud_open stands for close too, since neither has anything to do.
const struct bdevsw mud_bdevsw = {mud_open, mud_open, mud_strategy, nullptr, nullptr, nullptr,
	D_DISK};
const struct cdevsw mud_cdevsw = {mud_open, mud_open, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, D_OTHER};

// Takes the lowest free block. Block 0 is never handed out, so 0 can mean a full disk here and a
// hole in dn_direct.
int
allocblk(void)
{
	for (int b = 1; b < MEMUFS_NBLOCKS; b++) {
		if (!blkused[b]) {
			blkused[b] = true;
			return b;
		}
	}
	return 0;
}

// Clears the pending marks without storing any time, so time stamps in the table do not move.
void
m_itimes(struct inode *ip, const struct timespec *, const struct timespec *,
    const struct timespec *)
{
	ip->i_flag &= ~(IN_ACCESS | IN_CHANGE | IN_UPDATE | IN_MODIFY);
}

// The image is the table entry itself: nothing to write.
int
m_update(struct vnode *vp, const struct timespec *a, const struct timespec *m, int)
{
	m_itimes(VTOI(vp), a, m, nullptr);
	return 0;
}

// Growing only changes the size and leaves holes. Shrinking frees the blocks from keep onward,
// where keep rounds up: 4097 bytes keep 2 blocks, 4096 keep 1, 0 keep none. Only direct blocks
// exist, so 12 blocks, or 49152 bytes, is the limit.
int
m_truncate(struct vnode *vp, off_t len, int, kauth_cred_t)
{
	struct inode *ip = VTOI(vp);
	struct ffs_dinode1 *d = ufs_din1(ip);
	if (len > (off_t)UFS_NDADDR * MEMUFS_BSIZE)
		return EFBIG;
	const int keep = (int)((len + MEMUFS_BSIZE - 1) / MEMUFS_BSIZE);
	if ((off_t)ip->i_size > len) {
		// Short links live in the pointers.
		if (!((ip->i_filemode & S_IFMT) == S_IFLNK && d->dn_blocks == 0)) {
			for (int i = keep; i < UFS_NDADDR; i++) {
				if (d->dn_direct[i] != 0) {
					blkused[d->dn_direct[i]] = false;
					d->dn_direct[i] = 0;
					// dn_blocks counts 512-byte units, so each block accounts for 8.
					d->dn_blocks -= MEMUFS_BSIZE / DEV_BSIZE;
				}
			}
		}
		(void)vtruncbuf(vp, keep, false, 0);
	}
	ufs_set_size(ip, (uint64_t)len);
	ufs_setvsize(vp, len);
	ip->i_flag |= IN_CHANGE | IN_UPDATE;
	return 0;
}

int
m_valloc(struct vnode *dvp, int, kauth_cred_t, struct vnode **vpp)
{
	// Inodes 0 to 2 are reserved by mkfs, 2 being the root.
	for (int ino = 3; ino < MEMUFS_NINODES; ino++) {
		if (inoused[ino])
			continue;
		inoused[ino] = true;
		// Cleared before vfs_vget, which copies mode, size and links out of this entry into the
		// new inode.
		memset(&memufs_inodes[ino], 0, sizeof(memufs_inodes[ino]));
		memufs_inodes[ino].dn_gen = (int32_t)nextgen++;
		int error = dvp->v_mount->mnt_op->vfs_vget(dvp->v_mount, (ino_t)ino, vpp);
		if (error)
			inoused[ino] = false;
		return error;
	}
	return ENOSPC;
}

int
m_vfree(struct vnode *, ino_t ino, int)
{
	inoused[ino] = false;
	memufs_inodes[ino].dn_mode = 0;
	return 0;
}

// Returns the block's buffer, allocating the block if there is a hole. With bpp the caller owns
// the buffer and must write or release it; without bpp it is written here, at once for BALLOC_SYNC
// and delayed otherwise.
int
m_balloc(struct vnode *vp, off_t off, int size, kauth_cred_t, int flags, struct buf **bpp)
{
	struct inode *ip = VTOI(vp);
	struct ffs_dinode1 *d = ufs_din1(ip);
	const daddr_t lbn = off >> BSHIFT;
	if (lbn >= UFS_NDADDR)
		return EFBIG;
	struct buf *bp;
	if (d->dn_direct[lbn] == 0) {
		const int b = allocblk();
		if (b == 0)
			return ENOSPC;
		d->dn_direct[lbn] = b;
		d->dn_blocks += MEMUFS_BSIZE / DEV_BSIZE;
		// The block may hold bytes of a former owner, so it is not read but zeroed in the cache
		// and given its disk address directly.
		bp = getblk(vp, lbn, MEMUFS_BSIZE, 0, 0);
		bp->b_blkno = (daddr_t)b << DEVSHIFT;
		memset(bp->b_data, 0, MEMUFS_BSIZE);
	} else {
		int error = bread(vp, lbn, MEMUFS_BSIZE, nullptr, B_MODIFY, &bp);
		if (error) {
			brelse(bp, 0);
			return error;
		}
	}
	if (bpp != nullptr) {
		*bpp = bp;
		return 0;
	}
	return (flags & BALLOC_SYNC) ? bwrite(bp) : (bdwrite(bp), 0);
}

void
m_unmark(struct vnode *)
{
}

const struct ufsops memufs_ufsops = {m_itimes, m_update, m_truncate, m_valloc, m_vfree,
	m_balloc, m_unmark};

// Copies one block at a time, cut at the block's end, the request and the file size. For a
// 10000-byte file, 8192 bytes asked at 5000 give 3192 bytes from block 1, then 1808 from block 2,
// and the loop stops at the end of file.
int
m_read(void *v)
{
	struct vop_read_args *ap = (struct vop_read_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct inode *ip = VTOI(vp);
	int error = 0;
	while (uio->uio_resid > 0 && uio->uio_offset < (off_t)ip->i_size) {
		const daddr_t lbn = uio->uio_offset >> BSHIFT;
		const off_t pos = uio->uio_offset & (MEMUFS_BSIZE - 1);
		off_t n = MIN((off_t)MEMUFS_BSIZE - pos, (off_t)uio->uio_resid);
		n = MIN(n, (off_t)ip->i_size - uio->uio_offset);
		struct buf *bp;
		error = bread(vp, lbn, MEMUFS_BSIZE, nullptr, 0, &bp);
		if (error) {
			brelse(bp, 0);
			break;
		}
		error = uiomove((char *)bp->b_data + pos, (size_t)n, uio);
		brelse(bp, 0);
		if (error)
			break;
	}
	return error;
}

int
m_write(void *v)
{
	struct vop_write_args *ap = (struct vop_write_args *)v;
	struct vnode *vp = ap->a_vp;
	struct uio *uio = ap->a_uio;
	struct inode *ip = VTOI(vp);
	int error = 0;
	if (ap->a_ioflag & IO_APPEND)
		uio->uio_offset = (off_t)ip->i_size;
	while (uio->uio_resid > 0) {
		const off_t pos = uio->uio_offset & (MEMUFS_BSIZE - 1);
		const off_t n = MIN((off_t)MEMUFS_BSIZE - pos, (off_t)uio->uio_resid);
		struct buf *bp;
		error = m_balloc(vp, uio->uio_offset, (int)n, ap->a_cred, 0, &bp);
		if (error)
			break;
		error = uiomove((char *)bp->b_data + pos, (size_t)n, uio);
		if (error) {
			brelse(bp, 0);
			break;
		}
		// The size grows only after the bytes have been copied in, so a failed copy does not
		// extend the file.
		if ((off_t)ip->i_size < uio->uio_offset) {
			ufs_set_size(ip, (uint64_t)uio->uio_offset);
			ufs_setvsize(vp, uio->uio_offset);
		}
		// Written through, so the disk always shows what was written.
		error = bwrite(bp);
		ip->i_flag |= IN_CHANGE | IN_UPDATE;
		if (error)
			break;
	}
	return error;
}

int
m_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	return vflushbuf(ap->a_vp, ap->a_flags);
}

// Inodes without links go at last close.
int
m_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	if (ip->i_nlink <= 0 && ip->i_filemode != 0) {
		(void)m_truncate(vp, 0, 0, nullptr);
		// Saved first because the next call clears the mode.
		ip->i_freedmode = ip->i_filemode;
		// Mode 0 marks the inode as free: it makes a_recycle true below and lets m_reclaim release
		// the number.
		ufs_set_mode(ip, 0);
	}
	*ap->a_recycle = ip->i_filemode == 0;
	// The vnode arrives locked and is unlocked on both paths.
	VOP_UNLOCK(vp);
	return 0;
}

// Buffers are thrown out while the inode still exists, and the inode leaves the hash before its
// memory is freed, so no lookup can find a stale pointer. The vrele pairs with the vref in
// memufs_vget.
int
m_reclaim(void *v)
{
	struct vop_reclaim_args *ap = (struct vop_reclaim_args *)v;
	struct vnode *vp = ap->a_vp;
	struct inode *ip = VTOI(vp);
	(void)vinvalbuf(vp, 1, FSCRED, curlwp, false, 0);
	// An inode that still has a mode only leaves the cache; its number stays taken.
	if (ip->i_filemode == 0)
		inoused[ip->i_number] = false;
	ufs_ihashrem(ip);
	vrele(ip->i_devvp);
	kmem_free(ip, sizeof(*ip));
	vp->v_data = nullptr;
	return 0;
}

// Only read, write, fsync, inactive and reclaim are local; operations not listed fall to
// vn_default_error.
const struct vnodeopv_entry_desc memufs_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, ufs_lookup},
	{&vop_create_desc, ufs_create},
	{&vop_mknod_desc, ufs_mknod},
	{&vop_open_desc, ufs_open},
	{&vop_close_desc, ufs_close},
	{&vop_access_desc, ufs_access},
	{&vop_getattr_desc, ufs_getattr},
	{&vop_setattr_desc, ufs_setattr},
	{&vop_read_desc, m_read},
	{&vop_write_desc, m_write},
	{&vop_fsync_desc, m_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, ufs_remove},
	{&vop_link_desc, ufs_link},
	{&vop_rename_desc, ufs_rename},
	{&vop_mkdir_desc, ufs_mkdir},
	{&vop_rmdir_desc, ufs_rmdir},
	{&vop_symlink_desc, ufs_symlink},
	{&vop_readdir_desc, ufs_readdir},
	{&vop_readlink_desc, ufs_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, m_inactive},
	{&vop_reclaim_desc, m_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_bmap_desc, ufs_bmap},
	{&vop_strategy_desc, ufs_strategy},
	{&vop_print_desc, ufs_print},
	{&vop_pathconf_desc, ufs_pathconf},
	{&vop_advlock_desc, ufs_advlock},
	{&vop_whiteout_desc, ufs_whiteout},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};
const struct vnodeopv_desc memufs_opv_desc = {&memufs_vnodeop_p, memufs_entries};

// Device nodes answer attributes only.
const struct vnodeopv_entry_desc memufs_spec_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_access_desc, ufs_access},
	{&vop_getattr_desc, ufs_getattr},
	{&vop_setattr_desc, ufs_setattr},
	{&vop_inactive_desc, m_inactive},
	{&vop_reclaim_desc, m_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_print_desc, ufs_print},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};
const struct vnodeopv_desc memufs_spec_opv_desc = {&memufs_specop_p, memufs_spec_entries};
const struct vnodeopv_desc *const memufs_opv_descs[] = {&memufs_opv_desc,
	&memufs_spec_opv_desc, nullptr};

// Returns the inode's vnode locked, from the hash if it is there, otherwise built from the table
// entry. Numbers outside 1 to 127 are refused.
int
memufs_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	struct vnode *vp;
	*vpp = nullptr;
	if (ino < 1 || ino >= (ino_t)MEMUFS_NINODES)
		return EINVAL;
retry:
	int error = ufs_ihashget(ump->um_dev, ino, LK_EXCLUSIVE, vpp);
	if (error || *vpp != nullptr)
		return error;
	error = getnewvnode(VT_UFS, mp, memufs_vnodeop_p, nullptr, &vp);
	if (error)
		return error;
	struct inode *ip = (struct inode *)kmem_zalloc(sizeof(*ip), KM_SLEEP);
	// Getting the vnode and the memory may sleep, so another thread may have entered the same
	// inode meanwhile. The second lookup under the lock detects that; the spare pair is dropped
	// and the search starts again.
	mutex_enter(&ufs_hashlock);
	if (ufs_ihashlookup(ump->um_dev, ino) != nullptr) {
		mutex_exit(&ufs_hashlock);
		ungetnewvnode(vp);
		kmem_free(ip, sizeof(*ip));
		goto retry;
	}
	vp->v_vflag |= VV_LOCKSWORK;
	vp->v_data = ip;
	ip->i_vnode = vp;
	ip->i_ump = ump;
	ip->i_dev = ump->um_dev;
	ip->i_number = ino;
	// Locked before it enters the hash, so whoever finds it there waits until the fields below are
	// filled in.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	ufs_ihashins(ip);
	mutex_exit(&ufs_hashlock);

	struct ffs_dinode1 *d = &memufs_inodes[ino];
	// Points into the table rather than at a copy, which is why m_update has nothing to write.
	ip->i_dinimage = d;
	ip->i_filemode = d->dn_mode;
	ip->i_nlink = d->dn_nlink;
	ip->i_size = d->dn_size;
	ip->i_flags = d->dn_flags;
	ip->i_gennum = (uint32_t)d->dn_gen;
	ip->i_owner = d->dn_uid;
	ip->i_group = d->dn_gid;
	// Needs i_filemode, from which the vnode type comes. It is given the address of vp, so the
	// caller's pointer is set only afterwards.
	ufs_vinit(mp, memufs_specop_p, memufs_specop_p, &vp);
	ip->i_devvp = devvp;
	vref(devvp);
	vp->v_size = vp->v_writesize = (off_t)ip->i_size;
	*vpp = vp;
	return 0;
}

int
memufs_unmount(struct mount *mp, int flags)
{
	return vflush(mp, nullptr, (flags & MNT_FORCE) ? FORCECLOSE : 0);
}

int
memufs_statvfs(struct mount *, struct statvfs *)
{
	return 0;
}

int
memufs_sync(struct mount *, int, kauth_cred_t)
{
	return 0;
}

void
memufs_init(void)
{
	ufs_init();
}

void
memufs_done(void)
{
	ufs_done();
}

struct vfsops memufs_vfsops = {
	.vfs_name = "memufs",
	.vfs_min_mount_data = 0,
	.vfs_mount = nullptr,
	.vfs_start = ufs_start,
	.vfs_unmount = memufs_unmount,
	.vfs_root = ufs_root,
	.vfs_quotactl = ufs_quotactl,
	.vfs_statvfs = memufs_statvfs,
	.vfs_sync = memufs_sync,
	.vfs_vget = memufs_vget,
	.vfs_fhtovp = nullptr,
	.vfs_vptofh = nullptr,
	.vfs_init = memufs_init,
	.vfs_reinit = nullptr,
	.vfs_done = memufs_done,
	.vfs_mountroot = nullptr,
	.vfs_snapshot = nullptr,
	.vfs_extattrctl = nullptr,
	.vfs_suspendctl = nullptr,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = nullptr,
	.vfs_opv_descs = memufs_opv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Starts from zeroed tables. Block 0 is marked before allocblk runs, so the root directory gets
// block 1, and its entries are written straight to the disk array, past the buffer cache.
void
mkfs(bool oldformat)
{
	memset(memufs_disk, 0, sizeof(memufs_disk));
	memset(memufs_inodes, 0, sizeof(memufs_inodes));
	memset(blkused, 0, sizeof(blkused));
	memset(inoused, 0, sizeof(inoused));
	inoused[0] = inoused[1] = inoused[2] = true;
	blkused[0] = true;
	const int b = allocblk();
	struct ffs_dinode1 *root = &memufs_inodes[UFS_ROOT_INUMBER];
	root->dn_mode = S_IFDIR | 0755;
	root->dn_nlink = 2;
	root->dn_size = UFS_DIRBLKSIZ;
	root->dn_direct[0] = b;
	root->dn_blocks = MEMUFS_BSIZE / DEV_BSIZE;
	root->dn_gen = (int32_t)nextgen++;
	uint8_t *blk = memufs_disk + (size_t)b * MEMUFS_BSIZE;
	struct ufs_dirtemplate t;
	memset(&t, 0, sizeof(t));
	t.dot_ino = t.dotdot_ino = UFS_ROOT_INUMBER;
	t.dot_reclen = 12;
	// The last record stretches over the rest of the 512-byte chunk, 500 bytes, because records
	// must fill it completely.
	t.dotdot_reclen = UFS_DIRBLKSIZ - 12;
	// The old format has a 16-bit name length where the new one has type and length bytes. On a
	// little-endian machine its low byte falls in the type's place, hence 1 for "." and 2 for
	// ".."; 4 is the directory type.
	t.dot_type = oldformat ? 1 : 4;
	t.dot_namlen = oldformat ? 0 : 1;
	t.dotdot_type = oldformat ? 2 : 4;
	t.dotdot_namlen = oldformat ? 0 : 2;
	t.dot_name[0] = t.dotdot_name[0] = t.dotdot_name[1] = '.';
	memcpy(blk, &t, sizeof(t));
}

} // namespace

void
memufs_boot(bool oldformat)
{
	bio_boot_nodevice(8192);
	int bmaj = -1, cmaj = -1;
	KASSERT(devsw_attach("mud", &mud_bdevsw, &bmaj, &mud_cdevsw, &cmaj) == 0);
	KASSERT(bdevvp(makedev((uint32_t)bmaj, 0), &devvp) == 0);
	KASSERT(vfs_attach(&memufs_vfsops) == 0);
	mkfs(oldformat);

	struct mount *mp = vfs_mountalloc(&memufs_vfsops, nullptr);
	ump = (struct ufs_mountdata *)kmem_zalloc(sizeof(*ump), KM_SLEEP);
	ump->um_mount = mp;
	ump->um_dev = v_rdev(devvp);
	ump->um_devvp = devvp;
	ump->um_layout = UFS_LAYOUT_UFS1;
	ump->um_ops = &memufs_ufsops;
	// 4096 / 4 is 1024 pointers, which must agree with the shift of 10 below.
	ump->um_ptrsperblk = MEMUFS_BSIZE / 4;
	ump->um_ptrshift = 10;
	ump->um_ptrtodevshift = DEVSHIFT;
	ump->um_bshift = BSHIFT;
	ump->um_seqstep = 1;
	// 60 bytes are the 15 block pointers of 4 bytes each; with 0, old format links always take a
	// block.
	ump->um_shortlinkmax = oldformat ? 0 : 60;
	ump->um_dirchunk = UFS_DIRBLKSIZ;
	ump->um_filesizemax = (off_t)UFS_NDADDR * MEMUFS_BSIZE;
	mp->mnt_data = ump;
	mp->mnt_stat.f_iosize = MEMUFS_BSIZE;
	strlcpy(mp->mnt_stat.f_mntonname, "/mnt", sizeof(mp->mnt_stat.f_mntonname));
	KASSERT(fstrans_mount(mp) == 0);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	vfs_unbusy(mp, false, nullptr);
	memufs_mount = mp;

	struct vnode *root;
	KASSERT(VFS_ROOT(mp, &root) == 0);
	// Only the lock is dropped; the reference from VFS_ROOT passes to cwdi_cdir, and the former
	// directory's is released.
	VOP_UNLOCK(root);
	struct cwdinfo *cwdi = proc_cwdi(curproc);
	struct vnode *old = cwdi->cwdi_cdir;
	cwdi->cwdi_cdir = root;
	if (old != nullptr)
		vrele(old);
}

// Null for a hole. It shows the disk array, so a delayed write appears only once flushed; lbn must
// be a direct block index.
uint8_t *
memufs_block(ino_t ino, int lbn)
{
	const int b = memufs_inodes[ino].dn_direct[lbn];
	return b == 0 ? nullptr : memufs_disk + (size_t)b * MEMUFS_BSIZE;
}

// Counts the reserved block 0 too, so an empty file system reports 2 with the root's block.
int
memufs_blocks_used(void)
{
	int n = 0;
	for (bool u : blkused)
		n += u;
	return n;
}

// Leaves out the root and goes by mode, so an unlinked file still in use counts until m_inactive
// clears it.
int
memufs_inodes_used(void)
{
	int n = 0;
	for (int i = 3; i < MEMUFS_NINODES; i++)
		n += memufs_inodes[i].dn_mode != 0;
	return n;
}

ino_t
memufs_ino(const char *path)
{
	struct vnode *vp;
	if (namei_simple_kernel(path, NSM_NOFOLLOW_NOEMULROOT, &vp) != 0)
		return 0;
	// Read before vrele, after which the vnode may be reclaimed.
	ino_t ino = VTOI(vp)->i_number;
	vrele(vp);
	return ino;
}

// Mounting an ext2 volume from a block device, unmounting, loading
// inodes into vnodes, file handles and statistics.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/conf.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "sys/sysctl.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ext2fs/ext2fs.h"
#include "sys/module.h"

// Keeps one ext2 volume's in-core state in step with its block device, from mount to unmount.
// Mounting reads and checks the superblock and group descriptors, hangs them on the ufs_mountdata
// that mp->mnt_data points to, then records the mount point's name, which also writes the in-use
// mark of a writable mount. While mounted, inodes are loaded into vnodes through the inode hash,
// and sync writes changed files first and the superblock with its descriptors last. The e2_fmod
// flag says that the superblock needs writing, and e2_ronly says whether writing is allowed at
// all. Unmounting, or a change to read-only, writes the descriptors and only then the clean mark.
int
ext2fs_sbupdate(struct ufs_mountdata *ump, int waitfor)
{
	struct ext2_fs *fs = (struct ext2_fs *)ump->um_fs;
	struct buf *bp = getblk(ump->um_devvp, E2_SBOFF / DEV_BSIZE, E2_SBSIZE, 0, 0);
	if (bp == nullptr)
		return ENOMEM;
	// The whole block is overwritten, so getblk is enough and the old contents need not be read.
	memcpy(bp->b_data, &fs->e2_sb, E2_SBSIZE);
	// Only MNT_WAIT reports a write error; the asynchronous write returns 0 before its outcome is
	// known.
	if (waitfor == MNT_WAIT)
		return bwrite(bp);
	bawrite(bp);
	return 0;
}

// Writes the superblock, then each block of the descriptor table from the packed copy in e2_gd. A
// superblock error does not stop the descriptors from being written, and it is the one returned.
int
ext2fs_cgupdate(struct ufs_mountdata *ump, int waitfor)
{
	struct ext2_fs *fs = (struct ext2_fs *)ump->um_fs;
	int allerror = ext2fs_sbupdate(ump, waitfor), error = 0;
	for (uint32_t i = 0; i < fs->e2_ngdb; i++) {
		// The table starts in the block after the superblock's. With e2sb_first_data_block 0 and a
		// shift of 3, table block 0 is file-system block 1, which is device block 8. The cast
		// comes before the shift so that large volumes do not overflow 32 bits.
		daddr_t bn = (daddr_t)(fs->e2_sb.e2sb_first_data_block + 1 + i) << fs->e2_fsbtodb;
		struct buf *bp = getblk(ump->um_devvp, bn, (int)fs->e2_bsize, 0, 0);
		if (bp == nullptr)
			return ENOMEM;
		memcpy(bp->b_data, fs->e2_gd + (size_t)i * fs->e2_bsize, fs->e2_bsize);
		if (waitfor == MNT_WAIT)
			error = bwrite(bp);
		else
			bawrite(bp);
	}
	return allerror != 0 ? allerror : error;
}

namespace {

// Every group's maps and inode table must lie inside the volume.
int
ext2fs_checkgroups(struct ext2_fs *fs)
{
	uint32_t nblocks = fs->e2_sb.e2sb_block_count;
	for (uint32_t g = 0; g < fs->e2_ncg; g++) {
		const struct ext2_groupdesc *gd = e2_group(fs, g);
		// Block 0 never holds a map or table, so a zero means a bad descriptor. The sum is taken
		// in 64 bits: a table at 4294967290 with 512 blocks would wrap to 506 in 32 bits and pass
		// as inside the volume.
		if (gd->gd_block_bitmap == 0 || gd->gd_block_bitmap >= nblocks ||
		    gd->gd_inode_bitmap == 0 || gd->gd_inode_bitmap >= nblocks ||
		    gd->gd_inode_table == 0 ||
		    (uint64_t)gd->gd_inode_table + fs->e2_itpg > nblocks)
			return EINVAL;
	}
	return 0;
}

// Sets the name used in messages and, from revision 1 on, the superblock's last-mounted field.
// Both are cleared first so that no tail of a longer earlier name goes to disk. Names that do not
// fit are cut by strlcpy.
void
copy_mntname(struct ext2_fs *fs, const char *path)
{
	memset(fs->e2_mntname, 0, sizeof(fs->e2_mntname));
	strlcpy(fs->e2_mntname, path, sizeof(fs->e2_mntname));
	if (fs->e2_sb.e2sb_revision != 0) {
		memset(fs->e2_sb.e2sb_last_mounted, 0, sizeof(fs->e2_sb.e2sb_last_mounted));
		strlcpy(fs->e2_sb.e2sb_last_mounted, path, sizeof(fs->e2_sb.e2sb_last_mounted));
	}
}

} // namespace

// Hooks reached through um_ops, which ext2fs_mountfs sets for each mount. A null slot has no
// function behind it, so a caller must not go through um_ops for that operation.
const struct ufsops ext2fs_ufsops = {
	.uo_itimes = ext2fs_itimes,
	.uo_update = ext2fs_update,
	.uo_truncate = nullptr,
	.uo_valloc = nullptr,
	.uo_vfree = ext2fs_vfree,
	.uo_balloc = nullptr,
	.uo_unmark_vnode = nullptr,
};

// Builds the in-core mount from an already opened device. On success mp->mnt_data owns ump, which
// owns fs and its descriptor copy, until ext2fs_unmount frees them. On failure everything
// allocated here is freed and the caller still has to close and release devvp.
int
ext2fs_mountfs(struct vnode *devvp, struct mount *mp)
{
	struct buf *bp = nullptr;
	struct ufs_mountdata *ump = nullptr;
	struct ext2_fs *fs = nullptr;
	int ronly = (mp->mnt_flag & MNT_RDONLY) != 0;
	int error;

	// Buffers cached by earlier users of the device must go first, or the reads below could return
	// old contents.
	error = vinvalbuf(devvp, 1, curlwp != nullptr ? curlwp->l_cred : FSCRED, curlwp,
	    false, 0);
	if (error)
		return error;
	error = bread(devvp, E2_SBOFF / DEV_BSIZE, E2_SBSIZE, nullptr, 0, &bp);
	if (error)
		goto out;
	// The superblock is checked while still in the buffer, before any of its fields is used for a
	// size or an address.
	error = ext2fs_checksb((const struct ext2_superblock *)bp->b_data, ronly);
	if (error)
		goto out;

	ump = (struct ufs_mountdata *)kmem_zalloc(sizeof(*ump), KM_SLEEP);
	fs = (struct ext2_fs *)kmem_zalloc(sizeof(*fs), KM_SLEEP);
	memcpy(&fs->e2_sb, bp->b_data, E2_SBSIZE);
	brelse(bp, 0);
	bp = nullptr;
	// Set from the mount flag here, and later the deciding test for whether the volume may be
	// written and how the device is closed.
	fs->e2_ronly = (uint8_t)ronly;
	error = ext2fs_sbinit(fs);
	if (error)
		goto out;

	// The size depends on e2_ngdb and e2_bsize, so this must follow ext2fs_sbinit. The same
	// product is passed to kmem_free later, so neither field may change while e2_gd is held.
	fs->e2_gd = (uint8_t *)kmem_zalloc((size_t)fs->e2_ngdb * fs->e2_bsize, KM_SLEEP);
	for (uint32_t i = 0; i < fs->e2_ngdb; i++) {
		daddr_t bn = (daddr_t)(fs->e2_sb.e2sb_first_data_block + 1 + i) << fs->e2_fsbtodb;
		error = bread(devvp, bn, (int)fs->e2_bsize, nullptr, 0, &bp);
		if (error)
			goto out;
		memcpy(fs->e2_gd + (size_t)i * fs->e2_bsize, bp->b_data, fs->e2_bsize);
		brelse(bp, 0);
		// Cleared after each release so that the error path does not release the same buffer
		// twice.
		bp = nullptr;
	}
	// From here on the descriptors serve as block addresses, for example when an inode is located,
	// so bad ones must be refused now.
	error = ext2fs_checkgroups(fs);
	if (error)
		goto out;
	// A clean volume goes to state 0, meaning in use; any other state becomes E2ST_ERRORS, which
	// later keeps unmount from marking it clean. This changes memory only; e2_fmod asks for the
	// write.
	if (!ronly) {
		fs->e2_sb.e2sb_state = fs->e2_sb.e2sb_state == E2ST_CLEAN ? 0 : E2ST_ERRORS;
		fs->e2_fmod = 1;
	}

	mp->mnt_data = ump;
	mp->mnt_stat.f_fsidx.__fsid_val[0] = (int32_t)v_rdev(devvp);
	mp->mnt_stat.f_fsidx.__fsid_val[1] = makefstype("ext2fs");
	mp->mnt_stat.f_fsid = (u_long)mp->mnt_stat.f_fsidx.__fsid_val[0];
	mp->mnt_stat.f_namemax = EXT2_MAXNAMLEN;
	mp->mnt_flag |= MNT_LOCAL;
	mp->mnt_dev_bshift = DEV_BSHIFT;
	mp->mnt_fs_bshift = (int)fs->e2_bshift;
	mp->mnt_iflag |= IMNT_DTYPE;
	mp->mnt_stat.f_iosize = fs->e2_bsize;
	mp->mnt_stat.f_bsize = fs->e2_bsize;
	ump->um_mount = mp;
	ump->um_dev = v_rdev(devvp);
	ump->um_devvp = devvp;
	ump->um_layout = UFS_LAYOUT_EXT2;
	ump->um_ops = &ext2fs_ufsops;
	ump->um_fs = fs;
	// Block pointers are 4 bytes, hence the division by 4 and the shift less 2. With 4096-byte
	// blocks an indirect block holds 1024 pointers, a shift of 10.
	ump->um_ptrsperblk = fs->e2_bsize / 4;
	ump->um_ptrshift = (int)fs->e2_bshift - 2;
	ump->um_ptrtodevshift = (int)fs->e2_fsbtodb;
	ump->um_bshift = (int)fs->e2_bshift;
	ump->um_seqstep = 1;
	// A symbolic link's target can sit in the inode's own block-pointer area, which is
	// EXT2_N_BLOCKS words of 4 bytes.
	ump->um_shortlinkmax = EXT2_N_BLOCKS * 4;
	ump->um_dirchunk = (int)fs->e2_bsize;
	// The limit is 2^31 blocks less one byte: with 1024-byte blocks, 2^41 - 1. The cast to off_t
	// keeps the shift out of 32-bit arithmetic.
	ump->um_filesizemax = ((off_t)1 << 31) * fs->e2_bsize - 1;
	mp->mnt_iflag |= IMNT_CAN_RWTORO;
	v_specmountpoint(devvp) = mp;
	// The in-use mark waits for the mount point's name, which every
	// caller records next (ext2fs_set_mntname): one write, one warning.
	return 0;
// Reached with any subset of bp, fs and ump set; each is null until it is owned here, so the tests
// free just what exists.
out:
	if (bp != nullptr)
		brelse(bp, 0);
	if (fs != nullptr) {
		if (fs->e2_gd != nullptr)
			kmem_free(fs->e2_gd, (size_t)fs->e2_ngdb * fs->e2_bsize);
		kmem_free(fs, sizeof(*fs));
	}
	if (ump != nullptr)
		kmem_free(ump, sizeof(*ump));
	mp->mnt_data = nullptr;
	return error;
}

// A modified superblock of a writable mount goes to disk now, carrying
// the in-use mark.
void
ext2fs_markdirty(struct mount *mp)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ext2_fs *fs = (struct ext2_fs *)ump->um_fs;
	// Cleared before the write, since the superblock written below carries the change and a later
	// sync need not repeat it.
	fs->e2_fmod = 0;
	// State 0 is the in-use mark of a volume that was clean when mounted. Anything else was
	// carried over as an error, so the user is told to check it.
	if (fs->e2_sb.e2sb_state == 0)
		fs->e2_sb.e2sb_write_time = ufs_now_seconds();
	else
		printf("%s: file system not clean; please fsck(8)\n", mp->mnt_stat.f_mntfromname);
	(void)ext2fs_cgupdate(ump, MNT_WAIT);
}

// Records the mount point in the volume (and in messages); a writable
// mount's in-use mark goes to disk with it at once, so a crash leaves it.
void
ext2fs_set_mntname(struct mount *mp, const char *path)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ext2_fs *fs = (struct ext2_fs *)ump->um_fs;
	copy_mntname(fs, path);
	strlcpy(mp->mnt_stat.f_mntonname, path, sizeof(mp->mnt_stat.f_mntonname));
	// A read-only mount keeps the new name in memory only: e2_fmod stays 0 and nothing is written.
	if (!fs->e2_ronly)
		fs->e2_fmod = 1;
	if (fs->e2_fmod)
		ext2fs_markdirty(mp);
}

namespace {

// The mount proper; kpath is the mount point's path in kernel space when
// a device was named.
int
ext2fs_domount(struct mount *mp, const char *kpath, struct ext2fs_args *args)
{
	struct vnode *devvp = nullptr;
	int error;

	const bool update = (mp->mnt_flag & MNT_UPDATE) != 0;
	// An update works on the existing mount data; a first mount has none until ext2fs_mountfs
	// succeeds.
	struct ufs_mountdata *ump = update ? VFSTOUFS(mp) : nullptr;
	if (update && ump == nullptr)
		return EINVAL;
	// The lookup returns a referenced vnode. Each exit below must either drop that reference or,
	// on a successful first mount, leave it to the mount as um_devvp.
	if (args->fspec != 0) {
		error = namei_simple_user((const char *)syscallarg_uptr(args->fspec),
		    NSM_FOLLOW_NOEMULROOT, &devvp);
		if (error)
			return error;
		if (!update) {
			if (devvp->v_type != VBLK) {
				vrele(devvp);
				return ENOTBLK;
			}
			if (bdevsw_lookup(v_rdev(devvp)) == nullptr) {
				vrele(devvp);
				return ENXIO;
			}
		} else if (devvp != ump->um_devvp) {
			// Another name of the mounted device is accepted.
			bool same = devvp->v_type == VBLK && v_rdev(devvp) == v_rdev(ump->um_devvp);
			// The other vnode is exchanged for the mounted one, with a reference of its own, so
			// the code below can drop devvp the same way in either case.
			vrele(devvp);
			if (!same)
				return EINVAL;
			devvp = ump->um_devvp;
			vref(devvp);
		}
	} else {
		// Without a device name only an update makes sense; it uses the device already mounted.
		if (!update)
			return EINVAL;
		devvp = ump->um_devvp;
		vref(devvp);
	}

	// Read access always; write access for a writable result.
	bool wantrw = update ? (mp->mnt_iflag & IMNT_WANTRDWR) != 0 :
	    (mp->mnt_flag & MNT_RDONLY) == 0;
	// An update asks for write access only if it wants to turn the mount writable; a first mount
	// asks for it unless it is read-only.
	mode_t accessmode = VREAD | (wantrw ? VWRITE : 0);
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	error = genfs_can_mount(devvp, accessmode, curlwp->l_cred);
	VOP_UNLOCK(devvp);
	if (error) {
		vrele(devvp);
		return error;
	}

	struct ext2_fs *fs;
	if (!update) {
		int ronly = (mp->mnt_flag & MNT_RDONLY) != 0;
		vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
		// The open mode must match the one used at close, both in the failure path below and in
		// ext2fs_unmount.
		error = VOP_OPEN(devvp, ronly ? FREAD : FREAD | FWRITE, FSCRED);
		VOP_UNLOCK(devvp);
		if (error) {
			vrele(devvp);
			return error;
		}
		error = ext2fs_mountfs(devvp, mp);
		if (error) {
			vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
			(void)VOP_CLOSE(devvp, ronly ? FREAD : FREAD | FWRITE, NOCRED);
			VOP_UNLOCK(devvp);
			vrele(devvp);
			return error;
		}
		strlcpy(mp->mnt_stat.f_fstypename, "ext2fs", sizeof(mp->mnt_stat.f_fstypename));
		ump = VFSTOUFS(mp);
		fs = (struct ext2_fs *)ump->um_fs;
	} else {
		// The mount holds its own reference through um_devvp, so the one taken for the permission
		// check can go.
		vrele(devvp);
		fs = (struct ext2_fs *)ump->um_fs;
		// Writable to read-only: files open for writing are flushed out, or make this fail unless
		// MNT_FORCE is given, and then everything dirty is written. Until both succeed the mount
		// stays writable.
		if (!fs->e2_ronly && (mp->mnt_flag & MNT_RDONLY)) {
			int flags = WRITECLOSE | ((mp->mnt_flag & MNT_FORCE) ? FORCECLOSE : 0);
			error = ext2fs_flushfiles(mp, flags);
			if (error == 0)
				error = ext2fs_sync(mp, MNT_WAIT, curlwp->l_cred);
			if (error)
				return error;
			// Descriptors go out before the clean mark, and both wait for the disk. A crash
			// between the two writes leaves the volume marked in use, not wrongly clean. A volume
			// with E2ST_ERRORS never gets the mark.
			if (ext2fs_cgupdate(ump, MNT_WAIT) == 0 &&
			    !(fs->e2_sb.e2sb_state & E2ST_ERRORS)) {
				fs->e2_sb.e2sb_state = E2ST_CLEAN;
				(void)ext2fs_sbupdate(ump, MNT_WAIT);
			}
			fs->e2_ronly = 1;
		}
		if (mp->mnt_flag & MNT_RELOAD) {
			error = ext2fs_reload(mp, curlwp->l_cred, curlwp);
			if (error)
				return error;
		}
		if (fs->e2_ronly && (mp->mnt_iflag & IMNT_WANTRDWR)) {
			// Writable again: the volume is marked in use at once.
			struct ext2_superblock sb;
			memcpy(&sb, &fs->e2_sb, sizeof(sb));
			// The superblock passed this check as read-only; it has to pass again with the
			// read-only flag 0 before writing is allowed.
			error = ext2fs_checksb(&sb, 0);
			if (error)
				return error;
			fs->e2_ronly = 0;
			fs->e2_sb.e2sb_state = fs->e2_sb.e2sb_state == E2ST_CLEAN ? 0 : E2ST_ERRORS;
			fs->e2_fmod = 1;
		}
		// With no device named, kpath is null and there is no name to record, so a pending in-use
		// mark is written directly.
		if (args->fspec == 0) {
			if (fs->e2_fmod)
				ext2fs_markdirty(mp);
			return 0;
		}
	}
	ext2fs_set_mntname(mp, kpath);
	return 0;
}

} // namespace

// Entry point for first mounts, updates and argument queries. It checks the argument block and
// brings the two path strings into kernel space, then leaves the work to ext2fs_domount.
int
ext2fs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct ext2fs_args *args = (struct ext2fs_args *)data;
	if (args == nullptr || *data_len < sizeof(*args))
		return EINVAL;
	// A query for the arguments changes nothing; it fails with EIO if nothing is mounted here.
	if (mp->mnt_flag & MNT_GETARGS) {
		if (mp->mnt_data == nullptr)
			return EIO;
		args->fspec = 0;
		*data_len = sizeof(*args);
		return 0;
	}
	if (args->fspec == 0)
		return ext2fs_domount(mp, nullptr, args);
	// The names come from the caller's space; one too long for the
	// records is cut.
	char *kpath = (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
	size_t done;
	int error = copyinstr(path, kpath, MAXPATHLEN, &done);
	if (error == 0)
		error = copyinstr(syscallarg_uptr(args->fspec), mp->mnt_stat.f_mntfromname,
		    sizeof(mp->mnt_stat.f_mntfromname), &done);
	if (error == ENAMETOOLONG)
		error = 0;
	// A copy stopped by the length limit leaves no terminating zero, so both strings are closed by
	// hand.
	kpath[MAXPATHLEN - 1] = 0;
	mp->mnt_stat.f_mntfromname[sizeof(mp->mnt_stat.f_mntfromname) - 1] = 0;
	if (error == 0)
		error = ext2fs_domount(mp, kpath, args);
	kmem_free(kpath, MAXPATHLEN);
	return error;
}

// Flushes the vnodes, settles the volume's state on disk, then closes the device and frees the
// mount data. Only a failing vflush leaves the mount intact; an error from closing the device is
// returned, but by then the mount is gone.
int
ext2fs_unmount(struct mount *mp, int mntflags)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ext2_fs *fs = (struct ext2_fs *)ump->um_fs;
	int error = vflush(mp, nullptr, (mntflags & MNT_FORCE) ? FORCECLOSE : 0);
	if (error)
		return error;
	// A writable mount that damage made read-only leaves the volume
	// marked for the checker, not clean.
	if (!fs->e2_ronly && (mp->mnt_flag & MNT_RDONLY))
		fs->e2_sb.e2sb_state |= E2ST_ERRORS;
	// The same two steps as in the change to read-only: descriptors first, and the clean mark only
	// if they were written and no error is recorded.
	if (!fs->e2_ronly && ext2fs_cgupdate(ump, MNT_WAIT) == 0 &&
	    !(fs->e2_sb.e2sb_state & E2ST_ERRORS)) {
		fs->e2_sb.e2sb_state = E2ST_CLEAN;
		(void)ext2fs_sbupdate(ump, MNT_WAIT);
	}
	struct vnode *devvp = ump->um_devvp;
	// A revoked vnode has type VBAD and no longer carries the mount point field, so it must not be
	// touched then.
	if (devvp->v_type != VBAD)
		v_specmountpoint(devvp) = nullptr;
	(void)vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
	// A revoked device is closed already; its reference is still ours.
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	if (devvp->v_type == VBLK)
		error = VOP_CLOSE(devvp, fs->e2_ronly ? FREAD : FREAD | FWRITE, NOCRED);
	// Drops the lock and the reference kept since the device was looked up at mount.
	vput(devvp);
	kmem_free(fs->e2_gd, (size_t)fs->e2_ngdb * fs->e2_bsize);
	kmem_free(fs, sizeof(*fs));
	kmem_free(ump, sizeof(*ump));
	mp->mnt_data = nullptr;
	mp->mnt_flag &= ~MNT_LOCAL;
	return error;
}

int
ext2fs_flushfiles(struct mount *mp, int flags)
{
	return vflush(mp, nullptr, flags);
}

// Writes out changed inodes and files, then the device's own buffers, then the superblock. An
// error does not stop the pass; the last one seen is returned.
int
ext2fs_sync(struct mount *mp, int waitfor, kauth_cred_t cred)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ext2_fs *fs = (struct ext2_fs *)ump->um_fs;
	int error, allerror = 0;
	// A read-only volume must never have a superblock waiting to be written; going on would write
	// to it.
	if (fs->e2_fmod && fs->e2_ronly) {
		printf("fs = %s\n", fs->e2_mntname);
		panic("update: rofs mod");
	}

	// Every inode with changes and every file with dirty blocks.
	struct vnode *mvp = vnalloc(mp);
	mutex_enter(&mntvnode_lock);
loop:
	for (struct vnode *vp = TAILQ_FIRST(&mp->mnt_vnodelist); vp != nullptr;
	    vp = vunmark(mvp)) {
		vmark(mvp, vp);
		// Skips the markers of other walks and vnodes that have moved to another mount.
		if (vp->v_mount != mp || (vp->v_iflag & VI_MARKER))
			continue;
		mutex_enter(vp->v_interlock);
		struct inode *ip = VTOI(vp);
		// The inode is null for a vnode that ext2fs_vget has not filled in yet. Vnodes being
		// cleaned, and those with neither pending inode flags nor dirty blocks, are passed over as
		// well.
		if (ip == nullptr || (vp->v_iflag & (VI_XLOCK | VI_CLEAN)) || vp->v_type == VNON ||
		    (!(ip->i_flag & (IN_CHANGE | IN_UPDATE | IN_MODIFIED | IN_NEEDS_WRITE)) &&
		    LIST_EMPTY(&vp->v_dirtyblkhd))) {
			mutex_exit(vp->v_interlock);
			continue;
		}
		// The list lock is dropped before vget and the I/O below, which may sleep. The vnode's
		// interlock is still held, so it cannot vanish in between.
		mutex_exit(&mntvnode_lock);
		// LK_NOWAIT skips a vnode that someone else has locked. ENOENT means it was being
		// reclaimed, so the walk starts again from the head.
		error = vget(vp, LK_EXCLUSIVE | LK_NOWAIT);
		if (error) {
			mutex_enter(&mntvnode_lock);
			if (error == ENOENT) {
				(void)vunmark(mvp);
				goto loop;
			}
			continue;
		}
		// A lazy sync writes only the inode of a regular file and leaves its data blocks for
		// later.
		if (waitfor == MNT_LAZY && vp->v_type == VREG)
			error = ext2fs_update(vp, nullptr, nullptr, 0);
		else
			error = VOP_FSYNC(vp, cred, waitfor == MNT_WAIT ? FSYNC_WAIT : 0, 0, 0);
		if (error)
			allerror = error;
		vput(vp);
		mutex_enter(&mntvnode_lock);
	}
	mutex_exit(&mntvnode_lock);
	vnfree(mvp);

	// Inode updates above may have left dirty buffers on the device vnode; a non-lazy sync flushes
	// them too.
	if (waitfor != MNT_LAZY) {
		vn_lock(ump->um_devvp, LK_EXCLUSIVE | LK_RETRY);
		error = VOP_FSYNC(ump->um_devvp, cred, waitfor == MNT_WAIT ? FSYNC_WAIT : 0, 0, 0);
		VOP_UNLOCK(ump->um_devvp);
		if (error)
			allerror = error;
	}
	if (fs->e2_fmod) {
		fs->e2_fmod = 0;
		fs->e2_sb.e2sb_write_time = ufs_now_seconds();
		error = ext2fs_cgupdate(ump, waitfor);
		if (error)
			allerror = error;
	}
	return allerror;
}

// Rereads a read-only volume: superblock, descriptors and every inode in
// core, after something else changed the device.
int
ext2fs_reload(struct mount *mp, kauth_cred_t cred, struct lwp *l)
{
	// A writable mount has changes in memory that rereading would throw away, so it is refused.
	if (!(mp->mnt_flag & MNT_RDONLY))
		return EINVAL;
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ext2_fs *fs = (struct ext2_fs *)ump->um_fs;
	struct vnode *devvp = ump->um_devvp;
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	// Cached device blocks are dropped first, or the reads below would return the contents from
	// before the change.
	int error = vinvalbuf(devvp, 0, cred, l, false, 0);
	VOP_UNLOCK(devvp);
	if (error)
		panic("ext2fs_reload: dirty1");

	struct buf *bp;
	error = bread(devvp, E2_SBOFF / DEV_BSIZE, E2_SBSIZE, nullptr, 0, &bp);
	if (error) {
		if (bp != nullptr)
			brelse(bp, 0);
		return error;
	}
	error = ext2fs_checksb((const struct ext2_superblock *)bp->b_data, 1);
	if (error) {
		brelse(bp, 0);
		return error;
	}
	// The new geometry is checked whole before it replaces the old.
	struct ext2_fs *nfs = (struct ext2_fs *)kmem_zalloc(sizeof(*nfs), KM_SLEEP);
	memcpy(&nfs->e2_sb, bp->b_data, E2_SBSIZE);
	brelse(bp, 0);
	error = ext2fs_sbinit(nfs);
	if (error == 0) {
		nfs->e2_gd = (uint8_t *)kmem_zalloc((size_t)nfs->e2_ngdb * nfs->e2_bsize, KM_SLEEP);
		for (uint32_t i = 0; error == 0 && i < nfs->e2_ngdb; i++) {
			daddr_t bn = (daddr_t)(nfs->e2_sb.e2sb_first_data_block + 1 + i) <<
			    nfs->e2_fsbtodb;
			error = bread(devvp, bn, (int)nfs->e2_bsize, nullptr, 0, &bp);
			if (error == 0)
				memcpy(nfs->e2_gd + (size_t)i * nfs->e2_bsize, bp->b_data, nfs->e2_bsize);
			if (bp != nullptr)
				brelse(bp, 0);
		}
		if (error == 0)
			error = ext2fs_checkgroups(nfs);
		// The block size is what every cached buffer was made with.
		if (error == 0 && nfs->e2_bsize != fs->e2_bsize)
			error = EINVAL;
	}
	if (error) {
		if (nfs->e2_gd != nullptr)
			kmem_free(nfs->e2_gd, (size_t)nfs->e2_ngdb * nfs->e2_bsize);
		kmem_free(nfs, sizeof(*nfs));
		return error;
	}
	// The old table must be freed while e2_ngdb still has its old value; ext2fs_sbinit then
	// recomputes the derived fields from the new superblock. The structure fs stays at its address
	// because each inode's i_fs points to it.
	kmem_free(fs->e2_gd, (size_t)fs->e2_ngdb * fs->e2_bsize);
	memcpy(&fs->e2_sb, &nfs->e2_sb, sizeof(fs->e2_sb));
	(void)ext2fs_sbinit(fs);
	// The new table passes to fs, so only the shell of nfs is freed.
	fs->e2_gd = nfs->e2_gd;
	kmem_free(nfs, sizeof(*nfs));

	struct vnode *mvp = vnalloc(mp);
	mutex_enter(&mntvnode_lock);
loop:
	for (struct vnode *vp = TAILQ_FIRST(&mp->mnt_vnodelist); vp != nullptr;
	    vp = vunmark(mvp)) {
		vmark(mvp, vp);
		if (vp->v_mount != mp || (vp->v_iflag & VI_MARKER))
			continue;
		mutex_enter(vp->v_interlock);
		if (vp->v_iflag & (VI_XLOCK | VI_CLEAN)) {
			mutex_exit(vp->v_interlock);
			continue;
		}
		// An unused vnode is recycled rather than reread; the next ext2fs_vget loads it afresh.
		// The list changed without the lock, so the walk restarts.
		if (vp->v_usecount == 0) {
			mutex_exit(vp->v_interlock);
			mutex_exit(&mntvnode_lock);
			(void)vrecycle(vp, nullptr);
			mutex_enter(&mntvnode_lock);
			(void)vunmark(mvp);
			goto loop;
		}
		mutex_exit(&mntvnode_lock);
		if (vget(vp, LK_EXCLUSIVE) != 0) {
			mutex_enter(&mntvnode_lock);
			(void)vunmark(mvp);
			goto loop;
		}
		// Cached file blocks may be out of date like the inode, so they are dropped before the
		// inode is read again.
		if (vinvalbuf(vp, 0, cred, l, false, 0))
			panic("ext2fs_reload: dirty2");
		struct inode *ip = VTOI(vp);
		error = bread(devvp, (daddr_t)ext2_ino_to_fsba(fs, ip->i_number) << fs->e2_fsbtodb,
		    (int)fs->e2_bsize, nullptr, 0, &bp);
		if (error) {
			if (bp != nullptr)
				brelse(bp, 0);
			vput(vp);
			mutex_enter(&mntvnode_lock);
			break;
		}
		// The copy goes into the existing buffer so that i_e2din keeps its address; the cached
		// owner and group are then derived again.
		memcpy(ip->i_e2din, (char *)bp->b_data + ext2_ino_to_fsbo(fs, ip->i_number),
		    EXT2_DINODE_SIZE);
		ext2fs_set_inode_guid(ip);
		brelse(bp, 0);
		vput(vp);
		mutex_enter(&mntvnode_lock);
	}
	mutex_exit(&mntvnode_lock);
	vnfree(mvp);
	return error;
}

// Returns the vnode of an inode locked and referenced, from the hash or freshly read. On an error
// *vpp stays null.
int
ext2fs_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ext2_fs *fs = (struct ext2_fs *)ump->um_fs;
	struct inode *ip;
	struct vnode *vp;
	struct buf *bp;
	int error;

	*vpp = nullptr;
	// Inode numbers start at 1. The check also keeps the group and table offset worked out from
	// ino inside the descriptors.
	if (ino < 1 || ino > fs->e2_sb.e2sb_inode_count)
		return EINVAL;
retry:
	error = ufs_ihashget(ump->um_dev, ino, LK_EXCLUSIVE, vpp);
	if (error || *vpp != nullptr)
		return error;
	error = getnewvnode(VT_EXT2FS, mp, ext2fs_vnodeop_p, nullptr, &vp);
	if (error)
		return error;
	ip = (struct inode *)kmem_zalloc(sizeof(*ip), KM_SLEEP);
	// Allocation may sleep, so another thread can have entered the same inode since the first
	// lookup. The hash is searched again under its lock; if the inode is there, the new vnode is
	// given back and the lookup repeated. Without this, one inode could get two vnodes.
	mutex_enter(&ufs_hashlock);
	if (ufs_ihashlookup(ump->um_dev, ino) != nullptr) {
		mutex_exit(&ufs_hashlock);
		ungetnewvnode(vp);
		kmem_free(ip, sizeof(*ip));
		goto retry;
	}
	vp->v_vflag |= VV_LOCKSWORK;
	vp->v_data = ip;
	genfs_node_init(vp, &ext2fs_genfsops);
	ip->i_vnode = vp;
	ip->i_ump = ump;
	ip->i_fs = fs;
	ip->i_dev = ump->um_dev;
	ip->i_number = ino;
	// Locked before it enters the hash, so anyone who finds it waits until the inode has been
	// read.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	ufs_ihashins(ip);
	mutex_exit(&ufs_hashlock);

	error = bread(ump->um_devvp, (daddr_t)ext2_ino_to_fsba(fs, ino) << fs->e2_fsbtodb,
	    (int)fs->e2_bsize, nullptr, 0, &bp);
	if (error) {
		if (bp != nullptr)
			brelse(bp, 0);
		// i_e2din is still null here; ext2fs_reclaim allows for that when this vnode goes away.
		vput(vp);
		return error;
	}
	ip->i_e2din = (struct ext2_disk_inode *)kmem_zalloc(EXT2_DINODE_SIZE, KM_SLEEP);
	memcpy(ip->i_e2din, (char *)bp->b_data + ext2_ino_to_fsbo(fs, ino), EXT2_DINODE_SIZE);
	brelse(bp, 0);
	// A deletion time marks a deleted inode. It is presented as empty with mode 0, so leftover
	// sizes and block pointers are not followed.
	if (ip->i_e2din->ei_dtime != 0) {
		ip->i_e2din->ei_mode = 0;
		ip->i_e2din->ei_nblock = 0;
		ip->i_e2din->ei_size = 0;
		ip->i_e2din->ei_size_high = 0;
		memset(ip->i_e2din->ei_blocks, 0, sizeof(ip->i_e2din->ei_blocks));
	}
	ext2fs_set_inode_guid(ip);

	error = ext2fs_vinit(mp, &vp);
	if (error) {
		vput(vp);
		return error;
	}
	// Taken only after the failure exits; ext2fs_reclaim drops it when i_devvp is set.
	ip->i_devvp = ump->um_devvp;
	vref(ip->i_devvp);
	// An inode without a generation number gets one, so file handles can tell reuses of its number
	// apart. The counter rises by one and is never behind the clock: from 100 at time 5000 it
	// jumps to 5000, and the next inode in that second gets 5001. A read-only mount keeps the
	// number in memory only.
	if (ip->i_e2din->ei_gen == 0) {
		if (++ext2gennumber < ufs_now_seconds())
			ext2gennumber = ufs_now_seconds();
		ip->i_e2din->ei_gen = ext2gennumber;
		if (!fs->e2_ronly)
			ip->i_flag |= IN_NEEDS_WRITE;
	}
	vp->v_size = vp->v_writesize = (off_t)ext2fs_size(ip);
	*vpp = vp;
	return 0;
}

// Packs inode number and generation into a handle. A buffer that is too small gets E2BIG and the
// needed size, so the caller can ask first and allocate after.
int
ext2fs_vptofh(struct vnode *vp, void *fhp, size_t *fh_size)
{
	struct inode *ip = VTOI(vp);
	if (*fh_size < sizeof(struct ext2_fhandle)) {
		*fh_size = sizeof(struct ext2_fhandle);
		return E2BIG;
	}
	*fh_size = sizeof(struct ext2_fhandle);
	struct ext2_fhandle efh;
	// Cleared whole so that padding bytes are zero: handles of one file compare equal and no stack
	// contents leave the kernel.
	memset(&efh, 0, sizeof(efh));
	efh.fh_len = sizeof(struct ext2_fhandle);
	efh.fh_ino = (uint32_t)ip->i_number;
	efh.fh_gen = ip->i_e2din->ei_gen;
	memcpy(fhp, &efh, sizeof(efh));
	return 0;
}

// Turns a handle back into a locked vnode. ESTALE answers a handle whose inode has been freed or
// reused since, which the generation number shows.
int
ext2fs_fhtovp(struct mount *mp, void *fhp, struct vnode **vpp)
{
	struct ext2_fs *fs = (struct ext2_fs *)VFSTOUFS(mp)->um_fs;
	struct ext2_fhandle efh;
	memcpy(&efh, fhp, sizeof(efh));
	if (efh.fh_len != sizeof(struct ext2_fhandle))
		return EINVAL;
	if ((efh.fh_ino < EXT2_FIRSTINO && efh.fh_ino != UFS_ROOT_INUMBER) ||
	    efh.fh_ino >= (uint64_t)fs->e2_ncg * fs->e2_sb.e2sb_inodes_per_group)
		return ESTALE;
	struct vnode *nvp;
	int error = ext2fs_vget(mp, efh.fh_ino, &nvp);
	if (error) {
		*vpp = nullptr;
		return error;
	}
	struct inode *ip = VTOI(nvp);
	if (ip->i_e2din->ei_mode == 0 || ip->i_e2din->ei_dtime != 0 ||
	    ip->i_e2din->ei_gen != efh.fh_gen) {
		vput(nvp);
		*vpp = nullptr;
		return ESTALE;
	}
	*vpp = nvp;
	return 0;
}

// With sparse superblocks, copies are kept in groups 0 and 1 and in powers of 3, 5 and 7. Group 9
// is 3 * 3 and has one; for 15 the powers step past (9 to 27, 5 to 25, 7 to 49), so it has none.
// The 64-bit product cannot wrap for a 32-bit g.
static bool
ext2fs_cg_has_sb(uint32_t g)
{
	if (g <= 1)
		return true;
	static const uint32_t primes[] = {3, 5, 7};
	for (uint32_t p : primes) {
		uint64_t x = p;
		while (x < g)
			x *= p;
		if (x == g)
			return true;
	}
	return false;
}

int
ext2fs_statvfs(struct mount *mp, struct statvfs *sbp)
{
	struct ext2_fs *fs = (struct ext2_fs *)VFSTOUFS(mp)->um_fs;
	const struct ext2_superblock *sb = &fs->e2_sb;
	if (sb->e2sb_magic != E2SB_MAGIC)
		panic("ext2fs_statvfs");

	uint64_t ngroups = 0;
	if (sb->e2sb_revision != 0 && (sb->e2sb_features_rocompat & E2F_ROCOMPAT_SPARSE)) {
		for (uint32_t g = 0; g < fs->e2_ncg; g++)
			if (ext2fs_cg_has_sb(g))
				ngroups++;
	} else
		ngroups = fs->e2_ncg;
	uint64_t ngdb = fs->e2_ngdb;
	if (sb->e2sb_revision != 0 && (sb->e2sb_features_compat & E2F_COMPAT_RESIZE))
		ngdb += sb->e2sb_reserved_gd_blocks;
	// Each group has two bitmap blocks and its inode table; groups with a superblock copy add that
	// block and the descriptor blocks. Ten sparse groups with 512 table blocks and one descriptor
	// block, starting at block 0, give 10 * 514 + 6 * 2 = 5152, as groups 0, 1, 3, 5, 7 and 9 hold
	// copies.
	uint64_t overhead = sb->e2sb_first_data_block + (uint64_t)fs->e2_ncg * (2 + fs->e2_itpg) +
	    ngroups * (1 + ngdb);

	sbp->f_bsize = fs->e2_bsize;
	sbp->f_frsize = 1024u << sb->e2sb_log_frag_size;
	sbp->f_iosize = fs->e2_bsize;
	sbp->f_blocks = sb->e2sb_block_count - overhead;
	sbp->f_bfree = sb->e2sb_free_blocks;
	// Blocks open to ordinary users. The comparison avoids unsigned wraparound: 100 free with 150
	// reserved gives 0.
	sbp->f_bavail = sb->e2sb_free_blocks > sb->e2sb_reserved_blocks ?
	    sb->e2sb_free_blocks - sb->e2sb_reserved_blocks : 0;
	sbp->f_bresvd = sb->e2sb_reserved_blocks;
	sbp->f_files = sb->e2sb_inode_count;
	sbp->f_ffree = sb->e2sb_free_inodes;
	sbp->f_favail = sb->e2sb_free_inodes;
	sbp->f_fresvd = 0;
	copy_statvfs_info(sbp, mp);
	return 0;
}

void
ext2fs_init(void)
{
	ufs_init();
}

void
ext2fs_reinit(void)
{
}

void
ext2fs_done(void)
{
	ufs_done();
}


namespace {
// Collects the nodes created at load so that unloading can remove them in one call.
struct sysctllog *ext2fs_sysctl_log;
}

// Loading and unloading: the file-system type and its sysctl nodes.
int
ext2fs_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case 0:
		// Attached first, so a failure leaves no sysctl nodes behind.
		error = vfs_attach(&ext2fs_vfsops);
		if (error)
			return error;
		sysctl_createv(&ext2fs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		sysctl_createv(&ext2fs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "ext2fs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 17, CTL_EOL);
		return 0;
	case 1:
		// If the type cannot be detached, the nodes stay too and the module remains fully loaded.
		error = vfs_detach(&ext2fs_vfsops);
		if (error)
			return error;
		sysctl_teardown(&ext2fs_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

// Operation vectors for ordinary files, device nodes and fifos; the null entry ends the list.
static const struct vnodeopv_desc *const ext2fs_vnodeopv_descs[] = {
	&ext2fs_vnodeop_opv_desc,
	&ext2fs_specop_opv_desc,
	&ext2fs_fifoop_opv_desc,
	nullptr,
};

// The table through which the kernel reaches this file system; vfs_attach registers it under
// vfs_name, and vfs_opv_descs names the operation vectors to set up.
struct vfsops ext2fs_vfsops = {
	.vfs_name = "ext2fs",
	.vfs_min_mount_data = sizeof(struct ext2fs_args),
	.vfs_mount = ext2fs_mount,
	.vfs_start = ufs_start,
	.vfs_unmount = ext2fs_unmount,
	.vfs_root = ufs_root,
	.vfs_quotactl = ufs_quotactl,
	.vfs_statvfs = ext2fs_statvfs,
	.vfs_sync = ext2fs_sync,
	.vfs_vget = ext2fs_vget,
	.vfs_fhtovp = ext2fs_fhtovp,
	.vfs_vptofh = ext2fs_vptofh,
	.vfs_init = ext2fs_init,
	.vfs_reinit = ext2fs_reinit,
	.vfs_done = ext2fs_done,
	.vfs_mountroot = ext2fs_mountroot,
	.vfs_snapshot = nullptr,
	.vfs_extattrctl = nullptr,
	.vfs_suspendctl = nullptr,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = nullptr,
	.vfs_opv_descs = ext2fs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Its record among the built-in modules.
BUILTIN_VFS(ext2fs, "ext2fs", ext2fs_vfsops, "ffs");

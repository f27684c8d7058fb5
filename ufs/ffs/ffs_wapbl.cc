// The fast file system's journal: where the log lives (the superblock's
// descriptor), starting and stopping it with the mount, replaying a log
// left by a crash, and the call-backs that free blocks once a transaction
// that released them is committed.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/disk.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/wapbl.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_wapbl.h"

namespace {

struct ffs_superblock *
fs_of(const struct ufs_mountdata *ump)
{
	return (struct ffs_superblock *)ump->um_fs;
}

bool
ffs_oldformat(const struct ufs_mountdata *ump)
{
	return ump->um_fsload != nullptr && ump->um_fsload->fl_oldsave != nullptr;
}

int
ffs_wapbl_sbupdate(struct ufs_mountdata *ump)
{
	return ffs_sbupdate(ump, MNT_WAIT);
}

} // namespace

uint64_t
ffs_wapbl_default_len(uint64_t fsbytes)
{
	uint64_t len = fsbytes / 1024;
	if (len < FFS_WAPBL_MINLOG)
		len = FFS_WAPBL_MINLOG;
	if (len > FFS_WAPBL_MAXLOG)
		len = FFS_WAPBL_MAXLOG;
	return len;
}

int
ffs_wapbl_cg_visit(int ncg, int i)
{
	// g, g - 1, g + 1, g - 2, g + 2, ... from g = ncg / 2.
	const int g = ncg / 2;
	const int step = (i + 1) / 2;
	const int cg = (i % 2) ? g - step : g + step;
	return cg >= 0 && cg < ncg ? cg : -1;
}

int
ffs_wapbl_place_end(uint64_t fs_size_frags, int fragbshift, uint64_t partblks,
    daddr_t *startp, size_t *countp)
{
	const uint64_t e = fs_size_frags << (fragbshift - DEV_BSHIFT);
	const uint64_t l = ffs_wapbl_default_len(fs_size_frags << fragbshift);
	if (partblks < e || (partblks - e) * DEV_BSIZE < l)
		return ENOSPC;
	*startp = (daddr_t)e;
	*countp = (size_t)(partblks - e);
	return 0;
}

int
wapbl_log_position(struct mount *mp, struct ffs_superblock *fs, struct vnode *devvp,
    daddr_t *startp, size_t *countp, size_t *blksizep, uint64_t *extradatap)
{
	if (fs->fs_jversion == 1) {
		switch (fs->fs_jlocation) {
		case FFS_WAPBL_LOC_PARTITION:
		case FFS_WAPBL_LOC_FILE:
			*startp = fs->fs_jlocs[0];
			*countp = (size_t)(uint32_t)fs->fs_jlocs[1];
			*blksizep = (size_t)fs->fs_jlocs[2];
			return 0;
		default:
			printf("ffs_wapbl: unknown journal type %d\n", fs->fs_jlocation);
			return EINVAL;
		}
	}
	if (mp == nullptr || mp->mnt_data == nullptr)
		return EINVAL;
	uint64_t numsecs;
	unsigned int secsize;
	int error = getdisksize(devvp, &numsecs, &secsize);
	if (error != 0)
		return error;
	const uint64_t partblks = numsecs * secsize / DEV_BSIZE;
	daddr_t start;
	size_t count;
	if (ffs_wapbl_place_end((uint64_t)fs->fs_size, fs->fs_fragbshift, partblks, &start,
	    &count) != 0) {
		// A log file inside the file system is not made here.
		printf("%s: no room for a journal after the file system\n", fs->fs_mountpath);
		return ENOSPC;
	}
	*startp = start;
	*countp = count;
	*blksizep = secsize;
	*extradatap = 0;
	// The descriptor is in sector units.
	fs->fs_jlocs[0] = start * DEV_BSIZE / secsize;
	fs->fs_jlocs[1] = (int64_t)(count * DEV_BSIZE / secsize);
	fs->fs_jlocs[2] = secsize;
	fs->fs_jlocs[3] = 0;
	*startp = fs->fs_jlocs[0];
	*countp = (size_t)fs->fs_jlocs[1];
	fs->fs_jlocation = FFS_WAPBL_LOC_PARTITION;
	fs->fs_jversion = 1;
	fs->fs_jflags = 0;
	return ffs_sbupdate(VFSTOUFS(mp), MNT_WAIT);
}

void
ffs_wapbl_sync_metadata(struct mount *mp, daddr_t *deallocblks, int *dealloclens, int dealloccnt)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	for (int i = 0; i < dealloccnt; i++)
		(void)ffs_blkfree(ump, deallocblks[i] >> (fs->fs_fragbshift - DEV_BSHIFT),
		    dealloclens[i], 0);
	fs->fs_modified = 0;
	fs->fs_wtime = ufs_now_seconds();
	(void)ffs_cgupdate(ump, 0);
}

void
ffs_wapbl_abort_sync_metadata(struct mount *mp, daddr_t *deallocblks, int *dealloclens,
    int dealloccnt)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	for (int i = 0; i < dealloccnt; i++)
		(void)ffs_blkalloc_ump(ump, deallocblks[i] >> (fs->fs_fragbshift - DEV_BSHIFT),
		    dealloclens[i]);
}

int
ffs_wapbl_replay_start(struct mount *mp, struct ffs_superblock *fs, struct vnode *devvp)
{
	// The superblock says it depends on a journal but names none: there
	// is nothing to replay, and placing a log here would write to a file
	// system not yet mounted.
	if (fs->fs_jversion != 1)
		return EFTYPE;
	daddr_t start;
	size_t count, blksize;
	uint64_t extra;
	int error = wapbl_log_position(mp, fs, devvp, &start, &count, &blksize, &extra);
	if (error != 0)
		return error;
	struct wapbl_replay *wr;
	error = wapbl_replay_start(&wr, devvp, start, count, blksize);
	if (error != 0)
		return error;
	mp->mnt_wapbl_replay = wr;
	mp->mnt_wapbl_op = &wapbl_ops;
	return 0;
}

void
ffs_wapbl_replay_finish(struct mount *mp)
{
	struct wapbl_replay *wr = mp->mnt_wapbl_replay;
	if (wr == nullptr)
		return;
	for (int i = 0; i < wr->wr_inodescnt; i++) {
		struct vnode *vp;
		int error = ffs_vget(mp, wr->wr_inodes[i].wr_inumber, &vp);
		if (error != 0) {
			printf("ffs_wapbl_replay_finish: unable to cleanup inode %u\n",
			    wr->wr_inodes[i].wr_inumber);
			continue;
		}
		struct inode *ip = VTOI(vp);
		if (ip->i_filemode == 0 && mp->mnt_wapbl != nullptr &&
		    wapbl_begin(mp->mnt_wapbl, __FILE__, __LINE__) == 0) {
			(void)ffs_vfree(vp, ip->i_number, (int)wr->wr_inodes[i].wr_imode);
			wapbl_end(mp->mnt_wapbl);
		}
		vput(vp);
	}
	wapbl_replay_stop(wr);
	wapbl_replay_free(wr);
	mp->mnt_wapbl_replay = nullptr;
}

int
ffs_wapbl_start(struct mount *mp)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	struct vnode *devvp = ump->um_devvp;
	int error;

	if (mp->mnt_wapbl == nullptr) {
		if ((fs->fs_jflags & FFS_WAPBL_FLAG_CLEAR) && !ffs_oldformat(ump)) {
			fs->fs_jversion = 0;
			fs->fs_jlocation = 0;
			fs->fs_jflags = 0;
			memset(fs->fs_jlocs, 0, sizeof(fs->fs_jlocs));
			(void)ffs_wapbl_sbupdate(ump);
		}
		if (mp->mnt_flag & MNT_LOG) {
			if (ffs_oldformat(ump)) {
				printf("%s fs superblock in old format, not journaling\n",
				    fs->fs_mountpath);
				mp->mnt_flag &= ~MNT_LOG;
				return EINVAL;
			}
			daddr_t start;
			size_t count, blksize;
			uint64_t extra = 0;
			error = wapbl_log_position(mp, fs, devvp, &start, &count, &blksize, &extra);
			if (error != 0)
				return error;
			struct wapbl *wl;
			error = wapbl_start(&wl, mp, devvp, start, count, blksize,
			    mp->mnt_wapbl_replay, ffs_wapbl_sync_metadata,
			    ffs_wapbl_abort_sync_metadata);
			if (error != 0)
				return error;
			mp->mnt_wapbl_op = &wapbl_ops;
			mp->mnt_wapbl = wl;
			if (!(fs->fs_flags & FS_DOWAPBL)) {
				error = wapbl_begin(wl, __FILE__, __LINE__);
				if (error == 0) {
					fs->fs_flags |= FS_DOWAPBL;
					error = ffs_wapbl_sbupdate(ump);
					wapbl_end(wl);
				}
				if (error == 0)
					error = wapbl_flush(wl, 1);
				if (error != 0) {
					(void)ffs_wapbl_stop(mp, MNT_FORCE);
					return error;
				}
			}
		} else if (fs->fs_flags & FS_DOWAPBL) {
			fs->fs_flags &= ~FS_DOWAPBL;
			fs->fs_modified = 1;
		}
	}
	if (!(mp->mnt_flag & MNT_RDONLY) || (mp->mnt_iflag & IMNT_WANTRDWR)) {
		if (mp->mnt_wapbl_replay != nullptr) {
			int saved = mp->mnt_flag & MNT_RDONLY;
			mp->mnt_flag &= ~MNT_RDONLY;
			ffs_wapbl_replay_finish(mp);
			mp->mnt_flag |= saved;
		}
	}
	return 0;
}

int
ffs_wapbl_stop(struct mount *mp, int force)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	struct wapbl *wl = mp->mnt_wapbl;
	if (wl == nullptr)
		return 0;
	int error = wapbl_flush(wl, 1);
	if (error != 0 && !force)
		return error;
	if (error == 0) {
		error = wapbl_begin(wl, __FILE__, __LINE__);
		if (error != 0 && !force)
			return error;
		if (error == 0) {
			fs->fs_flags &= ~FS_DOWAPBL;
			(void)ffs_wapbl_sbupdate(ump);
			wapbl_end(wl);
		}
	}
	error = wapbl_stop(wl, force);
	if (error != 0) {
		fs->fs_flags |= FS_DOWAPBL;
		return error;
	}
	fs->fs_flags &= ~FS_DOWAPBL;
	mp->mnt_wapbl = nullptr;
	return 0;
}

// The fast file system in service: mounting from a block device (new
// mounts, updates, reload), unmounting, loading inodes into vnodes, file
// handles, statistics, the sync pass and the superblock and summary
// write-back.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/dkio.h"
#include "sys/fcntl.h"
#include "sys/fstrans.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/disk.h"
#include "sys/namei.h"
#include "sys/pool.h"
#include "sys/stat.h"
#include "sys/sysctl.h"
#include "sys/time.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ufs/dir.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ufs/quota.h"
#include "ufs/ufs/quota2.h"
#include "ufs/ffs/ffs_snapshot.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_wapbl.h"
#include "ufs/ufs/ufs_wapbl.h"
#include "sys/wapbl.h"
#include "sys/module.h"
#include "sys/wapbl_replay.h"

// The journal, where the kernel has one; without it mounts have none.
#pragma weak ffs_wapbl_start
#pragma weak ffs_wapbl_stop
int	ffs_wapbl_replay_start(struct mount *, struct ffs_superblock *, struct vnode *)
	    __attribute__((weak));
#pragma weak wapbl_flush
#pragma weak wapbl_replay_write
#pragma weak wapbl_replay_stop
#pragma weak wapbl_replay_free
// The second quota format, where the kernel has it.
#pragma weak ffs_quota2_mount
#pragma weak quota2_umount

int ffs_log_changeopt;

namespace {

// Counts ffs_init calls; the caches exist from the first one until the matching last ffs_done.
int ffs_initcount;
pool_cache_t ffs_inode_cache, ffs_dinode1_cache, ffs_dinode2_cache;

struct ffs_superblock *
fs_of(const struct ufs_mountdata *ump)
{
	return (struct ffs_superblock *)ump->um_fs;
}

// Device transfers go through the device vnode's cache in whole sectors;
// the buffers are dropped afterwards because the pieces overlap (the
// superblock is read eight kilobytes wide at every candidate place).
constexpr int64_t SECT = FFS_DEVBSIZE;

// Moves len bytes at byte offset off. With wbuf null it reads, and a null rbuf then discards the
// data; otherwise it writes. off must be on a sector boundary, while len may end inside a sector.
int
devvp_xfer(struct vnode *devvp, int64_t off, void *rbuf, const void *wbuf, size_t len)
{
	if (off < 0 || (off & (SECT - 1)) != 0 || len == 0 || len > 2 * FFS_MAXBSIZE)
		return EINVAL;
	int size = (int)((len + SECT - 1) & ~(size_t)(SECT - 1));
	struct buf *bp = nullptr;
	int error;
	// A write that ends inside a sector reads first, so the rest of that sector survives: with
	// 512-byte sectors, 700 bytes become a 1024-byte transfer whose last 324 bytes are kept.
	// Whole-sector writes skip the read.
	if (wbuf == nullptr || (size_t)size != len) {
		error = bread(devvp, off / SECT, size, nullptr, 0, &bp);
		if (error != 0) {
			if (bp != nullptr)
				brelse(bp, BC_INVAL);
			return error;
		}
		// A transfer that stopped short, as at the end of the device, is an error even when bread
		// reported none.
		if ((size_t)(bp->b_bcount - bp->b_resid) < len) {
			brelse(bp, BC_INVAL);
			return EIO;
		}
	} else {
		bp = getblk(devvp, off / SECT, size, 0, 0);
		if (bp == nullptr)
			return ENOMEM;
	}
	if (wbuf == nullptr) {
		if (rbuf != nullptr)
			memcpy(rbuf, bp->b_data, len);
		brelse(bp, BC_INVAL);
		return 0;
	}
	memcpy(bp->b_data, wbuf, len);
	error = bwrite(bp);
	// A journal holds the written buffer until its commit writes it home.
	if (wapbl_vphaswapbl(devvp))
		return error;
	// Forget the written buffer too: its size is this call's.
	bp = getblk(devvp, off / SECT, size, 0, 0);
	if (bp != nullptr)
		brelse(bp, BC_INVAL);
	return error;
}

// Copies into the mount what the shared ufs code needs, so that it need not know the superblock's
// layout. The mount takes over fl and the superblock inside it.
void
init_mountdata(struct ufs_mountdata *ump, struct mount *mp, struct vnode *devvp,
    struct ffs_fsload *fl)
{
	struct ffs_superblock *fs = fl->fl_fs;
	ump->um_mount = mp;
	ump->um_dev = v_rdev(devvp);
	ump->um_devvp = devvp;
	ump->um_layout = fl->fl_version == 2 ? UFS_LAYOUT_UFS2 : UFS_LAYOUT_UFS1;
	ump->um_ops = &ffs_ufsops;
	ump->um_fs = fs;
	ump->um_fsload = fl;
	ump->um_ptrsperblk = (uint32_t)fs->fs_ptrsperblk;
	// The pointer count is a power of two, so its trailing zeros are its logarithm: 2048 pointers
	// give 11. The next line turns fragments into 512-byte sectors in the same way, 2048-byte
	// fragments giving a shift of 2.
	ump->um_ptrshift = fs->fs_ptrsperblk != 0 ? __builtin_ctz((unsigned)fs->fs_ptrsperblk) : -1;
	ump->um_ptrtodevshift = fs->fs_fragbshift - 9;
	ump->um_bshift = fs->fs_bshift;
	ump->um_seqstep = fs->fs_frag;
	ump->um_shortlinkmax = fs->fs_maxshortlink;
	ump->um_dirchunk = 512;
	ump->um_filesizemax = (off_t)fs->fs_maxfsize;
}

} // namespace

int
ffs_devvp_read(void *devvp, int64_t off, void *buf, size_t len)
{
	return devvp_xfer((struct vnode *)devvp, off, buf, nullptr, len);
}

int
ffs_devvp_write(void *devvp, int64_t off, const void *buf, size_t len)
{
	return devvp_xfer((struct vnode *)devvp, off, nullptr, buf, len);
}

// The disk layer's partition information, where the image has it.
#pragma weak getdiskinfo

// Whether the device's partition information calls it Apple UFS, which
// this file system does not read.
static bool
ffs_apple_partition(struct vnode *devvp)
{
	// With no getdiskinfo in the kernel, or when it fails, the answer is no; dkw is looked at only
	// after it has been filled.
	struct dkwedge_desc dkw;
	return getdiskinfo != nullptr && getdiskinfo(devvp, &dkw) == 0 &&
	    strcmp(dkw.dkw_ptype, "appleufs") == 0;
}

// A replay still held (read-only mount, or a failed mount) is let go.
static void
ffs_wapbl_drop_replay(struct mount *mp)
{
	// The pointer is cleared at the end, so calling this again, or without a replay, does nothing.
	if (mp->mnt_wapbl_replay == nullptr)
		return;
	wapbl_replay_stop(mp->mnt_wapbl_replay);
	wapbl_replay_free(mp->mnt_wapbl_replay);
	mp->mnt_wapbl_replay = nullptr;
}

// Builds the mount in stages: drop stale device buffers, load the superblock, replay the log,
// check the device, fill in mp, then start quotas, journal and snapshots. Every failure after a
// successful load must close fl before going to the fail label, which frees just the structures
// themselves.
int
ffs_mountfs(struct vnode *devvp, struct mount *mp, struct lwp *l)
{
	kauth_cred_t cred = l != nullptr ? l->l_cred : NOCRED;
	bool ronly = (mp->mnt_flag & MNT_RDONLY) != 0;
	struct ffs_dev dev = ffs_devvp_dev(devvp);
	int error;

	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	error = vinvalbuf(devvp, 1, cred, l, false, 0);
	VOP_UNLOCK(devvp);
	if (error)
		return error;
	// From here on a failure has to undo this as well, which the fail label does.
	if ((error = fstrans_mount(mp)) != 0)
		return error;

	struct ufs_mountdata *ump = (struct ufs_mountdata *)kmem_zalloc(sizeof(*ump), KM_SLEEP);
	mutex_init(&ump->um_lock, MUTEX_DEFAULT, IPL_NONE);
	struct ffs_fsload *fl = (struct ffs_fsload *)kmem_zalloc(sizeof(*fl), KM_SLEEP);
	int lflags = (ronly ? FFS_LOAD_RDONLY : 0) | ((mp->mnt_flag & MNT_FORCE) ? FFS_LOAD_FORCE : 0);
	const char *devpath = mp->mnt_stat.f_mntfromname;
	const char *mntpath = mp->mnt_stat.f_mntonname;
	error = ffs_fsload(&dev, lflags, devpath, mntpath, fl);
	if (error)
		goto fail;

	struct ffs_superblock *fs;
	fs = fl->fl_fs;
	// A replay already held by the mount is not started twice. The function is weak, so a kernel
	// without the journal skips this block.
	if ((fs->fs_flags & FS_DOWAPBL) && mp->mnt_wapbl_replay == nullptr &&
	    ffs_wapbl_replay_start != nullptr) {
		error = ffs_wapbl_replay_start(mp, fs, devvp);
		if (error == 0 && !ronly) {
			// The log goes home first; what is loaded is what it made.
			error = wapbl_replay_write(mp->mnt_wapbl_replay, devvp);
			wapbl_replay_stop(mp->mnt_wapbl_replay);
			(void)ffs_fsclose(nullptr, fl, true);
			// The close released what fl pointed to; clearing it gives the second load the same
			// zeroed structure as the first.
			memset(fl, 0, sizeof(*fl));
			if (error == 0) {
				// Blocks cached before the replay may be older than what the log has just written,
				// so they are dropped before loading again.
				vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
				error = vinvalbuf(devvp, 0, cred, l, false, 0);
				VOP_UNLOCK(devvp);
			}
			if (error == 0)
				error = ffs_fsload(&dev, lflags, devpath, mntpath, fl);
			if (error) {
				ffs_wapbl_drop_replay(mp);
				goto fail;
			}
			// The reload made a new superblock; the old pointer refers to freed memory.
			fs = fl->fl_fs;
		} else if (error == 0) {
			// Read-only: loaded again with the log's copies over the
			// device's blocks, and nothing written.
			(void)ffs_fsclose(nullptr, fl, true);
			memset(fl, 0, sizeof(*fl));
			vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
			error = vinvalbuf(devvp, 0, cred, l, false, 0);
			VOP_UNLOCK(devvp);
			if (error == 0) {
				// The device points at the mount just for this load. It is cleared again at once
				// because the failure exits that follow do not reset it.
				v_specmountpoint(devvp) = mp;
				error = ffs_fsload(&dev, lflags, devpath, mntpath, fl);
				v_specmountpoint(devvp) = nullptr;
			}
			if (error) {
				ffs_wapbl_drop_replay(mp);
				goto fail;
			}
			fs = fl->fl_fs;
		} else {
			(void)ffs_fsclose(&dev, fl, ronly);
			goto fail;
		}
	}
	if (ffs_apple_partition(devvp)) {
		error = EINVAL;
		(void)ffs_fsclose(&dev, fl, ronly);
		goto fail;
	}
	if (!ronly) {
		// The device must really be as large as the file system says.
		uint8_t *last = (uint8_t *)kmem_alloc((size_t)fs->fs_fragsize, KM_SLEEP);
		// Reads the last fragment: for a size of 1000 that is number 999.
		error = ffs_devvp_read(devvp, ffs_fsbtodb(fs, fs->fs_size - 1) * FFS_DEVBSIZE, last,
		    (size_t)fs->fs_fragsize);
		kmem_free(last, (size_t)fs->fs_fragsize);
		if (error) {
			// A short read means the device ends too early, which is reported as an invalid file
			// system and not as an I/O fault.
			if (error == EIO)
				error = EINVAL;
			(void)ffs_fsclose(&dev, fl, ronly);
			goto fail;
		}
		if ((fs->fs_flags & FS_HASQUOTA2) && ffs_quota2_mount == nullptr) {
			printf("%s: options QUOTA2 not enabled%s\n", mntpath,
			    (mp->mnt_flag & MNT_FORCE) ? "" : ", not mounting");
			// A forced mount goes on without the quotas, with just the message printed.
			if ((mp->mnt_flag & MNT_FORCE) == 0) {
				error = EINVAL;
				(void)ffs_fsclose(&dev, fl, ronly);
				goto fail;
			}
		}
	}

	init_mountdata(ump, mp, devvp, fl);
	mp->mnt_data = ump;
	// The file system id is made from the device number and the type name, so it stays the same as
	// long as the device keeps its number.
	mp->mnt_stat.f_fsidx.__fsid_val[0] = (int32_t)v_rdev(devvp);
	mp->mnt_stat.f_fsidx.__fsid_val[1] = makefstype("ffs");
	mp->mnt_stat.f_fsid = (u_long)mp->mnt_stat.f_fsidx.__fsid_val[0];
	mp->mnt_stat.f_namemax = UFS_MAXNAMLEN;
	if (fs->fs_maxshortlink > 0)
		mp->mnt_iflag |= IMNT_DTYPE;
	else
		mp->mnt_iflag &= ~IMNT_DTYPE;
	mp->mnt_fs_bshift = fs->fs_bshift;
	mp->mnt_dev_bshift = DEV_BSHIFT;
	mp->mnt_flag |= MNT_LOCAL;
	mp->mnt_iflag |= IMNT_MPSAFE;
	// Once this is set, each later failure has to clear it before leaving.
	v_specmountpoint(devvp) = mp;
	(void)ffs_statvfs(mp, &mp->mnt_stat);
	if (ffs_quota2_mount != nullptr && (error = ffs_quota2_mount(mp)) != 0) {
		// A quota vnode already cached goes with the mount.
		(void)vflush(mp, nullptr, FORCECLOSE);
		v_specmountpoint(devvp) = nullptr;
		(void)ffs_fsclose(&dev, fl, ronly);
		goto fail;
	}
	// The journal is started after the quotas and before the snapshots are linked, and not at all
	// for a read-only mount.
	if (!ronly && ffs_wapbl_start != nullptr) {
		error = ffs_wapbl_start(mp);
		if (error) {
			v_specmountpoint(devvp) = nullptr;
			(void)ffs_fsclose(&dev, fl, ronly);
			ffs_wapbl_drop_replay(mp);
			goto fail;
		}
	}
	if (!ronly)
		ffs_snapshot_mount(mp);
	return 0;

fail:
	// Frees the holders but not what fl refers to, so each path that loaded it has closed it by
	// now. mnt_data is cleared so that mp keeps no pointer to the freed ump.
	kmem_free(fl, sizeof(*fl));
	mutex_destroy(&ump->um_lock);
	kmem_free(ump, sizeof(*ump));
	mp->mnt_data = nullptr;
	fstrans_unmount(mp);
	return error;
}

// Records the path in the mount's statistics and in the superblock. The field is zeroed first
// because the shorter of two names would leave a tail: "/mnt" over "/usr/home" would still have
// "home" behind its terminator.
void
ffs_set_mntpath(struct mount *mp, const char *path)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	strlcpy(mp->mnt_stat.f_mntonname, path, sizeof(mp->mnt_stat.f_mntonname));
	memset(fs->fs_mountpath, 0, sizeof(fs->fs_mountpath));
	strlcpy(fs->fs_mountpath, path, sizeof(fs->fs_mountpath));
}

// Serves new mounts, updates and requests for the arguments. It holds one reference on devvp
// throughout: a new mount keeps it until ffs_unmount, while an update gives it back, as the mount
// has its own.
int
ffs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct ffs_mountargs *args = (struct ffs_mountargs *)data;
	struct lwp *l = curlwp;
	struct vnode *devvp = nullptr;
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	int error = 0, uerror;

	if (args == nullptr || *data_len < sizeof(*args))
		return EINVAL;
	// A request for the arguments changes nothing on the mount and returns a null device path.
	if (mp->mnt_flag & MNT_GETARGS) {
		if (ump == nullptr)
			return EIO;
		args->ma_devpath = 0;
		*data_len = sizeof(*args);
		return 0;
	}
	bool update = (mp->mnt_flag & MNT_UPDATE) != 0;
	if (args->ma_devpath != 0) {
		error = namei_simple_user((const char *)(uintptr_t)args->ma_devpath,
		    NSM_FOLLOW_NOEMULROOT, &devvp);
		if (error)
			return error;
		if (!update) {
			if (devvp->v_type != VBLK)
				error = ENOTBLK;
			else if (bdevsw_lookup(v_rdev(devvp)) == nullptr)
				error = ENXIO;
		} else if (devvp != ump->um_devvp) {
			// Another vnode for the same device is accepted, but the mount's own takes its place
			// and the reference moves with it. A different device is refused.
			if (v_rdev(devvp) != ump->um_dev)
				error = EINVAL;
			else {
				vrele(devvp);
				devvp = ump->um_devvp;
				vref(devvp);
			}
		}
	} else if (!update) {
		return EINVAL;
	} else {
		// The extra reference makes this case end like the lookup above, so the code below can
		// release devvp without asking where it came from.
		devvp = ump->um_devvp;
		vref(devvp);
	}
	if (error) {
		vrele(devvp);
		return error;
	}

	// The caller must be allowed to open the device as the mount will.
	mode_t accessmode = VREAD;
	// Write access is needed for a new writable mount and for an upgrade from read-only, not for
	// other updates.
	if ((!update && (mp->mnt_flag & MNT_RDONLY) == 0) ||
	    (update && (mp->mnt_iflag & IMNT_WANTRDWR)))
		accessmode |= VWRITE;
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	error = genfs_can_mount(devvp, accessmode, l->l_cred);
	VOP_UNLOCK(devvp);
	if (error) {
		vrele(devvp);
		return error;
	}
	// Clearing MNT_LOG here also makes the update path below stop a running journal when a
	// writable mount turns read-only.
	if ((mp->mnt_flag & MNT_RDONLY) && !(mp->mnt_iflag & IMNT_WANTRDWR))
		mp->mnt_flag &= ~MNT_LOG;

	// Both names come from the caller's space.
	char *onname = (char *)kmem_zalloc(MAXPATHLEN, KM_SLEEP);
	size_t done;
	// An update without a device path records no names.
	error = update && args->ma_devpath == 0 ? 0 : copyinstr(path, onname, MAXPATHLEN, &done);
	if (error == 0 && !update)
		error = copyinstr((const void *)(uintptr_t)args->ma_devpath,
		    mp->mnt_stat.f_mntfromname, sizeof(mp->mnt_stat.f_mntfromname), &done);
	if (error) {
		kmem_free(onname, MAXPATHLEN);
		vrele(devvp);
		return error;
	}
	// The open mode is kept in xflags so that a failed mount closes the device with the flags it
	// was opened with.
	if (!update) {
		int xflags = (mp->mnt_flag & MNT_RDONLY) ? FREAD : FREAD | FWRITE;
		vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
		error = VOP_OPEN(devvp, xflags, FSCRED);
		VOP_UNLOCK(devvp);
		if (error == 0) {
			strlcpy(mp->mnt_stat.f_mntonname, onname, sizeof(mp->mnt_stat.f_mntonname));
			strlcpy(mp->mnt_stat.f_fstypename, "ffs", sizeof(mp->mnt_stat.f_fstypename));
			error = ffs_mountfs(devvp, mp, l);
			if (error) {
				vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
				(void)VOP_CLOSE(devvp, xflags, NOCRED);
				VOP_UNLOCK(devvp);
			}
		}
		if (error) {
			kmem_free(onname, MAXPATHLEN);
			vrele(devvp);
			return error;
		}
		ump = VFSTOUFS(mp);
	} else {
		vrele(devvp);
		struct ffs_superblock *fs = fs_of(ump);
		// Going read-only: files are flushed first, then superblock and summaries, and only then
		// is the file system marked clean. A failure on the way returns with the mount still
		// writable.
		if (fs->fs_ronly == 0 && (mp->mnt_flag & MNT_RDONLY)) {
			int flags = WRITECLOSE | ((mp->mnt_flag & MNT_FORCE) ? FORCECLOSE : 0);
			error = ffs_flushfiles(mp, flags, l);
			if (error == 0)
				error = ffs_cgupdate(ump, MNT_WAIT);
			// Bit 2 says the file system was clean when it became writable. Without it the clean
			// mark is not set, so damage present before the mount is not hidden.
			if (error == 0 && (fs->fs_clean & 2)) {
				if (mp->mnt_flag & MNT_SOFTDEP)
					fs->fs_flags &= ~FS_HASSOFTDEP;
				fs->fs_clean = 1;
				error = ffs_sbupdate(ump, MNT_WAIT);
			}
			if (error)
				{ kmem_free(onname, MAXPATHLEN); return error; }
		}
		if (!(mp->mnt_flag & MNT_LOG) && ffs_wapbl_stop != nullptr) {
			error = ffs_wapbl_stop(mp, mp->mnt_flag & MNT_FORCE);
			if (error)
				{ kmem_free(onname, MAXPATHLEN); return error; }
		}
		// Set only after the flush and the journal stop have succeeded. fs_modified is cleared
		// with it because ffs_sync panics on a read-only file system that is marked modified.
		if (fs->fs_ronly == 0 && (mp->mnt_flag & MNT_RDONLY)) {
			fs->fs_ronly = 1;
			fs->fs_modified = 0;
		}
		if (mp->mnt_flag & MNT_RELOAD) {
			error = ffs_reload(mp, l->l_cred, l);
			if (error)
				{ kmem_free(onname, MAXPATHLEN); return error; }
		}
		if (fs->fs_ronly && (mp->mnt_iflag & IMNT_WANTRDWR)) {
			if ((fs->fs_flags & FS_HASQUOTA2) && ffs_quota2_mount == nullptr) {
				printf("%s: options QUOTA2 not enabled%s\n", mp->mnt_stat.f_mntonname,
				    (mp->mnt_flag & MNT_FORCE) ? "" : ", not mounting");
				{ kmem_free(onname, MAXPATHLEN); return EINVAL; }
			}
			fs->fs_ronly = 0;
			// A clean value of 1 becomes 2, in use but clean before; 0 stays 0, so an unclean file
			// system remains known as such.
			fs->fs_clean = (uint8_t)(fs->fs_clean << 1);
			fs->fs_modified = 1;
			// The log held since the read-only mount goes home now.
			if ((fs->fs_flags & FS_DOWAPBL) && mp->mnt_wapbl_replay != nullptr) {
				printf("%s: replaying log to disk\n", mp->mnt_stat.f_mntonname);
				error = wapbl_replay_write(mp->mnt_wapbl_replay, ump->um_devvp);
				if (error)
					{ kmem_free(onname, MAXPATHLEN); return error; }
				wapbl_replay_stop(mp->mnt_wapbl_replay);
				// With the log written home the contents are consistent, whatever the mark said
				// before.
				fs->fs_clean = 2;
			}
		}
		if (!fs->fs_ronly && ffs_wapbl_start != nullptr) {
			error = ffs_wapbl_start(mp);
			if (error)
				{ kmem_free(onname, MAXPATHLEN); return error; }
		}
		// onname is still empty in this case, and ffs_set_mntpath would wipe the recorded path
		// with it.
		if (args->ma_devpath == 0)
			goto finish;
	}
	ffs_set_mntpath(mp, onname);

finish:;
	kmem_free(onname, MAXPATHLEN);
	struct ffs_superblock *fs = fs_of(ump);
	uerror = 0;
	fs->fs_flags &= ~FS_HASSOFTDEP;
	// Set when the mount became writable above; the superblock and summaries are written at once
	// so that the disk shows the in-use mark.
	if (fs->fs_modified) {
		fs->fs_modified = 0;
		if (fs->fs_clean & 2)
			fs->fs_wtime = ufs_now_seconds();
		else {
			printf("%s: file system not clean (fs_clean=%#x); please fsck(8)\n",
			    mp->mnt_stat.f_mntfromname, fs->fs_clean);
			printf("%s: lost blocks %lld files %d\n", mp->mnt_stat.f_mntfromname,
			    (long long)fs->fs_pendblks, fs->fs_pendinos);
		}
		(void)ffs_cgupdate(ump, MNT_WAIT);
	}
	if (mp->mnt_flag & MNT_SOFTDEP) {
		printf("%s: `-o softdep' is no longer supported, consider `-o log'\n",
		    mp->mnt_stat.f_mntfromname);
		mp->mnt_flag &= ~MNT_SOFTDEP;
	}
	return uerror;
}

// Everything of a read-only mount read again from its device.
int
ffs_reload(struct mount *mp, kauth_cred_t cred, struct lwp *l)
{
	// Used after something else has changed the device, such as a file system check. It replaces
	// the superblock, the summaries and the inodes in core but keeps the mount's own structures
	// and their addresses.
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_fsload *fl = ump->um_fsload;
	struct ffs_superblock *fs = fs_of(ump);
	struct vnode *devvp = ump->um_devvp;
	int error;

	if ((mp->mnt_flag & MNT_RDONLY) == 0)
		return EINVAL;
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	error = vinvalbuf(devvp, 0, cred, l, false, 0);
	VOP_UNLOCK(devvp);
	if (error)
		panic("ffs_reload: dirty1");

	size_t len = (size_t)fl->fl_sbbytes;
	// Read into a separate buffer, so that a failed read or a rejected superblock does not
	// overwrite the mount's copy.
	struct ffs_superblock *nfs = (struct ffs_superblock *)kmem_alloc(len, KM_SLEEP);
	error = ffs_devvp_read(devvp, fs->fs_sbloc / FFS_DEVBSIZE * FFS_DEVBSIZE, nfs, len);
	if (error) {
		kmem_free(nfs, len);
		return error;
	}
	fs->fs_flags &= ~FS_INCORE;
	// The sizes of what the mount allocated from the old copy stay: a
	// superblock that changed them is not taken.
	if ((nfs->fs_magicnum != FFS_UFS1_MAGIC && nfs->fs_magicnum != FFS_UFS2_MAGIC) ||
	    nfs->fs_bsize < FFS_SBFIXEDSIZE || nfs->fs_bsize > FFS_MAXBSIZE ||
	    (fl->fl_oldsave == nullptr && (nfs->fs_sbbytes != fs->fs_sbbytes)) ||
	    nfs->fs_sumbytes != fs->fs_sumbytes || nfs->fs_ncgs != fs->fs_ncgs ||
	    ffs_sbvalidate(nfs, fl->fl_version) != 0) {
		kmem_free(nfs, len);
		return EIO;
	}
	// The pointers and in-memory state belong to this mount and would be overwritten by the copy
	// below. The location is kept as well, since ffs_oldfscompat_read needs it for an old-format
	// superblock.
	int64_t sbloc = fs->fs_sbloc;
	nfs->fs_sumarray = fs->fs_sumarray;
	nfs->fs_maxclust = fs->fs_maxclust;
	nfs->fs_cgdirs = fs->fs_cgdirs;
	nfs->fs_ronly = fs->fs_ronly;
	nfs->fs_snapactive = fs->fs_snapactive;
	memcpy(fs, nfs, len);
	kmem_free(nfs, len);
	if (ffs_apple_partition(devvp))
		return EIO;

	ump->um_shortlinkmax = fs->fs_maxshortlink;
	ump->um_dirchunk = 512;
	if (fs->fs_maxshortlink > 0)
		mp->mnt_iflag |= IMNT_DTYPE;
	else
		mp->mnt_iflag &= ~IMNT_DTYPE;
	// The bytes just copied are in the old layout again, so the conversion done at mount has to be
	// repeated.
	if (fl->fl_oldsave != nullptr)
		ffs_oldfscompat_read(fs, fl->fl_oldsave, sbloc);
	mutex_enter(&ump->um_lock);
	ump->um_filesizemax = (off_t)fs->fs_maxfsize;
	if ((fs->fs_flags & ~FS_KNOWNFLAGS) != 0) {
		printf("%s: unknown ufs flags: 0x%08x%s\n", mp->mnt_stat.f_mntonname, fs->fs_flags,
		    (mp->mnt_flag & MNT_FORCE) ? "" : ", not mounting");
		if ((mp->mnt_flag & MNT_FORCE) == 0) {
			mutex_exit(&ump->um_lock);
			return EINVAL;
		}
	}
	fs->fs_pendblks = 0;
	fs->fs_pendinos = 0;
	mutex_exit(&ump->um_lock);

	(void)ffs_statvfs(mp, &mp->mnt_stat);
	struct ffs_dev dev = ffs_devvp_dev(devvp);
	// Re-read the summary area into the array the mount has.
	int64_t n = (fs->fs_sumbytes + fs->fs_fragsize - 1) / fs->fs_fragsize;
	uint8_t *p = fl->fl_summary;
	// One block at a time with a shorter last piece: with 8 fragments per block and 10 in all, the
	// first read covers 8 and the second 2.
	for (int64_t i = 0; i < n; i += fs->fs_frag) {
		size_t plen = (size_t)fs->fs_bsize;
		if (i + fs->fs_frag > n)
			plen = (size_t)((n - i) * fs->fs_fragsize);
		error = dev.fd_read(dev.fd_arg, ffs_fsbtodb(fs, fs->fs_sumaddr + i) * FFS_DEVBSIZE,
		    p, plen);
		if (error)
			return error;
		p += plen;
	}
	// The real largest runs are not known after a reload, so each group starts from the highest
	// value; ffs_clusteracct sets the true one when it next changes the group.
	if (fs->fs_clustsumsize > 0 && fl->fl_maxclust != nullptr)
		for (int32_t i = 0; i < fs->fs_ncgs; i++)
			fl->fl_maxclust[i] = fs->fs_clustsumsize;

	// Every inode in core is read again.
	struct vnode *mvp = vnalloc(mp);
	// The list lock is released around work that may sleep. The marker mvp holds the place in the
	// list meanwhile, so the walk can go on even if vp has left it.
	mutex_enter(&mntvnode_lock);
	for (struct vnode *vp = TAILQ_FIRST(&mp->mnt_vnodelist); vp != nullptr && error == 0;
	    vp = vunmark(mvp)) {
		vmark(mvp, vp);
		if (vp->v_mount != mp || (vp->v_iflag & VI_MARKER) != 0)
			continue;
		mutex_enter(vp->v_interlock);
		if ((vp->v_iflag & VI_CLEAN) != 0) {
			mutex_exit(vp->v_interlock);
			continue;
		}
		if (vp->v_usecount == 0) {
			// Nobody uses it: it goes instead of being read again.
			mutex_exit(vp->v_interlock);
			mutex_exit(&mntvnode_lock);
			(void)vrecycle(vp, nullptr);
			mutex_enter(&mntvnode_lock);
			continue;
		}
		mutex_exit(&mntvnode_lock);
		// A vnode that can no longer be taken is passed over; the list lock is needed again before
		// the loop steps on.
		if (vget(vp, LK_EXCLUSIVE) != 0) {
			mutex_enter(&mntvnode_lock);
			continue;
		}
		if (vinvalbuf(vp, 0, cred, l, false, 0) != 0)
			panic("ffs_reload: dirty2");
		struct inode *ip = VTOI(vp);
		struct buf *bp;
		// Reads the whole block that holds the inode; ffs_load_inode is given the number to find
		// its place in it.
		error = bread(devvp, ffs_fsbtodb(fs, ffs_ino_to_fsba(fs, fl->fl_version,
		    (uint32_t)ip->i_number)), fs->fs_bsize, nullptr, 0, &bp);
		if (error == 0) {
			ffs_load_inode((const uint8_t *)bp->b_data, ip, fs, ip->i_number);
			if (fs->fs_old_inofmt < 2 && !ufs_is_ufs2(ip)) {
				ip->i_owner = ufs_din1(ip)->dn_olduid;
				ip->i_group = ufs_din1(ip)->dn_oldgid;
			}
			vp->v_size = vp->v_writesize = (off_t)ip->i_size;
		}
		if (bp != nullptr)
			brelse(bp, 0);
		vput(vp);
		mutex_enter(&mntvnode_lock);
	}
	mutex_exit(&mntvnode_lock);
	vnfree(mvp);
	return error;
}

// The order matters. Quotas go first, then ordinary files; system vnodes are skipped in that pass.
// After the snapshots are let go, a second pass skips none. The device and the journal come last,
// since flushing the files can still write to both.
int
ffs_flushfiles(struct mount *mp, int flags, struct lwp *l)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	int error = quota2_umount != nullptr ? quota2_umount(mp, flags) : 0;
	if (error)
		return error;
	error = quota1_umount(mp, flags);
	if (error)
		return error;
	error = vflush(mp, nullptr, SKIPSYSTEM | flags);
	if (error)
		return error;
	ffs_snapshot_unmount(mp);
	error = vflush(mp, nullptr, flags);
	if (error)
		return error;
	vn_lock(ump->um_devvp, LK_EXCLUSIVE | LK_RETRY);
	error = VOP_FSYNC(ump->um_devvp, l != nullptr ? l->l_cred : NOCRED, FSYNC_WAIT, 0, 0);
	VOP_UNLOCK(ump->um_devvp);
	if (error == 0 && mp->mnt_wapbl != nullptr)
		error = wapbl_flush(mp->mnt_wapbl, 1);
	// A forced flush ignores errors from the device and the journal, but those of the earlier
	// steps have already been returned.
	if (flags & FORCECLOSE)
		return 0;
	return error;
}

// Nothing is torn down until ffs_flushfiles has succeeded, so a busy file system stays mounted.
// Afterwards the clean mark is written, the journal stopped, the device closed and the memory
// freed, in that order.
int
ffs_unmount(struct mount *mp, int mntflags)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	struct ffs_fsload *fl = ump->um_fsload;
	struct vnode *devvp = ump->um_devvp;
	int error = ffs_flushfiles(mp, (mntflags & MNT_FORCE) ? FORCECLOSE : 0, curlwp);
	if (error)
		return error;
	bool ronly = fs->fs_ronly != 0;
	// The clean mark needs both a successful write of the summaries and bit 2, which says the file
	// system was clean when it became writable.
	if (!ronly && ffs_cgupdate(ump, MNT_WAIT) == 0 && (fs->fs_clean & 2)) {
		fs->fs_modified = 0;
		fs->fs_clean = 1;
		(void)ffs_sbupdate(ump, MNT_WAIT);
	}
	ffs_wapbl_drop_replay(mp);
	if (mp->mnt_wapbl != nullptr) {
		error = ffs_wapbl_stop(mp, mntflags & MNT_FORCE);
		if (error)
			return error;
	}
	// A device vnode that has been revoked has type VBAD and no longer carries the mount pointer's
	// storage.
	if (devvp->v_type != VBAD)
		v_specmountpoint(devvp) = nullptr;
	(void)vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
	// The close mode follows fs_ronly, so a mount that changed between read-only and writable
	// closes with its present mode. vput drops the reference held since ffs_mount.
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	(void)VOP_CLOSE(devvp, ronly ? FREAD : FREAD | FWRITE, NOCRED);
	vput(devvp);
	// Written back above: the close only frees.
	(void)ffs_fsclose(nullptr, fl, true);
	kmem_free(fl, sizeof(*fl));
	mutex_destroy(&ump->um_lock);
	kmem_free(ump, sizeof(*ump));
	mp->mnt_data = nullptr;
	mp->mnt_flag &= ~MNT_LOCAL;
	fstrans_unmount(mp);
	return 0;
}

// The wait argument is not used; the superblock is written in the same way whatever the caller
// passes.
int
ffs_sbupdate(struct ufs_mountdata *ump, int)
{
	struct ffs_dev dev = ffs_devvp_dev(ump->um_devvp);
	return ffs_sbwrite(&dev, ump->um_fsload);
}

// The summaries are written even when the superblock failed; if both fail, the superblock's error
// is returned.
int
ffs_cgupdate(struct ufs_mountdata *ump, int waitfor)
{
	int error = ffs_sbupdate(ump, waitfor);
	struct ffs_dev dev = ffs_devvp_dev(ump->um_devvp);
	int serror = ffs_sumwrite(&dev, ump->um_fsload);
	return error != 0 ? error : serror;
}

// Returns the inode's vnode locked and referenced, from the hash if it is there and otherwise read
// from disk. On failure *vpp is null.
int
ffs_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	struct inode *ip;
	struct vnode *vp;
	struct buf *bp;
	int error;

	*vpp = nullptr;
	// Inode numbers past the last group name no inode block.
	if (ino >= (uint64_t)fs->fs_ncgs * (uint32_t)fs->fs_inospercg)
		return EINVAL;
retry:
	error = ufs_ihashget(ump->um_dev, ino, LK_EXCLUSIVE, vpp);
	if (error || *vpp != nullptr)
		return error;
	error = getnewvnode(VT_UFS, mp, ffs_vnodeop_p, nullptr, &vp);
	if (error)
		return error;
	ip = (struct inode *)pool_cache_get(ffs_inode_cache, PR_WAITOK);
	mutex_enter(&ufs_hashlock);
	// Allocating may sleep, and another thread may have entered the same inode meanwhile. The
	// second look, under the hash lock, ensures that one inode never gets two vnodes; the loser
	// gives its own back and starts over.
	if (ufs_ihashlookup(ump->um_dev, ino) != nullptr) {
		mutex_exit(&ufs_hashlock);
		ungetnewvnode(vp);
		pool_cache_put(ffs_inode_cache, ip);
		goto retry;
	}
	vp->v_vflag |= VV_LOCKSWORK;
	memset(ip, 0, sizeof(*ip));
	vp->v_data = ip;
	genfs_node_init(vp, &ffs_genfsops);
	ip->i_vnode = vp;
	ip->i_ump = ump;
	ip->i_fs = fs;
	ip->i_dev = ump->um_dev;
	ip->i_number = ino;
	ufsquota_init(ip);
	// Locked before it enters the hash, so a thread that finds it there waits until the inode has
	// been loaded.
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	ufs_ihashins(ip);
	mutex_exit(&ufs_hashlock);

	int version = ump->um_layout == UFS_LAYOUT_UFS2 ? 2 : 1;
	error = bread(ump->um_devvp, ffs_fsbtodb(fs, ffs_ino_to_fsba(fs, version, (uint32_t)ino)),
	    fs->fs_bsize, nullptr, 0, &bp);
	// The inode is in the hash already, so it goes away through vput and not by a direct free. It
	// has no dinode image yet, which ffs_inode_free allows for.
	if (error) {
		if (bp != nullptr)
			brelse(bp, 0);
		vput(vp);
		return error;
	}
	ip->i_dinimage = pool_cache_get(version == 2 ? ffs_dinode2_cache : ffs_dinode1_cache,
	    PR_WAITOK);
	ffs_load_inode((const uint8_t *)bp->b_data, ip, fs, ino);
	brelse(bp, 0);

	ufs_vinit(mp, ffs_specop_p, ffs_fifoop_p, &vp);
	// The inode holds its own reference on the device vnode.
	ip->i_devvp = ump->um_devvp;
	vref(ip->i_devvp);
	// Old-format inodes keep owner and group in other fields, which are copied to the common ones.
	if (fs->fs_old_inofmt < 2 && version == 1) {
		ip->i_owner = ufs_din1(ip)->dn_olduid;
		ip->i_group = ufs_din1(ip)->dn_oldgid;
	}
	vp->v_size = vp->v_writesize = (off_t)ip->i_size;
	*vpp = vp;
	return 0;
}

// Frees what vget allocated for an inode.
void
ffs_inode_free(struct inode *ip)
{
	// The image is null when the inode block could not be read. It is freed before ip because ip
	// tells which cache it came from.
	if (ip->i_dinimage != nullptr)
		pool_cache_put(ufs_is_ufs2(ip) ? ffs_dinode2_cache : ffs_dinode1_cache,
		    ip->i_dinimage);
	pool_cache_put(ffs_inode_cache, ip);
}

// When the caller's buffer is too small, the size needed is stored and E2BIG returned, so the
// caller can ask again. The handle is cleared first so that each of its bytes has a defined value.
int
ffs_vptofh(struct vnode *vp, void *fhp, size_t *fh_size)
{
	struct inode *ip = VTOI(vp);
	if (*fh_size < sizeof(struct ffs_fhandle)) {
		*fh_size = sizeof(struct ffs_fhandle);
		return E2BIG;
	}
	*fh_size = sizeof(struct ffs_fhandle);
	struct ffs_fhandle fh;
	memset(&fh, 0, sizeof(fh));
	fh.fh_len = sizeof(struct ffs_fhandle);
	fh.fh_ino = (uint32_t)ip->i_number;
	fh.fh_gen = (int32_t)ip->i_gennum;
	memcpy(fhp, &fh, sizeof(fh));
	return 0;
}

int
ffs_fhtovp(struct mount *mp, void *fhp, struct vnode **vpp)
{
	struct ffs_superblock *fs = fs_of(VFSTOUFS(mp));
	struct ffs_fhandle fh;
	// Copied to a local because the caller's bytes need not be aligned for the structure.
	memcpy(&fh, fhp, sizeof(fh));
	*vpp = nullptr;
	if (fh.fh_len != sizeof(struct ffs_fhandle))
		return EINVAL;
	// Tested before the lookup, so a number out of range counts as a stale handle; ffs_vget would
	// answer EINVAL.
	if (fh.fh_ino < UFS_ROOT_INUMBER ||
	    fh.fh_ino >= (uint64_t)fs->fs_ncgs * (uint32_t)fs->fs_inospercg)
		return ESTALE;
	struct vnode *nvp;
	int error = mp->mnt_op->vfs_vget(mp, fh.fh_ino, &nvp);
	if (error)
		return error;
	struct inode *ip = VTOI(nvp);
	// A freed inode has mode 0, and one used again has another generation number. In both cases
	// the handle names a file that no longer exists, and the vnode just obtained is released.
	if (ip->i_filemode == 0 || ip->i_gennum != (uint32_t)fh.fh_gen) {
		vput(nvp);
		return ESTALE;
	}
	*vpp = nvp;
	return 0;
}

// Counts are in fragments. The lock keeps the totals and the pending counts from changing between
// the reads.
int
ffs_statvfs(struct mount *mp, struct statvfs *sbp)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	mutex_enter(&ump->um_lock);
	sbp->f_bsize = (u_long)fs->fs_bsize;
	sbp->f_frsize = (u_long)fs->fs_fragsize;
	sbp->f_iosize = (u_long)fs->fs_bsize;
	sbp->f_blocks = (uint64_t)fs->fs_ndfrags;
	// Free blocks are turned into fragments, and pending blocks from 512-byte sectors. With 8
	// fragments of 2048 bytes, 100 blocks, 5 fragments and 16 pending sectors give 800 + 5 + 4 =
	// 809.
	uint64_t bfree = ((uint64_t)fs->fs_sumtotal[1] << fs->fs_fragshift) +
	    (uint64_t)fs->fs_sumtotal[3] + (uint64_t)(fs->fs_pendblks >> (fs->fs_fragbshift - 9));
	// A reserve of 5 percent of 1000 fragments is 50. Once fewer than that are free, ordinary
	// users see 0 available, as the test below keeps the unsigned difference from wrapping.
	uint64_t reserved = (uint64_t)fs->fs_ndfrags * (uint64_t)fs->fs_minfreepct / 100;
	sbp->f_bfree = bfree;
	sbp->f_bavail = bfree > reserved ? bfree - reserved : 0;
	sbp->f_bresvd = reserved;
	// The two inode numbers below the root are not counted as files.
	sbp->f_files = (uint64_t)fs->fs_ncgs * (uint32_t)fs->fs_inospercg - 2;
	sbp->f_ffree = (uint64_t)fs->fs_sumtotal[2] + (uint64_t)fs->fs_pendinos;
	sbp->f_favail = sbp->f_ffree;
	sbp->f_fresvd = 0;
	mutex_exit(&ump->um_lock);
	if (sbp != &mp->mnt_stat)
		copy_statvfs_info(sbp, mp);
	return 0;
}

// Writes files first, then the device's buffers, quotas, superblock with summaries, and the
// journal. An error does not stop the pass; the last one seen is returned.
int
ffs_sync(struct mount *mp, int waitfor, kauth_cred_t cred)
{
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = fs_of(ump);
	int allerror = 0, error;

	if (fs->fs_modified && fs->fs_ronly) {
		printf("fs = %s\n", fs->fs_mountpath);
		panic("update: rofs mod");
	}
	struct vnode *mvp = vnalloc(mp);
	fstrans_start(mp, FSTRANS_SHARED);
loop:
	mutex_enter(&mntvnode_lock);
	for (struct vnode *vp = TAILQ_FIRST(&mp->mnt_vnodelist); vp != nullptr;
	    vp = vunmark(mvp)) {
		vmark(mvp, vp);
		// The vnode now belongs to another mount, so its list links no longer lead through this
		// one; the walk starts again from the head.
		if (vp->v_mount != mp) {
			(void)vunmark(mvp);
			mutex_exit(&mntvnode_lock);
			goto loop;
		}
		if ((vp->v_iflag & VI_MARKER) != 0)
			continue;
		mutex_enter(vp->v_interlock);
		struct inode *ip = VTOI(vp);
		bool skip = ip == nullptr || (vp->v_iflag & (VI_XLOCK | VI_CLEAN)) != 0 ||
		    vp->v_type == VNON;
		if (!skip) {
			bool pending = (ip->i_flag & (IN_ACCESS | IN_CHANGE | IN_UPDATE |
			    IN_MODIFIED | IN_MODIFY | IN_ACCESSED)) != 0;
			// The lazy pass looks at pending inode changes alone; other passes also take vnodes
			// that have dirty buffers.
			if (waitfor == MNT_LAZY)
				skip = !pending;
			else
				skip = !pending && LIST_EMPTY(&vp->v_dirtyblkhd);
		}
		if (skip) {
			mutex_exit(vp->v_interlock);
			continue;
		}
		mutex_exit(&mntvnode_lock);
		// A vnode locked by someone else is passed over without waiting and without an error.
		// ENOENT means it is going away, and the walk restarts.
		error = vget(vp, LK_EXCLUSIVE | LK_NOWAIT);
		if (error) {
			mutex_enter(&mntvnode_lock);
			if (error == ENOENT) {
				(void)vunmark(mvp);
				mutex_exit(&mntvnode_lock);
				goto loop;
			}
			continue;
		}
		if (waitfor == MNT_LAZY) {
			if (ump->um_ops->uo_update != nullptr)
				error = ump->um_ops->uo_update(vp, nullptr, nullptr, UPDATE_CLOSE);
			else
				error = 0;
		} else
			error = VOP_FSYNC(vp, cred, waitfor == MNT_WAIT ? FSYNC_WAIT : 0, 0, 0);
		if (error)
			allerror = error;
		vput(vp);
		mutex_enter(&mntvnode_lock);
	}
	mutex_exit(&mntvnode_lock);

	// Done after the files, because writing inodes back can leave new dirty buffers on the device.
	if (waitfor != MNT_LAZY && !LIST_EMPTY(&ump->um_devvp->v_dirtyblkhd)) {
		vn_lock(ump->um_devvp, LK_EXCLUSIVE | LK_RETRY);
		error = VOP_FSYNC(ump->um_devvp, cred, waitfor == MNT_WAIT ? FSYNC_WAIT : 0, 0, 0);
		VOP_UNLOCK(ump->um_devvp);
		if (error)
			allerror = error;
	}
	if ((error = qsync(mp)) != 0)
		allerror = error;
	if (fs->fs_modified) {
		// Cleared before the write, so a change made while it is in progress sets the flag again
		// and the next sync picks it up.
		fs->fs_modified = 0;
		fs->fs_wtime = ufs_now_seconds();
		int wjerr = UFS_WAPBL_BEGIN(mp);
		error = ffs_cgupdate(ump, waitfor);
		if (error)
			allerror = error;
		// The transaction is ended only if it was begun; the write itself goes ahead in either
		// case.
		if (wjerr == 0)
			UFS_WAPBL_END(mp);
	}
	if (mp->mnt_wapbl != nullptr) {
		error = wapbl_flush(mp->mnt_wapbl, 0);
		if (error)
			allerror = error;
	}
	fstrans_done(mp);
	vnfree(mvp);
	return allerror;
}

// Command 1 suspends the file system and 2 resumes it. Suspending first moves to the intermediate
// state, syncs, then enters the full state and flushes the journal; a failure in these later steps
// returns it to normal.
int
ffs_suspendctl(struct mount *mp, int cmd)
{
	int error;
	switch (cmd) {
	case 1:
		if ((error = fstrans_setstate(mp, FSTRANS_SUSPENDING)) != 0)
			return error;
		error = ffs_sync(mp, MNT_WAIT, curlwp->l_cred);
		if (error == 0)
			error = fstrans_setstate(mp, FSTRANS_SUSPENDED);
		if (error == 0 && mp->mnt_wapbl != nullptr)
			error = wapbl_flush(mp->mnt_wapbl, 1);
		if (error) {
			(void)fstrans_setstate(mp, FSTRANS_NORMAL);
			return error;
		}
		return 0;
	case 2:
		return fstrans_setstate(mp, FSTRANS_NORMAL);
	default:
		return EINVAL;
	}
}

// The device of a mounted file system: its buffers, then on request the
// drive's write cache.
int
ffs_vfs_fsync(struct vnode *vp, int flags)
{
	// The journal owns the device's delayed writes: it flushes them.
	struct mount *mp = vp->v_specnode != nullptr ? v_specmountpoint(vp) : nullptr;
	if (mp != nullptr && mp->mnt_wapbl != nullptr) {
		// With a journal these kinds of sync ask for nothing that must reach the disk now.
		if (flags & (FSYNC_DATAONLY | FSYNC_LAZY | FSYNC_NOLOG))
			return 0;
		// Taken without a matching exit because VOP_PUTPAGES releases the interlock itself.
		mutex_enter(vp->v_interlock);
		(void)VOP_PUTPAGES(vp, 0, 0, PGO_ALLPAGES | PGO_CLEANIT |
		    ((flags & FSYNC_WAIT) ? PGO_SYNCIO : 0));
		if (!LIST_EMPTY(&vp->v_dirtyblkhd)) {
			int error = wapbl_flush(mp->mnt_wapbl, 0);
			if (error)
				return error;
		}
		if (flags & FSYNC_WAIT) {
			mutex_enter(vp->v_interlock);
			// Waits for the writes already started on the device vnode to finish, as the flush may
			// have left some in progress.
			while (vp->v_numoutput != 0)
				cv_wait(&vp->v_cv, vp->v_interlock);
			mutex_exit(vp->v_interlock);
		}
		return 0;
	}
	int error = vflushbuf(vp, flags);
	// The drive is told to empty its cache only after the buffers have been written to it. The
	// result is ignored, since not every device supports the request.
	if (error == 0 && (flags & FSYNC_CACHE) != 0) {
		int force = 1;
		(void)VOP_IOCTL(vp, DIOCSYNCCACHE, &force, FWRITE, curlwp->l_cred);
	}
	return error;
}

int
ffs_extattrctl(struct mount *, int, struct vnode *vp, int, const char *)
{
	// The vnode arrives locked, and this function has to unlock it even though it refuses the
	// operation.
	if (vp != nullptr)
		VOP_UNLOCK(vp);
	return EOPNOTSUPP;
}

void
ffs_init(void)
{
	// Only the first call creates the caches; later ones just raise the count.
	if (ffs_initcount++ > 0)
		return;
	ffs_inode_cache = pool_cache_init(sizeof(struct inode), 0, 0, 0, "ffsino", nullptr,
	    IPL_NONE, nullptr, nullptr, nullptr);
	ffs_dinode1_cache = pool_cache_init(sizeof(struct ffs_dinode1), 0, 0, 0, "ffsdino1",
	    nullptr, IPL_NONE, nullptr, nullptr, nullptr);
	ffs_dinode2_cache = pool_cache_init(sizeof(struct ffs_dinode2), 0, 0, 0, "ffsdino2",
	    nullptr, IPL_NONE, nullptr, nullptr, nullptr);
	ufs_init();
}

void
ffs_reinit(void)
{
	ufs_reinit();
}

void
ffs_done(void)
{
	if (--ffs_initcount > 0)
		return;
	// Undone in the reverse order of ffs_init.
	ufs_done();
	pool_cache_destroy(ffs_dinode2_cache);
	pool_cache_destroy(ffs_dinode1_cache);
	pool_cache_destroy(ffs_inode_cache);
}

namespace {

struct sysctllog *ffs_sysctl_log;

// vfs.ffs: the clustering tunables are not available here.
void
ffs_sysctl_setup(void)
{
	// Each created node is the parent of the next level: "vfs" is filled in by the first call and
	// passed to the second, which yields "ffs" for the entries below.
	const struct sysctlnode *vfs = nullptr, *ffsnode = nullptr;
	sysctl_createv(&ffs_sysctl_log, 0, nullptr, &vfs, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, 3, CTL_EOL);
	sysctl_createv(&ffs_sysctl_log, 0, &vfs, &ffsnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ffs",
	    nullptr, nullptr, 0, nullptr, 0, 1, CTL_EOL);
	// These names exist but are served by sysctl_notavail, so a program that looks them up gets
	// that handler's answer and not an unknown name.
	static const struct { const char *name; int num; } notavail[] = {
		{"doclusterread", 1}, {"doclusterwrite", 2}, {"doreallocblks", 3},
	};
	for (const auto &n : notavail)
		sysctl_createv(&ffs_sysctl_log, 0, &ffsnode, nullptr,
		    CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT, n.name, nullptr,
		    sysctl_notavail, 0, nullptr, 0, n.num, CTL_EOL);
	sysctl_createv(&ffs_sysctl_log, 0, &ffsnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "log_changeopt", nullptr, nullptr, 0, &ffs_log_changeopt, sizeof(int), 5, CTL_EOL);
}

} // namespace

// Command 0 attaches the file system and 1 detaches it.
int
ffs_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case 0:
		if ((error = vfs_attach(&ffs_vfsops)) != 0)
			return error;
		ffs_sysctl_setup();
		return 0;
	case 1:
		// Detaching comes first because it can fail; the sysctl nodes then stay in place with the
		// file system.
		if ((error = vfs_detach(&ffs_vfsops)) != 0)
			return error;
		sysctl_teardown(&ffs_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

// The list ends with a null pointer; ordinary files, device nodes and fifos each have their own
// vector.
static const struct vnodeopv_desc *const ffs_vnodeopv_descs[] = {
	&ffs_vnodeop_opv_desc,
	&ffs_specop_opv_desc,
	&ffs_fifoop_opv_desc,
	nullptr,
};

// The entry points through which the kernel reaches this file system. The minimum data size
// matches the structure that ffs_mount expects, which checks the length again itself.
struct vfsops ffs_vfsops = {
	.vfs_name = "ffs",
	.vfs_min_mount_data = sizeof(struct ffs_mountargs),
	.vfs_mount = ffs_mount,
	.vfs_start = ufs_start,
	.vfs_unmount = ffs_unmount,
	.vfs_root = ufs_root,
	.vfs_quotactl = ufs_quotactl,
	.vfs_statvfs = ffs_statvfs,
	.vfs_sync = ffs_sync,
	.vfs_vget = ffs_vget,
	.vfs_fhtovp = ffs_fhtovp,
	.vfs_vptofh = ffs_vptofh,
	.vfs_init = ffs_init,
	.vfs_reinit = ffs_reinit,
	.vfs_done = ffs_done,
	.vfs_mountroot = ffs_mountroot,
	.vfs_snapshot = ffs_snapshot,
	.vfs_extattrctl = ffs_extattrctl,
	.vfs_suspendctl = ffs_suspendctl,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = ffs_vfs_fsync,
	.vfs_opv_descs = ffs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Its record among the built-in modules.
BUILTIN_VFS(ffs, "ffs", ffs_vfsops, nullptr);

// Mounting FAT volumes: the argument record and its versions, the boot
// sector read from the device, the option bits, unmount, statistics,
// sync, suspension, file handles and the module command.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/disk.h"
#include "sys/fcntl.h"
#include "sys/fstrans.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/stat.h"
#include "sys/syscallargs.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "sys/extattr.h"
#include "fs/msdosfs/denode.h"
#include "fs/msdosfs/direntry.h"
#include "fs/msdosfs/fat.h"
#include "fs/msdosfs/msdosfs_fh.h"
#include "sys/module.h"
#include "kern/kern_subr.h"

// Ties FAT volumes to the kernel's generic mount code through one operations table, which two
// helpers here also call back through. A new mount opens the device, msdosfs_mountfs reads the
// boot sector and hangs the volume record on mp->mnt_data, and update_mp then applies owner, masks
// and name options. That order matters, because update_mp may fetch the root directory, which
// needs mnt_data in place. The other operations reach the shared record through VFSTOMSDOS.
// Unmount undoes the steps in reverse and frees the record last.
extern struct vfsops msdosfs_vfsops;

namespace {

// Remembers the sysctl nodes made when the module attaches, so that detaching can remove exactly
// those.
struct sysctllog *msdosfs_sysctl_log;

// The map's size is not stored but computed again by inusemap_words, so the geometry it reads must
// not change between allocation and this call. A mount that failed early has no map yet: the
// record comes zeroed, and the null pointer skips that step.
void
free_pmp(struct msdosfsmount *pmp)
{
	if (pmp->pm_inuse_map != nullptr)
		kmem_free(pmp->pm_inuse_map, inusemap_words(pmp) * sizeof(uint32_t));
	kmem_free(pmp, sizeof(*pmp));
}

// The caller's record after the version rules.
void
args_versions(struct msdosfs_mount_args *args)
{
	if ((args->fa_flags & FATMNT_VERSIONED) == 0) {
		args->fa_version = 1;
		args->fa_dirmask = args->fa_mask;
	}
	if (args->fa_version < 3)
		args->fa_gmtoff = 0;
}

// Runs for new mounts, updates and the root mount, each time after mnt_data is set. Option bits
// are only added to pm_flags here, so an update that leaves out an option does not turn it off.
int
update_mp(struct mount *mp, const struct msdosfs_mount_args *args)
{
	struct msdosfsmount *pmp = VFSTOMSDOS(mp);
	pmp->pm_gid = args->fa_gid;
	pmp->pm_uid = args->fa_uid;
	pmp->pm_mask = args->fa_mask & 07777;
	pmp->pm_dirmask = args->fa_dirmask & 07777;
	pmp->pm_gmtoff = args->fa_gmtoff;
	pmp->pm_flags |= args->fa_flags & FATMNT_MNTOPT;
	// The options cascade: GEMDOS implies NOWIN95, and NOWIN95 implies short names. The order of
	// the tests carries the first implication into the second.
	if ((pmp->pm_flags & FATMNT_GEMDOS) != 0)
		pmp->pm_flags |= FATMNT_NOWIN95;
	if ((pmp->pm_flags & FATMNT_NOWIN95) != 0) {
		pmp->pm_flags |= FATMNT_SHORTNAMES;
	} else if ((pmp->pm_flags & (FATMNT_SHORTNAMES | FATMNT_LONGNAMES)) == 0) {
		// With no choice made by the caller, FAT32 gets long names outright. On the smaller FATs
		// the root directory is searched, and long names are used only if findwin95 reports them
		// there.
		if (FAT32(pmp)) {
			pmp->pm_flags |= FATMNT_LONGNAMES;
		} else {
			struct vnode *rvp;
			int error = msdosfs_vfsops.vfs_root(mp, &rvp);
			if (error != 0)
				return error;
			pmp->pm_flags |= findwin95(VTODE(rvp)) ? FATMNT_LONGNAMES : FATMNT_SHORTNAMES;
			// The root vnode arrives locked and referenced, so both are given back here.
			vput(rvp);
		}
	}
	// Twelve is the length of a full short name: eight characters, a dot and three more.
	mp->mnt_stat.f_namemax = (pmp->pm_flags & FATMNT_LONGNAMES) != 0 ? WIN_MAXLEN : 12;
	return 0;
}

} // namespace

// Builds the volume record from an opened device and publishes it in mp. The caller keeps its
// device reference on failure; on success the mount holds it until msdosfs_unmount. Every exit
// through fail undoes fstrans_mount and leaves mnt_data null.
int
msdosfs_mountfs(struct vnode *devvp, struct mount *mp, const struct msdosfs_mount_args *argp)
{
	const bool ronly = (mp->mnt_flag & MNT_RDONLY) != 0;
	struct msdosfsmount *pmp = nullptr;
	struct buf *bp = nullptr;
	// Buffers cached from earlier use of the device go first, so that the reads below see the
	// disk. Nothing needs undoing if this fails, hence the plain return.
	int error = vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
	if (error != 0)
		return error;
	error = fstrans_mount(mp);
	if (error != 0)
		return error;
	const bool gemdos = (argp->fa_flags & FATMNT_GEMDOS) != 0;
	uint64_t psize = 0;
	u_int secsize = 0;
	error = getdisksize(devvp, &psize, &secsize);
	// A device that cannot tell its size is still tried with 512-byte sectors, and a psize of 0 is
	// passed on to the boot sector check. GEMDOS volumes get no such fallback.
	if (error != 0 || secsize == 0) {
		if (gemdos) {
			error = error != 0 ? error : EINVAL;
			goto fail;
		}
		secsize = DEV_BSIZE;
		psize = 0;
		error = 0;
	}
	// The sector size must be a power of two from DEV_BSIZE to 32768. For 1536, the test 1536 &
	// 1535 gives 1024, so it is refused. GEMDOS accepts DEV_BSIZE alone.
	if ((gemdos && secsize != DEV_BSIZE) ||
	    secsize < DEV_BSIZE || secsize > 32768 || (secsize & (secsize - 1)) != 0) {
		error = EINVAL;
		goto fail;
	}

	error = bread(devvp, 0, (int)secsize, nullptr, 0, &bp);
	if (error != 0)
		goto fail;
	pmp = (struct msdosfsmount *)kmem_zalloc(sizeof(*pmp), KM_SLEEP);
	pmp->pm_mountp = mp;
	// The options are stored before msdosfs_bpb_check, which is handed this record.
	pmp->pm_flags = argp->fa_flags & FATMNT_MNTOPT;
	error = msdosfs_bpb_check(pmp, (const uint8_t *)bp->b_data, secsize, psize);
	brelse(bp, 0);
	// Cleared because the code at fail releases whatever bp still points to; a stale pointer would
	// be released twice.
	bp = nullptr;
	if (error != 0)
		goto fail;
	// A volume whose sectors are smaller than the device's cannot be
	// read sector by sector.
	if (pmp->pm_bytes_per_sector < secsize) {
		error = EINVAL;
		goto fail;
	}
	pmp->pm_devvp = devvp;
	pmp->pm_dev = v_rdev(devvp);
	// Only FAT32 has this sector, and a volume may do without one, which it marks with 0.
	if (FAT32(pmp) && pmp->pm_fsinfo_sector != 0) {
		error = bread(devvp, de_blk(pmp, pmp->pm_fsinfo_sector), (int)pmp->pm_bytes_per_sector,
		    nullptr, 0, &bp);
		if (error != 0)
			goto fail;
		msdosfs_fsinfo_check(pmp, (const uint8_t *)bp->b_data);
		brelse(bp, 0);
		bp = nullptr;
	}
	// Sized from the geometry that the boot sector check has filled in, so it cannot be allocated
	// earlier.
	pmp->pm_inuse_map = (uint32_t *)kmem_zalloc(inusemap_words(pmp) * sizeof(uint32_t),
	    KM_SLEEP);
	error = fillinusemap(pmp);
	if (error != 0)
		goto fail;
	if ((mp->mnt_flag & MNT_SYNCHRONOUS) != 0)
		pmp->pm_flags |= FATMNT_SYNCFAT;
	if (ronly)
		pmp->pm_flags |= FATMNT_RDONLY;
	else
		pmp->pm_dirty = 1;
	mp->mnt_data = pmp;
	mp->mnt_stat.f_fsidx.__fsid_val[0] = (int32_t)pmp->pm_dev;
	mp->mnt_stat.f_fsidx.__fsid_val[1] = makefstype("msdos");
	mp->mnt_stat.f_fsid = (u_long)mp->mnt_stat.f_fsidx.__fsid_val[0];
	// Provisional: when the caller chose no name style, update_mp decides it later and sets this
	// again.
	mp->mnt_stat.f_namemax = (pmp->pm_flags & FATMNT_LONGNAMES) != 0 ? WIN_MAXLEN : 12;
	mp->mnt_flag |= MNT_LOCAL;
	// The page cache's block numbers are the 512-byte units of the block
	// map, whatever the sector size.
	mp->mnt_dev_bshift = DEV_BSHIFT;
	// The file system block is the cluster, which is why msdosfs_bmap can use its block number as
	// a cluster index within the file.
	mp->mnt_fs_bshift = (int)pmp->pm_cluster_shift;
	// A downgrade to read-only only flushes: the device stays as opened.
	mp->mnt_iflag |= IMNT_CAN_RWTORO;
	// Set last, when nothing can fail any more, so the failure path has no mark to take off the
	// device.
	v_specmountpoint(devvp) = mp;
	return 0;
fail:
	if (bp != nullptr)
		brelse(bp, 0);
	if (pmp != nullptr)
		free_pmp(pmp);
	mp->mnt_data = nullptr;
	fstrans_unmount(mp);
	return error;
}

namespace {

// Undoes a mount whose msdosfs_mountfs succeeded but whose options could not be applied. The
// unmount also closes the device and drops its reference, so callers must not release it again.
void
teardown(struct mount *mp)
{
	(void)msdosfs_vfsops.vfs_unmount(mp, MNT_FORCE);
}

} // namespace

// Serves three requests: reporting the current settings, updating a mounted volume and mounting a
// new one. The first returns early and needs no device; the other two must name one in fa_fspec.
int
msdosfs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct msdosfs_mount_args *args = (struct msdosfs_mount_args *)data;
	struct lwp *l = curlwp;
	if (args == nullptr || *data_len < sizeof(*args))
		return EINVAL;
	struct msdosfsmount *pmp = VFSTOMSDOS(mp);
	if ((mp->mnt_flag & MNT_GETARGS) != 0) {
		if (pmp == nullptr)
			return EIO;
		memset(args, 0, sizeof(*args));
		args->fa_fspec = 0;
		args->fa_uid = pmp->pm_uid;
		args->fa_gid = pmp->pm_gid;
		args->fa_mask = pmp->pm_mask;
		args->fa_flags = pmp->pm_flags;
		args->fa_version = MSDOSFSMNT_VERSION;
		args->fa_dirmask = pmp->pm_dirmask;
		args->fa_gmtoff = pmp->pm_gmtoff;
		*data_len = sizeof(*args);
		return 0;
	}
	args_versions(args);
	int error;
	if ((mp->mnt_flag & MNT_UPDATE) != 0) {
		if (pmp == nullptr)
			return EINVAL;
		// Going read-only closes the files open for writing. Without MNT_FORCE, one still in use
		// fails the update. FATMNT_RDONLY is not set here, so that flag tells how the volume was
		// set up, while mnt_flag tells what is allowed now.
		if ((pmp->pm_flags & FATMNT_RDONLY) == 0 && (mp->mnt_flag & MNT_RDONLY) != 0) {
			error = vflush(mp, nullptr,
			    WRITECLOSE | ((mp->mnt_flag & MNT_FORCE) != 0 ? FORCECLOSE : 0));
			if (error != 0)
				return error;
		}
		if ((mp->mnt_flag & MNT_RELOAD) != 0)
			return EOPNOTSUPP;
		if ((pmp->pm_flags & FATMNT_RDONLY) != 0 && (mp->mnt_iflag & IMNT_WANTRDWR) != 0) {
			vn_lock(pmp->pm_devvp, LK_EXCLUSIVE | LK_RETRY);
			error = genfs_can_mount(pmp->pm_devvp, VREAD | VWRITE, l->l_cred);
			VOP_UNLOCK(pmp->pm_devvp);
			if (error != 0)
				return error;
			pmp->pm_flags &= ~FATMNT_RDONLY;
			pmp->pm_dirty = 1;
		}
	}
	if (args->fa_fspec == 0)
		return EINVAL;

	char *kpath = (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
	char *kspec = (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
	size_t done;
	struct vnode *devvp = nullptr;
	error = copyinstr(path, kpath, MAXPATHLEN, &done);
	// The mount point's path is only recorded for display, so one that is too long is cut off
	// rather than refused. The forced terminator makes the cut copy a valid string. The device's
	// path gets no such leniency.
	if (error == ENAMETOOLONG)
		error = 0;
	kpath[MAXPATHLEN - 1] = 0;
	if (error == 0)
		error = copyinstr(syscallarg_uptr(args->fa_fspec), kspec, MAXPATHLEN, &done);
	kspec[MAXPATHLEN - 1] = 0;
	if (error == 0)
		error = namei_simple_user((const char *)syscallarg_uptr(args->fa_fspec),
		    NSM_FOLLOW_NOEMULROOT, &devvp);
	if (error != 0)
		goto out;
	if (devvp->v_type != VBLK) {
		error = ENOTBLK;
		goto outvp;
	}
	if (bdevsw_lookup(v_rdev(devvp)) == nullptr) {
		error = ENXIO;
		goto outvp;
	}
	{
		// An update needs write access if it asks for it or if the volume is already writable; a
		// new mount needs it unless it is read-only.
		const bool wantrw = (mp->mnt_flag & MNT_UPDATE) != 0 ?
		    (mp->mnt_iflag & IMNT_WANTRDWR) != 0 || (pmp->pm_flags & FATMNT_RDONLY) == 0 :
		    (mp->mnt_flag & MNT_RDONLY) == 0;
		vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
		error = genfs_can_mount(devvp, VREAD | (wantrw ? VWRITE : 0), l->l_cred);
		VOP_UNLOCK(devvp);
		if (error != 0)
			goto outvp;
	}
	if ((mp->mnt_flag & MNT_UPDATE) != 0) {
		// An update may name the device through another node, as long as the device number is the
		// same. The reference from the lookup is dropped either way, since the volume holds its
		// own.
		if (devvp != pmp->pm_devvp && v_rdev(devvp) != pmp->pm_dev)
			error = EINVAL;
		vrele(devvp);
		devvp = nullptr;
		if (error != 0)
			goto out;
	} else {
		const int omode = (mp->mnt_flag & MNT_RDONLY) != 0 ? FREAD : FREAD | FWRITE;
		vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
		error = VOP_OPEN(devvp, omode, FSCRED);
		VOP_UNLOCK(devvp);
		if (error != 0)
			goto outvp;
		error = msdosfs_mountfs(devvp, mp, args);
		if (error != 0) {
			vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
			(void)VOP_CLOSE(devvp, omode, NOCRED);
			VOP_UNLOCK(devvp);
			goto outvp;
		}
		// The mount now owns this reference; clearing the pointer keeps the exit path from
		// dropping it.
		devvp = nullptr;
	}
	error = update_mp(mp, args);
	// A failed update leaves the old mount standing, while a new mount is taken down completely.
	if (error != 0) {
		if ((mp->mnt_flag & MNT_UPDATE) == 0)
			teardown(mp);
		goto out;
	}
	strlcpy(mp->mnt_stat.f_fstypename, "msdos", sizeof(mp->mnt_stat.f_fstypename));
	strlcpy(mp->mnt_stat.f_mntonname, kpath, sizeof(mp->mnt_stat.f_mntonname));
	strlcpy(mp->mnt_stat.f_mntfromname, kspec, sizeof(mp->mnt_stat.f_mntfromname));
	goto out;
outvp:
	if (devvp != nullptr)
		vrele(devvp);
out:
	kmem_free(kpath, MAXPATHLEN);
	kmem_free(kspec, MAXPATHLEN);
	return error;
}

// Mounts the boot device without a caller's record. The arguments are built in the current
// version, so args_versions is not needed, and the cleared record leaves the time offset at 0. The
// mount comes back busy from vfs_rootmountalloc, so each later exit calls vfs_unbusy.
int
msdosfs_mountroot(void)
{
	if (root_device == nullptr || device_class(root_device) != DV_DISK || rootvp == nullptr)
		return ENODEV;
	struct mount *mp;
	int error = vfs_rootmountalloc("msdos", "root_device", &mp);
	// The root vnode stays with the caller on failure: the next type
	// tries it.
	if (error != 0)
		return error;
	struct msdosfs_mount_args args;
	memset(&args, 0, sizeof(args));
	args.fa_uid = 0;
	args.fa_gid = 0;
	args.fa_mask = 0777;
	args.fa_dirmask = 0777;
	args.fa_flags = FATMNT_VERSIONED;
	args.fa_version = MSDOSFSMNT_VERSION;
	error = msdosfs_mountfs(rootvp, mp, &args);
	if (error != 0) {
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
		return error;
	}
	error = update_mp(mp, &args);
	if (error != 0) {
		teardown(mp);
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
		return error;
	}
	// The mount joins the global list only once it is complete, so that others walking the list do
	// not meet it half built.
	mutex_enter(&mountlist_lock);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	strlcpy(mp->mnt_stat.f_fstypename, "msdos", sizeof(mp->mnt_stat.f_fstypename));
	strlcpy(mp->mnt_stat.f_mntonname, "/", sizeof(mp->mnt_stat.f_mntonname));
	(void)msdosfs_vfsops.vfs_statvfs(mp, &mp->mnt_stat);
	vfs_unbusy(mp, false, nullptr);
	return 0;
}

int
msdosfs_unmount(struct mount *mp, int mntflags)
{
	// The files go first, because this is the step that may refuse. Until it succeeds nothing has
	// been changed and the volume stays usable.
	int error = vflush(mp, nullptr, (mntflags & MNT_FORCE) != 0 ? FORCECLOSE : 0);
	if (error != 0)
		return error;
	struct msdosfsmount *pmp = VFSTOMSDOS(mp);
	struct vnode *devvp = pmp->pm_devvp;
	if (devvp->v_type != VBAD)
		v_specmountpoint(devvp) = nullptr;
	// Delayed FAT and directory blocks reach the disk before it closes.
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	(void)VOP_FSYNC(devvp, FSCRED, FSYNC_WAIT, 0, 0);
	(void)vinvalbuf(devvp, 1, FSCRED, curlwp, false, 0);
	// A volume mounted read-write and later made read-only still lacks FATMNT_RDONLY, so its
	// device is closed with the write mode it was opened with. An error here is returned, but the
	// teardown runs to its end.
	error = VOP_CLOSE(devvp, (pmp->pm_flags & FATMNT_RDONLY) != 0 ? FREAD : FREAD | FWRITE,
	    NOCRED);
	vput(devvp);
	msdosfs_fh_destroy(pmp);
	free_pmp(pmp);
	mp->mnt_data = nullptr;
	mp->mnt_flag &= ~MNT_LOCAL;
	fstrans_unmount(mp);
	return error;
}

int
msdosfs_root(struct mount *mp, struct vnode **vpp)
{
	struct msdosfsmount *pmp = VFSTOMSDOS(mp);
	struct denode *dep;
	// Cluster 0 with MSDOSFSROOT_OFS is the key that stands for the root on every FAT type.
	int error = deget(pmp, 0, MSDOSFSROOT_OFS, &dep);
	if (error != 0)
		return error;
	*vpp = DETOV(dep);
	return 0;
}

int
msdosfs_statvfs(struct mount *mp, struct statvfs *sbp)
{
	struct msdosfsmount *pmp = VFSTOMSDOS(mp);
	// Everything is counted in clusters, so block and fragment size are equal. FAT has no inode
	// table: the file count is the number of root entries and no free files are reported.
	sbp->f_bsize = pmp->pm_cluster_bytes;
	sbp->f_frsize = pmp->pm_cluster_bytes;
	sbp->f_iosize = pmp->pm_cluster_bytes;
	sbp->f_blocks = pmp->pm_cluster_count;
	sbp->f_bfree = pmp->pm_free_clusters;
	sbp->f_bavail = pmp->pm_free_clusters;
	sbp->f_bresvd = 0;
	sbp->f_files = pmp->pm_root_entries;
	sbp->f_ffree = 0;
	sbp->f_favail = 0;
	sbp->f_fresvd = 0;
	copy_statvfs_info(sbp, mp);
	return 0;
}

// A node whose times, entry or data wait; a lazy sync leaves them all.
static bool
msdosfs_sync_dirty(struct vnode *vp, int waitfor)
{
	struct denode *dep = VTODE(vp);
	return waitfor != MNT_LAZY && dep != nullptr && vp->v_type != VNON &&
	    ((dep->de_flag & (DE_ACCESS | DE_CREATE | DE_UPDATE | DE_CHANGED)) != 0 ||
	    !LIST_EMPTY(&vp->v_dirtyblkhd) || (vp->v_iflag & VI_ONWORKLST) != 0);
}

int
msdosfs_sync(struct mount *mp, int waitfor, kauth_cred_t cred)
{
	struct msdosfsmount *pmp = VFSTOMSDOS(mp);
	if ((pmp->pm_flags & FATMNT_RDONLY) != 0 && pmp->pm_dirty != 0)
		panic("msdosfs_sync: rofs mod");
	// Nodes are synced before the device, because writing a node back puts its directory entry
	// into the device's buffers. In the other order those entries would miss this flush. If both
	// steps fail, the device's error is returned.
	int error, allerror = vfs_sync_dirty(mp, waitfor, cred, msdosfs_sync_dirty);
	vn_lock(pmp->pm_devvp, LK_EXCLUSIVE | LK_RETRY);
	error = VOP_FSYNC(pmp->pm_devvp, cred, waitfor == MNT_WAIT ? FSYNC_WAIT : 0, 0, 0);
	VOP_UNLOCK(pmp->pm_devvp);
	return error != 0 ? error : allerror;
}

int
msdosfs_start(struct mount *, int)
{
	return 0;
}

// Nodes are found by directory cluster and offset, as in msdosfs_fhtovp, and not by a file number
// alone.
int
msdosfs_vget(struct mount *, ino_t, struct vnode **)
{
	return EOPNOTSUPP;
}

int
msdosfs_suspendctl(struct mount *mp, int cmd)
{
	switch (cmd) {
	// Suspension passes through a middle state in which the volume is synced, and only a clean
	// sync completes it. After a failed sync or a failed last step the state returns to normal, so
	// that file operations are not left blocked.
	case SUSPEND_SUSPEND: {
		int error = fstrans_setstate(mp, FSTRANS_SUSPENDING);
		if (error != 0)
			return error;
		error = msdosfs_sync(mp, MNT_WAIT, FSCRED);
		if (error == 0)
			error = fstrans_setstate(mp, FSTRANS_SUSPENDED);
		if (error != 0) {
			(void)fstrans_setstate(mp, FSTRANS_NORMAL);
			return error;
		}
		return 0;
	}
	case SUSPEND_RESUME:
		return fstrans_setstate(mp, FSTRANS_NORMAL);
	default:
		return EINVAL;
	}
}

int
msdosfs_vptofh(struct vnode *vp, void *fhp, size_t *fh_size)
{
	struct denode *dep = VTODE(vp);
	// A buffer that is too small still learns the needed size, so the caller can try again with
	// the right one.
	if (*fh_size < sizeof(struct defid)) {
		*fh_size = sizeof(struct defid);
		return E2BIG;
	}
	*fh_size = sizeof(struct defid);
	struct defid fh;
	// Clearing the whole record also clears its padding, so two handles for the same file compare
	// equal byte by byte.
	memset(&fh, 0, sizeof(fh));
	fh.defid_len = sizeof(struct defid);
	fh.defid_dirclust = dep->de_dirclust;
	fh.defid_dirofs = dep->de_diroffset;
	(void)msdosfs_fh_enter(dep->de_pmp, dep->de_dirclust, dep->de_diroffset, &fh.defid_gen);
	memcpy(fhp, &fh, sizeof(fh));
	return 0;
}

int
msdosfs_fhtovp(struct mount *mp, void *fhp, struct vnode **vpp)
{
	struct msdosfsmount *pmp = VFSTOMSDOS(mp);
	struct defid fh;
	memcpy(&fh, fhp, sizeof(fh));
	*vpp = nullptr;
	if (fh.defid_len != sizeof(struct defid))
		return EINVAL;
	uint32_t gen;
	// The position alone could by now belong to another file, so the generation must match the one
	// stored in the handle. A position that is not known, or known under another generation, is
	// stale.
	if (msdosfs_fh_lookup(pmp, fh.defid_dirclust, fh.defid_dirofs, &gen) != 0 ||
	    gen != fh.defid_gen)
		return ESTALE;
	struct denode *dep;
	int error = deget(pmp, fh.defid_dirclust, fh.defid_dirofs, &dep);
	if (error != 0)
		return error;
	*vpp = DETOV(dep);
	return 0;
}

// Command 0 attaches and command 1 detaches. Attaching comes before the sysctl nodes, so a failure
// has nothing to undo. Detaching also comes first: if it is refused, as while volumes are mounted,
// the nodes are still there.
int
msdosfs_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case 0:
		error = vfs_attach(&msdosfs_vfsops);
		if (error != 0)
			return error;
		sysctl_createv(&msdosfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		sysctl_createv(&msdosfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "msdosfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 4, CTL_EOL);
		return 0;
	case 1:
		error = vfs_detach(&msdosfs_vfsops);
		if (error != 0)
			return error;
		sysctl_teardown(&msdosfs_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

namespace {

// The list ends with a null pointer, which the attach code needs to find its end.
const struct vnodeopv_desc *const msdosfs_vnodeopv_descs[] = {
	&msdosfs_vnodeop_opv_desc,
	nullptr,
};

} // namespace

// The name here must match the one msdosfs_mountroot passes to vfs_rootmountalloc, since the type
// is found by name.
struct vfsops msdosfs_vfsops = {
	.vfs_name = "msdos",
	.vfs_min_mount_data = sizeof(struct msdosfs_mount_args),
	.vfs_mount = msdosfs_mount,
	.vfs_start = msdosfs_start,
	.vfs_unmount = msdosfs_unmount,
	.vfs_root = msdosfs_root,
	.vfs_quotactl = nullptr,
	.vfs_statvfs = msdosfs_statvfs,
	.vfs_sync = msdosfs_sync,
	.vfs_vget = msdosfs_vget,
	.vfs_fhtovp = msdosfs_fhtovp,
	.vfs_vptofh = msdosfs_vptofh,
	.vfs_init = msdosfs_init,
	.vfs_reinit = msdosfs_reinit,
	.vfs_done = msdosfs_done,
	.vfs_mountroot = msdosfs_mountroot,
	.vfs_snapshot = nullptr,
	.vfs_extattrctl = vfs_stdextattrctl,
	.vfs_suspendctl = msdosfs_suspendctl,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = nullptr,
	.vfs_opv_descs = msdosfs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Its record among the built-in modules.
BUILTIN_VFS_CMD(msdos, "msdos", msdosfs_vfsops, nullptr, msdosfs_modcmd);

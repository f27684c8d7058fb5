// Mounting a memory disk: the mounting process hands over an FFS image in
// its own address space and then serves the disk's requests until the
// file system is unmounted. A compiled-in image can be the root.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/bufq.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ufs/inode.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/mfs/mfsnode.h"
#include "sys/module.h"

// Mounts a file system whose device is a block vnode backed by memory, leaving most file work to
// the ffs routines named in the vfsops table. mfs_mount builds the disk and its vnode and hands
// them to ffs_mountfs; mfs_start then keeps the mounting process in a loop that takes buffers off
// the queue mfs_strategy fills. mfs_mountroot does the same for the kernel image but with a null
// server, so it needs no loop. The serving loop and the vnode operations meet under mfs_lock.
kmutex_t mfs_lock;
int mfs_minor;

namespace {

int mfs_initcnt;

struct mfs_disk *
mfs_newdisk(struct vnode *devvp, uint8_t *base, uint64_t len, struct proc *server,
    const char *wmesg)
{
	struct mfs_disk *mfsp = (struct mfs_disk *)kmem_zalloc(sizeof(*mfsp), KM_SLEEP);
	mfsp->mfs_devvp = devvp;
	mfsp->mfs_base = base;
	mfsp->mfs_len = len;
	mfsp->mfs_server = server;
	mfsp->mfs_quit = 0;
	cv_init(&mfsp->mfs_wait, wmesg);
	// This reference belongs to the device vnode and is dropped by mfs_reclaim; mfs_start adds
	// another for the server.
	mfsp->mfs_refs = 1;
	(void)bufq_alloc(&mfsp->mfs_buflist, "fcfs", 0);
	return mfsp;
}

// A vnode of the memory-disk vector that is a block device.
int
mfs_newdevvp(struct mfs_disk **mfspp, uint8_t *base, uint64_t len, struct proc *server,
    const char *wmesg, struct vnode **vpp)
{
	struct vnode *devvp;
	int error = getnewvnode(VT_MFS, nullptr, mfs_vnodeop_p, nullptr, &devvp);
	if (error)
		return error;
	devvp->v_vflag |= VV_MPSAFE;
	devvp->v_type = VBLK;
	spec_node_init(devvp, makedev(MFS_MAJOR, (uint32_t)mfs_minor));
	// The counter only goes up: a mount that fails later does not give its minor number back.
	mfs_minor++;
	*mfspp = mfs_newdisk(devvp, base, len, server, wmesg);
	// VTOMFS reads this pointer, so it must be set before strategy, close or reclaim can run on
	// the vnode.
	devvp->v_data = *mfspp;
	*vpp = devvp;
	return 0;
}

void
copy_mountpath(struct mount *mp, const char *path, size_t max)
{
	// um_fs must already point at the superblock, so callers come here only after ffs_mountfs has
	// succeeded.
	struct ffs_superblock *fs = (struct ffs_superblock *)VFSTOUFS(mp)->um_fs;
	// Clearing the whole field leaves no bytes of an earlier path behind the new terminator.
	memset(fs->fs_mountpath, 0, sizeof(fs->fs_mountpath));
	strlcpy(fs->fs_mountpath, path, MIN(max, sizeof(fs->fs_mountpath)));
}

} // namespace

int
mfs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct mfs_mountargs *args = (struct mfs_mountargs *)data;
	struct lwp *l = curlwp;
	int error;

	// The length is read only when data is non-null; a null record counts as length 0 and is
	// refused.
	if (mfs_checkargs(args, data != nullptr ? *data_len : 0) != 0)
		return EINVAL;
	if (mp->mnt_flag & MNT_GETARGS) {
		struct ufs_mountdata *ump = VFSTOUFS(mp);
		if (ump == nullptr || ump->um_devvp == nullptr)
			return EIO;
		struct mfs_disk *mfsp = VTOMFS(ump->um_devvp);
		if (mfsp == nullptr)
			return EIO;
		args->ma_name = 0;
		// The record has 32-bit fields. A disk made by mfs_mount got both values from such fields,
		// so narrowing them loses nothing.
		args->ma_base = (uint32_t)(uintptr_t)mfsp->mfs_base;
		args->ma_size = (uint32_t)mfsp->mfs_len;
		*data_len = sizeof(*args);
		return 0;
	}
	// Every write reaches the image at once: there is no disk to lose.
	mp->mnt_flag &= ~MNT_ASYNC;
	mp->mnt_flag |= MNT_SYNCHRONOUS;

	if (mp->mnt_flag & MNT_UPDATE) {
		struct ffs_superblock *fs = (struct ffs_superblock *)VFSTOUFS(mp)->um_fs;
		if (fs->fs_ronly == 0 && (mp->mnt_flag & MNT_RDONLY)) {
			// WRITECLOSE confines the flush to files open for writing; MNT_FORCE adds FORCECLOSE,
			// so busy files are closed instead of failing the change.
			int flags = WRITECLOSE | ((mp->mnt_flag & MNT_FORCE) ? FORCECLOSE : 0);
			if ((error = ffs_flushfiles(mp, flags, l)) != 0)
				return error;
		}
		if (fs->fs_ronly && (mp->mnt_iflag & IMNT_WANTRDWR))
			fs->fs_ronly = 0;
		// An update builds no new disk, so ma_base and ma_size are ignored; only the presence of a
		// name is checked.
		return args->ma_name == 0 ? EINVAL : 0;
	}

	// The names come from the mounting process's space.
	struct statvfs *sv = &mp->mnt_stat;
	size_t done;
	// The name is optional: with ma_name 0 nothing is copied and the mounted-from name stays
	// empty.
	memset(sv->f_mntfromname, 0, sizeof(sv->f_mntfromname));
	error = copyinstr(path, sv->f_mntonname, sizeof(sv->f_mntonname), &done);
	if (error == 0 && args->ma_name != 0)
		error = copyinstr((const void *)(uintptr_t)args->ma_name, sv->f_mntfromname,
		    sizeof(sv->f_mntfromname), &done);
	if (error)
		return error;
	struct mfs_disk *mfsp;
	struct vnode *devvp;
	// The image address means something only in the mounting process, so that process is recorded
	// as the server together with it.
	error = mfs_newdevvp(&mfsp, (uint8_t *)(uintptr_t)args->ma_base, args->ma_size,
	    l->l_proc, "mfsidl", &devvp);
	if (error)
		return error;
	// Blocks read during this call reach mfs_strategy with curproc equal to mfs_server, so they
	// are copied at once. Queued, they would wait forever, because mfs_start is not running yet.
	error = ffs_mountfs(devvp, mp, l);
	if (error) {
		// No server ever starts on it; its reclaim frees the disk.
		mfsp->mfs_quit = 1;
		vrele(devvp);
		return error;
	}
	strlcpy(mp->mnt_stat.f_fstypename, "mfs", sizeof(mp->mnt_stat.f_fstypename));
	copy_mountpath(mp, sv->f_mntonname, sizeof(((struct ffs_superblock *)nullptr)->fs_mountpath));
	return 0;
}

// The mounting process serves the disk here until it is closed. A signal
// tries an unmount; when files are busy the signals are dropped and the
// serving goes on.
int
mfs_start(struct mount *mp, int)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	int error = vfs_busy(mp, nullptr);
	if (error)
		return error;
	struct vnode *vp = VFSTOUFS(mp)->um_devvp;
	struct mfs_disk *mfsp = VTOMFS(vp);
	mutex_enter(&mfs_lock);
	// The mount is held busy only while the disk is looked up. After that this reference keeps
	// mfsp valid, even if an unmount reclaims the device vnode while the loop still uses it.
	mfsp->mfs_refs++;
	mutex_exit(&mfs_lock);
	vfs_unbusy(mp, false, nullptr);

	int sleepreturn = 0;
	mutex_enter(&mfs_lock);
	while (mfsp->mfs_quit != 1) {
		struct buf *bp;
		// The queue is emptied before sleepreturn is looked at, so waiting buffers complete before
		// an unmount is tried. mfs_lock is dropped around each copy, which can sleep on a page
		// fault.
		while ((bp = bufq_get(mfsp->mfs_buflist)) != nullptr) {
			mutex_exit(&mfs_lock);
			mfs_doio(bp, mfsp);
			mutex_enter(&mfs_lock);
		}
		if (sleepreturn != 0) {
			// The unmount ends in mfs_close, which takes mfs_lock itself, so it cannot be held
			// here. After a successful unmount mfs_quit is 1 and the loop test ends the serving.
			mutex_exit(&mfs_lock);
			if (dounmount(mp, 0, l) != 0) {
				mutex_enter(&p->p_lock);
				sigclearall(p, nullptr, nullptr);
				mutex_exit(&p->p_lock);
			}
			// Without this reset a busy file system would be unmounted again on every pass with no
			// new signal. It also makes a signal-driven unmount return 0.
			sleepreturn = 0;
			mutex_enter(&mfs_lock);
			continue;
		}
		// The wait gives up mfs_lock only once asleep and retakes it before returning, so a
		// broadcast cannot fall between the empty-queue test and the sleep.
		sleepreturn = cv_wait_sig(&mfsp->mfs_wait, &mfs_lock);
	}
	// mfs_close sets mfs_quit only after finding the queue empty under the same lock.
	KASSERT(bufq_peek(mfsp->mfs_buflist) == nullptr);
	// This may free the disk, so mfsp must not be used afterwards; mfs_lock is global and can
	// still be released.
	mfs_release(mfsp);
	mutex_exit(&mfs_lock);
	return sleepreturn;
}

int
mfs_statvfs(struct mount *mp, struct statvfs *sbp)
{
	int error = ffs_statvfs(mp, sbp);
	if (error)
		return error;
	// Written after ffs_statvfs has filled the record, so the reported type is mfs whatever name
	// was there.
	strlcpy(sbp->f_fstypename, "mfs", sizeof(sbp->f_fstypename));
	return 0;
}

int
mfs_mountroot(void)
{
	if (mfs_rootbase == nullptr)
		return ENODEV;
	struct mfs_disk *mfsp;
	struct vnode *devvp;
	int error = mfs_newdevvp(&mfsp, mfs_rootbase, mfs_rootsize, nullptr, "mfs", &devvp);
	if (error)
		return error;
	// Read-only, as a disk root: start-up makes it writable later.
	struct mount *mp;
	error = vfs_rootmountalloc("mfs", "mfs_root", &mp);
	if (error) {
		mfsp->mfs_quit = 1;
		vrele(devvp);
		return error;
	}
	error = ffs_mountfs(devvp, mp, curlwp);
	if (error) {
		// The mount was never put on mountlist, so it can be unbusied and destroyed directly; the
		// vnode is released last.
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
		mfsp->mfs_quit = 1;
		vrele(devvp);
		return error;
	}
	// Only a root that ffs_mountfs accepted goes on the list, so others walking it find no
	// half-built mount.
	mutex_enter(&mountlist_lock);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	mp->mnt_vnodecovered = nullptr;
	copy_mountpath(mp, mp->mnt_stat.f_mntonname, 90);
	(void)mfs_statvfs(mp, &mp->mnt_stat);
	vfs_unbusy(mp, false, nullptr);
	return 0;
}

void
mfs_init(void)
{
	// Counted so that repeated calls create the lock once; the matching last mfs_done destroys it.
	if (mfs_initcnt++ == 0) {
		mutex_init(&mfs_lock, MUTEX_DEFAULT, IPL_NONE);
		ffs_init();
	}
}

void
mfs_reinit(void)
{
	ffs_reinit();
}

void
mfs_done(void)
{
	if (--mfs_initcnt == 0) {
		ffs_done();
		mutex_destroy(&mfs_lock);
	}
}

namespace {

struct sysctllog *mfs_sysctl_log;

} // namespace

// vfs.mfs is the fast file system's node under another name.
int
mfs_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case 0:
		// Attaching comes first, so a failure returns before any sysctl node exists. In the detach
		// case a failure likewise leaves the nodes in place.
		if ((error = vfs_attach(&mfs_vfsops)) != 0)
			return error;
		sysctl_createv(&mfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
		    "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		sysctl_createv(&mfs_sysctl_log, 0, nullptr, nullptr,
		    CTLFLAG_PERMANENT | CTLFLAG_ALIAS, CTLTYPE_NODE, "mfs", nullptr, nullptr, 1,
		    nullptr, 0, CTL_VFS, 3, CTL_EOL);
		return 0;
	case 1:
		if ((error = vfs_detach(&mfs_vfsops)) != 0)
			return error;
		sysctl_teardown(&mfs_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

static int
mfs_eopnotsupp_suspendctl(struct mount *, int)
{
	return EOPNOTSUPP;
}

static int
mfs_eopnotsupp_fsync(struct vnode *, int)
{
	return EOPNOTSUPP;
}

static int
mfs_eopnotsupp_snapshot(struct mount *, struct vnode *, void *)
{
	return EOPNOTSUPP;
}

static const struct vnodeopv_desc *const mfs_vnodeopv_descs[] = {
	&mfs_vnodeop_opv_desc,
	nullptr,
};

// vfs_min_mount_data is the same size mfs_checkargs demands. vfs_mountroot is null, so
// mfs_mountroot is not reached through this table.
struct vfsops mfs_vfsops = {
	.vfs_name = "mfs",
	.vfs_min_mount_data = sizeof(struct mfs_mountargs),
	.vfs_mount = mfs_mount,
	.vfs_start = mfs_start,
	.vfs_unmount = ffs_unmount,
	.vfs_root = ufs_root,
	.vfs_quotactl = ufs_quotactl,
	.vfs_statvfs = mfs_statvfs,
	.vfs_sync = ffs_sync,
	.vfs_vget = ffs_vget,
	.vfs_fhtovp = ffs_fhtovp,
	.vfs_vptofh = ffs_vptofh,
	.vfs_init = mfs_init,
	.vfs_reinit = mfs_reinit,
	.vfs_done = mfs_done,
	.vfs_mountroot = nullptr,
	.vfs_snapshot = mfs_eopnotsupp_snapshot,
	.vfs_extattrctl = ffs_extattrctl,
	.vfs_suspendctl = mfs_eopnotsupp_suspendctl,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = mfs_eopnotsupp_fsync,
	.vfs_opv_descs = mfs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Its record among the built-in modules.
BUILTIN_VFS(mfs, "mfs", mfs_vfsops, "ffs");

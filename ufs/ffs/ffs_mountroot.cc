// Mounting the root file system at start-up from the root disk.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"

// Start-up's choice of root; weak so that FFS links without start-up
// (there is no root to mount then).
extern device_t root_device __attribute__((weak));
extern dev_t rootdev __attribute__((weak));
extern int64_t rootfstime __attribute__((weak));

int
ffs_mountroot(void)
{
	if (&root_device == nullptr || &rootdev == nullptr || root_device == nullptr || device_class(root_device) != DV_DISK)
		return ENODEV;
	struct vnode *rootvp;
	int error = bdevvp(rootdev, &rootvp);
	if (error)
		return error;
	// The root starts read-only; start-up makes it writable later.
	vn_lock(rootvp, LK_EXCLUSIVE | LK_RETRY);
	error = VOP_OPEN(rootvp, FREAD, FSCRED);
	VOP_UNLOCK(rootvp);
	if (error) {
		vrele(rootvp);
		return error;
	}
	mutex_enter(&vfs_list_lock);
	ffs_vfsops.vfs_refcount++;
	mutex_exit(&vfs_list_lock);
	struct mount *mp = vfs_mountalloc(&ffs_vfsops, nullptr);
	mp->mnt_flag = MNT_RDONLY | MNT_FORCE;
	strlcpy(mp->mnt_stat.f_fstypename, "ffs", sizeof(mp->mnt_stat.f_fstypename));
	strlcpy(mp->mnt_stat.f_mntonname, "/", sizeof(mp->mnt_stat.f_mntonname));
	strlcpy(mp->mnt_stat.f_mntfromname, "root_device", sizeof(mp->mnt_stat.f_mntfromname));
	error = ffs_mountfs(rootvp, mp, curlwp);
	mp->mnt_flag &= ~MNT_FORCE;
	if (error) {
		vn_lock(rootvp, LK_EXCLUSIVE | LK_RETRY);
		(void)VOP_CLOSE(rootvp, FREAD, NOCRED);
		VOP_UNLOCK(rootvp);
		vrele(rootvp);
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
		return error;
	}
	mutex_enter(&mountlist_lock);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	struct ufs_mountdata *ump = VFSTOUFS(mp);
	struct ffs_superblock *fs = (struct ffs_superblock *)ump->um_fs;
	// Old tools kept only this much of the mount point.
	memset(fs->fs_mountpath, 0, sizeof(fs->fs_mountpath));
	strlcpy(fs->fs_mountpath, mp->mnt_stat.f_mntonname, 90);
	(void)ffs_statvfs(mp, &mp->mnt_stat);
	vfs_unbusy(mp, false, nullptr);
	if (&rootfstime != nullptr)
		rootfstime = fs->fs_wtime;
	return 0;
}

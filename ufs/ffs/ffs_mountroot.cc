// Mounting the root file system at start-up from the root disk, whose
// vnode start-up has opened.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "kern/kern_subr.h"

int
ffs_mountroot(void)
{
	if (root_device == nullptr || device_class(root_device) != DV_DISK || rootvp == nullptr)
		return ENODEV;
	// The root vnode stays with the caller on failure: the next type
	// tries it.
	struct mount *mp;
	int error = vfs_rootmountalloc("ffs", "root_device", &mp);
	if (error)
		return error;
	mp->mnt_flag |= MNT_FORCE;
	error = ffs_mountfs(rootvp, mp, curlwp);
	mp->mnt_flag &= ~MNT_FORCE;
	if (error) {
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
		return error;
	}
	mutex_enter(&mountlist_lock);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	struct ffs_superblock *fs = (struct ffs_superblock *)VFSTOUFS(mp)->um_fs;
	// Old tools kept only this much of the mount point.
	memset(fs->fs_mountpath, 0, sizeof(fs->fs_mountpath));
	strlcpy(fs->fs_mountpath, mp->mnt_stat.f_mntonname, 90);
	(void)ffs_statvfs(mp, &mp->mnt_stat);
	vfs_unbusy(mp, false, nullptr);
	setrootfstime((time_t)fs->fs_wtime);
	return 0;
}

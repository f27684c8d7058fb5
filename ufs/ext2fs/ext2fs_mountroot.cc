// An ext2 volume as the root file system: mounted read-only from the root
// device's vnode at start-up.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "ufs/ufs/inode.h"
#include "ufs/ext2fs/ext2fs.h"
#include "kern/kern_subr.h"

int
ext2fs_mountroot(void)
{
	if (root_device == nullptr || device_class(root_device) != DV_DISK || rootvp == nullptr)
		return ENODEV;

	// The root vnode stays with the caller on failure: the next type
	// tries it.
	struct mount *mp;
	int error = vfs_rootmountalloc("ext2fs", "root_device", &mp);
	if (error != 0)
		return error;
	error = ext2fs_mountfs(rootvp, mp);
	if (error != 0) {
		vfs_unbusy(mp, false, nullptr);
		vfs_destroy(mp);
		return error;
	}
	mutex_enter(&mountlist_lock);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	mutex_exit(&mountlist_lock);
	ext2fs_set_mntname(mp, "/");
	(void)ext2fs_statvfs(mp, &mp->mnt_stat);
	vfs_unbusy(mp, false, nullptr);
	struct ext2_fs *fs = (struct ext2_fs *)VFSTOUFS(mp)->um_fs;
	setrootfstime((time_t)fs->e2_sb.e2sb_write_time);
	return 0;
}

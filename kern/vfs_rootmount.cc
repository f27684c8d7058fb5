// What a file system's root-mount routine needs of the VFS layer: the root
// device's vnode, a mount record for the root, the root's time stamp, and
// the names of the types that can mount a root (for the operator's
// file-system prompt).

#include "sys/types.h"
#include "kern/init_main.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"

struct vnode *rootvp;

// The start-up spine's copy of the root's time; absent in test kernels
// without the spine.

int
vfs_rootmountalloc(const char *fstypename, const char *devname, struct mount **mpp)
{
	struct vfsops *vfsp = nullptr;

	mutex_enter(&vfs_list_lock);
	LIST_FOREACH(vfsp, &vfs_list, vfs_list) {
		if (strncmp(vfsp->vfs_name, fstypename, sizeof(mpp[0]->mnt_stat.f_fstypename)) == 0)
			break;
	}
	if (vfsp != nullptr)
		vfsp->vfs_refcount++;
	mutex_exit(&vfs_list_lock);
	if (vfsp == nullptr)
		return ENODEV;

	// Busy, with the type's reference; the mount list takes it over.
	struct mount *mp = vfs_mountalloc(vfsp, nullptr);
	mp->mnt_flag = MNT_RDONLY;
	strlcpy(mp->mnt_stat.f_fstypename, vfsp->vfs_name, sizeof(mp->mnt_stat.f_fstypename));
	mp->mnt_stat.f_mntonname[0] = '/';
	mp->mnt_stat.f_mntonname[1] = '\0';
	strlcpy(mp->mnt_stat.f_mntfromname, devname, sizeof(mp->mnt_stat.f_mntfromname));
	*mpp = mp;
	return 0;
}

void
setrootfstime(time_t t)
{
	rootfstime = (int64_t)t;
}

int
rootfs_names(const char **names, int max)
{
	int n = 0;
	mutex_enter(&vfs_list_lock);
	struct vfsops *v;
	LIST_FOREACH(v, &vfs_list, vfs_list) {
		if (v->vfs_mountroot == nullptr)
			continue;
		if (n < max)
			names[n] = v->vfs_name;
		n++;
	}
	mutex_exit(&vfs_list_lock);
	return n;
}

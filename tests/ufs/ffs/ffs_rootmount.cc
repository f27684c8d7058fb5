// An FFS root on a memory disk for the ARM program tests.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ufs/inode.h"
#include "ufs/ffs/ffs_extern.h"
#include "tests/support/tsup_fs.h"
#include "tests/ufs/ffs/ffs_rootmount.h"

// Attaches the memory disk, opens unit 0 of its block device read-write, and passes that vnode to
// ffs_mountfs before the mount goes on mountlist; *devvpp is set ahead of the open, so it holds
// the vnode even when null is returned.
struct mount *
ffs_rootmount(struct tsup_memdisk *md, struct vnode **devvpp)
{
	const int bmaj = tsup_memdisk_attach(md, "ffa");
	struct vnode *devvp;
	KASSERT(bdevvp(makedev((uint32_t)bmaj, 0), &devvp) == 0);
	*devvpp = devvp;
	KASSERT(vfs_attach(&ffs_vfsops) == 0);
	struct mount *mp = vfs_mountalloc(&ffs_vfsops, nullptr);
	strlcpy(mp->mnt_stat.f_mntfromname, "/dev/ffa0", sizeof(mp->mnt_stat.f_mntfromname));
	strlcpy(mp->mnt_stat.f_mntonname, "/", sizeof(mp->mnt_stat.f_mntonname));
	vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY);
	int error = VOP_OPEN(devvp, FREAD | FWRITE, FSCRED);
	// The lock covers the open alone; ffs_mountfs below is called with the vnode unlocked.
	VOP_UNLOCK(devvp);
	if (error)
		return nullptr;
	// A second reference for the mount, apart from the one handed out through *devvpp.
	vref(devvp);
	if (ffs_mountfs(devvp, mp, curlwp) != 0)
		return nullptr;
	ffs_set_mntpath(mp, "/");
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	// vfs_mountalloc returned the mount busy; that hold ends once it is listed.
	vfs_unbusy(mp, false, nullptr);
	return mp;
}

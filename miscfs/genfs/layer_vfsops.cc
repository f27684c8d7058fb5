// File-system operations shared by the layered file systems: the root,
// statistics and file handles through the lower mount, the common
// unmount, and the module "layerfs".

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/sysctl.h"
#include "miscfs/genfs/layer.h"
#include "sys/module.h"

// Serves mount-level requests on a layered mount, mostly by passing them to the lower mount in
// layerm_vfs. Requests that yield a vnode by inode number or file handle get a lower vnode first
// and trade it through layer_node_create for an upper one, while the root comes from the mount
// record. Unmounting gets rid of the upper vnodes before the node hash, because their reclaim
// still uses the hash and its lock.
int
layerfs_start(struct mount *, int)
{
	return 0;
}

// The root comes back referenced and locked, so the caller must give up both. Once layer_reclaim
// has cleared layerm_rootvp, the answer is EINVAL.
int
layerfs_root(struct mount *mp, struct vnode **vpp)
{
	struct vnode *vp = MOUNTTOLAYERMOUNT(mp)->layerm_rootvp;
	if (vp == nullptr) {
		*vpp = nullptr;
		return EINVAL;
	}
	vref(vp);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	*vpp = vp;
	return 0;
}

int
layerfs_quotactl(struct mount *mp, void *args)
{
	return VFS_QUOTACTL(MOUNTTOLAYERMOUNT(mp)->layerm_vfs, args);
}

int
layerfs_statvfs(struct mount *mp, struct statvfs *sbp)
{
	// The lower figures land in a scratch record first, so a failure leaves sbp untouched and the
	// fields not copied below keep the lower mount's values out of it.
	struct statvfs *sbuf = (struct statvfs *)kmem_zalloc(sizeof(*sbuf), KM_SLEEP);
	if (sbuf == nullptr)
		return ENOMEM;
	int error = VFS_STATVFS(MOUNTTOLAYERMOUNT(mp)->layerm_vfs, sbuf);
	if (error == 0) {
		sbp->f_flag = sbuf->f_flag;
		sbp->f_bsize = sbuf->f_bsize;
		sbp->f_frsize = sbuf->f_frsize;
		sbp->f_iosize = sbuf->f_iosize;
		sbp->f_blocks = sbuf->f_blocks;
		sbp->f_bfree = sbuf->f_bfree;
		sbp->f_bavail = sbuf->f_bavail;
		sbp->f_bresvd = sbuf->f_bresvd;
		sbp->f_files = sbuf->f_files;
		sbp->f_ffree = sbuf->f_ffree;
		sbp->f_favail = sbuf->f_favail;
		sbp->f_fresvd = sbuf->f_fresvd;
		sbp->f_namemax = sbuf->f_namemax;
		copy_statvfs_info(sbp, mp);
	}
	kmem_free(sbuf, sizeof(*sbuf));
	return error;
}

int
layerfs_sync(struct mount *, int, kauth_cred_t)
{
	// Nothing is cached in the layer.
	return 0;
}

int
layerfs_vget(struct mount *mp, ino_t ino, struct vnode **vpp)
{
	struct vnode *vp;
	int error = MOUNTTOLAYERMOUNT(mp)->layerm_vfs->mnt_op->vfs_vget(
	    MOUNTTOLAYERMOUNT(mp)->layerm_vfs, ino, &vp);
	if (error != 0) {
		*vpp = nullptr;
		return error;
	}
	error = layer_node_create(mp, vp, vpp);
	if (error != 0) {
		// layer_node_create takes over the lower reference on success alone; after a failure it is
		// still ours, and vput drops it together with the lock.
		vput(vp);
		*vpp = nullptr;
	}
	return error;
}

int
layerfs_fhtovp(struct mount *mp, void *fidp, struct vnode **vpp)
{
	struct mount *lmp = MOUNTTOLAYERMOUNT(mp)->layerm_vfs;
	struct vnode *vp;
	int error = lmp->mnt_op->vfs_fhtovp(lmp, fidp, &vp);
	if (error != 0) {
		*vpp = nullptr;
		return error;
	}
	error = layer_node_create(mp, vp, vpp);
	if (error != 0) {
		vput(vp);
		*vpp = nullptr;
	}
	return error;
}

// The handle is the lower file system's own with nothing added, which is why layerfs_fhtovp can
// pass it down unchanged.
int
layerfs_vptofh(struct vnode *vp, void *fhp, size_t *fh_size)
{
	struct vnode *lvp = LAYERVPTOLOWERVP(vp);
	return lvp->v_mount->mnt_op->vfs_vptofh(lvp, fhp, fh_size);
}

void
layerfs_init(void)
{
}

void
layerfs_done(void)
{
}

int
layerfs_snapshot(struct mount *, struct vnode *, void *)
{
	return EOPNOTSUPP;
}

// The lock belongs to the lower mount, so renames through two layers over the same mount exclude
// each other.
void
layerfs_renamelock_enter(struct mount *mp)
{
	struct mount *lmp = MOUNTTOLAYERMOUNT(mp)->layerm_vfs;
	lmp->mnt_op->vfs_renamelock_enter(lmp);
}

void
layerfs_renamelock_exit(struct mount *mp)
{
	struct mount *lmp = MOUNTTOLAYERMOUNT(mp)->layerm_vfs;
	lmp->mnt_op->vfs_renamelock_exit(lmp);
}

int
layerfs_suspendctl(struct mount *, int)
{
	return EOPNOTSUPP;
}

int
layerfs_fsync(struct vnode *, int)
{
	return EOPNOTSUPP;
}

// The unmount of null, overlay and umap; the caller frees its record.
int
layerfs_unmount_common(struct mount *mp, int mntflags)
{
	struct layer_mount *lmp = MOUNTTOLAYERMOUNT(mp);
	struct vnode *rtvp = lmp->layerm_rootvp;
	const int flags = (mntflags & MNT_FORCE) ? FORCECLOSE : 0;

	// A count of 1 is the mount's own hold on the root. A count of 2 or more means another user,
	// and then the unmount needs MNT_FORCE.
	if (rtvp != nullptr && rtvp->v_usecount > 1 && (mntflags & MNT_FORCE) == 0)
		return EBUSY;
	// The root is spared here and goes in vgone, still ahead of layerfs_hashdone: its reclaim
	// takes layerm_hashlock and unlinks the node.
	int error = vflush(mp, rtvp, flags);
	if (error != 0)
		return error;
	if (rtvp != nullptr)
		vgone(rtvp);
	layerfs_hashdone(lmp);
	return 0;
}

namespace {

struct sysctllog *layerfs_sysctl_log;

} // namespace

void
sysctl_vfs_layerfs_setup(void)
{
	sysctl_createv(&layerfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
	sysctl_createv(&layerfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "layerfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_CREATE, CTL_EOL);
}

int
layerfs_modcmd(int cmd, void *)
{
	switch (cmd) {
	case 0:
		sysctl_vfs_layerfs_setup();
		return 0;
	case 1:
		sysctl_teardown(&layerfs_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

// The mount's names: the mount point and the mounted-from name, both
// user strings, and the type's name.
int
layerfs_set_names(struct mount *mp, const char *onp, const char *fromp)
{
	struct statvfs *sfs = &mp->mnt_stat;
	size_t size = 0;

	// Zeroing the field and copying at most its size less one keeps the last byte NUL. A failed
	// copy returns at once, with the later names not yet set.
	memset(sfs->f_mntonname, 0, sizeof(sfs->f_mntonname));
	int error = copyinstr(onp, sfs->f_mntonname, sizeof(sfs->f_mntonname) - 1, &size);
	if (error != 0)
		return error;
	memset(sfs->f_mntfromname, 0, sizeof(sfs->f_mntfromname));
	error = copyinstr(fromp, sfs->f_mntfromname, sizeof(sfs->f_mntfromname) - 1, &size);
	if (error != 0)
		return error;
	memset(sfs->f_fstypename, 0, sizeof(sfs->f_fstypename));
	strlcpy(sfs->f_fstypename, mp->mnt_op->vfs_name, sizeof(sfs->f_fstypename));
	return 0;
}

// The code the layered file systems share.
BUILTIN_MODULE(layerfs, MODULE_CLASS_MISC, "layerfs", layerfs_modcmd, nullptr, nullptr, nullptr);

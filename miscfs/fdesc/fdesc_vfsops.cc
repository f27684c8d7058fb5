// fdesc as a mountable file-system type.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/pseudofs.h"
#include "miscfs/fdesc/fdesc.h"

namespace {

// Mounts, unmounts and registers the file system. The mount keeps one reference to its root vnode
// in mnt_data from fdesc_mount until fdesc_unmount, and fdesc_root hands out further ones.
// fdesc_modcmd attaches fdesc_vfsops, the table that leads the VFS layer to the other functions
// here and to the vnode operations.
struct sysctllog *fdesc_sysctl_log;

int
fdesc_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	if (mp->mnt_flag & MNT_GETARGS) {
		*data_len = 0;
		return 0;
	}
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;
	// The search made by fdesc_init may have come too early to find the device, so a mount tries
	// again.
	if (devctty == NODEV)
		fdesc_find_ctty();
	struct vnode *rvp;
	int error = fdesc_allocvp(FDN_ROOT, FD_ROOT, mp, &rvp);
	if (error)
		return error;
	rvp->v_type = VDIR;
	rvp->v_vflag |= VV_ROOT;
	mp->mnt_stat.f_namemax = 255;
	mp->mnt_flag |= MNT_LOCAL;
	mp->mnt_data = rvp;
	vfs_getnewfsid(mp);
	error = pseudofs_setnames(mp, path, "fdesc");
	// Only the lock is given up; the reference from fdesc_allocvp stays with mnt_data.
	VOP_UNLOCK(rvp);
	return error;
}

int
fdesc_start(struct mount *, int)
{
	return 0;
}

int
fdesc_unmount(struct mount *mp, int mntflags)
{
	struct vnode *rtvp = (struct vnode *)mp->mnt_data;
	const bool force = (mntflags & MNT_FORCE) != 0;
	// One use is the mount's own; a second means somebody still has the root.
	if ((rtvp->v_usecount & VC_MASK) > 1 && !force)
		return EBUSY;
	// The root is passed as the vnode to skip, so it is still there if a busy node makes the flush
	// fail and the mount carries on.
	int error = vflush(mp, rtvp, force ? FORCECLOSE : 0);
	if (error)
		return error;
	vgone(rtvp);
	mp->mnt_data = nullptr;
	return 0;
}

int
fdesc_sync(struct mount *, int, kauth_cred_t)
{
	return 0;
}

int
fdesc_vget(struct mount *, ino_t, struct vnode **)
{
	return EOPNOTSUPP;
}

const struct vnodeopv_desc *const fdesc_vnodeopv_descs[] = {
	&fdesc_vnodeop_opv_desc,
	nullptr,
};

} // namespace

int
fdesc_root(struct mount *mp, struct vnode **vpp)
{
	struct vnode *vp = (struct vnode *)mp->mnt_data;
	// The caller gets a reference of its own and an exclusive lock, and must give back both.
	vref(vp);
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	*vpp = vp;
	return 0;
}

int
fdesc_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case MODULE_CMD_INIT:
		error = vfs_attach(&fdesc_vfsops);
		if (error)
			return error;
		sysctl_createv(&fdesc_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		sysctl_createv(&fdesc_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "fdesc", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 7, CTL_EOL);
		return 0;
	case MODULE_CMD_FINI:
		// Detaching comes first: if it is refused, the module stays in use with its sysctl nodes
		// in place.
		error = vfs_detach(&fdesc_vfsops);
		if (error)
			return error;
		sysctl_teardown(&fdesc_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

struct vfsops fdesc_vfsops = {
	.vfs_name = "fdesc",
	.vfs_min_mount_data = 0,
	.vfs_mount = fdesc_mount,
	.vfs_start = fdesc_start,
	.vfs_unmount = fdesc_unmount,
	.vfs_root = fdesc_root,
	.vfs_quotactl = nullptr,
	.vfs_statvfs = genfs_statvfs,
	.vfs_sync = fdesc_sync,
	.vfs_vget = fdesc_vget,
	.vfs_fhtovp = nullptr,
	.vfs_vptofh = nullptr,
	.vfs_init = fdesc_init,
	.vfs_reinit = nullptr,
	.vfs_done = fdesc_done,
	.vfs_mountroot = nullptr,
	.vfs_snapshot = nullptr,
	.vfs_extattrctl = nullptr,
	.vfs_suspendctl = nullptr,
	.vfs_renamelock_enter = genfs_renamelock_enter,
	.vfs_renamelock_exit = genfs_renamelock_exit,
	.vfs_fsync = nullptr,
	.vfs_opv_descs = fdesc_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Its record among the built-in modules.
BUILTIN_VFS_CMD(fdesc, "fdesc", fdesc_vfsops, nullptr, fdesc_modcmd);

// The null file system: a second view of a directory tree, mounted
// through the layered core.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "sys/extattr.h"
#include "miscfs/nullfs/null.h"
#include "sys/module.h"

namespace {

// Mounts a second view of an existing directory tree by putting a layer over its root.
// nullfs_mount finds the target directory, fills in the layer settings and creates the root node;
// from then on the shared layerfs and layer routines do the work. nullfs_unmount undoes this and
// also cleans up when a mount fails late. nullfs_modcmd attaches and detaches the file system
// together with its sysctl nodes, whose log is kept here.
struct sysctllog *nullfs_sysctl_log;

} // namespace

// Until the root node exists, a failure is undone by hand; after that, nullfs_unmount does it.
int
nullfs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct null_args *args = (struct null_args *)data;

	if (args == nullptr || *data_len < sizeof(*args))
		return EINVAL;
	if (mp->mnt_flag & MNT_GETARGS) {
		if (mp->mnt_data == nullptr)
			return EIO;
		// The target address is not kept after mounting, so a query reports 0 and only the
		// structure size is meaningful.
		args->nulla_target = 0;
		*data_len = sizeof(*args);
		return 0;
	}
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;

	const char *target = (const char *)syscallarg_uptr(args->nulla_target);
	struct vnode *lowerrootvp;
	// Gives a referenced but unlocked vnode; the lock is taken next because the node is created
	// over a locked lower vnode.
	int error = namei_simple_user(target, NSM_FOLLOW_NOEMULROOT, &lowerrootvp);
	if (error != 0)
		return error;
	vn_lock(lowerrootvp, LK_EXCLUSIVE | LK_RETRY);

	struct null_mount *nmp = (struct null_mount *)kmem_zalloc(sizeof(*nmp), KM_SLEEP);
	// Set before the node is created, since layer_node_create is given only mp and must find the
	// layer settings through it.
	mp->mnt_data = nmp;
	nmp->lm.layerm_vfs = lowerrootvp->v_mount;
	if (nmp->lm.layerm_vfs->mnt_flag & MNT_LOCAL)
		mp->mnt_flag |= MNT_LOCAL;
	vfs_getnewfsid(mp);
	nmp->lm.layerm_size = sizeof(struct layer_node);
	nmp->lm.layerm_tag = VT_NULL;
	nmp->lm.layerm_bypass = layer_bypass;
	nmp->lm.layerm_alloc = layer_node_alloc;
	nmp->lm.layerm_vnodeop_p = &null_vnodeop_p;
	layerfs_hashinit(&nmp->lm, (u_int)desiredvnodes);

	struct vnode *vp;
	error = layer_node_create(mp, lowerrootvp, &vp);
	// The new node did not take over the lower vnode, so its lock and reference are dropped here,
	// then the hash and the mount data go.
	if (error != 0) {
		vput(lowerrootvp);
		layerfs_hashdone(&nmp->lm);
		kmem_free(nmp, sizeof(*nmp));
		mp->mnt_data = nullptr;
		return error;
	}
	vp->v_vflag |= VV_ROOT;
	nmp->lm.layerm_rootvp = vp;
	mp->mnt_iflag |= IMNT_MPSAFE;
	// On success the lower vnode is not released here: its reference stays with the layer, and the
	// lock is dropped through the new root.
	VOP_UNLOCK(vp);
	mp->mnt_stat.f_namemax = nmp->lm.layerm_vfs->mnt_stat.f_namemax;
	error = layerfs_set_names(mp, path, target);
	// The root node now exists, so the forced unmount tears everything down. The caller gets the
	// naming error, not the unmount's result.
	if (error != 0)
		(void)nullfs_unmount(mp, MNT_FORCE);
	return error;
}

// If the common part fails, for example because files are in use, the mount data stays in place
// and the mount goes on working.
int
nullfs_unmount(struct mount *mp, int mntflags)
{
	int error = layerfs_unmount_common(mp, mntflags);
	if (error != 0)
		return error;
	kmem_free(mp->mnt_data, sizeof(struct null_mount));
	mp->mnt_data = nullptr;
	return 0;
}

namespace {

const struct vnodeopv_desc *const nullfs_vnodeopv_descs[] = {
	&null_vnodeop_opv_desc,
	nullptr,
};

} // namespace

// Only mount and unmount are particular to this file system; nearly all the rest are shared layer
// routines.
struct vfsops nullfs_vfsops = {
	.vfs_name = "null",
	.vfs_min_mount_data = sizeof(struct null_args),
	.vfs_mount = nullfs_mount,
	.vfs_start = layerfs_start,
	.vfs_unmount = nullfs_unmount,
	.vfs_root = layerfs_root,
	.vfs_quotactl = layerfs_quotactl,
	.vfs_statvfs = layerfs_statvfs,
	.vfs_sync = layerfs_sync,
	.vfs_vget = layerfs_vget,
	.vfs_fhtovp = layerfs_fhtovp,
	.vfs_vptofh = layerfs_vptofh,
	.vfs_init = layerfs_init,
	.vfs_reinit = nullptr,
	.vfs_done = layerfs_done,
	.vfs_mountroot = nullptr,
	.vfs_snapshot = layerfs_snapshot,
	.vfs_extattrctl = vfs_stdextattrctl,
	.vfs_suspendctl = layerfs_suspendctl,
	.vfs_renamelock_enter = layerfs_renamelock_enter,
	.vfs_renamelock_exit = layerfs_renamelock_exit,
	.vfs_fsync = layerfs_fsync,
	.vfs_opv_descs = nullfs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Command 0 attaches and 1 detaches. Detaching comes before the sysctl teardown, so a refused
// detach leaves the nodes in place.
int
nullfs_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case 0:
		error = vfs_attach(&nullfs_vfsops);
		if (error != 0)
			return error;
		sysctl_createv(&nullfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		sysctl_createv(&nullfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "null", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 9, CTL_EOL);
		return 0;
	case 1:
		error = vfs_detach(&nullfs_vfsops);
		if (error != 0)
			return error;
		sysctl_teardown(&nullfs_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

// Its record among the built-in modules.
BUILTIN_VFS_CMD(null, "null", nullfs_vfsops, "layerfs", nullfs_modcmd);

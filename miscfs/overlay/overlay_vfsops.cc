// The overlay file system: the layered core stacked on the directory it
// is mounted on, so the mount point shows its own previous contents
// through a layer.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "sys/extattr.h"
#include "miscfs/nullfs/null.h"
#include "sys/module.h"

namespace {

// Mounts a layer over the very directory being covered, so its earlier contents stay visible
// through the mount point. ov_mount takes the covered vnode from the mount itself instead of
// looking up a path, fills in the layer settings and creates the root node, after which the shared
// layer routines serve the mount. ov_unmount reverses this and also cleans up a late failure.
// overlay_modcmd ties the file system and its sysctl nodes to module load and unload.
struct sysctllog *overlay_sysctl_log;
// A small fixed size for the node hash, where the null file system sizes its own from
// desiredvnodes.
constexpr u_int OVERLAY_HASH_SIZE = 16;

} // namespace

// The target path in the arguments does not choose what is mounted; it only supplies a name at the
// end.
int
ov_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct null_args *args = (struct null_args *)data;

	if (args == nullptr || *data_len < sizeof(*args))
		return EINVAL;
	if (mp->mnt_flag & MNT_GETARGS) {
		if (mp->mnt_data == nullptr)
			return EIO;
		args->nulla_target = 0;
		*data_len = sizeof(*args);
		return 0;
	}
	// Settings are fixed at mount time, so changing a live mount is refused before anything is
	// touched.
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;

	struct vnode *lowerrootvp = mp->mnt_vnodecovered;
	// The mount keeps its own reference to the covered vnode. The layer needs another, because its
	// root node holds on to the lower vnode until unmount.
	vref(lowerrootvp);
	int error = vn_lock(lowerrootvp, LK_EXCLUSIVE | LK_RETRY);
	// Without the lock only the reference has to be given back, so this uses vrele where the later
	// failure uses vput.
	if (error != 0) {
		vrele(lowerrootvp);
		return error;
	}

	struct null_mount *nmp = (struct null_mount *)kmem_zalloc(sizeof(*nmp), KM_SLEEP);
	mp->mnt_data = nmp;
	nmp->lm.layerm_vfs = lowerrootvp->v_mount;
	// The layer counts as local only when the file system beneath it does.
	if (nmp->lm.layerm_vfs->mnt_flag & MNT_LOCAL)
		mp->mnt_flag |= MNT_LOCAL;
	vfs_getnewfsid(mp);
	// All of these must be set before layer_node_create, which reaches them through mp to build a
	// node of the right size, tag and operations.
	nmp->lm.layerm_size = sizeof(struct layer_node);
	nmp->lm.layerm_tag = VT_OVERLAY;
	nmp->lm.layerm_bypass = layer_bypass;
	nmp->lm.layerm_alloc = layer_node_alloc;
	nmp->lm.layerm_vnodeop_p = &overlay_vnodeop_p;
	layerfs_hashinit(&nmp->lm, OVERLAY_HASH_SIZE);

	struct vnode *vp;
	error = layer_node_create(mp, lowerrootvp, &vp);
	// Undoes the steps in reverse and clears mnt_data, so the mount is not left pointing at freed
	// memory.
	if (error != 0) {
		vput(lowerrootvp);
		layerfs_hashdone(&nmp->lm);
		kmem_free(nmp, sizeof(*nmp));
		mp->mnt_data = nullptr;
		return error;
	}
	vp->v_vflag |= VV_ROOT;
	nmp->lm.layerm_rootvp = vp;
	// Unlocks through the new root node; the lower vnode's reference stays with the layer.
	VOP_UNLOCK(vp);
	mp->mnt_stat.f_namemax = nmp->lm.layerm_vfs->mnt_stat.f_namemax;
	// Done last, when the root is already in place, so a failure here goes through ov_unmount
	// rather than the steps above.
	error = layerfs_set_names(mp, path, (const char *)syscallarg_uptr(args->nulla_target));
	if (error != 0)
		(void)ov_unmount(mp, MNT_FORCE);
	return error;
}

int
ov_unmount(struct mount *mp, int mntflags)
{
	int error = layerfs_unmount_common(mp, mntflags);
	if (error != 0)
		return error;
	// Freed only once the common unmount has succeeded, since a mount that stays busy still uses
	// it.
	kmem_free(mp->mnt_data, sizeof(struct null_mount));
	mp->mnt_data = nullptr;
	return 0;
}

namespace {

// The null pointer ends the list of operation tables to be set up at attach.
const struct vnodeopv_desc *const overlay_vnodeopv_descs[] = {
	&overlay_vnodeop_opv_desc,
	nullptr,
};

} // namespace

struct vfsops overlay_vfsops = {
	.vfs_name = "overlay",
	.vfs_min_mount_data = sizeof(struct null_args),
	.vfs_mount = ov_mount,
	.vfs_start = layerfs_start,
	.vfs_unmount = ov_unmount,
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
	.vfs_opv_descs = overlay_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

// Attaching comes first, so a failed attach creates no sysctl nodes. On unload the nodes go only
// after the detach has succeeded.
int
overlay_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case 0:
		error = vfs_attach(&overlay_vfsops);
		if (error != 0)
			return error;
		sysctl_createv(&overlay_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		sysctl_createv(&overlay_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "overlay", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_CREATE,
		    CTL_EOL);
		return 0;
	case 1:
		error = vfs_detach(&overlay_vfsops);
		if (error != 0)
			return error;
		sysctl_teardown(&overlay_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

// Its record among the built-in modules.
BUILTIN_VFS_CMD(overlay, "overlay", overlay_vfsops, "layerfs", overlay_modcmd);

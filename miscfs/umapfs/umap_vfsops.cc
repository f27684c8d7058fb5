// The umap file system's mount, unmount, operation record and module.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "sys/extattr.h"
#include "miscfs/umapfs/umap.h"
#include "sys/module.h"

namespace {

// Mounts a directory tree on top of another with user and group ids translated between them, and
// takes it down again. umapfs_mount checks the arguments, looks up and locks the lower directory,
// copies in both id maps and hangs them on mnt_data, where the vnode operations find them.
// umapfs_unmount frees that record after the shared layer code has let go of the mount. Operations
// with no id work go straight to layerfs functions through umapfs_vfsops, which umapfs_modcmd
// attaches and detaches.
struct sysctllog *umapfs_sysctl_log;
constexpr u_int UMAP_HASH_SIZE = 16;

} // namespace

int
umapfs_mount(struct mount *mp, const char *path, void *data, size_t *data_len)
{
	struct umap_args *args = (struct umap_args *)data;

	if (args == nullptr || *data_len < sizeof(*args))
		return EINVAL;
	// This query comes before the privilege check and changes nothing on the mount. It returns the
	// entry counts and a zero target; the map addresses stay as the caller passed them.
	if (mp->mnt_flag & MNT_GETARGS) {
		struct umap_mount *ump = MOUNTTOUMAPMOUNT(mp);
		if (ump == nullptr)
			return EIO;
		args->ua_target = 0;
		args->ua_nentries = ump->umapm_nentries;
		args->ua_gnentries = ump->umapm_gnentries;
		*data_len = sizeof(*args);
		return 0;
	}
	int error = kauth_authorize_generic(curlwp->l_cred, KAUTH_GENERIC_ISSUSER, nullptr);
	if (error != 0)
		return error;
	// Updates are refused, so the maps and counts stay fixed from mount to unmount and umap_mapids
	// can read them without a lock.
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;

	const char *target = (const char *)syscallarg_uptr(args->ua_target);
	struct vnode *lowerrootvp;
	error = namei_simple_user(target, NSM_FOLLOW_NOEMULROOT, &lowerrootvp);
	if (error != 0)
		return error;
	// From here until the layer node exists, each failure path must vput the lower vnode, which
	// drops both the lock and the reference from the lookup.
	vn_lock(lowerrootvp, LK_EXCLUSIVE | LK_RETRY);
	if (lowerrootvp->v_type != VDIR) {
		vput(lowerrootvp);
		return EINVAL;
	}

	struct umap_mount *ump = (struct umap_mount *)kmem_zalloc(sizeof(*ump), KM_SLEEP);
	ump->lm.layerm_vfs = lowerrootvp->v_mount;
	if (ump->lm.layerm_vfs->mnt_flag & MNT_LOCAL)
		mp->mnt_flag |= MNT_LOCAL;
	// Negative counts are refused too: they would size the copies below.
	if (args->ua_nentries < 0 || args->ua_nentries > UMAPFILEENTRIES ||
	    args->ua_gnentries < 0 || args->ua_gnentries > GMAPFILEENTRIES)
		error = EINVAL;
	if (error == 0) {
		ump->umapm_nentries = args->ua_nentries;
		ump->umapm_gnentries = args->ua_gnentries;
		// An entry is two 32-bit ids, so 3 entries copy 24 bytes, and the permitted maximum of 64
		// copies 512 bytes, exactly the size of umapm_mapdata.
		error = copyin((const void *)syscallarg_uptr(args->ua_mapdata), ump->umapm_mapdata,
		    (size_t)ump->umapm_nentries * 2 * sizeof(uint32_t));
	}
	if (error == 0)
		error = copyin((const void *)syscallarg_uptr(args->ua_gmapdata),
		    ump->umapm_gmapdata, (size_t)ump->umapm_gnentries * 2 * sizeof(uint32_t));
	if (error != 0) {
		kmem_free(ump, sizeof(*ump));
		vput(lowerrootvp);
		return error;
	}

	// The layer_mount is the first member of umap_mount, so this one pointer serves both the layer
	// code and MOUNTTOUMAPMOUNT.
	mp->mnt_data = ump;
	vfs_getnewfsid(mp);
	ump->lm.layerm_size = sizeof(struct layer_node);
	ump->lm.layerm_tag = VT_UMAP;
	ump->lm.layerm_bypass = umap_bypass;
	ump->lm.layerm_alloc = layer_node_alloc;
	ump->lm.layerm_vnodeop_p = &umap_vnodeop_p;
	// The node hash has to exist before layer_node_create, and the failure path below tears it
	// down before freeing the record that holds it.
	layerfs_hashinit(&ump->lm, UMAP_HASH_SIZE);

	struct vnode *vp;
	error = layer_node_create(mp, lowerrootvp, &vp);
	if (error != 0) {
		vput(lowerrootvp);
		layerfs_hashdone(&ump->lm);
		kmem_free(ump, sizeof(*ump));
		mp->mnt_data = nullptr;
		return error;
	}
	vp->v_vflag |= VV_ROOT;
	// The root vnode stays referenced through layerm_rootvp but must not stay locked after the
	// mount returns.
	VOP_UNLOCK(vp);
	ump->lm.layerm_rootvp = vp;
	mp->mnt_stat.f_namemax = ump->lm.layerm_vfs->mnt_stat.f_namemax;
	// By now the mount is complete, so a failure here is undone by a forced unmount; its result is
	// ignored and the naming error is returned.
	error = layerfs_set_names(mp, path, target);
	if (error != 0)
		(void)umapfs_unmount(mp, MNT_FORCE);
	return error;
}

int
umapfs_unmount(struct mount *mp, int mntflags)
{
	// If the common part fails the mount is still live, so the maps must stay in place; they are
	// freed only after it succeeds.
	int error = layerfs_unmount_common(mp, mntflags);
	if (error != 0)
		return error;
	kmem_free(mp->mnt_data, sizeof(struct umap_mount));
	mp->mnt_data = nullptr;
	return 0;
}

namespace {

const struct vnodeopv_desc *const umapfs_vnodeopv_descs[] = {
	&umapfs_vnodeop_opv_desc,
	nullptr,
};

} // namespace

struct vfsops umapfs_vfsops = {
	.vfs_name = "umap",
	.vfs_min_mount_data = sizeof(struct umap_args),
	.vfs_mount = umapfs_mount,
	.vfs_start = layerfs_start,
	.vfs_unmount = umapfs_unmount,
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
	.vfs_opv_descs = umapfs_vnodeopv_descs,
	.vfs_refcount = 0,
	.vfs_list = {},
};

int
umapfs_modcmd(int cmd, void *)
{
	int error;
	switch (cmd) {
	case 0:
		// Attaching comes first, so a refused attach leaves no sysctl nodes behind; likewise a
		// refused detach below keeps the nodes.
		error = vfs_attach(&umapfs_vfsops);
		if (error != 0)
			return error;
		sysctl_createv(&umapfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "vfs", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, CTL_EOL);
		sysctl_createv(&umapfs_sysctl_log, 0, nullptr, nullptr, CTLFLAG_PERMANENT,
		    CTLTYPE_NODE, "umap", nullptr, nullptr, 0, nullptr, 0, CTL_VFS, 10, CTL_EOL);
		return 0;
	case 1:
		error = vfs_detach(&umapfs_vfsops);
		if (error != 0)
			return error;
		sysctl_teardown(&umapfs_sysctl_log);
		return 0;
	default:
		return ENOTTY;
	}
}

// Its record among the built-in modules.
BUILTIN_VFS_CMD(umap, "umap", umapfs_vfsops, "layerfs", umapfs_modcmd);

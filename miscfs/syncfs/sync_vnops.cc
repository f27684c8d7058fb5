// The syncer vnode of a mount: on the worklist for the mount's life, its
// lazy fsync pushes the file system's own metadata.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/buf.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/syncfs/syncfs.h"

vop_t *sync_vnodeop_p;

namespace {

// The delay of a mount's syncer vnode; journaled mounts, which sync at
// the metadata delay, do not exist yet.
inline int
sync_delay(struct mount *)
{
	return (int)syncdelay;
}

int
sync_fsync(void *v)
{
	struct vop_fsync_args *ap = (struct vop_fsync_args *)v;
	struct vnode *syncvp = ap->a_vp;
	struct mount *mp = syncvp->v_mount;

	if (!(ap->a_flags & FSYNC_LAZY))
		return 0;
	mutex_enter(syncvp->v_interlock);
	vn_syncer_add_to_worklist(syncvp, sync_delay(mp));
	mutex_exit(syncvp->v_interlock);
	if (vfs_busy(mp, nullptr) == 0) {
		(void)VFS_SYNC(mp, MNT_LAZY, ap->a_cred);
		vfs_unbusy(mp, false, nullptr);
	}
	return 0;
}

int
sync_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	VOP_UNLOCK(ap->a_vp);
	return 0;
}

int
sync_reclaim(void *)
{
	return 0;
}

int
sync_print(void *)
{
	printf("syncer vnode\n");
	return 0;
}

const struct vnodeopv_entry_desc sync_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_close_desc, genfs_nullop},
	{&vop_fsync_desc, sync_fsync},
	{&vop_inactive_desc, sync_inactive},
	{&vop_reclaim_desc, sync_reclaim},
	{&vop_lock_desc, genfs_nolock},
	{&vop_unlock_desc, genfs_nounlock},
	{&vop_islocked_desc, genfs_noislocked},
	{&vop_print_desc, sync_print},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

const struct vnodeopv_desc sync_vnodeop_opv_desc = {&sync_vnodeop_p, sync_vnodeop_entries};

int
vfs_allocate_syncvnode(struct mount *mp)
{
	// The first delays of successive mounts spread over the range.
	static int start, incr, next;
	struct vnode *vp;

	int error = getnewvnode(VT_VFS, mp, sync_vnodeop_p, nullptr, &vp);
	if (error != 0)
		return error;
	vp->v_writecount = 1;
	vp->v_type = VNON;

	next += incr;
	if (next == 0 || next > syncer_maxdelay) {
		start /= 2;
		incr /= 2;
		if (start == 0) {
			start = syncer_maxdelay / 2;
			incr = syncer_maxdelay;
		}
		next = start;
	}
	const int vdelay = sync_delay(mp);
	mutex_enter(vp->v_interlock);
	vn_syncer_add_to_worklist(vp, vdelay > 0 ? next % vdelay : 0);
	mutex_exit(vp->v_interlock);
	mp->mnt_syncer = vp;
	return 0;
}

void
vfs_deallocate_syncvnode(struct mount *mp)
{
	struct vnode *vp = mp->mnt_syncer;
	mp->mnt_syncer = nullptr;
	mutex_enter(vp->v_interlock);
	vn_syncer_remove_from_worklist(vp);
	vp->v_writecount = 0;
	mutex_exit(vp->v_interlock);
	vgone(vp);
}

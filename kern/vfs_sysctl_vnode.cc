// kern.vnode: every vnode of every mounted file system, its kernel address
// followed by a copy of its record.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "kern/init_sysctl_base.h"
#include "lib/libkern/libkern.h"

namespace {

// The board's record sizes: a 4-byte address and the 176-byte vnode.
constexpr size_t VPTRSZ = 4;
constexpr size_t VNODESZ = 176;
static_assert(sizeof(struct vnode) >= VNODESZ);

} // namespace

int
sysctl_kern_vnode(SYSCTLFN_ARGS)
{
	if (namelen != 0)
		return EOPNOTSUPP;
	if (newp != nullptr)
		return EPERM;
	if (oldp == nullptr) {
		*oldlenp = (numvnodes + 10) * (VPTRSZ + VNODESZ);
		return 0;
	}

	char *where = (char *)oldp;
	char *const ewhere = where + *oldlenp;
	int error = 0;
	sysctl_unlock();
	struct mount *mp, *nmp;
	mutex_enter(&mountlist_lock);
	for (mp = TAILQ_FIRST(&mountlist); mp != nullptr; mp = nmp) {
		if (vfs_busy(mp, &nmp) != 0)
			continue;
		// One vnode at a time: copied under the list lock, written after,
		// the walk kept by a marker.
		struct vnode *mvp = vnalloc(mp);
		mutex_enter(&mntvnode_lock);
		for (struct vnode *vp = TAILQ_FIRST(&mp->mnt_vnodelist); vp != nullptr;
		     vp = vunmark(mvp)) {
			vmark(mvp, vp);
			if (vp->v_mount != mp || (vp->v_iflag & VI_MARKER) != 0)
				continue;
			uint8_t rec[VNODESZ];
			const uint32_t addr = (uint32_t)(uintptr_t)vp;
			memcpy(rec, (const void *)vp, VNODESZ);
			mutex_exit(&mntvnode_lock);
			if (ewhere - where < (ptrdiff_t)(VPTRSZ + VNODESZ))
				error = ENOMEM;
			else
				error = sysctl_copyout(l, &addr, where, VPTRSZ);
			if (error == 0)
				error = sysctl_copyout(l, rec, where + VPTRSZ, VNODESZ);
			mutex_enter(&mntvnode_lock);
			if (error != 0) {
				(void)vunmark(mvp);
				break;
			}
			where += VPTRSZ + VNODESZ;
		}
		mutex_exit(&mntvnode_lock);
		vnfree(mvp);
		vfs_unbusy(mp, false, &nmp);
		if (error != 0)
			break;
	}
	mutex_exit(&mountlist_lock);
	*oldlenp = (size_t)(where - (char *)oldp);
	sysctl_relock();
	return error;
}

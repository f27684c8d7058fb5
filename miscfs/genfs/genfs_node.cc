// The generic node of page-cache file systems: its hooks, the lock that
// orders block allocation against page-in, and the dirtying note that
// puts the file on the syncer's worklist.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/syncfs/syncfs.h"

void
genfs_node_init(struct vnode *vp, const struct genfsops *ops)
{
	struct genfs_node *gp = VTOG(vp);
	rw_init(&gp->g_glock);
	gp->g_op = ops;
	gp->g_dirtygen = 0;
}

void
genfs_node_destroy(struct vnode *vp)
{
	rw_destroy(&VTOG(vp)->g_glock);
}

void
genfs_node_rdlock(struct vnode *vp)
{
	rw_enter(&VTOG(vp)->g_glock, RW_READER);
}

void
genfs_node_wrlock(struct vnode *vp)
{
	rw_enter(&VTOG(vp)->g_glock, RW_WRITER);
}

bool
genfs_node_rdtrylock(struct vnode *vp)
{
	return rw_tryenter(&VTOG(vp)->g_glock, RW_READER) != 0;
}

void
genfs_node_unlock(struct vnode *vp)
{
	rw_exit(&VTOG(vp)->g_glock);
}

bool
genfs_node_wrlocked(struct vnode *vp)
{
	return rw_write_held(&VTOG(vp)->g_glock) != 0;
}

// Object lock held.
void
genfs_markdirty(struct vnode *vp)
{
	KASSERT(mutex_owned(vp->v_interlock));
	VTOG(vp)->g_dirtygen++;
	if ((vp->v_iflag & VI_ONWORKLST) == 0)
		vn_syncer_add_to_worklist(vp, (int)filedelay);
	if ((vp->v_iflag & (VI_WRMAP | VI_WRMAPDIRTY)) == VI_WRMAP)
		vp->v_iflag |= VI_WRMAPDIRTY;
}

void
genfs_size(struct vnode *vp, off_t size, off_t *eobp, int)
{
	const int bshift = vp->v_mount != nullptr ? vp->v_mount->mnt_fs_bshift : DEV_BSHIFT;
	const off_t bmask = ((off_t)1 << bshift) - 1;
	*eobp = (size + bmask) & ~bmask;
}

// Until the page I/O library is linked, vnodes have no cached pages: a
// page request fails and a flush finds nothing.
__attribute__((weak)) int
genfs_getpages(void *v)
{
	struct vop_getpages_args *ap = (struct vop_getpages_args *)v;
	if ((ap->a_flags & PGO_LOCKED) == 0)
		mutex_exit(ap->a_vp->v_interlock);
	return EINVAL;
}

__attribute__((weak)) int
genfs_putpages(void *v)
{
	struct vop_putpages_args *ap = (struct vop_putpages_args *)v;
	mutex_exit(ap->a_vp->v_interlock);
	return 0;
}

__attribute__((weak)) int
genfs_gop_write(struct vnode *, struct vm_page **, int, int)
{
	return EIO;
}

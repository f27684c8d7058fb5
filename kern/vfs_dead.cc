// The operations of a cleaned vnode: it has no file system behind it any
// more, so everything but locking and the end of its life fails.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/vnode.h"

// Gives a vnode without a file system a full set of operations: reads, writes, opens and lookups
// fail with fixed errors, close, fsync and reclaim succeed with nothing to do, and locking uses
// the generic vnode lock.
vop_t *dead_vnodeop_p;

namespace {

int dead_badop(void *) { return EBADF; }
int dead_eio(void *) { return EIO; }
int dead_enotdir(void *) { return ENOTDIR; }
int dead_enxio(void *) { return ENXIO; }
int dead_ok(void *) { return 0; }

int
dead_lock(void *v)
{
	struct vop_lock_args *ap = (struct vop_lock_args *)v;
	return vlock_generic(ap->a_vp, ap->a_flags);
}

int
dead_unlock(void *v)
{
	return vunlock_generic(((struct vop_unlock_args *)v)->a_vp);
}

int
dead_islocked(void *v)
{
	return vislocked_generic(((struct vop_islocked_args *)v)->a_vp);
}

int
dead_inactive(void *v)
{
	struct vop_inactive_args *ap = (struct vop_inactive_args *)v;
	*ap->a_recycle = false;
	return vunlock_generic(ap->a_vp);
}

int
dead_putpages(void *v)
{
	struct vop_putpages_args *ap = (struct vop_putpages_args *)v;
	// Entered with the interlock held; returning without releasing it would block the next user of
	// the vnode.
	mutex_exit(ap->a_vp->v_interlock);
	return 0;
}

// Operations not listed fall to vop_default_desc and fail with EBADF. The null pair ends the
// table.
const struct vnodeopv_entry_desc dead_vnodeop_entries[] = {
	{&vop_default_desc, dead_badop},
	{&vop_lookup_desc, dead_enotdir},
	{&vop_open_desc, dead_enxio},
	{&vop_read_desc, dead_eio},
	{&vop_write_desc, dead_eio},
	{&vop_close_desc, dead_ok},
	{&vop_fsync_desc, dead_ok},
	{&vop_seek_desc, dead_ok},
	{&vop_inactive_desc, dead_inactive},
	{&vop_reclaim_desc, dead_ok},
	{&vop_lock_desc, dead_lock},
	{&vop_unlock_desc, dead_unlock},
	{&vop_islocked_desc, dead_islocked},
	{&vop_putpages_desc, dead_putpages},
	{nullptr, nullptr},
};

} // namespace

const struct vnodeopv_desc dead_vnodeopv_opv_desc = {&dead_vnodeop_p, dead_vnodeop_entries};

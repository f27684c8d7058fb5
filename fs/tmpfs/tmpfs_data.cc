// The small services of the rest of the kernel that tmpfs reaches
// through one routine each (file data moves through the buffer-cache
// windows).

#include "sys/param.h"
#include "sys/time.h"
#include "miscfs/specfs/specdev.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "lib/libkern/libkern.h"
#include "fs/tmpfs/tmpfs.h"
#include "fs/tmpfs/tmpfs_vnops.h"

void
tmpfs_timestamp(struct timespec *ts)
{
	getnanotime(ts);
}

void
tmpfs_knote(struct vnode *vp, long hint)
{
	VN_KNOTE(vp, hint);
}

void
tmpfs_setsize(struct vnode *vp, off_t size)
{
	vp->v_size = vp->v_writesize = size;
}

// Device vnodes join the special-file layer.
void
tmpfs_spec_node_init(struct vnode *vp, dev_t rdev)
{
	spec_node_init(vp, rdev);
}

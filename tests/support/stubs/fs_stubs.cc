// What the file systems ask of the layers beside them, for a test that
// links a file system without them: no page cache (a new size is only
// recorded on the vnode), no special-file layer to join, no page I/O
// (EOPNOTSUPP, EIO), no mount layer to unmount through. Record locks are in
// miscfs_stubs.cc, the root device in nfs_stubs.cc.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/fifofs/fifo.h"
#include "miscfs/genfs/genfs_node.h"
#include "miscfs/syncfs/syncfs.h"
#include "uvm/uvm_vnode.h"
#include "kern/init_sysctl_base.h"

__attribute__((weak)) void
uvm_vnp_setsize(struct vnode *vp, off_t size)
{
	vp->v_size = vp->v_writesize = size;
}

__attribute__((weak)) void
uvm_vnp_setwritesize(struct vnode *vp, off_t size)
{
	vp->v_writesize = size;
}

__attribute__((weak)) void
spec_node_init(struct vnode *, dev_t)
{
}


__attribute__((weak)) int
fifo_print(void *)
{
	return 0;
}

__attribute__((weak)) int
dounmount(struct mount *, int, struct lwp *)
{
	return EOPNOTSUPP;
}

__attribute__((weak)) int
genfs_compat_getpages(void *)
{
	return EOPNOTSUPP;
}

__attribute__((weak)) int
genfs_compat_gop_write(struct vnode *, struct vm_page **, int, int)
{
	return EIO;
}

__attribute__((weak)) int
genfs_gop_write_rwmap(struct vnode *, struct vm_page **, int, int)
{
	return EIO;
}

// Exit gives back a leaving session leader's terminal vnode.
__attribute__((weak)) void
vrele(struct vnode *)
{
}

// Start-up's syncer thread, where no syncer is linked: never started.
__attribute__((weak)) void
sched_sync(void *)
{
}

// A Rock Ridge host-name link without the kern sysctl nodes: empty.
__attribute__((weak)) char hostname[MAXHOSTNAMELEN];

// The kernel core's absent answers that need the vnode's own header, which
// cannot share a file with the exec records': no pager object for a new
// vnode, no vnode limit to follow, no file system to sync, no root to
// mount (so start-up forks no init).

#include "sys/types.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/errno.h"
#include "kern/vfs_syscalls.h"

__attribute__((weak)) void
uvm_vnode_init(struct vnode *)
{
}

__attribute__((weak)) void
vfs_reinit(void)
{
}

__attribute__((weak)) int
vfs_drainvnodes(u_int)
{
	return 0;
}

__attribute__((weak)) void
do_sys_sync(struct lwp *)
{
}

__attribute__((weak)) extern const bool vfs_root_mountable = false;

__attribute__((weak)) int
vfs_mountroot(void)
{
	return ENODEV;
}

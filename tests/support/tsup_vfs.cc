/*
 * Brings up descriptors and the VFS layer for process 0, then makes a mounted volume its root and
 * working directory.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "tests/support/tsup_proc.h"

void
tsup_vfs_start(void)
{
	fd_sys_init();
	vfsinit();
	proc0.p_fd = fd_init(&filedesc0);
}

void
tsup_vfs_setroot(struct mount *mp)
{
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	vfs_unbusy(mp, false, nullptr);
	KASSERT(VFS_ROOT(mp, &rootvnode) == 0);
	VOP_UNLOCK(rootvnode);
	// A second reference, for cwdi_cdir; rootvnode keeps the one from VFS_ROOT.
	vref(rootvnode);
	cwdi0.cwdi_cdir = rootvnode;
}

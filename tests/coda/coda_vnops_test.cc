// Coda paging without a container: the node is opened for the container's
// paging and closed again, locked the while as the system calls lock it.
// The open, the close and the container's paging are the test's own.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "coda/coda_subr.h"
#include "coda/coda_vnops.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"

namespace {

struct vnode *container;
int opens, closes, pagings;
int lock_at_open, lock_at_close;

int
test_open(void *v)
{
	struct vop_open_args *ap = (struct vop_open_args *)v;
	opens++;
	lock_at_open = VOP_ISLOCKED(ap->a_vp);
	struct cnode *cp = VTOC(ap->a_vp);
	vref(container);
	cp->c_ovp = container;
	cp->c_ocount++;
	return 0;
}

int
test_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	closes++;
	lock_at_close = VOP_ISLOCKED(ap->a_vp);
	struct cnode *cp = VTOC(ap->a_vp);
	if (--cp->c_ocount == 0)
		cp->c_ovp = nullptr;
	vrele(container);
	return 0;
}

int
test_cgetpages(void *v)
{
	struct vop_getpages_args *ap = (struct vop_getpages_args *)v;
	pagings++;
	mutex_exit(ap->a_vp->v_interlock);
	return 0;
}

} // namespace

KTEST(coda_vnops, getpages_without_a_container_opens_it_locked)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(vfs_attach(&coda_vfsops), 0);
	struct mount *mp = vfs_mountalloc(&coda_vfsops, nullptr);
	KT_ASSERT_EQ(VFS_ROOT(tmpfs_env_rootmount, &container), 0);
	VOP_UNLOCK(container);
	container->v_op[vop_getpages_desc.vdesc_offset] = test_cgetpages;
	coda_vnodeop_p[vop_open_desc.vdesc_offset] = test_open;
	coda_vnodeop_p[vop_close_desc.vdesc_offset] = test_close;
	const struct coda_fid fid = {{1, 2, 3, 4}};
	struct cnode *cp = make_coda_node(&fid, mp, VREG);
	KT_ASSERT(cp != nullptr);
	struct vnode *vp = CTOV(cp);
	// Unlocked by the caller: locked here for the open and the close.
	// Held by the caller: left locked.
	for (int held = 0; held < 2; held++) {
		opens = closes = pagings = 0;
		lock_at_open = lock_at_close = -1;
		if (held)
			vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
		struct vm_page *pg = nullptr;
		int npages = 1;
		mutex_enter(vp->v_interlock);
		KT_EXPECT_EQ(VOP_GETPAGES(vp, 0, &pg, &npages, 0, VM_PROT_READ, 0, PGO_SYNCIO), 0);
		KT_EXPECT_EQ(opens, 1);
		KT_EXPECT_EQ(pagings, 1);
		KT_EXPECT_EQ(closes, 1);
		KT_EXPECT_EQ(lock_at_open, LK_EXCLUSIVE);
		KT_EXPECT_EQ(lock_at_close, LK_EXCLUSIVE);
		KT_EXPECT(cp->c_ovp == nullptr);
		KT_EXPECT_EQ(VOP_ISLOCKED(vp), held ? LK_EXCLUSIVE : 0);
		if (held)
			VOP_UNLOCK(vp);
	}
}

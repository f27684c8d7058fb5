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
#include "sys/msgbuf.h"
#include "sys/uio.h"
#include "sys/namei.h"
#include "sys/fcntl.h"
#include "lib/libkern/libkern.h"
#include "coda/coda_subr.h"
#include "coda/coda_vnops.h"
#include "coda/coda_venus.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/support/tsup_msgbuf.h"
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

namespace {

alignas(8) char small_msgbuf[MSGBUF_HDRSIZE + 2048];

} // namespace

// The debugging switches trace a name-cache hit, a transfer through the
// container, a link and an ioctl on a node that serves none.
KTEST(coda_vnops, debug_switches_trace_lookups_transfers_links_and_ioctls)
{
	tmpfs_env_boot(0);
	(void)vfs_attach(&coda_vfsops);
	KT_ASSERT_EQ(coda_nc_resize(64, 256, NC_BY_KERNEL), 0);
	struct mount *mp = vfs_mountalloc(&coda_vfsops, nullptr);
	KT_ASSERT_EQ(VFS_ROOT(tmpfs_env_rootmount, &container), 0);
	VOP_UNLOCK(container);
	coda_vnodeop_p[vop_open_desc.vdesc_offset] = test_open;
	coda_vnodeop_p[vop_close_desc.vdesc_offset] = test_close;
	const struct coda_fid dfid = {{0xa, 1, 2, 3}}, ffid = {{0xb, 4, 5, 6}};
	struct cnode *dcp = make_coda_node(&dfid, mp, VDIR);
	struct cnode *fcp = make_coda_node(&ffid, mp, VREG);
	KT_ASSERT(dcp != nullptr && fcp != nullptr);
	struct vnode *dvp = CTOV(dcp), *fvp = CTOV(fcp);
	kauth_cred_t cred = kauth_cred_get();
	coda_nc_enter(dcp, "abc", 3, cred, fcp);

	struct {
		int bits;
		bool shown;
	} cases[] = {{0, false}, {(int)((1u << 31) | (1 << 13) | (1 << 10) | (1 << 6)), true}};
	for (auto &c : cases) {
		initmsgbuf(small_msgbuf, sizeof(small_msgbuf));
		codadebug = c.bits;
		char text[80];

		struct componentname cn;
		memset(&cn, 0, sizeof(cn));
		cn.cn_nameiop = LOOKUP;
		cn.cn_nameptr = "abc";
		cn.cn_namelen = 3;
		cn.cn_cred = cred;
		struct vnode *vp = nullptr;
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
		KT_EXPECT_EQ(VOP_LOOKUP(dvp, &vp, &cn), 0);
		KT_EXPECT(vp == fvp);
		VOP_UNLOCK(dvp);
		if (vp != nullptr)
			vput(vp);
		snprintf(text, sizeof(text), "lookup result 0 vpp %p\n", (void *)fvp);
		KT_EXPECT_EQ(tsup_msgbuf_has(text), c.shown);

		char buf[8];
		struct iovec iov = {buf, sizeof(buf)};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_resid = sizeof(buf);
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		(void)VOP_READ(fvp, &uio, 0, cred);
		KT_EXPECT_EQ(tsup_msgbuf_has("indirect rdwr: fid = [b.4.5.6], refcnt = "), c.shown);

		// A link onto the directory itself is refused after the trace.
		vref(dvp);
		vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY);
		cn.cn_nameiop = CREATE;
		KT_EXPECT_EQ(VOP_LINK(dvp, dvp, &cn), EISDIR);
		KT_EXPECT_EQ(tsup_msgbuf_has("nb_link:   vp fid: [a.1.2.3]\n"), c.shown);
		KT_EXPECT_EQ(tsup_msgbuf_has("nb_link: dvp fid: [a.1.2.3])\n"), c.shown);

		struct coda_pioctl_args pa;
		memset(&pa, 0, sizeof(pa));
		KT_EXPECT_EQ(VOP_IOCTL(fvp, 0, &pa, 0, cred), EOPNOTSUPP);
		KT_EXPECT_EQ(tsup_msgbuf_has("in coda_ioctl on "), c.shown);
		KT_EXPECT_EQ(tsup_msgbuf_has("coda_ioctl error: vp != ctlvp"), c.shown);
	}
	codadebug = 0;
}

namespace {

// A message buffer of the same address keeps its text across a new
// start: wiped first, it holds only what follows.
void
fresh_msgbuf(void)
{
	memset(small_msgbuf, 0, sizeof(small_msgbuf));
	initmsgbuf(small_msgbuf, sizeof(small_msgbuf));
}

} // namespace

// The debugger's dumps: the mount's nodes with the names the cache holds
// for them, the control node first; then the nodes an unmount missed,
// each named once and marked.
KTEST(coda_vnops, cacheprint_and_checkunmounting_name_the_mounts_nodes)
{
	tmpfs_env_boot(0);
	(void)vfs_attach(&coda_vfsops);
	KT_ASSERT_EQ(coda_nc_resize(64, 256, NC_BY_KERNEL), 0);
	struct mount *mp = vfs_mountalloc(&coda_vfsops, nullptr);
	struct mount *other = vfs_mountalloc(&coda_vfsops, nullptr);
	const struct coda_fid dfid = {{0xa, 1, 2, 3}}, ffid = {{0xb, 4, 5, 6}},
	    ofid = {{0xc, 7, 8, 9}}, cfid = {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}};
	struct cnode *dcp = make_coda_node(&dfid, mp, VDIR);
	struct cnode *fcp = make_coda_node(&ffid, mp, VREG);
	struct cnode *ocp = make_coda_node(&ofid, other, VREG);
	struct cnode *ccp = make_coda_node(&cfid, nullptr, VCHR);
	KT_ASSERT(dcp != nullptr && fcp != nullptr && ocp != nullptr && ccp != nullptr);
	coda_ctlvp = CTOV(ccp);
	kauth_cred_t cred = kauth_cred_get();
	coda_nc_enter(dcp, "abc", 3, cred, fcp);
	coda_nc_enter(dcp, "link", 4, cred, fcp);

	fresh_msgbuf();
	coda_cacheprint(mp);
	char want[96];
	snprintf(want, sizeof(want), "coda_cacheprint: coda_ctlvp %p, cp %p\n",
	    (void *)coda_ctlvp, (void *)ccp);
	KT_EXPECT(tsup_msgbuf_has(want));
	snprintf(want, sizeof(want), "coda_cacheprint: vp %p, cp %p\n", (void *)CTOV(dcp),
	    (void *)dcp);
	KT_EXPECT(tsup_msgbuf_has(want));
	// The file's two names, in whichever order the cache's chains hold them.
	char one[96], two[96];
	snprintf(one, sizeof(one), "coda_cacheprint: vp %p, cp %p abc link\n", (void *)CTOV(fcp),
	    (void *)fcp);
	snprintf(two, sizeof(two), "coda_cacheprint: vp %p, cp %p link abc\n", (void *)CTOV(fcp),
	    (void *)fcp);
	KT_EXPECT(tsup_msgbuf_has(one) || tsup_msgbuf_has(two));
	snprintf(want, sizeof(want), "cp %p", (void *)ocp);
	KT_EXPECT(!tsup_msgbuf_has(want));
	KT_EXPECT(tsup_msgbuf_has("coda_cacheprint: count 2\n"));

	fcp->c_flags |= CN_UNMOUNTING;
	fresh_msgbuf();
	coda_checkunmounting(mp);
	snprintf(want, sizeof(want), "vp %p, cp %p missed\n", (void *)CTOV(dcp), (void *)dcp);
	KT_EXPECT(tsup_msgbuf_has(want));
	snprintf(want, sizeof(want), "cp %p missed", (void *)fcp);
	KT_EXPECT(!tsup_msgbuf_has(want));
	KT_EXPECT(dcp->c_flags & CN_UNMOUNTING);
	KT_EXPECT(!(ocp->c_flags & CN_UNMOUNTING));
	fresh_msgbuf();
	coda_checkunmounting(mp);
	KT_EXPECT(!tsup_msgbuf_has("missed"));
	coda_ctlvp = nullptr;
}

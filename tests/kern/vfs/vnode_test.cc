// Vnode operation dispatch and the vnode life cycle.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kthread.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/vfs/testfs.h"
#include "tests/kern/vfs/vfs_env.h"

extern int hz;

namespace {

// The caller gets a reference but no lock, so a later vrele can run deactivation without
// deadlocking on a lock held here.
struct vnode *
getvp(struct tnode *tn)
{
	struct vnode *vp;
	KASSERT(testfs_vget(vfs_rootmount, tn, &vp) == 0);
	VOP_UNLOCK(vp);
	return vp;
}

vop_t *only_default_p;
int only_default(void *) { return 77; }
const struct vnodeopv_entry_desc only_default_entries[] = {
	{&vop_default_desc, only_default},
	{nullptr, nullptr},
};
const struct vnodeopv_desc only_default_desc = {&only_default_p, only_default_entries};
const struct vnodeopv_desc *const only_default_list[] = {&only_default_desc, nullptr};

// Chooses what the next deactivation does: 1 keeps an extra reference, 2 takes one and drops it, 0
// does nothing. The hook resets it before touching the count, so a repeated deactivation finds 0
// and the process ends.
int inactive_mode;
void
inactive_hook(struct vnode *vp)
{
	if (inactive_mode == 1) {
		inactive_mode = 0;
		vref(vp);		// kept
	} else if (inactive_mode == 2) {
		inactive_mode = 0;
		vref(vp);		// gained and dropped
		vrele(vp);
	}
}

struct vnode *cleaned;
// Runs in its own thread because vgone has to wait for the vnode lock that the test holds.
void
cleaner_body(void *)
{
	vgone(cleaned);
	kthread_exit(0);
}

struct tnode *devs[3];
dev_t
alias_rdev(struct vnode *vp)
{
	return ((struct tnode *)vp->v_data)->tn_rdev;
}

// Walks devs for the next live vnode of a device, starting past after, or from the beginning if
// after is null. With devices 5, 5, 6, asking for 5 after the first gives the second, and asking
// after the second gives null. If after no longer belongs to any entry, the walk finds nothing.
struct vnode *
alias_next(dev_t dev, struct vnode *after)
{
	bool past = after == nullptr;
	for (struct tnode *tn : devs) {
		struct vnode *v = tn->tn_vp;
		if (v == nullptr)
			continue;
		if (!past) {
			past = v == after;
			continue;
		}
		if (tn->tn_rdev == dev)
			return v;
	}
	return nullptr;
}

} // namespace

KTEST(vfs_vnode, operation_table_and_vectors)
{
	vfs_boot(0);
	int n = 0;
	// Each descriptor's offset must equal its place in the list, as it is the index into the
	// operation vectors.
	for (; vfs_op_descs[n] != nullptr; n++)
		KT_EXPECT_EQ(vfs_op_descs[n]->vdesc_offset, n);
	KT_EXPECT_EQ(n, 48);
	KT_EXPECT_STREQ(vfs_op_descs[0]->vdesc_name, "default");
	KT_EXPECT_STREQ(vop_setextattr_desc.vdesc_name, "vop_setextattr");
	KT_EXPECT_EQ(vop_create_desc.vdesc_flags, 0x101);
	KT_EXPECT_EQ(vop_remove_desc.vdesc_flags, 0x303);
	KT_EXPECT_EQ(vop_rename_desc.vdesc_flags, 0xc0f);
	KT_EXPECT_EQ(vop_inactive_desc.vdesc_flags, 0x100);
	KT_EXPECT_EQ(vop_read_desc.vdesc_flags, 0);

	// A stacking layer finds rename's vnodes and name through the descriptor.
	struct vnode v[4];
	struct componentname fcn, tcn;
	struct vop_rename_args ra = {&vop_rename_desc, &v[0], &v[1], &fcn, &v[2], &v[3], &tcn};
	const struct vnodeop_desc *d = ra.a_desc;
	// Adding an offset to the start of the arguments must land on the matching vnode pointer, in
	// the order source directory, source, target directory, target. The list ends with -1.
	for (int i = 0; i < 4; i++)
		KT_EXPECT(*(struct vnode **)((char *)&ra + d->vdesc_vp_offsets[i]) == &v[i]);
	KT_EXPECT_EQ(d->vdesc_vp_offsets[4], -1);
	KT_EXPECT(*(struct componentname **)((char *)&ra + d->vdesc_componentname_offset) == &fcn);
	KT_EXPECT_EQ(vop_getattr_desc.vdesc_cred_offset,
	    (int)offsetof(struct vop_getattr_args, a_cred));
	KT_EXPECT_EQ(vop_bmap_desc.vdesc_vpp_offset, (int)offsetof(struct vop_bmap_args, a_vpp));

	// Only a default routine: every slot holds it; freeing and building again.
	vfs_opv_init(only_default_list);
	for (int i = 0; i < 48; i++)
		KT_EXPECT(only_default_p[i] == only_default);
	vfs_opv_free(only_default_list);
	KT_EXPECT(only_default_p == nullptr);
	vfs_opv_init(only_default_list);
	struct vnode fake;
	// The operation vector is enough to dispatch through; 77 shows that the call reached
	// only_default.
	fake.v_op = only_default_p;
	KT_EXPECT_EQ(VOP_FSYNC(&fake, nullptr, 0, 0, 0), 77);
}

KTEST(vfs_vnode, references_during_inactive)
{
	vfs_boot(0);
	testfs_inactive_hook = inactive_hook;
	struct vnode *vp = getvp(testfs_mknode(vfs_rootnode(), "a", VREG, "x"));

	// A reference kept across deactivation: the vnode stays active.
	inactive_mode = 1;
	int before = testfs_inactives;
	// This drops the sole reference, but the hook takes another, so the count ends at 1 and the
	// vnode stays off the free list.
	vrele(vp);
	KT_EXPECT_EQ(testfs_inactives, before + 1);
	KT_EXPECT_EQ(vp->v_usecount, 1u);
	KT_EXPECT(vp->v_freelisthd == nullptr);

	// One gained and dropped meanwhile: deactivation runs again.
	inactive_mode = 2;
	before = testfs_inactives;
	vrele(vp);
	// The first run's extra reference came and went, so its result could not be trusted and a
	// second run follows; the hook is idle by then.
	KT_EXPECT_EQ(testfs_inactives, before + 2);
	KT_EXPECT_EQ(vp->v_usecount, 0u);
	KT_EXPECT(vp->v_freelisthd != nullptr);

	// vget revives it from the free list.
	mutex_enter(vp->v_interlock);
	KT_EXPECT_EQ(vget(vp, 0), 0);
	KT_EXPECT(vp->v_freelisthd == nullptr);
	// Deferred release: the "vrele" thread deactivates it.
	before = testfs_inactives;
	vrele_async(vp);
	KT_EXPECT((vp->v_iflag & VI_INACTPEND) != 0);
	// Waits for the release thread, so the counter and flags below are settled.
	vrele_flush();
	KT_EXPECT_EQ(testfs_inactives, before + 1);
	KT_EXPECT((vp->v_iflag & VI_INACTPEND) == 0);
	KT_EXPECT(vp->v_freelisthd != nullptr);
}

KTEST(vfs_vnode, vget_nowait_on_a_vnode_being_cleaned)
{
	vfs_boot(0);
	struct vnode *vp = getvp(testfs_mknode(vfs_rootnode(), "a", VREG, "x"));
	// One reference goes to the cleaner's vgone, the other keeps the vnode in existence for the
	// checks after it is dead.
	vref(vp);
	// Hold the vnode lock so the cleaner stops inside its work.
	vn_lock(vp, LK_EXCLUSIVE);
	cleaned = vp;
	KT_ASSERT(kthread_create(PRI_KTHREAD, 0, nullptr, cleaner_body, nullptr, nullptr, "clean") == 0);
	thread_sleep(1);
	KT_EXPECT((vp->v_iflag & VI_XLOCK) != 0);
	// Sampled once cleaning has started; the failed vget must give back whatever it took and leave
	// this count as it was.
	const u_int count = vp->v_usecount;
	mutex_enter(vp->v_interlock);
	KT_EXPECT_EQ(vget(vp, LK_NOWAIT), EBUSY);
	KT_EXPECT_EQ(vp->v_usecount, count);
	KT_EXPECT_EQ(vn_lock(vp, LK_EXCLUSIVE | LK_NOWAIT), EBUSY);
	// Lets the cleaner past the lock, and the sleep gives it time to finish.
	VOP_UNLOCK(vp);
	thread_sleep(1);
	// Dead now, and still referenced by us; vn_lock and vget fail on it.
	KT_EXPECT((vp->v_iflag & VI_CLEAN) != 0);
	KT_EXPECT(vp->v_op == dead_vnodeop_p);
	KT_EXPECT_EQ(vp->v_tag, VT_NON);
	KT_EXPECT_EQ(VOP_READ(vp, nullptr, 0, nullptr), EIO);
	// Reclaim already ran during cleaning, so dropping the last reference must not run it again.
	const int reclaims = testfs_reclaims;
	vrele(vp);
	KT_EXPECT_EQ(testfs_reclaims, reclaims);
}

KTEST(vfs_vnode, vrevoke_cleans_every_alias_of_a_device)
{
	vfs_boot(0);
	static const struct vnode_aliases aliases = {alias_rdev, alias_next};
	vnode_aliases = &aliases;
	// The first two share device 5 and the third has 6, so revoking the first must reclaim exactly
	// two vnodes.
	const dev_t rdevs[3] = {5, 5, 6};
	struct vnode *vps[3];
	for (int i = 0; i < 3; i++) {
		devs[i] = testfs_mknode(vfs_rootnode(), i == 0 ? "c0" : i == 1 ? "c1" : "c2", VCHR, nullptr);
		devs[i]->tn_rdev = rdevs[i];
		vps[i] = getvp(devs[i]);
	}
	vrele(vps[1]);		// unreferenced, on the free list
	KT_EXPECT(vps[1]->v_freelisthd != nullptr);
	const int reclaims = testfs_reclaims;
	vrevoke(vps[0]);
	KT_EXPECT_EQ(testfs_reclaims, reclaims + 2);
	KT_EXPECT((vps[0]->v_iflag & VI_CLEAN) != 0);
	// Reclaim clears tn_vp, which is how the unreferenced alias is checked without touching its
	// old vnode.
	KT_EXPECT(devs[1]->tn_vp == nullptr);
	KT_EXPECT(devs[2]->tn_vp == vps[2]);
	KT_EXPECT((vps[2]->v_iflag & VI_CLEAN) == 0);
	vrele(vps[0]);
	vrele(vps[2]);

	// vrecycle: a referenced vnode stays, and the caller's mutex with it.
	kmutex_t m;
	mutex_init(&m, MUTEX_DEFAULT, IPL_NONE);
	mutex_enter(&m);
	// The last vrele left this vnode unreferenced; getvp takes a reference again, so vrecycle has
	// to refuse it.
	struct vnode *vp = getvp(devs[2]);
	KT_EXPECT(!vrecycle(vp, &m));
	KT_EXPECT(mutex_owned(&m));
	vrele(vp);
	// Now unreferenced, it is recycled, and on success vrecycle has released the mutex.
	KT_EXPECT(vrecycle(vp, &m));
	KT_EXPECT(!mutex_owned(&m));
}

KTEST(vfs_vnode, lowering_maxvnodes_drains_or_keeps_the_old_limit)
{
	vfs_boot(0);
	struct vnode *vps[20];
	char name[8];
	for (int i = 0; i < 20; i++) {
		snprintf(name, sizeof(name), "f%d", i);
		vps[i] = getvp(testfs_mknode(vfs_rootnode(), name, VREG, "x"));
	}
	const u_int all = numvnodes;
	const int old = desiredvnodes;
	// Everything referenced: nothing to drain, the old limit stays.
	KT_EXPECT_EQ(vfs_setmaxvnodes(all - 5), EBUSY);
	KT_EXPECT_EQ(desiredvnodes, old);
	// Ten vnodes become free, more than the five that must go, so the drain can reach the new
	// limit exactly.
	for (int i = 0; i < 10; i++)
		vrele(vps[i]);
	KT_EXPECT_EQ(vfs_setmaxvnodes(all - 5), 0);
	KT_EXPECT_EQ(numvnodes, all - 5);
	KT_EXPECT_EQ(desiredvnodes, (int)(all - 5));
	// Raising never drains.
	KT_EXPECT_EQ(vfs_setmaxvnodes(all + 100), 0);
	KT_EXPECT_EQ(numvnodes, all - 5);

	// The drain thread: far over the limit, it brings the count back.
	desiredvnodes = (int)all - 10;
	for (int i = 0; i < 20; i++) {
		snprintf(name, sizeof(name), "g%d", i);
		// Each new vnode is released at once, so the drain thread has free ones to take while f10
		// to f19 stay referenced.
		vrele(getvp(testfs_mknode(vfs_rootnode(), name, VREG, "x")));
	}
	// Two seconds' worth of ticks for the drain thread to act.
	thread_sleep(2 * hz);
	KT_EXPECT_LE(numvnodes, (u_int)desiredvnodes);
	for (int i = 10; i < 20; i++)
		vrele(vps[i]);
}

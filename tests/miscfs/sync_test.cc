// The syncer: the timed worklist, the "ioflush" thread writing delayed
// buffers on the virtual clock, and a mount's syncer vnode.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/buf.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "miscfs/syncfs/syncfs.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/vfs/vfs_env.h"
#include "tests/kern/bio/tbd.h"
#include "tests/kern/bio/bio_env.h"

extern int hz;

KTEST(syncer, a_delay_past_the_range_lands_thirty_slots_ahead)
{
	bio_boot(8192);
	struct vnode *vp = bio_vnode();
	struct {
		int delay, ahead;
	} const cases[] = {{100, 30}, {31, 30}, {30, 30}, {29, 29}, {7, 7}, {1, 1}, {0, 0}, {-1, 0},
	    {-100, 0}};
	for (const auto &c : cases) {
		mutex_enter(vp->v_interlock);
		vn_syncer_add_to_worklist(vp, c.delay);
		mutex_exit(vp->v_interlock);
		KT_EXPECT_EQ(syncer_slot_of(vp), (int)((syncer_delayno + (u_int)c.ahead) % syncer_last));
		KT_EXPECT(vp->v_iflag & VI_ONWORKLST);
	}
	KT_EXPECT_EQ(syncer_last, 34u);
	mutex_enter(vp->v_interlock);
	vn_syncer_remove_from_worklist(vp);
	mutex_exit(vp->v_interlock);
	KT_EXPECT_EQ(syncer_slot_of(vp), -1);
}

KTEST(syncer, ioflush_writes_delayed_buffers_within_thirty_seconds)
{
	bio_boot(8192);
	struct vnode *vp = bio_vnode();
	KT_ASSERT(kthread_create(PRI_KTHREAD + 28, KTHREAD_MPSAFE, nullptr, sched_sync, nullptr,
	    nullptr, "ioflush") == 0);

	const uint64_t t0 = hw_clock_ns();
	struct buf *bp = getblk(vp, 64, 2048, 0, 0);
	memset(bp->b_data, 0x77, 2048);
	bdwrite(bp);
	KT_EXPECT(vp->v_iflag & VI_ONWORKLST);
	KT_EXPECT(!LIST_EMPTY(&vp->v_dirtyblkhd));
	KT_EXPECT_EQ(tbd_started_writes, 0);

	while (tbd_writes == 0 && hw_clock_ns() - t0 < 40000000000ull)
		thread_sleep(hz / 2);
	KT_ASSERT(tbd_writes == 1);
	const uint64_t took = tbd_last_done_ns - t0;
	KT_EXPECT(took > 28000000000ull);
	KT_EXPECT(took <= 31000000000ull);
	KT_EXPECT_EQ(tbd_disk[64 * 512], 0x77);
	// Clean again: off the dirty list and, with nothing dirty, off the
	// worklist at its next pass.
	KT_EXPECT(LIST_EMPTY(&vp->v_dirtyblkhd));
	thread_sleep(32 * hz);
	KT_EXPECT(!(vp->v_iflag & VI_ONWORKLST));
}

KTEST(syncer, a_mount_syncer_vnode_is_spread_and_leaves_the_list_before_it_dies)
{
	bio_boot(8192);
	struct mount *mp = vfs_rootmount;
	const u_int base = syncer_delayno;
	KT_ASSERT(vfs_allocate_syncvnode(mp) == 0);
	struct vnode *svp = mp->mnt_syncer;
	KT_ASSERT(svp != nullptr);
	KT_EXPECT_EQ(svp->v_writecount, 1);
	KT_EXPECT_EQ(svp->v_type, VNON);
	// The first mount starts 16 seconds out.
	KT_EXPECT_EQ(syncer_slot_of(svp), (int)((base + 16) % syncer_last));

	// Its lazy fsync puts it back a full sync delay ahead.
	KT_EXPECT_EQ(VOP_FSYNC(svp, curlwp->l_cred, FSYNC_LAZY, 0, 0), 0);
	KT_EXPECT_EQ(syncer_slot_of(svp), (int)((base + 30) % syncer_last));
	const int before = syncer_slot_count((base + 30) % syncer_last);

	vref(svp);
	vfs_deallocate_syncvnode(mp);
	KT_EXPECT(mp->mnt_syncer == nullptr);
	KT_EXPECT_EQ(syncer_slot_count((base + 30) % syncer_last), before - 1);
	KT_EXPECT(!(svp->v_iflag & VI_ONWORKLST));
	KT_EXPECT(svp->v_op == dead_vnodeop_p);
	// Passes over every slot meet only live vnodes.
	for (u_int i = 0; i < syncer_last; i++)
		syncer_pass();
	vrele(svp);
}

// Successive mounts' syncer vnodes start at delays that halve the gaps of
// the range in turn: 16, then 8 and 24, then 4, 12, 20, 28, then the odd
// multiples of 2 and of 1, each taken within the sync delay (30 is 0).
KTEST(syncer, successive_mounts_start_their_syncers_spread_over_the_range)
{
	bio_boot(8192);
	struct mount *mp = vfs_rootmount;
	static const int delays[] = {16, 8, 24, 4, 12, 20, 28, 2, 6, 10, 14, 18, 22, 26, 0, 1, 3, 5};
	for (int want : delays) {
		const u_int base = syncer_delayno;
		KT_ASSERT(vfs_allocate_syncvnode(mp) == 0);
		struct vnode *svp = mp->mnt_syncer;
		KT_ASSERT(svp != nullptr);
		if (syncer_slot_of(svp) != (int)((base + (u_int)want) % syncer_last))
			printf("want %d: slot %d from %u\n", want, syncer_slot_of(svp), base);
		KT_EXPECT_EQ(syncer_slot_of(svp), (int)((base + (u_int)want) % syncer_last));
		vfs_deallocate_syncvnode(mp);
	}
}

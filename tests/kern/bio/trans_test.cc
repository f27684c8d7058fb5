// File-system transactions: nesting, suspension that waits for running
// transactions and holds new ones, and the copy-on-write hooks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/lwp.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/fstrans.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/bio/bio_env.h"

namespace {

int suspendctl_calls;

int
t_suspendctl(struct mount *mp, int cmd)
{
	suspendctl_calls++;
	// Suspending passes through both states in order: the first holds new shared transactions
	// while lazy ones still start, the second holds lazy ones as well.
	if (cmd == SUSPEND_SUSPEND) {
		fstrans_setstate(mp, FSTRANS_SUSPENDING);
		fstrans_setstate(mp, FSTRANS_SUSPENDED);
	} else
		fstrans_setstate(mp, FSTRANS_NORMAL);
	return 0;
}

struct vfsops t_vfsops;
struct mount t_mount;

struct mount *
boot(void)
{
	bio_boot(8192);
	t_vfsops.vfs_name = "ttrans";
	t_vfsops.vfs_suspendctl = t_suspendctl;
	t_mount.mnt_op = &t_vfsops;
	int error = fstrans_mount(&t_mount);
	KASSERT(error == 0);
	return &t_mount;
}

// The first three fields are set by the test, the last three written by the thread. Tests keep
// this on their stack, so the thread must have finished with it before the test returns.
struct worker {
	enum fstrans_lock_type type;
	int hold_ticks;
	int nowait;
	volatile int started, done, error;
};

void
worker_main(void *arg)
{
	struct worker *w = (struct worker *)arg;
	// A held transaction blocks in this call, so started staying 0 is how a test sees that it is
	// held. A refused one does set started and done, and differs only by a nonzero error.
	w->error = _fstrans_start(&t_mount, w->type, !w->nowait);
	w->started = 1;
	if (w->error == 0) {
		thread_sleep(w->hold_ticks);
		fstrans_done(&t_mount);
	}
	w->done = 1;
	kthread_exit(0);
}

void
spawn(struct worker *w)
{
	KT_ASSERT(kthread_create(PRI_KTHREAD, KTHREAD_MPSAFE, nullptr, worker_main, w, nullptr,
	    "trans") == 0);
}

// Stores the result plus one, so that 0 still means the thread has not got an answer: success
// would read 1, and a refusal the error number plus one.
void
try_suspend(void *arg)
{
	*(int *)arg = vfs_suspend(&t_mount, 1) + 1;
	kthread_exit(0);
}

} // namespace

KTEST(fstrans, a_mount_without_transactions_starts_and_ends_at_once)
{
	bio_boot(8192);
	// Static storage makes this mount all zero, and it never goes through fstrans_mount, so
	// starting and ending must succeed without any transaction state.
	static struct mount plain;
	KT_EXPECT_EQ(fstrans_start(&plain, FSTRANS_SHARED), 0);
	fstrans_done(&plain);
	KT_EXPECT_EQ(fstrans_start(nullptr, FSTRANS_EXCL), 0);
	KT_EXPECT(!fstrans_is_owner(&plain));
	KT_EXPECT_EQ(fstrans_getstate(&plain), FSTRANS_NORMAL);
}

KTEST(fstrans, suspension_waits_for_running_transactions_and_holds_new_ones)
{
	struct mount *mp = boot();
	struct worker running = {FSTRANS_SHARED, 20, 0, 0, 0, 0};
	spawn(&running);
	// Gives the worker a tick to enter its transaction; otherwise the suspension could find
	// nothing to wait for.
	thread_sleep(1);
	KT_ASSERT(running.started && !running.done);

	const int before = hardclock_ticks;
	KT_EXPECT_EQ(vfs_suspend(mp, 0), 0);
	// The running transaction finished before the suspension took hold.
	KT_EXPECT(running.done);
	// The worker holds for 20 ticks and about one has passed, so 15 leaves some slack for timing.
	KT_EXPECT(hardclock_ticks - before >= 15);
	KT_EXPECT_EQ(fstrans_getstate(mp), FSTRANS_SUSPENDED);
	KT_EXPECT(fstrans_is_owner(mp));

	struct worker blocked = {FSTRANS_SHARED, 1, 0, 0, 0, 0};
	struct worker lazy = {FSTRANS_LAZY, 1, 0, 0, 0, 0};
	struct worker nowait = {FSTRANS_SHARED, 1, 1, 0, 0, 0};
	spawn(&blocked);
	spawn(&lazy);
	spawn(&nowait);
	thread_sleep(5);
	KT_EXPECT(!blocked.started);
	KT_EXPECT(!lazy.started);
	KT_EXPECT(nowait.done);
	KT_EXPECT_EQ(nowait.error, EBUSY);

	// A second suspension that may not wait.
	int second = 0;
	// The current thread owns the suspension, so the competing attempt has to come from another
	// thread.
	KT_ASSERT(kthread_create(PRI_KTHREAD, KTHREAD_MPSAFE, nullptr, try_suspend, &second, nullptr,
	    "suspend2") == 0);
	thread_sleep(2);
	KT_EXPECT_EQ(second - 1, EWOULDBLOCK);

	vfs_resume(mp);
	thread_sleep(5);
	KT_EXPECT(blocked.done && blocked.error == 0);
	KT_EXPECT(lazy.done && lazy.error == 0);
	KT_EXPECT_EQ(fstrans_getstate(mp), FSTRANS_NORMAL);
	// One call for the suspension and one for the resume; the refused second attempt never reached
	// t_suspendctl.
	KT_EXPECT_EQ(suspendctl_calls, 2);
}

KTEST(fstrans, transactions_nest_and_lazy_ones_run_while_suspending)
{
	struct mount *mp = boot();
	KT_EXPECT_EQ(fstrans_start(mp, FSTRANS_LAZY), 0);
	// Inside a lazy transaction a shared one only nests.
	KT_EXPECT_EQ(fstrans_start(mp, FSTRANS_SHARED), 0);
	fstrans_done(mp);

	struct worker lazy = {FSTRANS_LAZY, 1, 0, 0, 0, 0};
	// Set not to wait, so that being held shows up as EBUSY instead of a thread that stays
	// blocked.
	struct worker shared = {FSTRANS_SHARED, 1, 1, 0, 0, 0};
	KT_EXPECT_EQ(fstrans_setstate(mp, FSTRANS_NORMAL), 0);
	fstrans_done(mp);

	// Suspending: shared transactions are held, lazy ones go on.
	fstrans_setstate(mp, FSTRANS_SUSPENDING);
	spawn(&lazy);
	spawn(&shared);
	thread_sleep(3);
	KT_EXPECT(lazy.done && lazy.error == 0);
	KT_EXPECT_EQ(shared.error, EBUSY);
	fstrans_setstate(mp, FSTRANS_NORMAL);
	KT_EXPECT_EQ(fstrans_getstate(mp), FSTRANS_NORMAL);
	fstrans_unmount(mp);
	KT_EXPECT_EQ(mp->mnt_iflag & IMNT_HAS_TRANS, 0);
}

namespace {

int cow_calls;
int cow_error;

int
cow_handler(void *arg, struct buf *bp, bool data_valid)
{
	cow_calls++;
	KT_EXPECT(arg == &cow_calls);
	KT_EXPECT(data_valid);
	return cow_error;
}

} // namespace

KTEST(fstrans, copy_on_write_handlers_see_a_buffer_until_one_run_succeeds)
{
	struct mount *mp = boot();
	struct vnode *vp = bio_vnode();
	// The handlers are registered on the mount, and fscow_run is given only the buffer, so the
	// vnode must lead it there.
	vp->v_mount = mp;
	struct buf *bp = getiobuf(vp, true);

	KT_EXPECT_EQ(fscow_disestablish(mp, cow_handler, &cow_calls), EINVAL);
	KT_EXPECT_EQ(fscow_establish(mp, cow_handler, &cow_calls), 0);
	// A failed run leaves B_COWDONE clear, so the next run calls the handler again. Once a run
	// succeeds the flag is set and a third run returns 0 without a call, which makes two calls for
	// three runs.
	cow_error = ENOSPC;
	KT_EXPECT_EQ(fscow_run(bp, true), ENOSPC);
	KT_EXPECT_EQ(bp->b_flags & B_COWDONE, 0);
	cow_error = 0;
	KT_EXPECT_EQ(fscow_run(bp, true), 0);
	KT_EXPECT(bp->b_flags & B_COWDONE);
	KT_EXPECT_EQ(fscow_run(bp, true), 0);
	KT_EXPECT_EQ(cow_calls, 2);
	KT_EXPECT_EQ(fscow_disestablish(mp, cow_handler, &cow_calls), 0);
	KT_EXPECT_EQ(fscow_disestablish(mp, cow_handler, &cow_calls), EINVAL);
	vp->v_mount = nullptr;
	putiobuf(bp);

	// This mount was never given to fstrans_mount, so there is nowhere to register a handler and
	// the call is refused.
	static struct mount plain;
	KT_EXPECT_EQ(fscow_establish(&plain, cow_handler, nullptr), EINVAL);
}

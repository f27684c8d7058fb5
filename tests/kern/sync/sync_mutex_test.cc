// Mutexes: kinds, the spin-mutex level nesting, try-enter and ownership,
// and contention on an adaptive mutex.

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/kern/sync/sync_env.h"

KTEST(sync_mutex, kind_follows_ipl)
{
	static const struct {
		kmutex_type_t kind;
		int ipl;
		bool spin;
	} cases[] = {
	    {MUTEX_DEFAULT, IPL_NONE, false},  {MUTEX_DEFAULT, IPL_SOFTSERIAL, false},
	    {MUTEX_DEFAULT, IPL_VM, true},     {MUTEX_DRIVER, IPL_SCHED, true},
	    {MUTEX_ADAPTIVE, IPL_HIGH, false}, {MUTEX_SPIN, IPL_NONE, true},
	    {MUTEX_NODEBUG, IPL_VM, true},
	};
	sync_boot(200);
	for (const auto &c : cases) {
		kmutex_t m;
		mutex_init(&m, c.kind, c.ipl);
		KT_EXPECT_EQ(MUTEX_SPIN_P(&m), c.spin);
		KT_EXPECT_EQ(m.mtx_owner, c.spin ? (MUTEX_FLAG_SPIN | (uintptr_t)c.ipl << 8) : 0);
		mutex_destroy(&m);
		KT_EXPECT_EQ(m.mtx_owner, 0xFFFFFFF0u);
	}
}

KTEST(sync_mutex, nested_spin_mutexes_restore_the_first_level_last)
{
	sync_boot(200);
	struct cpu_info *ci = curcpu();
	kmutex_t vm, sched;
	mutex_init(&vm, MUTEX_SPIN, IPL_VM);
	mutex_init(&sched, MUTEX_SPIN, IPL_SCHED);

	for (int order = 0; order < 2; order++) {
		int s = splsoftnet();
		mutex_enter(&vm);
		KT_EXPECT_EQ(ci->ci_cpl, IPL_VM);
		mutex_enter(&sched);
		KT_EXPECT_EQ(ci->ci_cpl, IPL_SCHED);
		KT_EXPECT_EQ(ci->ci_mtx_count, -2);
		mutex_exit(order == 0 ? &vm : &sched);
		KT_EXPECT_EQ(ci->ci_cpl, IPL_SCHED);
		mutex_exit(order == 0 ? &sched : &vm);
		KT_EXPECT_EQ(ci->ci_cpl, IPL_SOFTNET);
		KT_EXPECT_EQ(ci->ci_mtx_count, 0);
		splx(s);
	}
	KT_EXPECT_EQ(ci->ci_cpl, IPL_NONE);
}

KTEST(sync_mutex, tryenter_and_owned)
{
	sync_boot(200);
	kmutex_t a, s;
	mutex_init(&a, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&s, MUTEX_DEFAULT, IPL_SCHED);

	KT_EXPECT(!mutex_owned(&a));
	KT_EXPECT(mutex_owned(&s)); // every spin mutex, held or not
	KT_EXPECT(mutex_tryenter(&a));
	KT_EXPECT(mutex_owned(&a));
	KT_EXPECT_EQ(mutex_owner(&a), curlwp);
	KT_EXPECT(!mutex_tryenter(&a)); // owned by the caller: false, no lock error
	mutex_exit(&a);
	KT_EXPECT_EQ(a.mtx_owner, 0);
	KT_EXPECT(mutex_tryenter(&s));
	mutex_exit(&s);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);
}

// Three waiters on one mutex are all woken by its release; the first to run
// takes it and the others block again.
static kmutex_t mc;
static int got_order[3], ngot;
static int blocks[3];

static void
contender(void *arg)
{
	int id = (int)(intptr_t)arg;
	sync_sleep_until(1);
	uint64_t before = curlwp->l_ncsw;
	mutex_enter(&mc);
	blocks[id] = (int)(curlwp->l_ncsw - before);
	got_order[ngot++] = id;
	if (id == 0)
		sync_sleep_until(5); // hold it while the others run
	mutex_exit(&mc);
}

KTEST(sync_mutex, release_wakes_every_waiter_and_they_contend_again)
{
	sync_boot(200);
	mutex_init(&mc, MUTEX_DEFAULT, IPL_NONE);
	mutex_enter(&mc);
	sync_lwp_create("w0", SCHED_FIFO, 150, contender, (void *)0);
	sync_lwp_create("w1", SCHED_FIFO, 140, contender, (void *)1);
	sync_lwp_create("w2", SCHED_FIFO, 130, contender, (void *)2);
	sync_sleep_until(3);
	KT_EXPECT(MUTEX_HAS_WAITERS(&mc));
	mutex_exit(&mc);
	KT_EXPECT_EQ(mc.mtx_owner, 0); // nobody is handed the lock
	// While lwp0 still runs, all three are runnable.
	int runnable = 0;
	struct lwp *l;
	LIST_FOREACH(l, &sync_proc.p_lwps, l_sibling)
	runnable += l->l_stat == LSRUN;
	KT_EXPECT_EQ(runnable, 3);
	sync_wait_all();
	KT_EXPECT_EQ(ngot, 3);
	KT_EXPECT_EQ(got_order[0], 0);
	KT_EXPECT_EQ(got_order[1], 1);
	KT_EXPECT_EQ(got_order[2], 2);
	KT_EXPECT_EQ(blocks[0], 1);
	KT_EXPECT_EQ(blocks[1], 2);
	KT_EXPECT_EQ(blocks[2], 2);
}

// Lock errors are fatal; these run on their own, expected to fail.
KTEST(sync_mutex, DISABLED_reentering_an_owned_adaptive_mutex_panics)
{
	ktest_console_to_host();
	sync_boot(200);
	kmutex_t m;
	mutex_init(&m, MUTEX_DEFAULT, IPL_NONE);
	mutex_enter(&m);
	mutex_enter(&m);
}

KTEST(sync_mutex, DISABLED_reentering_a_held_spin_mutex_panics)
{
	ktest_console_to_host();
	sync_boot(200);
	kmutex_t m;
	mutex_init(&m, MUTEX_SPIN, IPL_VM);
	mutex_enter(&m);
	mutex_enter(&m);
}

KTEST(sync_mutex, DISABLED_exiting_an_unheld_spin_mutex_panics)
{
	ktest_console_to_host();
	sync_boot(200);
	kmutex_t m;
	mutex_init(&m, MUTEX_SPIN, IPL_VM);
	mutex_exit(&m);
}

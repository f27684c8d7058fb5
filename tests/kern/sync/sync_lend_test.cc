// Priority lending through chains of blocked adaptive mutexes.

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "sys/turnstile.h"
#include "tests/runner/ktest.h"
#include "tests/kern/sync/sync_env.h"

static kmutex_t m1, m2;

struct lend_log {
	pri_t c_holding, c_inherited_after, c_after;
	pri_t b_holding, b_inherited_after, b_after;
	pri_t a_got;
	int order[3], n;
};
static lend_log lg;

// C (30) takes m2 and sleeps on it; B (40) takes m1 and blocks on m2; A
// (150) blocks on m1. The owners must run at A's priority until each gives
// up the lock A's chain depends on.
static void
lwp_c(void *)
{
	mutex_enter(&m2);
	sync_sleep_until(10);
	lg.c_holding = lwp_eprio(curlwp);
	mutex_exit(&m2);
	lg.c_inherited_after = curlwp->l_inheritedprio;
	lg.c_after = lwp_eprio(curlwp);
	lg.order[lg.n++] = 'C';
}

static void
lwp_b(void *)
{
	sync_sleep_until(1);
	mutex_enter(&m1);
	mutex_enter(&m2);
	lg.b_holding = lwp_eprio(curlwp);
	mutex_exit(&m2);
	mutex_exit(&m1);
	lg.b_inherited_after = curlwp->l_inheritedprio;
	lg.b_after = lwp_eprio(curlwp);
	lg.order[lg.n++] = 'B';
}

static void
lwp_a(void *)
{
	sync_sleep_until(2);
	mutex_enter(&m1);
	lg.a_got = lwp_eprio(curlwp);
	mutex_exit(&m1);
	lg.order[lg.n++] = 'A';
}

KTEST(sync_lend, chain_of_owners_runs_at_waiter_priority_until_release)
{
	sync_boot(200);
	mutex_init(&m1, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&m2, MUTEX_DEFAULT, IPL_NONE);
	struct lwp *c = sync_lwp_create("C", SCHED_OTHER, 30, lwp_c, nullptr);
	struct lwp *b = sync_lwp_create("B", SCHED_OTHER, 40, lwp_b, nullptr);
	struct lwp *a = sync_lwp_create("A", SCHED_FIFO, 150, lwp_a, nullptr);

	// At tick 5 A and B are blocked; both owners carry A's priority.
	sync_sleep_until(5);
	KT_EXPECT_EQ(a->l_wchan, &m1);
	KT_EXPECT_EQ(b->l_wchan, &m2);
	KT_EXPECT_EQ(b->l_inheritedprio, 150);
	KT_EXPECT_EQ(c->l_inheritedprio, 150);
	KT_EXPECT_EQ(mutex_owner(&m1), b);
	KT_EXPECT_EQ(mutex_owner(&m2), c);
	KT_EXPECT(MUTEX_HAS_WAITERS(&m1) && MUTEX_HAS_WAITERS(&m2));

	sync_wait_all();
	KT_EXPECT_EQ(lg.c_holding, 150);
	KT_EXPECT_EQ(lg.c_inherited_after, PRI_NONE);
	KT_EXPECT_EQ(lg.c_after, 30);
	KT_EXPECT_EQ(lg.b_holding, 150);
	KT_EXPECT_EQ(lg.b_inherited_after, PRI_NONE);
	// Its own priority: 40, raised as for any LWP that blocked in the kernel.
	KT_EXPECT_EQ(lg.b_after, PRI_KERNEL + 40 / 2);
	KT_EXPECT_EQ(lg.a_got, 150);
	// The kernel is not preempted: each releaser finishes before the
	// LWP it woke runs.
	KT_EXPECT_EQ(lg.order[0], 'C');
	KT_EXPECT_EQ(lg.order[1], 'B');
	KT_EXPECT_EQ(lg.order[2], 'A');
	KT_EXPECT_EQ(m1.mtx_owner, 0);
	KT_EXPECT_EQ(m2.mtx_owner, 0);
	// Each left with a spare turnstile of its own, on no chain.
	KT_EXPECT(a->l_ts != b->l_ts && b->l_ts != c->l_ts && a->l_ts != c->l_ts);
	struct lwp *const all[] = {a, b, c};
	for (struct lwp *l : all) {
		KT_EXPECT_EQ(TS_ALL_WAITERS(l->l_ts), 0);
		KT_EXPECT(l->l_ts->ts_free == nullptr);
		KT_EXPECT(SLIST_EMPTY(&l->l_pi_lenders));
	}
	KT_EXPECT(turnstile_lookup(&m1) == nullptr);
	turnstile_exit(&m1);
}

// Two locks with waiters: releasing one drops the owner's inherited
// priority to what the other lender still lends.
static kmutex_t ma, mb;
static pri_t after_first, after_second;

static void
owner_two(void *)
{
	mutex_enter(&ma);
	mutex_enter(&mb);
	sync_sleep_until(5);
	mutex_exit(&mb);
	after_first = curlwp->l_inheritedprio;
	mutex_exit(&ma);
	after_second = curlwp->l_inheritedprio;
}

static void
waiter_a(void *)
{
	sync_sleep_until(1);
	mutex_enter(&ma);
	mutex_exit(&ma);
}

static void
waiter_b(void *)
{
	sync_sleep_until(2);
	mutex_enter(&mb);
	mutex_exit(&mb);
}

KTEST(sync_lend, release_of_one_lock_keeps_the_other_lenders_priority)
{
	sync_boot(200);
	mutex_init(&ma, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&mb, MUTEX_DEFAULT, IPL_NONE);
	struct lwp *o = sync_lwp_create("owner", SCHED_OTHER, 10, owner_two, nullptr);
	sync_lwp_create("wa", SCHED_FIFO, 140, waiter_a, nullptr);
	sync_lwp_create("wb", SCHED_FIFO, 160, waiter_b, nullptr);
	sync_sleep_until(3);
	KT_EXPECT_EQ(o->l_inheritedprio, 160);
	sync_wait_all();
	KT_EXPECT_EQ(after_first, 140);
	KT_EXPECT_EQ(after_second, PRI_NONE);
}

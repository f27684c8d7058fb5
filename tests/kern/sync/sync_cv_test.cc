// Condition variables and the traditional sleeps: timeouts, signals, the
// passed-on wakeup, and waking only the right channel.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/condvar.h"
#include "sys/mutex.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/sleepq.h"
#include "tests/runner/ktest.h"
#include "tests/kern/sync/sync_env.h"

// The test body runs as lwp0 at priority 200; in most tests it starts lower-priority LWPs that
// block on a condition variable or a plain wait channel. These run only when the body gives up the
// CPU, so sync_sleep_until lets them block, the body wakes them and checks l_stat before they can
// run, and sync_wait_all lets them finish. The tests share mtx and the condition variables, so
// sync_boot and the initialisation of the locks used come first in each.
extern volatile int hardclock_ticks;

static kmutex_t mtx;
static kcondvar_t cv;

struct waiter {
	int timo;
	int error;
	int woke_at;
};

static void
timed_waiter(void *arg)
{
	waiter *w = (waiter *)arg;

	mutex_enter(&mtx);
	w->error = cv_timedwait(&cv, &mtx, w->timo);
	w->woke_at = hardclock_ticks;
	KT_EXPECT(mutex_owned(&mtx));
	mutex_exit(&mtx);
}

// w1 waits for at most 5 ticks, w2 without limit. Were the wakeup lost when w1 reports its
// timeout, w2 would sleep for good, so w2 returning 0 shows that w1 handed it on.
KTEST(sync_cv, signal_is_passed_on_when_the_woken_waiter_times_out)
{
	sync_boot(200);
	mutex_init(&mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&cv, "pass");
	waiter w1 = {5, -1, 0}, w2 = {0, -1, 0};
	sync_lwp_create("w1", SCHED_FIFO, 100, timed_waiter, &w1);
	sync_lwp_create("w2", SCHED_FIFO, 100, timed_waiter, &w2);
	sync_sleep_until(4);
	KT_ASSERT(cv_has_waiters(&cv));

	// The signal picks w1, and w1's timeout fires before it runs.
	cv_signal(&cv);
	KT_EXPECT(cv_has_waiters(&cv)); // w2 still waits
	// Moving the clock by hand from 4 to 5 fires w1's timeout while lwp0 keeps the CPU; sleeping
	// here would let w1 run first.
	sync_tick();
	sync_wait_all();
	KT_EXPECT_EQ(w1.error, EWOULDBLOCK);
	KT_EXPECT_EQ(w2.error, 0);
	KT_EXPECT(!cv_has_waiters(&cv));
}

KTEST(sync_cv, timed_waits_end_with_ewouldblock)
{
	static kcondvar_t tcv;
	static const int nkinds = 5;
	sync_boot(200);
	mutex_init(&mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&tcv, "timed");
	for (int kind = 0; kind < nkinds; kind++) {
		int start = hardclock_ticks, error = -1;
		mutex_enter(&mtx);
		switch (kind) {
		case 0:
			error = cv_timedwait(&tcv, &mtx, 3);
			break;
		case 1:
			error = cv_timedwait_sig(&tcv, &mtx, 3);
			break;
		case 2:
			error = mtsleep(&tcv, PCATCH, "mts", 3, &mtx);
			break;
		case 3:
			// tsleep takes no interlock, so mtx stays held during the sleep; no other LWP wants it
			// here.
			error = tsleep(&tcv, 0, "ts", 3);
			break;
		case 4:
			error = kpause("kp", true, 3, &mtx);
			break;
		}
		KT_EXPECT(mutex_owned(&mtx));
		mutex_exit(&mtx);
		KT_EXPECT_EQ(error, EWOULDBLOCK);
		// Exact, because the clock moves only in the idle loop, when nothing is runnable.
		KT_EXPECT_EQ(hardclock_ticks - start, 3);
	}
	// NORELOCK leaves the interlock released, also on error.
	mutex_enter(&mtx);
	KT_EXPECT_EQ(mtsleep(&tcv, PNORELOCK, "mts", 1, &mtx), EWOULDBLOCK);
	KT_EXPECT(!mutex_owned(&mtx));
}

static int sig_error;
static void
sig_waiter(void *)
{
	mutex_enter(&mtx);
	sig_error = cv_wait_sig(&cv, &mtx);
	KT_EXPECT(mutex_owned(&mtx));
	mutex_exit(&mtx);
}

KTEST(sync_cv, interrupted_waits_end_as_the_signal_action_says)
{
	static const struct {
		bool during; // the signal arrives while asleep, else before
		bool restart;
		bool stop; // a stop signal that issignal leaves alone
		bool cancel;
		int error;
	} cases[] = {
	    {true, false, false, false, EINTR},  {true, true, false, false, ERESTART},
	    {false, false, false, false, EINTR}, {false, true, false, false, ERESTART},
	    {false, false, true, false, 0},      {false, false, false, true, EINTR},
	};
	sync_boot(200);
	mutex_init(&mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&cv, "sig");
	struct lwp *self = curlwp;
	int t = hardclock_ticks;
	for (const auto &c : cases) {
		// Has no effect until an LWP carries LW_PENDSIG, so in the cancel case EINTR must come
		// from LW_CANCELLED alone.
		sync_sig_pending = 2;
		sync_sig_restart = c.restart;
		sync_sig_stop = c.stop;
		if (c.during) {
			struct lwp *l = sync_lwp_create("s", SCHED_FIFO, 100, sig_waiter, nullptr);
			// t moves on two ticks for each such case, so lwp0 really sleeps and the new LWP gets
			// to block.
			sync_sleep_until(t += 2);
			KT_ASSERT_EQ(l->l_stat, LSSLEEP);
			KT_EXPECT((l->l_flag & LW_SINTR) != 0);
			// What posting a signal does to an interruptible sleeper.
			mutex_enter(&sync_proc.p_lock);
			// setrunnable is entered with the LWP locked and releases that lock itself, so no
			// lwp_unlock follows.
			lwp_lock(l);
			l->l_flag |= LW_PENDSIG;
			setrunnable(l);
			mutex_exit(&sync_proc.p_lock);
			sync_wait_all();
			KT_EXPECT_EQ(sig_error, c.error);
		} else {
			self->l_flag |= c.cancel ? LW_CANCELLED : LW_PENDSIG;
			uint64_t ncsw = self->l_ncsw;
			mutex_enter(&mtx);
			// In the stop case this returns 0 without having slept, so a caller has to test its
			// condition again.
			KT_EXPECT_EQ(cv_wait_sig(&cv, &mtx), c.error);
			mutex_exit(&mtx);
			KT_EXPECT_EQ(self->l_ncsw, ncsw); // never slept
			KT_EXPECT(!cv_has_waiters(&cv));
			// self is lwp0 in every case, so a flag left set would disturb the next wait.
			self->l_flag &= ~(LW_PENDSIG | LW_CANCELLED);
		}
	}
}

// Channels 32 KiB apart share a sleep-table entry.
static char shared[2 * SLEEPTAB_HASH_SIZE << SLEEPTAB_HASH_SHIFT] __aligned(256);
// The channel is the address slept on, so two condition variables half the array apart collide in
// the table.
static kcondvar_t *const cva = (kcondvar_t *)&shared[0];
static kcondvar_t *const cvb = (kcondvar_t *)&shared[SLEEPTAB_HASH_SIZE << SLEEPTAB_HASH_SHIFT];

// Waits once with no condition to recheck, so a wakeup meant for the other channel would show as
// an early exit.
static void
wait_on(void *arg)
{
	mutex_enter(&mtx);
	cv_wait((kcondvar_t *)arg, &mtx);
	mutex_exit(&mtx);
}

KTEST(sync_cv, broadcast_wakes_only_its_own_waiters)
{
	sync_boot(200);
	mutex_init(&mtx, MUTEX_DEFAULT, IPL_NONE);
	KT_ASSERT_EQ(sleeptab_hash(cva), sleeptab_hash(cvb));
	cv_init(cva, "a");
	cv_init(cvb, "b");
	struct lwp *la = sync_lwp_create("a", SCHED_FIFO, 100, wait_on, cva);
	struct lwp *lb = sync_lwp_create("b", SCHED_FIFO, 100, wait_on, cvb);
	sync_sleep_until(2);
	cv_broadcast(cva);
	KT_EXPECT_EQ(la->l_stat, LSRUN);
	KT_EXPECT_EQ(lb->l_stat, LSSLEEP);
	sync_sleep_until(4);
	KT_EXPECT_EQ(lb->l_wchan, cvb);

	// With nobody waiting, signalling takes no lock: holding the entry's
	// mutex here would otherwise be a lock error.
	kmutex_t *mp = sleepq_hashlock(cva);
	cv_signal(cva);
	cv_broadcast(cva);
	mutex_spin_exit(mp);

	cv_signal(cvb);
	sync_wait_all();
	cv_destroy(cva);
	KT_EXPECT(!cv_is_valid(cva));
	KT_EXPECT(cv_is_valid(cvb));
}

KTEST(sync_cv, broadcast_wakes_all_three_waiters)
{
	sync_boot(200);
	mutex_init(&mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(cva, "a");
	struct lwp *l[3];
	for (int i = 0; i < 3; i++)
		l[i] = sync_lwp_create("a", SCHED_FIFO, 100, wait_on, cva);
	sync_sleep_until(2);
	KT_EXPECT(cv_has_waiters(cva));
	cv_broadcast(cva);
	for (struct lwp *w : l)
		KT_EXPECT_EQ(w->l_stat, LSRUN);
	KT_EXPECT(!cv_has_waiters(cva));
	sync_wait_all();
	cv_destroy(cva);
}

static int wake_order[3], nwoke;
static void
sleeper(void *arg)
{
	tsleep(cva, 0, "order", 0);
	wake_order[nwoke++] = (int)(intptr_t)arg;
}

static void
other_sleeper(void *)
{
	tsleep(cvb, 0, "other", 0);
}

KTEST(sync_cv, sleepers_wake_by_priority_then_arrival)
{
	sync_boot(200);
	// Equal priorities 40 and 40 arrive first, a higher one (60) last; the
	// highest (63, sleeping at 95) waits on another channel of the same
	// table entry.
	sync_lwp_create("s0", SCHED_OTHER, 40, sleeper, (void *)0);
	sync_lwp_create("s1", SCHED_OTHER, 40, sleeper, (void *)1);
	sync_lwp_create("s2", SCHED_OTHER, 60, sleeper, (void *)2);
	struct lwp *o = sync_lwp_create("o", SCHED_OTHER, 63, other_sleeper, nullptr);
	sync_sleep_until(2);
	kmutex_t *mp;
	sleepq_t *sq = sleeptab_lookup(&sleeptab, cva, &mp);
	// The sleeping priorities are 64 + 40 / 2 = 84 twice, 94 and 95, so o heads the queue though
	// it came last, and each wake for cva has to pass over it.
	KT_EXPECT_EQ(TAILQ_FIRST(sq), o);
	for (int i = 0; i < 3; i++) {
		// sleepq_wake releases mp, so later rounds must look the queue up and lock it again.
		if (i > 0)
			sq = sleeptab_lookup(&sleeptab, cva, &mp);
		sleepq_wake(sq, cva, 1, mp);
		int runnable = 0;
		struct lwp *l;
		LIST_FOREACH(l, &sync_proc.p_lwps, l_sibling)
		runnable += l->l_stat == LSRUN;
		KT_EXPECT_EQ(runnable, i + 1);
	}
	KT_EXPECT_EQ(o->l_stat, LSSLEEP);
	// Without this o would sleep on with no callout pending, and the idle loop would panic during
	// sync_wait_all.
	wakeup(cvb);
	sync_wait_all();
	KT_EXPECT_EQ(wake_order[0], 2);
	KT_EXPECT_EQ(wake_order[1], 0);
	KT_EXPECT_EQ(wake_order[2], 1);
}

KTEST(sync_cv, sleeping_while_cold_returns_at_once)
{
	extern int cold;
	sync_boot(200);
	// Set after sync_boot, which clears it as its last step.
	cold = 1;
	int start = hardclock_ticks;
	KT_EXPECT_EQ(tsleep(&cv, 0, "cold", 5), 0);
	KT_EXPECT_EQ(hardclock_ticks, start);
	wakeup(&cv);
	cold = 0;
}

// Callouts on the timing wheel.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/kthread.h"
#include "sys/callout.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"

// Runs callouts in virtual time and checks the tick they fire on, how re-arming moves them, and
// how stop and halt treat a handler that has begun. Handlers leave ticks, counts or a state in
// file statics, and the test bodies read these after giving up the CPU, which is what lets the
// idle LWP move the clock on. Each test calls thread_boot first, as the wheel and the idle LWP
// exist only after it.
static int co_fired_at[4];
static int co_nfired;

static void
co_record(void *)
{
	co_fired_at[co_nfired++ % 4] = hardclock_ticks;
}

KTEST(thread_callout, fires_on_the_tick_it_was_armed_for)
{
	thread_boot();
	static const int delays[] = {1, 255, 256, 257, 300, 70000};
	for (int d : delays) {
		callout_t c;
		callout_init(&c, CALLOUT_MPSAFE);
		co_nfired = 0;
		int armed = hardclock_ticks;
		callout_reset(&c, d, co_record, nullptr);
		KT_EXPECT(callout_pending(&c));
		while (co_nfired == 0)
			thread_sleep(1);
		// The handler took the tick itself, so a late wake-up of this loop does not change the
		// difference: a delay of 257 must give exactly 257.
		KT_EXPECT_EQ(co_fired_at[0] - armed, d);
		KT_EXPECT(!callout_pending(&c));
		KT_EXPECT(callout_expired(&c));
		callout_destroy(&c);
	}
}

KTEST(thread_callout, rearming_earlier_moves_it_and_stop_reports_fired)
{
	thread_boot();
	callout_t c;
	callout_init(&c, CALLOUT_MPSAFE);
	co_nfired = 0;
	int armed = hardclock_ticks;
	callout_reset(&c, 1000, co_record, nullptr);
	thread_sleep(3);	// filed into its wheel
	callout_schedule(&c, 5);
	thread_sleep(10);
	KT_EXPECT_EQ(co_nfired, 1);
	// armed was read before the 3-tick sleep and callout_schedule counts from its own call, so the
	// callout fires at 8, not 1000.
	KT_EXPECT_EQ(co_fired_at[0] - armed, 3 + 5);
	KT_EXPECT(callout_stop(&c));
	// The first stop reported the firing and used that report up.
	KT_EXPECT(!callout_stop(&c));
	callout_destroy(&c);
}

static callout_t co_self;
static int co_self_runs;

static void
co_rearm(void *)
{
	co_fired_at[co_self_runs++] = hardclock_ticks;
	// Runs 1 and 2 re-arm and run 3 does not, so the index stays at 0 to 2.
	if (co_self_runs < 3)
		callout_schedule(&co_self, 10);
	else
		(void)callout_halt(&co_self, nullptr);	// its own: must not wait
}

KTEST(thread_callout, handler_rearms_itself)
{
	thread_boot();
	callout_init(&co_self, CALLOUT_MPSAFE);
	int armed = hardclock_ticks;
	callout_reset(&co_self, 10, co_rearm, nullptr);
	thread_sleep(50);
	KT_EXPECT_EQ(co_self_runs, 3);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(co_fired_at[i] - armed, 10 * (i + 1));
	KT_EXPECT(!callout_pending(&co_self));
}

static callout_t co_slow;
static kmutex_t co_lock;
static kmutex_t co_state_lock;
static kcondvar_t co_state_cv;
static int co_slow_state;	// 1 running, 2 returned

// A blocked handler holds up every later callout (sleep time-outs too),
// so the test waits for it on a condition variable without a time-out.
static void
co_slow_handler(void *)
{
	mutex_enter(&co_state_lock);
	co_slow_state = 1;
	cv_signal(&co_state_cv);
	mutex_exit(&co_state_lock);
	mutex_enter(&co_lock);	// blocks: the halting LWP holds it
	mutex_exit(&co_lock);
	co_slow_state = 2;
}

KTEST(thread_callout, halt_waits_for_a_running_handler_releasing_the_interlock)
{
	thread_boot();
	mutex_init(&co_lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&co_state_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&co_state_cv, "costate");
	callout_init(&co_slow, CALLOUT_MPSAFE);
	// Taken before arming, so the handler is certain to block after it has announced state 1.
	mutex_enter(&co_lock);
	callout_reset(&co_slow, 1, co_slow_handler, nullptr);
	mutex_enter(&co_state_lock);
	while (co_slow_state == 0)
		cv_wait(&co_state_cv, &co_state_lock);
	mutex_exit(&co_state_lock);
	KT_EXPECT(callout_stop(&co_slow));	// fired and running: no wait
	KT_EXPECT_EQ(co_slow_state, 1);
	// Given co_lock, halt drops it while it waits, which lets the handler finish and set state 2,
	// then takes it again. Waiting with it held would deadlock.
	callout_halt(&co_slow, &co_lock);
	KT_EXPECT_EQ(co_slow_state, 2);
	KT_EXPECT(mutex_owned(&co_lock));
	mutex_exit(&co_lock);
}

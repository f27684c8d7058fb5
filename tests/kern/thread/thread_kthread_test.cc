// Kernel threads.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "sys/kthread.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"

// Creates kernel threads and checks the class, priority and name they are given, and that joining
// works before or after the exit. The body counts its run in an int on the creator's stack, so a
// test must either never start the thread or join it before that int goes out of scope.
static void
kt_body(void *arg)
{
	(*(int *)arg)++;
	kthread_exit(0);
}

KTEST(thread_kthread, default_priority_follows_the_class_and_long_names_are_cut)
{
	thread_boot();
	static const struct {
		int	flags;
		pri_t	pri;
	} cases[] = {
		{KTHREAD_TIMESHARE | KTHREAD_NOSTART, MAXPRI_USER},
		{KTHREAD_NOSTART, PRI_KTHREAD},
	};
	for (const auto &tc : cases) {
		struct lwp *l;
		int dummy = 0;
		KT_ASSERT(kthread_create(PRI_NONE, tc.flags, nullptr, kt_body, &dummy, &l,
		    "%s", "a-very-long-thread-name") == 0);
		KT_EXPECT_EQ(l->l_priority, tc.pri);
		KT_EXPECT_EQ(l->l_class, (tc.flags & KTHREAD_TIMESHARE) != 0 ? SCHED_OTHER : SCHED_RR);
		// Of the 23 characters 15 are kept, and the terminator follows.
		KT_EXPECT_STREQ(l->l_name, "a-very-long-thr");
		kthread_destroy(l);
	}
}

KTEST(thread_kthread, join_returns_after_the_thread_exits_in_either_order)
{
	thread_boot();
	for (int early = 0; early < 2; early++) {
		int ran = 0;
		struct lwp *l;
		KT_ASSERT(kthread_create(PRI_NONE, KTHREAD_MUSTJOIN, nullptr, kt_body, &ran,
		    &l, "joinme") == 0);
		if (early)
			thread_sleep(2);	// it exits and waits to be named
		KT_EXPECT_EQ(kthread_join(l), 0);
		KT_EXPECT_EQ(ran, 1);
	}
}

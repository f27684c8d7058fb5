// Run-once and producer/consumer queues.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/kthread.h"
#include "sys/once.h"
#include "sys/pcq.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"

static ONCE_DECL(once_rec);
static int once_calls;
static int once_results[2];
static int once_finished;

static int
once_fn(void)
{
	once_calls++;
	thread_sleep(3);	// the second caller arrives meanwhile
	return 7;
}

static void
once_caller(void *arg)
{
	// The argument is the caller's slot number carried in the pointer. The result is stored before
	// once_finished goes up, so a count of 2 means both slots are filled.
	once_results[(intptr_t)arg] = RUN_ONCE(&once_rec, once_fn);
	once_finished++;
	kthread_exit(0);
}

KTEST(thread_once, racing_callers_run_the_function_once_and_share_its_result)
{
	thread_boot();
	for (intptr_t i = 0; i < 2; i++)
		KT_ASSERT(kthread_create(PRI_NONE, 0, nullptr, once_caller, (void *)i,
		    nullptr, "once%d", (int)i) == 0);
	while (once_finished < 2)
		thread_sleep(1);
	KT_EXPECT_EQ(once_calls, 1);
	KT_EXPECT_EQ(once_results[0], 7);
	KT_EXPECT_EQ(once_results[1], 7);
	// A call made long after the first run gets the kept result of 7, and once_calls stays at 1.
	KT_EXPECT_EQ(RUN_ONCE(&once_rec, once_fn), 7);
	KT_EXPECT_EQ(once_calls, 1);
}

KTEST(thread_pcq, queue_of_four_holds_three_in_order)
{
	thread_boot();
	// The ring has four slots and gives up one to tell full from empty, so the fourth put fails
	// although pcq_maxitems reports 4.
	pcq_t *q = pcq_create(4, KM_SLEEP);
	// Only the addresses are queued and compared, so the elements need no values.
	int items[5];

	KT_EXPECT_EQ(pcq_maxitems(q), (size_t)4);
	KT_EXPECT(pcq_get(q) == nullptr);
	for (int i = 0; i < 3; i++)
		KT_EXPECT(pcq_put(q, &items[i]));
	KT_EXPECT(!pcq_put(q, &items[3]));
	KT_EXPECT(pcq_peek(q) == &items[0]);
	KT_EXPECT(pcq_get(q) == &items[0]);
	KT_EXPECT(pcq_put(q, &items[3]));
	KT_EXPECT(!pcq_put(q, &items[4]));
	for (int i = 1; i < 4; i++)
		KT_EXPECT(pcq_get(q) == &items[i]);
	KT_EXPECT(pcq_get(q) == nullptr);
	pcq_destroy(q);
}

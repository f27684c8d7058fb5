// Work queues and cross calls.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/intr.h"
#include "sys/workqueue.h"
#include "sys/xcall.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"

// The work record comes first, so the pointer handed to wq_run can be cast back to the whole item.
struct wq_item {
	struct work	 wi_work;
	int		 wi_id;
};

static int wq_order[8];
static int wq_n;
static const char *wq_thread_name;

static void
wq_run(struct work *wk, void *)
{
	wq_order[wq_n++] = ((struct wq_item *)wk)->wi_id;
	wq_thread_name = curlwp->l_name;
}

KTEST(thread_workqueue, items_run_in_enqueue_order_on_the_queue_thread)
{
	thread_boot();
	struct workqueue *wq;
	KT_ASSERT(workqueue_create(&wq, "testwq", wq_run, nullptr, PRI_KTHREAD, IPL_NONE, 0) == 0);
	// The items live on this stack and are linked into the queue by address, so they must have run
	// before the function returns.
	struct wq_item items[3] = {{{}, 1}, {{}, 2}, {{}, 3}};
	for (auto &it : items)
		workqueue_enqueue(wq, &it.wi_work, nullptr);
	// The worker gets no CPU until this thread sleeps, so nothing has run yet.
	KT_EXPECT_EQ(wq_n, 0);
	thread_sleep(1);
	KT_EXPECT_EQ(wq_n, 3);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(wq_order[i], i + 1);
	KT_EXPECT_STREQ(wq_thread_name, "testwq");
	workqueue_destroy(wq);
}

// The worker waiting for items: the thread of proc0 whose name begins so.
static struct lwp *
wq_waiting_worker(const char *prefix)
{
	struct lwp *l;
	// A wait message is set only while a thread sleeps, which picks out a worker that has reached
	// its wait. The prefix match is needed because thread names are cut short.
	LIST_FOREACH(l, &proc0.p_lwps, l_sibling)
		if (l->l_name != nullptr && strncmp(l->l_name, prefix, strlen(prefix)) == 0 &&
		    l->l_wmesg != nullptr)
			return l;
	return nullptr;
}

KTEST(thread_workqueue, names_keep_sixteen_characters)
{
	thread_boot();
	// The queue keeps 16 characters (its threads wait under that name);
	// a thread's own name keeps 15.
	struct { int flags; const char *thread; } cases[] = {
		{0, "0123456789abcde"},
		{WQ_PERCPU, "0123456789abcde"},
	};
	for (auto &c : cases) {
		struct workqueue *wq;
		KT_ASSERT(workqueue_create(&wq, "0123456789abcdefXYZ", wq_run, nullptr, PRI_KTHREAD,
		    IPL_NONE, c.flags) == 0);
		// Gives the new worker time to start and go to sleep, or the lookup below would find no
		// wait message.
		thread_sleep(1);
		struct lwp *w = wq_waiting_worker("0123");
		KT_ASSERT(w != nullptr);
		KT_EXPECT_STREQ(w->l_wmesg, "0123456789abcdef");
		// wq_run appends at wq_n, so each round starts again from 0 for the count of 1 to hold.
		wq_n = 0;
		struct wq_item it = {{}, 1};
		workqueue_enqueue(wq, &it.wi_work, nullptr);
		thread_sleep(1);
		KT_EXPECT_EQ(wq_n, 1);
		KT_EXPECT_STREQ(wq_thread_name, c.thread);
		workqueue_destroy(wq);
	}
}

static int xc_log[4];
static int xc_n;

static void
xc_note(void *a, void *)
{
	xc_log[xc_n++] = (int)(intptr_t)a;
}

KTEST(thread_xcall, tickets_complete_in_order)
{
	thread_boot();
	uint64_t t1 = xc_broadcast(0, xc_note, (void *)1, nullptr);
	uint64_t t2 = xc_broadcast(0, xc_note, (void *)2, nullptr);
	KT_EXPECT_LT(t1, t2);
	// Waiting for the later ticket covers the earlier one too, so both notes must be in the log
	// here.
	xc_wait(t2);
	KT_EXPECT_EQ(xc_n, 2);
	KT_EXPECT_EQ(xc_log[0], 1);
	KT_EXPECT_EQ(xc_log[1], 2);
	xc_wait(t1);	// long done: returns at once

	uint64_t th = xc_unicast(XC_HIGHPRI, xc_note, (void *)3, nullptr, curcpu());
	// The ticket itself carries the priority bit, which tells xc_wait which of the two queues to
	// wait on.
	KT_EXPECT((th & XC_PRI_BIT) != 0);
	xc_wait(th);
	KT_EXPECT_EQ(xc_n, 3);
	KT_EXPECT_EQ(xc_log[2], 3);
}

#include "sys/vmem.h"
#include "sys/vmem_impl.h"

extern int hz;

KTEST(thread_vmem_rehash, arena_tables_grow_every_ten_seconds_on_the_work_queue)
{
	thread_boot();
	vmem_t *vm = vmem_create("rehashed", 0x10000, 0x100000, 0x10, nullptr, nullptr, nullptr,
	    0, VM_SLEEP, IPL_NONE);
	KT_ASSERT(vm != nullptr);
	// The 64 blocks stay allocated, which gives the arena enough entries to call for a larger hash
	// table.
	for (int i = 0; i < 64; i++) {
		vmem_addr_t a;
		KT_ASSERT_EQ(vmem_alloc(vm, 0x10, VM_SLEEP | VM_INSTANTFIT, &a), 0);
	}
	size_t before = vm->vm_hashsize;
	vmem_rehash_start();
	// Stops two ticks short of the period, and the next sleep ends two ticks past it. At 100 Hz
	// that is tick 998 and tick 1002, so the growth is pinned to the ten-second mark.
	thread_sleep(10 * hz - 2);
	KT_EXPECT_EQ(vm->vm_hashsize, before);
	thread_sleep(4);
	KT_EXPECT_EQ(vm->vm_hashsize, 64u);
}

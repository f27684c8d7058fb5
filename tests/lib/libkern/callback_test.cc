// Callback lists: round-robin order and removal waiting for runs.

#include "sys/callback.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/sync/sync_env.h"

extern volatile int hardclock_ticks;

namespace {

struct callback_head head;
struct callback_entry entries[3];
int calls[3];
int handler = -1;	// the entry that handles the event
// One digit per call, in call order. A case may record at most 15 calls, as the terminator needs
// the last place.
char order[16];
int norder;

// The entry's index travels in obj. A nonzero return ends the run and becomes its result; 0 passes
// the event on to the next entry.
int
note(struct callback_entry *ce, void *obj, void *arg)
{
	int idx = (int)(intptr_t)obj;
	calls[idx]++;
	order[norder++] = (char)('0' + idx);
	return idx == handler ? 100 + idx : 0;
}

void
setup(void)
{
	sync_boot(200);
	// What an earlier case's runs recorded.
	memset(calls, 0, sizeof(calls));
	memset(order, 0, sizeof(order));
	norder = 0;
	handler = -1;
	callback_head_init(&head, IPL_NONE);
	for (int i = 0; i < 3; i++)
		callback_register(&head, &entries[i], (void *)(intptr_t)i, note);
}

} // namespace

KTEST(libkern_callback, unhandled_run_calls_each_once_and_restarts_at_first)
{
	setup();
	KT_EXPECT_EQ(callback_run_roundrobin(&head, nullptr), 0);
	KT_EXPECT_EQ(callback_run_roundrobin(&head, nullptr), 0);
	order[norder] = '\0';
	KT_EXPECT_STREQ(order, "012012");
}

// The first run calls 0 and 1 and stops with 101. The second starts at 2 and wraps through 0 and
// 1, which gives "01201".
KTEST(libkern_callback, next_run_starts_after_the_handler)
{
	setup();
	handler = 1;
	KT_EXPECT_EQ(callback_run_roundrobin(&head, nullptr), 101);
	handler = -1;
	KT_EXPECT_EQ(callback_run_roundrobin(&head, nullptr), 0);
	order[norder] = '\0';
	KT_EXPECT_STREQ(order, "01201");

	// Removing the entry a run would start with moves the start on.
	norder = 0;
	// The unhandled run went full circle, so this one starts at 2 again and stops at 0. With entry
	// 1 then removed, the start moves to 2 and the last run adds "20".
	handler = 0;
	callback_run_roundrobin(&head, nullptr);	// 2, 0: next is 1
	callback_unregister(&head, &entries[1]);
	handler = -1;
	callback_run_roundrobin(&head, nullptr);
	order[norder] = '\0';
	KT_EXPECT_STREQ(order, "2020");
	KT_EXPECT_EQ(head.ch_nentries, 2);
}

namespace {

int slow_done;
int slow_started;

// Sleeps inside the callback to keep a run in progress while the test thread calls unregister.
int
slow(struct callback_entry *, void *, void *)
{
	slow_started = 1;
	sync_sleep_until(hardclock_ticks + 5);
	slow_done = 1;
	return 0;
}

void
runner(void *)
{
	callback_run_roundrobin(&head, nullptr);
}

} // namespace

KTEST(libkern_callback, unregister_waits_for_the_running_run)
{
	sync_boot(200);
	callback_head_init(&head, IPL_NONE);
	callback_register(&head, &entries[0], nullptr, slow);
	callback_register(&head, &entries[1], (void *)(intptr_t)1, note);
	sync_lwp_create("runner", 0, 100, runner, nullptr);
	// Gives the runner a tick to get into slow, which then still has most of its sleep ahead. The
	// two asserts confirm that the run is under way before the removal starts.
	sync_sleep_until(hardclock_ticks + 1);
	KT_ASSERT_EQ(slow_started, 1);
	KT_ASSERT_EQ(slow_done, 0);
	callback_unregister(&head, &entries[1]);
	KT_EXPECT_EQ(slow_done, 1);
	KT_EXPECT_EQ(calls[1], 1);	// the run finished with the entry still there
	// The runner must be finished with the head before it is destroyed.
	sync_wait_all();
	callback_head_destroy(&head);
}

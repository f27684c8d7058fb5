// Callback lists. Runs call without the lock held; ch_running keeps
// entries from being removed under them.

#include "sys/callback.h"
#include "lib/libkern/libkern.h"

// Keeps a queue of functions and calls them in turn, each run starting where the last one stopped.
// A run raises ch_running under ch_lock and then walks the queue unlocked, while
// callback_unregister sleeps on ch_cv until that count is back at zero. A callback therefore must
// not unregister an entry of its own list, since it would wait for itself.
void
callback_head_init(struct callback_head *ch, int ipl)
{
	memset(ch, 0, sizeof(*ch));
	mutex_init(&ch->ch_lock, MUTEX_DEFAULT, ipl);
	cv_init(&ch->ch_cv, "callback");
	TAILQ_INIT(&ch->ch_q);
	ch->ch_next = nullptr;
	ch->ch_nentries = 0;
	ch->ch_running = 0;
}

void
callback_head_destroy(struct callback_head *ch)
{
	mutex_destroy(&ch->ch_lock);
	cv_destroy(&ch->ch_cv);
}

void
callback_register(struct callback_head *ch, struct callback_entry *ce, void *obj,
    int (*fn)(struct callback_entry *, void *, void *))
{
	ce->ce_func = fn;
	ce->ce_obj = obj;
	mutex_enter(&ch->ch_lock);
	TAILQ_INSERT_TAIL(&ch->ch_q, ce, ce_q);
	ch->ch_nentries++;
	mutex_exit(&ch->ch_lock);
}

void
callback_unregister(struct callback_head *ch, struct callback_entry *ce)
{
	mutex_enter(&ch->ch_lock);
	while (ch->ch_running > 0)
		cv_wait(&ch->ch_cv, &ch->ch_lock);
	// The resume point must not stay on an entry that its owner may free after this.
	if (ch->ch_next == ce)
		ch->ch_next = TAILQ_NEXT(ce, ce_q);
	TAILQ_REMOVE(&ch->ch_q, ce, ce_q);
	ch->ch_nentries--;
	mutex_exit(&ch->ch_lock);
}

int
callback_run_roundrobin(struct callback_head *ch, void *arg)
{
	mutex_enter(&ch->ch_lock);
	ch->ch_running++;
	mutex_exit(&ch->ch_lock);

	// Entries registered during the run may not be reached.
	int result = 0;
	for (int n = ch->ch_nentries; n > 0; n--) {
		struct callback_entry *ce = ch->ch_next;
		if (ce == nullptr)
			ce = TAILQ_FIRST(&ch->ch_q);
		if (ce == nullptr)
			break;
		result = (*ce->ce_func)(ce, ce->ce_obj, arg);
		// A nonzero result advances too: if B of A, B, C stops the run, the next one calls C, A,
		// B.
		ch->ch_next = TAILQ_NEXT(ce, ce_q);
		if (result != 0)
			break;
	}

	mutex_enter(&ch->ch_lock);
	if (--ch->ch_running == 0)
		cv_broadcast(&ch->ch_cv);
	mutex_exit(&ch->ch_lock);
	return result;
}

#ifndef _SYS_CALLBACK_H_
#define _SYS_CALLBACK_H_

// Callback lists: registered functions asked in turn, starting where the
// previous run stopped, until one reports that it handled the event.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"

struct callback_entry {
	TAILQ_ENTRY(callback_entry) ce_q;
	// (entry, object, argument): 0 lets the run go on; anything else ends
	// it and is its result.
	int	(*ce_func)(struct callback_entry *, void *, void *);
	void	*ce_obj;
};

struct callback_head {
	kmutex_t ch_lock;	// the list, ch_nentries and ch_running
	kcondvar_t ch_cv;	// "callback": runs have ended
	TAILQ_HEAD(callback_entry_list, callback_entry) ch_q;
	struct callback_entry *ch_next;	// where the next run starts; none: first
	int	ch_nentries;
	int	ch_running;	// runs in progress; removal waits for 0
};

void	callback_head_init(struct callback_head *, int);
void	callback_head_destroy(struct callback_head *);
void	callback_register(struct callback_head *, struct callback_entry *, void *,
	    int (*)(struct callback_entry *, void *, void *));
void	callback_unregister(struct callback_head *, struct callback_entry *);
int	callback_run_roundrobin(struct callback_head *, void *);

#endif

#ifndef _SYS_WORKQUEUE_H_
#define _SYS_WORKQUEUE_H_

// Work queues: items run one after another on a dedicated kernel thread
// (or one per CPU), so that interrupt code can hand off work that sleeps.

#include "sys/types.h"

struct cpu_info;

// Callers embed it first in their own record.
struct work {
	void	*wk_dummy;
};

struct workqueue;

enum : int {
	WQ_NOLOCK = 0x1,
	WQ_MPSAFE = WQ_NOLOCK,
	WQ_PERCPU = 0x2,
};

int	workqueue_create(struct workqueue **, const char *,
	    void (*)(struct work *, void *), void *, pri_t, int, int);
void	workqueue_destroy(struct workqueue *);
void	workqueue_enqueue(struct workqueue *, struct work *, struct cpu_info *);

#endif

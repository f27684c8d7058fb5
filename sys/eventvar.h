#ifndef _SYS_EVENTVAR_H_
#define _SYS_EVENTVAR_H_

// A kqueue's own record, for the event code and its consistency check.

#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/select.h"
#include "sys/event.h"

struct filedesc;

struct kqueue {
	TAILQ_HEAD(, knote) kq_head;	// queued notes and scan markers
	kmutex_t kq_lock;
	struct filedesc *kq_fdp;
	struct selinfo kq_sel;
	kcondvar_t kq_cv;
	u_int kq_count;			// queued notes, markers not counted
};

#endif

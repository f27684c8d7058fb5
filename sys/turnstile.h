/*
 * Keeps the waiters of one lock on a single record, found by the lock's address, with separate
 * queues and counts for readers and writers. Blocking and waking both name the queue they act on,
 * and a wakeup also says how many to release.
 */
#ifndef _SYS_TURNSTILE_H_
#define _SYS_TURNSTILE_H_

// Turnstiles: where LWPs wait for an adaptive mutex or a reader/writer
// lock, lending their priority to the lock's owner.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/sleepq.h"

struct lwp;

enum : int {
	// These two index ts_sleepq and ts_waiters, which have two elements each, so they must stay 0
	// and 1.
	TS_READER_Q = 0,
	TS_WRITER_Q = 1,
	TS_HASH_SIZE = 64,
	TS_HASH_SHIFT = 3,
};

struct turnstile {
	LIST_ENTRY(turnstile) ts_chain;
	struct turnstile *ts_free;
	wchan_t ts_obj;
	sleepq_t ts_sleepq[2];
	u_int ts_waiters[2];
	pri_t ts_eprio;
	struct lwp *ts_inheritor;
	SLIST_ENTRY(turnstile) ts_pichain;
};
typedef struct turnstile turnstile_t;

inline u_int
TS_WAITERS(const turnstile_t *ts, int q)
{
	return ts->ts_waiters[q];
}
// Zero means neither queue has a waiter. No lock is taken here, so the sum holds only while the
// caller keeps the counts from changing.
inline u_int
TS_ALL_WAITERS(const turnstile_t *ts)
{
	return ts->ts_waiters[0] + ts->ts_waiters[1];
}

extern turnstile_t turnstile0;
extern struct pool_cache *turnstile_cache; // "tstilepl"

void turnstile_init(void);
void turnstile_cache_init(void);
int turnstile_ctor(void *, void *, int);
turnstile_t *turnstile_lookup(wchan_t);
void turnstile_exit(wchan_t);
void turnstile_block(turnstile_t *, int, wchan_t, const syncobj_t *);
void turnstile_wakeup(turnstile_t *, int, u_int, struct lwp *);
void turnstile_unsleep(struct lwp *, bool);
void turnstile_changepri(struct lwp *, pri_t);
void lwp_lendpri(struct lwp *, pri_t);

#endif

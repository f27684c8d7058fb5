// Timeout queues: entries that share one lifetime, in the order they
// were last renewed, so expiry only looks at each queue's head.

#ifndef DIST_IPF_NETINET_IP_FIL_TQ_H
#define DIST_IPF_NETINET_IP_FIL_TQ_H

#include "sys/types.h"
#include "sys/mutex.h"

struct fr_tqentry;

enum : uint32_t {
	TQF_USER = 1,	// created on request
	TQF_DELETE = 2,	// unreferenced user queue waiting to be freed
	TQF_PROXY = 4,	// a proxy's own queue: the tables' unloads leave it to the proxy
};

struct fr_timeoutq {
	kmutex_t tq_lock;	// the entry chain and tq_ref; innermost of the filter's locks
	uint32_t tq_ttl;	// ticks
	struct fr_tqentry *tq_head;
	struct fr_tqentry **tq_tail;
	struct fr_timeoutq *tq_next;
	struct fr_timeoutq **tq_pnext;
	int tq_ref;
	uint32_t tq_flags;
};

struct fr_tqentry {
	struct fr_tqentry **qe_pnext;	// null when not queued
	struct fr_tqentry *qe_next;
	struct fr_timeoutq *qe_queue;
	void *qe_parent;
	uint32_t qe_die;
	uint32_t qe_touched;
	int qe_flags;
	int qe_state[2];
};

extern kmutex_t ipf_timeoutlock;
extern uint32_t fr_ticks;
extern int fr_userifqs;

void	fr_inittimeoutqueue(struct fr_timeoutq *, uint32_t);
struct fr_timeoutq *fr_addtimeoutqueue(struct fr_timeoutq **, u_int);
int	fr_deletetimeoutqueue(struct fr_timeoutq *);
void	fr_freetimeoutqueue(struct fr_timeoutq *);
void	fr_queueappend(struct fr_tqentry *, struct fr_timeoutq *, void *);
void	fr_queuefront(struct fr_tqentry *);
void	fr_queueback(struct fr_tqentry *);
void	fr_movequeue(struct fr_tqentry *, struct fr_timeoutq *, struct fr_timeoutq *);
void	fr_deletequeueentry(struct fr_tqentry *);
int	ipf_queueflush(int (*)(void *), struct fr_timeoutq *, struct fr_timeoutq *);

#endif

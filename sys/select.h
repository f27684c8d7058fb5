#ifndef _SYS_SELECT_H_
#define _SYS_SELECT_H_

// Waiting for descriptors: the record every pollable object embeds, and
// the calls objects make from their poll operation and on readiness.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/signal.h"

struct lwp;
struct knote;
struct selcluster;

SLIST_HEAD(klist, knote);

struct selinfo {
	struct klist sel_klist;		// kqueue notes of the object
	struct selcluster *sel_cluster;	// the named waiter's cluster
	struct lwp *sel_lwp;		// the named waiter, or null
	uintptr_t sel_fdinfo;		// descriptor (select) or pollfd address (poll)
	SLIST_ENTRY(selinfo) sel_chain;	// on the waiter's l_selwait
	uint32_t sel_collision;		// clusters whose LWPs also wanted it
	uint32_t sel_reserved[3];
};

// One per CPU index modulo 32. The cluster's waiters sleep on sc_cv; a
// woken waiter rechecks its own state, so a broadcast is as good as a
// wake-up of the one named LWP.
struct alignas(64) selcluster {
	kmutex_t *sc_lock;
	kcondvar_t sc_cv;
	u_int sc_ncoll;
	uint32_t sc_mask;
};

// l_selflag
enum : int { SEL_RESET = 0, SEL_SCANNING = 1, SEL_BLOCKING = 2, SEL_EVENT = 3 };

// Hint for notes: the caller holds the object's lock.
constexpr long NOTE_SUBMIT = 0x01000000;

void	selinit(struct selinfo *);
void	seldestroy(struct selinfo *);
void	selrecord(struct lwp *, struct selinfo *);
void	selnotify(struct selinfo *, int, long);
int	seltrue(dev_t, int, struct lwp *);
void	selsysinit(struct cpu_info *);

// Note delivery (the kqueue layer's).
void	knote(struct klist *, long);

extern int direct_select;

// The common steps of select and poll, for the calls of every release.
struct timespec;
struct pollfd;
int	selcommon(register_t *, int, uint32_t *, uint32_t *, uint32_t *, struct timespec *,
	    const sigset_t *);
int	pollcommon(register_t *, struct pollfd *, u_int, struct timespec *, const sigset_t *);

#endif

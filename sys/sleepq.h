#ifndef _SYS_SLEEPQ_H_
#define _SYS_SLEEPQ_H_

// Sleep queues: LWPs waiting on a wait channel, and the hashed table of
// queues behind tsleep and friends.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/syncobj.h"

struct kmutex;
struct lwp;

// Room for one kmutex, for tables that embed their locks.
typedef struct {
	uintptr_t _w;
} kmutex_storage_t;
struct proc;

TAILQ_HEAD(sleepq, lwp);
typedef struct sleepq sleepq_t;

enum : int {
	SLEEPTAB_HASH_SIZE = 128,
	SLEEPTAB_HASH_SHIFT = 8,
};

// Each entry's mutex is a spin mutex at IPL_SCHED; it guards the entry's
// queue and is the lock of every LWP asleep on it. It comes before the
// run-queue lock in the lock order.
struct sleeptab {
	struct {
		struct kmutex *st_mutex;
		sleepq_t st_queue;
	} st_queues[SLEEPTAB_HASH_SIZE];
	kmutex_storage_t st_locks[SLEEPTAB_HASH_SIZE]; // behind st_mutex
};
typedef struct sleeptab sleeptab_t;

extern sleeptab_t sleeptab;

inline u_int
sleeptab_hash(wchan_t wchan)
{
	return ((uintptr_t)wchan >> SLEEPTAB_HASH_SHIFT) & (SLEEPTAB_HASH_SIZE - 1);
}

// Takes the entry's mutex and returns the entry's queue.
sleepq_t *sleeptab_lookup(sleeptab_t *, wchan_t, struct kmutex **);
struct kmutex *sleepq_hashlock(wchan_t);

void sleeptab_init(sleeptab_t *);
void sleepq_init(sleepq_t *);
void sleepq_enqueue(sleepq_t *, wchan_t, const char *, const syncobj_t *);
void sleepq_insert(sleepq_t *, struct lwp *, const syncobj_t *);
int sleepq_block(int, bool);
void sleepq_remove(sleepq_t *, struct lwp *);
struct lwp *sleepq_wake(sleepq_t *, wchan_t, u_int, struct kmutex *);
void sleepq_unsleep(struct lwp *, bool);
void sleepq_timeout(void *);
int sleepq_abort(struct kmutex *, int);
void sleepq_changepri(struct lwp *, pri_t);
void sleepq_lendpri(struct lwp *, pri_t);

// What a sleep asks of the signal code. Until signals exist the kernel's
// defaults report that nothing is pending; the signal code provides the
// real routines.
int sigispending(struct lwp *, int);
int issignal(struct lwp *);
bool sigprop_stop(int);                  // the signal stops the process
bool sigact_restart(struct proc *, int); // its action has SA_RESTART

#endif

#ifndef _SYS_CONDVAR_H_
#define _SYS_CONDVAR_H_

// Condition variables: sleep with a mutex released until signalled.

#include "sys/types.h"

struct kmutex;
struct lwp;

// The waiters' queue (first LWP, pointer to the last link) and the wait
// message, which also marks the variable valid.
struct kcondvar {
	void *cv_opaque[3];
};
typedef struct kcondvar kcondvar_t;

void cv_init(kcondvar_t *, const char *);
void cv_destroy(kcondvar_t *);
void cv_wait(kcondvar_t *, struct kmutex *);
int cv_wait_sig(kcondvar_t *, struct kmutex *);
int cv_timedwait(kcondvar_t *, struct kmutex *, int);
int cv_timedwait_sig(kcondvar_t *, struct kmutex *, int);
void cv_signal(kcondvar_t *);
void cv_broadcast(kcondvar_t *);
bool cv_has_waiters(kcondvar_t *);
bool cv_is_valid(kcondvar_t *);
void cv_unsleep(struct lwp *, bool);

#endif

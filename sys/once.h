#ifndef _SYS_ONCE_H_
#define _SYS_ONCE_H_

// Run-once: an initialisation function run exactly once, however many
// callers race for it; every caller gets its result.

#include "sys/types.h"

enum : int {
	ONCE_VIRGIN = 0,
	ONCE_RUNNING = 1,
	ONCE_DONE = 2,
};

typedef struct {
	int	o_status;
	int	o_error;
} once_t;

#define ONCE_DECL(o)	once_t o = {ONCE_VIRGIN, 0}

void	once_init(void);
int	_run_once(once_t *, int (*)(void));

inline int
RUN_ONCE(once_t *o, int (*fn)(void))
{
	if (__predict_true(__atomic_load_n(&o->o_status, __ATOMIC_ACQUIRE) == ONCE_DONE))
		return o->o_error;
	return _run_once(o, fn);
}

#endif

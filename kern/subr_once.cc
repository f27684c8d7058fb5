// Run-once: the first caller runs the function without the lock; later
// callers sleep until it has finished and share its result.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/intr.h"
#include "sys/once.h"

// Guards every once_t's status; taken by no other lock's holder.
static kmutex_t oncemtx;
static kcondvar_t oncecv;

void
once_init(void)
{
	mutex_init(&oncemtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&oncecv, "runonce");
}
INIT_STEP(once_init);

int
_run_once(once_t *o, int (*fn)(void))
{
	mutex_enter(&oncemtx);
	if (o->o_status == ONCE_VIRGIN) {
		o->o_status = ONCE_RUNNING;
		mutex_exit(&oncemtx);
		int error = (*fn)();
		mutex_enter(&oncemtx);
		o->o_error = error;
		__atomic_store_n(&o->o_status, ONCE_DONE, __ATOMIC_RELEASE);
		cv_broadcast(&oncecv);
	}
	while (o->o_status != ONCE_DONE)
		cv_wait(&oncecv, &oncemtx);
	int error = o->o_error;
	mutex_exit(&oncemtx);
	return error;
}

// Condition variables. The variable holds its own sleep queue; the queue's
// lock is borrowed from the sleep-table entry of the variable's address.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/condvar.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/sleepq.h"
#include "sys/syncobj.h"

static_assert(sizeof(sleepq_t) == 2 * sizeof(void *));

static const char deadcv[] = "deadcv";

const syncobj_t cv_syncobj = {
    SOBJ_ORDER_PRIO, cv_unsleep, sleepq_changepri, sleepq_lendpri, syncobj_noowner,
};

static inline sleepq_t *
CV_SLEEPQ(kcondvar_t *cv)
{
	return (sleepq_t *)&cv->cv_opaque[0];
}

static inline const char *
CV_WMESG(kcondvar_t *cv)
{
	return (const char *)cv->cv_opaque[2];
}

void
cv_init(kcondvar_t *cv, const char *wmesg)
{
	KASSERT(wmesg != nullptr);
	cv->cv_opaque[2] = (void *)wmesg;
	sleepq_init(CV_SLEEPQ(cv));
}

void
cv_destroy(kcondvar_t *cv)
{
#ifdef DIAGNOSTIC
	// Marked dead so that later use is caught.
	KASSERT(cv_is_valid(cv));
	KASSERT(!cv_has_waiters(cv));
	cv->cv_opaque[2] = (void *)deadcv;
#endif
}

bool
cv_is_valid(kcondvar_t *cv)
{
	const char *wmesg = CV_WMESG(cv);

	return wmesg != nullptr && wmesg != deadcv && strcmp(wmesg, deadcv) != 0;
}

bool
cv_has_waiters(kcondvar_t *cv)
{
	return TAILQ_FIRST(CV_SLEEPQ(cv)) != nullptr;
}

void
cv_unsleep(struct lwp *l, bool cleanup)
{
	sleepq_unsleep(l, cleanup);
}

static int
cv_dowait(kcondvar_t *cv, kmutex_t *mtx, int timo, bool catch_p)
{
	struct lwp *l = curlwp;

	KASSERT(cv_is_valid(cv));
	KASSERT(mutex_owned(mtx));

	l->l_kpriority = true;
	kmutex_t *mp = sleepq_hashlock(cv);
	lwp_lock(l);
	lwp_unlock_to(l, mp);
	sleepq_enqueue(CV_SLEEPQ(cv), cv, CV_WMESG(cv), &cv_syncobj);
	mutex_exit(mtx);
	int error = sleepq_block(timo, catch_p);
	mutex_enter(mtx);

	// A wakeup meant for this LWP may have crossed its timeout or signal:
	// pass it on so that it is not lost.
	if (error != 0)
		cv_signal(cv);
	return error;
}

void
cv_wait(kcondvar_t *cv, kmutex_t *mtx)
{
	(void)cv_dowait(cv, mtx, 0, false);
}

int
cv_wait_sig(kcondvar_t *cv, kmutex_t *mtx)
{
	return cv_dowait(cv, mtx, 0, true);
}

int
cv_timedwait(kcondvar_t *cv, kmutex_t *mtx, int timo)
{
	return cv_dowait(cv, mtx, timo, false);
}

int
cv_timedwait_sig(kcondvar_t *cv, kmutex_t *mtx, int timo)
{
	return cv_dowait(cv, mtx, timo, true);
}

void
cv_signal(kcondvar_t *cv)
{
	sleepq_t *sq = CV_SLEEPQ(cv);

	if (TAILQ_FIRST(sq) == nullptr)
		return;
	kmutex_t *mp = sleepq_hashlock(cv);
	struct lwp *l = TAILQ_FIRST(sq);
	if (l != nullptr) {
		KASSERT(l->l_wchan == cv);
		sleepq_remove(sq, l);
	}
	mutex_spin_exit(mp);
}

void
cv_broadcast(kcondvar_t *cv)
{
	sleepq_t *sq = CV_SLEEPQ(cv);

	if (TAILQ_FIRST(sq) == nullptr)
		return;
	kmutex_t *mp = sleepq_hashlock(cv);
	struct lwp *l;
	while ((l = TAILQ_FIRST(sq)) != nullptr)
		sleepq_remove(sq, l);
	mutex_spin_exit(mp);
}

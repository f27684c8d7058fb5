// Sleep queues: LWPs waiting on a wait channel, the hashed sleep table,
// and the operations that put an LWP to sleep and make it runnable again.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/callout.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/ktrace.h"
#include "sys/mutex.h"
#include "sys/sched.h"
#include "sys/sleepq.h"
#include "sys/syncobj.h"
#include "sys/savar.h"

// Kernel tracing, where the image has it: context switches of sleeps.
#pragma weak ktrace_on
#pragma weak ktr_csw
// Scheduler activations, where the image has them.
#pragma weak sa_switch

extern volatile int hardclock_ticks;

sleeptab_t sleeptab;
static_assert(sizeof(kmutex_storage_t) == sizeof(kmutex_t));

const syncobj_t sleep_syncobj = {
    SOBJ_ORDER_PRIO, sleepq_unsleep, sleepq_changepri, sleepq_lendpri, syncobj_noowner,
};
const syncobj_t lwp_park_sobj = {
    SOBJ_ORDER_LIFO, sleepq_unsleep, sleepq_changepri, sleepq_lendpri, syncobj_noowner,
};
const syncobj_t select_sobj = {
    SOBJ_ORDER_FIFO, sleepq_unsleep, sleepq_changepri, sleepq_lendpri, syncobj_noowner,
};
const syncobj_t sa_sobj = {
    SOBJ_ORDER_FIFO, sleepq_unsleep, sleepq_changepri, sleepq_lendpri, syncobj_noowner,
};

struct lwp *
syncobj_noowner(wchan_t wchan)
{
	return nullptr;
}

// The signal code replaces these; until it exists no signal is pending.
__attribute__((weak)) int
sigispending(struct lwp *l, int sig)
{
	return 0;
}

__attribute__((weak)) int
issignal(struct lwp *l)
{
	return 0;
}

__attribute__((weak)) bool
sigprop_stop(int sig)
{
	return false;
}

__attribute__((weak)) bool
sigact_restart(struct proc *p, int sig)
{
	return false;
}

void
sleeptab_init(sleeptab_t *st)
{
	for (int i = 0; i < SLEEPTAB_HASH_SIZE; i++) {
		kmutex_t *m = (kmutex_t *)&st->st_locks[i];
		mutex_init(m, MUTEX_DEFAULT, IPL_SCHED);
		st->st_queues[i].st_mutex = m;
		sleepq_init(&st->st_queues[i].st_queue);
	}
}

sleepq_t *
sleeptab_lookup(sleeptab_t *st, wchan_t wchan, kmutex_t **mp)
{
	u_int h = sleeptab_hash(wchan);

	*mp = st->st_queues[h].st_mutex;
	mutex_spin_enter(*mp);
	return &st->st_queues[h].st_queue;
}

kmutex_t *
sleepq_hashlock(wchan_t wchan)
{
	kmutex_t *mp = sleeptab.st_queues[sleeptab_hash(wchan)].st_mutex;

	mutex_spin_enter(mp);
	return mp;
}

void
sleepq_init(sleepq_t *sq)
{
	TAILQ_INIT(sq);
}

void
sleepq_insert(sleepq_t *sq, struct lwp *l, const syncobj_t *sobj)
{
	if ((sobj->sobj_flag & SOBJ_ORDER_PRIO) != 0) {
		pri_t pri = lwp_eprio(l);
		struct lwp *l2;
		TAILQ_FOREACH(l2, sq, l_sleepchain)
		{
			if (lwp_eprio(l2) < pri) {
				TAILQ_INSERT_BEFORE(l2, l, l_sleepchain);
				return;
			}
		}
	}
	if ((sobj->sobj_flag & SOBJ_ORDER_LIFO) != 0)
		TAILQ_INSERT_HEAD(sq, l, l_sleepchain);
	else
		TAILQ_INSERT_TAIL(sq, l, l_sleepchain);
}

// Caller holds the queue mutex, which is already the current LWP's lock.
void
sleepq_enqueue(sleepq_t *sq, wchan_t wchan, const char *wmesg, const syncobj_t *sobj)
{
	struct lwp *l = curlwp;

	KASSERT(l->l_stat == LSONPROC);
	KASSERT(l->l_wchan == nullptr && l->l_sleepq == nullptr);

	l->l_syncobj = sobj;
	l->l_wchan = wchan;
	l->l_sleepq = sq;
	l->l_wmesg = wmesg;
	l->l_slptime = 0;
	l->l_stat = LSSLEEP;
	l->l_sleeperr = 0;
	sleepq_insert(sq, l, sobj);
	l->l_slpticks = hardclock_ticks;
	sched_slept(l);
}

static int
sleepq_sigerror(struct lwp *l)
{
	struct proc *p = l->l_proc;
	int error = 0;

	if ((l->l_flag & (LW_CANCELLED | LW_WEXIT | LW_WCORE)) != 0)
		return EINTR;
	if ((l->l_flag & LW_PENDSIG) == 0 || p == nullptr)
		return 0;
	mutex_enter(&p->p_lock);
	int sig = sigispending(l, 0);
	if (sig == 0 || sigprop_stop(sig))
		sig = issignal(l);
	if (sig != 0)
		error = sigact_restart(p, sig) ? (int)ERESTART : (int)EINTR;
	mutex_exit(&p->p_lock);
	return error;
}

// Called with the current LWP locked by its queue mutex; returns with
// nothing held.
int
sleepq_block(int timo, bool catch_p)
{
	struct lwp *l = curlwp;
	int error = 0;

	if (catch_p) {
		l->l_flag |= LW_SINTR;
		if ((l->l_flag & (LW_CANCELLED | LW_WEXIT | LW_WCORE)) != 0) {
			l->l_flag &= ~LW_CANCELLED;
			lwp_unsleep(l, true);
			return EINTR;
		}
		if ((l->l_flag & LW_PENDSIG) != 0 && sigispending(l, 0) != 0) {
			lwp_unsleep(l, true);
			goto signalled;
		}
	}

	if (timo != 0)
		callout_schedule(&l->l_timeout_ch, timo);
	// Only the time is kept on the way out (the LWP's lock is held); the
	// record is made once it runs again.
	{
		const bool trace = &ktrace_on != nullptr && ktrace_on != 0 && ktr_csw != nullptr;
		if (trace)
			ktr_csw(1, 0);
		// A blocking activation hands its virtual processor on.
		if ((l->l_flag & LW_SA) != 0 && (l->l_pflag & LP_SA_NOBLOCK) == 0 &&
		    sa_switch != nullptr)
			sa_switch(l);
		else
			mi_switch(l);
		if (trace)
			ktr_csw(0, 0);
	}
	if (timo != 0 && callout_halt(&l->l_timeout_ch, nullptr))
		error = EWOULDBLOCK;

signalled:
	if (catch_p && error == 0)
		error = sleepq_sigerror(l);
	return error;
}

// Caller holds the queue mutex and keeps it.
void
sleepq_remove(sleepq_t *sq, struct lwp *l)
{
	KASSERT(lwp_locked(l, nullptr));

	TAILQ_REMOVE(sq, l, l_sleepchain);
	l->l_syncobj = &sched_syncobj;
	l->l_wchan = nullptr;
	l->l_sleepq = nullptr;
	l->l_flag &= ~LW_SINTR;

	struct cpu_info *ci = l->l_cpu;
	if (l->l_stat == LSSLEEP) {
		if ((l->l_pflag & LP_RUNNING) == 0) {
			l->l_slpticksum += hardclock_ticks - l->l_slpticks;
			sched_wakeup(l);
			ci = sched_takecpu(l);
			l->l_cpu = ci;
			struct schedstate_percpu *spc = &ci->ci_schedstate;
			mutex_spin_enter(spc->spc_mutex);
			lwp_setlock(l, spc->spc_mutex);
			sched_setrunnable(l);
			l->l_stat = LSRUN;
			l->l_slptime = 0;
			sched_enqueue(l, false);
			mutex_spin_exit(spc->spc_mutex);
			return;
		}
		// Woken before it switched away: it never left the CPU.
		l->l_stat = LSONPROC;
		l->l_slptime = 0;
	}
	lwp_setlock(l, ci->ci_schedstate.spc_lwplock);
}

struct lwp *
sleepq_wake(sleepq_t *sq, wchan_t wchan, u_int expected, kmutex_t *mp)
{
	struct lwp *l, *next;

	KASSERT(mutex_owned(mp));
	for (l = TAILQ_FIRST(sq); l != nullptr; l = next) {
		next = TAILQ_NEXT(l, l_sleepchain);
		if (l->l_wchan != wchan)
			continue;
		sleepq_remove(sq, l);
		if (--expected == 0)
			break;
	}
	mutex_spin_exit(mp);
	return l;
}

void
sleepq_unsleep(struct lwp *l, bool cleanup)
{
	kmutex_t *mp = l->l_mutex;

	sleepq_remove(l->l_sleepq, l);
	if (cleanup)
		mutex_spin_exit(mp);
}

void
sleepq_timeout(void *arg)
{
	struct lwp *l = (struct lwp *)arg;

	lwp_lock(l);
	if (l->l_wchan == nullptr) {
		lwp_unlock(l);
		return;
	}
	lwp_unsleep(l, true);
}

int
sleepq_abort(kmutex_t *mtx, int unlock)
{
	extern int safepri;
	int s = splhigh();

	splx(safepri);
	splx(s);
	if (mtx != nullptr && unlock != 0)
		mutex_exit(mtx);
	return 0;
}

static void
sleepq_reinsert(struct lwp *l)
{
	sleepq_t *sq = l->l_sleepq;

	// Leave a lone waiter in place so that the queue is never seen empty
	// while it has waiters.
	if ((l->l_syncobj->sobj_flag & SOBJ_ORDER_PRIO) == 0)
		return;
	if (TAILQ_FIRST(sq) == l && TAILQ_NEXT(l, l_sleepchain) == nullptr)
		return;
	TAILQ_REMOVE(sq, l, l_sleepchain);
	sleepq_insert(sq, l, l->l_syncobj);
}

void
sleepq_changepri(struct lwp *l, pri_t pri)
{
	KASSERT(lwp_locked(l, nullptr));
	l->l_priority = pri;
	sleepq_reinsert(l);
}

void
sleepq_lendpri(struct lwp *l, pri_t pri)
{
	KASSERT(lwp_locked(l, nullptr));
	l->l_inheritedprio = pri;
	sleepq_reinsert(l);
}

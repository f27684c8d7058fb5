// Turnstiles. Every LWP carries one spare; the first waiter on a lock lends
// its own, later waiters park theirs on its free list, and each waiter
// leaves with one. Blocking lends the waiter's priority down the chain of
// owners; the owner's release takes it back.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/lwp.h"
#include "sys/mutex.h"
#include "sys/sleepq.h"
#include "sys/turnstile.h"
#include "sys/sched.h"

// Each chain's mutex (spin, IPL_SCHED) guards the chain and its turnstiles
// and is the lock of every LWP blocked on them. Never two at once.
struct tschain {
	kmutex_t *tc_mutex;
	LIST_HEAD(, turnstile) tc_chain;
};

static struct tschain turnstile_tab[TS_HASH_SIZE];
static kmutex_t turnstile_locks[TS_HASH_SIZE];

turnstile_t turnstile0;

static inline struct tschain *
turnstile_chain(wchan_t obj)
{
	return &turnstile_tab[((uintptr_t)obj >> TS_HASH_SHIFT) & (TS_HASH_SIZE - 1)];
}

int
turnstile_ctor(void *arg, void *obj, int flags)
{
	turnstile_t *ts = (turnstile_t *)obj;

	memset(ts, 0, sizeof(*ts));
	sleepq_init(&ts->ts_sleepq[TS_READER_Q]);
	sleepq_init(&ts->ts_sleepq[TS_WRITER_Q]);
	return 0;
}

void
turnstile_init(void)
{
	for (int i = 0; i < TS_HASH_SIZE; i++) {
		mutex_init(&turnstile_locks[i], MUTEX_DEFAULT, IPL_SCHED);
		turnstile_tab[i].tc_mutex = &turnstile_locks[i];
		LIST_INIT(&turnstile_tab[i].tc_chain);
	}
	turnstile_ctor(nullptr, &turnstile0, 0);
}
INIT_STEP(turnstile_init);

turnstile_t *
turnstile_lookup(wchan_t obj)
{
	struct tschain *tc = turnstile_chain(obj);
	turnstile_t *ts;

	mutex_spin_enter(tc->tc_mutex);
	LIST_FOREACH(ts, &tc->tc_chain, ts_chain)
	{
		if (ts->ts_obj == obj)
			return ts;
	}
	return nullptr;
}

void
turnstile_exit(wchan_t obj)
{
	mutex_spin_exit(turnstile_chain(obj)->tc_mutex);
}

void
lwp_lendpri(struct lwp *l, pri_t pri)
{
	if (l->l_inheritedprio == pri)
		return;
	(*l->l_syncobj->sobj_lendpri)(l, pri);
}

// Lends l's priority to the owner of the lock it waits for, and on down
// the chain while each owner waits for another lock. Called with l locked
// by its chain mutex; returns the same way.
static void
turnstile_lendpri(struct lwp *l)
{
	struct lwp *cur = l;
	pri_t prio = lwp_eprio(l);

	for (;;) {
		if (cur->l_wchan == nullptr)
			break;
		struct lwp *owner = (*cur->l_syncobj->sobj_owner)(cur->l_wchan);
		if (owner == nullptr || owner == l)
			break;

		bool dolock = owner->l_mutex != cur->l_mutex;
		if (owner == cur || (dolock && !lwp_trylock(owner))) {
			// Start over from l; its lock may have been handed over.
			if (cur != l) {
				lwp_unlock(cur);
				lwp_lock(l);
			}
			cur = l;
			prio = lwp_eprio(l);
			if (owner == cur)
				break;
			continue;
		}
		if (lwp_eprio(owner) >= prio) {
			if (dolock)
				lwp_unlock(owner);
			break;
		}
		turnstile_t *ts = cur->l_ts;
		if (ts->ts_inheritor == nullptr) {
			ts->ts_inheritor = owner;
			ts->ts_eprio = prio;
			SLIST_INSERT_HEAD(&owner->l_pi_lenders, ts, ts_pichain);
			lwp_lendpri(owner, prio);
		} else if (prio > ts->ts_eprio) {
			ts->ts_eprio = prio;
			lwp_lendpri(owner, prio);
		}
		if (dolock)
			lwp_unlock(cur);
		cur = owner;
	}
	if (cur != l && cur->l_mutex != l->l_mutex) {
		lwp_unlock(cur);
		lwp_lock(l);
	}
}

void
turnstile_block(turnstile_t *ts, int q, wchan_t obj, const syncobj_t *sobj)
{
	struct lwp *l = curlwp;
	struct tschain *tc = turnstile_chain(obj);
	turnstile_t *ots = l->l_ts;

	KASSERT(q == TS_READER_Q || q == TS_WRITER_Q);
	KASSERT(mutex_owned(tc->tc_mutex));

	if (ts == nullptr) {
		ts = ots;
		KASSERT(TS_ALL_WAITERS(ts) == 0);
		ts->ts_inheritor = nullptr;
		ts->ts_obj = obj;
		LIST_INSERT_HEAD(&tc->tc_chain, ts, ts_chain);
	} else {
		ots->ts_free = ts->ts_free;
		ts->ts_free = ots;
		l->l_ts = ts;
	}
	ts->ts_waiters[q]++;

	lwp_lock(l);
	lwp_unlock_to(l, tc->tc_mutex);
	pri_t obase = l->l_kpribase;
	if (obase < PRI_KTHREAD)
		l->l_kpribase = PRI_KTHREAD;
	l->l_kpriority = true;
	sleepq_enqueue(&ts->ts_sleepq[q], obj, "tstile", sobj);

	// No preemption while the chain mutex is this LWP's lock.
	KPREEMPT_DISABLE(l);
	turnstile_lendpri(l);
	sleepq_block(0, false);
	l->l_kpribase = obase;
	KPREEMPT_ENABLE(l);
}

// Takes waiter l off queue q, leaving it a turnstile of its own.
static void
turnstile_remove(turnstile_t *ts, struct lwp *l, int q)
{
	turnstile_t *nts = ts->ts_free;

	if (nts != nullptr) {
		ts->ts_free = nts->ts_free;
		nts->ts_free = nullptr;
		l->l_ts = nts;
	} else {
		KASSERT(TS_ALL_WAITERS(ts) == 1);
		LIST_REMOVE(ts, ts_chain);
		l->l_ts = ts;
	}
	ts->ts_waiters[q]--;
	sleepq_remove(&ts->ts_sleepq[q], l);
}

void
turnstile_wakeup(turnstile_t *ts, int q, u_int count, struct lwp *nl)
{
	struct tschain *tc = turnstile_chain(ts->ts_obj);
	kmutex_t *lock = tc->tc_mutex;

	KASSERT(mutex_owned(lock));
	KASSERT(count > 0 && count <= TS_WAITERS(ts, q));

	if (ts->ts_inheritor != nullptr) {
		struct lwp *l = curlwp;
		KASSERT(ts->ts_inheritor == l);
		ts->ts_inheritor = nullptr;
		bool dolock = l->l_mutex == l->l_cpu->ci_schedstate.spc_lwplock;
		if (dolock)
			lwp_lock(l);
		pri_t prio = PRI_NONE;
		turnstile_t *iter;
		SLIST_REMOVE(&l->l_pi_lenders, ts, turnstile, ts_pichain);
		SLIST_FOREACH(iter, &l->l_pi_lenders, ts_pichain)
		{
			if (iter->ts_eprio > prio)
				prio = iter->ts_eprio;
		}
		lwp_lendpri(l, prio);
		if (dolock)
			lwp_unlock(l);
	}

	if (nl != nullptr) {
		KASSERT(nl->l_wchan == ts->ts_obj);
		turnstile_remove(ts, nl, q);
	} else {
		while (count-- > 0) {
			struct lwp *l = TAILQ_FIRST(&ts->ts_sleepq[q]);
			turnstile_remove(ts, l, q);
		}
	}
	mutex_spin_exit(lock);
}

void
turnstile_unsleep(struct lwp *l, bool cleanup)
{
	lwp_unlock(l);
	panic("turnstile_unsleep");
}

void
turnstile_changepri(struct lwp *l, pri_t pri)
{
	sleepq_changepri(l, pri);
}

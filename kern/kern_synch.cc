// The scheduler core: sleep and wakeup on wait channels, the context
// switch, giving up the CPU, kernel-preemption requests (counted and
// deferred: the kernel is never preempted), making LWPs runnable, and the
// once-a-second statistics with the load average.

#include "sys/savar.h"
#include "sys/types.h"
#include "sys/resource.h"
#include "uvm/uvm_pmap.h"
#include "sys/pserialize.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/condvar.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/sched.h"
#include "sys/sleepq.h"
#include "sys/syncobj.h"
#include "sys/intr.h"
#include "sys/evcnt.h"
#include "sys/time.h"
#include "sys/lwpctl.h"

// Puts LWPs to sleep on wait channels, chooses the next LWP for a CPU, crosses over to it, and
// gathers run statistics. Sleeping queues the current LWP and blocks; setrunnable later brings it
// back to a run queue, while preempt and yield go straight to mi_switch, which takes over the LWP
// lock they hold. The lock that covers an LWP changes with its state: the sleep queue's lock,
// spc_mutex while it waits to run, spc_lwplock while it runs. l_ctxswtch marks an LWP whose
// context is still being saved, so that no other CPU resumes it too early.
extern volatile int hardclock_ticks;
extern int hz;
extern int stathz;
extern int cold;
extern int doing_shutdown;

// The machine layer's request for a reschedule.
void cpu_need_resched(struct cpu_info *, int);

// The level interrupts are let in at once when a sleep is not possible.
int safepri = IPL_NONE;

kcondvar_t lbolt;
u_int sched_pstats_ticks;
struct loadavg averunnable = {{0, 0, 0}, FSCALE};

// Decay factors of the 1, 5 and 15 minute averages over 5 seconds, and
// the per-second decay of CPU percentages.
static const fixpt_t cexp[3] = {1884, 2014, 2036};
fixpt_t ccpu = 1948;

static u_int loadavg_pass;
static bool negative_runtime_warned;

struct evcnt kpreempt_ev_crit;
struct evcnt kpreempt_ev_klock;
struct evcnt kpreempt_ev_immed;

bool dtrace_vtime_active;
void (*dtrace_vtime_switch_func)(struct lwp *);

const syncobj_t sched_syncobj = {
    SOBJ_ORDER_PRIO, sched_unsleep, sched_changepri, sched_lendpri, syncobj_noowner,
};

void
synch_init(void)
{
	cv_init(&lbolt, "lbolt");
	evcnt_attach_dynamic(&kpreempt_ev_crit, EVCNT_TYPE_MISC, nullptr, "kpreempt",
	                     "defer: critical section");
	evcnt_attach_dynamic(&kpreempt_ev_klock, EVCNT_TYPE_MISC, nullptr, "kpreempt",
	                     "defer: kernel_lock");
	evcnt_attach_dynamic(&kpreempt_ev_immed, EVCNT_TYPE_MISC, nullptr, "kpreempt", "immediate");
}
INIT_STEP(synch_init);

// True while the system is cold, and in a shutdown after a panic or on the idle LWP. The sleep
// calls then go to sleepq_abort and queue nothing.
static inline bool
sleep_impossible(void)
{
	struct cpu_info *ci = curcpu();

	return cold || (doing_shutdown &&
	                (panicstr != nullptr || ci->ci_curlwp == ci->ci_data.cpu_idlelwp));
}

// The LWP exchanges its own lock for mp, the sleep queue's lock, before it is enqueued, so that
// its state and its place on the queue change under one lock. mtx is not taken again here; that is
// left to the caller.
static int
sleep_on(wchan_t ident, int priority, const char *wmesg, int timo, kmutex_t *mtx)
{
	struct lwp *l = curlwp;
	kmutex_t *mp;

	l->l_kpriority = true;
	sleepq_t *sq = sleeptab_lookup(&sleeptab, ident, &mp);
	lwp_lock(l);
	lwp_unlock_to(l, mp);
	sleepq_enqueue(sq, ident, wmesg, &sleep_syncobj);
	// On the queue before the interlock goes, so a wakeup under it is seen.
	if (mtx != nullptr)
		mutex_exit(mtx);
	return sleepq_block(timo, (priority & SLEEP_CATCH) != 0);
}

int
tsleep(wchan_t ident, int priority, const char *wmesg, int timo)
{
	if (sleep_impossible())
		return sleepq_abort(nullptr, 0);
	return sleep_on(ident, priority, wmesg, timo, nullptr);
}

int
mtsleep(wchan_t ident, int priority, const char *wmesg, int timo, kmutex_t *mtx)
{
	if (sleep_impossible())
		return sleepq_abort(mtx, (priority & SLEEP_NORELOCK) != 0);
	int error = sleep_on(ident, priority, wmesg, timo, mtx);
	if ((priority & SLEEP_NORELOCK) == 0)
		mutex_enter(mtx);
	return error;
}

int
kpause(const char *wmesg, bool intr, int timo, kmutex_t *mtx)
{
	if (sleep_impossible())
		return sleepq_abort(nullptr, 0);
	// The channel is the LWP's own address, so the pause is meant to end by timo or, with intr, by
	// a signal. mtx may therefore go before the LWP is queued, an order that could lose a wakeup
	// in mtsleep.
	if (mtx != nullptr)
		mutex_exit(mtx);
	struct lwp *l = curlwp;
	int error = sleep_on(l, intr ? SLEEP_CATCH : 0, wmesg, timo, nullptr);
	if (mtx != nullptr)
		mutex_enter(mtx);
	return error;
}

void
wakeup(wchan_t ident)
{
	kmutex_t *mp;

	if (cold)
		return;
	sleepq_t *sq = sleeptab_lookup(&sleeptab, ident, &mp);
	sleepq_wake(sq, ident, (u_int)-1, mp);
}

// Run times are uptime from the timecounters.
uint64_t
sched_clock_ns(void)
{
	struct bintime bt;
	binuptime(&bt);
	// frac is a binary fraction of a second, and its upper 32 bits are fine enough for
	// nanoseconds. Half a second is frac 2^63 with upper half 2^31, and 10^9 * 2^31 >> 32 gives
	// 500000000. The product fits in 64 bits because 10^9 is below 2^30.
	return (uint64_t)bt.sec * 1000000000ull +
	    (((uint64_t)1000000000 * (uint32_t)(bt.frac >> 32)) >> 32);
}

static void
updatertime(struct lwp *l, uint64_t now)
{
	if ((l->l_flag & LW_IDLE) != 0)
		return;
	l->l_rtime += now - l->l_stime;
}

// The next LWP for ci, made LSONPROC. Caller holds spc_mutex.
static struct lwp *
nextlwp(struct cpu_info *ci, struct schedstate_percpu *spc)
{
	struct lwp *newl = sched_nextlwp();

	if (newl != nullptr) {
		// A queued LWP is covered by spc_mutex and a running one by spc_lwplock. mi_switch asserts
		// the latter when it puts the LWP back on the queue.
		sched_dequeue(newl);
		KASSERT(lwp_locked(newl, spc->spc_mutex));
		newl->l_stat = LSONPROC;
		newl->l_pflag |= LP_RUNNING;
		lwp_setlock(newl, spc->spc_lwplock);
	} else {
		newl = ci->ci_data.cpu_idlelwp;
		newl->l_stat = LSONPROC;
		newl->l_pflag |= LP_RUNNING;
	}
	// A pending soft interrupt keeps the request alive.
	ci->ci_want_resched = ci->ci_data.cpu_softints;
	spc->spc_flags &= ~(SPCF_SLICE_SEEN | SPCF_MUST_YIELD);
	spc->spc_curpriority = lwp_eprio(newl);
	return newl;
}

// Called by the current LWP with its lock held; returns with none held.
int
mi_switch(struct lwp *l)
{
	struct cpu_info *ci = l->l_cpu;
	struct schedstate_percpu *spc = &ci->ci_schedstate;
	struct lwp *newl = nullptr;
	bool returning = false;

	KASSERT(lwp_locked(l, nullptr));
	KASSERT(l == curlwp);
	KASSERT(ci->ci_mtx_count < 0);

	uint64_t now = sched_clock_ns();

	// The successor was set beforehand. For a soft interrupt LWP this is a return to what it
	// interrupted, so the pmap, cpu_onproc and the successor's start time are left alone further
	// down; for other LWPs it is an ordinary switch.
	if (l->l_switchto != nullptr) {
		if ((l->l_pflag & LP_INTR) != 0) {
			softint_block(l);
			if ((l->l_pflag & LP_TIMEINTR) != 0)
				updatertime(l, now);
			returning = true;
		} else {
			updatertime(l, now);
		}
		newl = l->l_switchto;
		l->l_switchto = nullptr;
	} else if (ci->ci_data.cpu_softints != 0) {
		newl = softint_picklwp();
		newl->l_stat = LSONPROC;
		newl->l_pflag |= LP_RUNNING;
		updatertime(l, now);
	} else {
		updatertime(l, now);
	}

	mutex_spin_enter(spc->spc_mutex);

	// Still LSONPROC means that l gives up the CPU but wants to go on, so it is queued again and
	// spc_mutex, held by now, becomes its lock. An LWP in another state, such as asleep, stays
	// where it is.
	if (l->l_stat == LSONPROC && l != newl) {
		if ((l->l_flag & LW_IDLE) != 0) {
			l->l_stat = LSIDL;
		} else {
			KASSERT(lwp_locked(l, spc->spc_lwplock));
			l->l_stat = LSRUN;
			lwp_setlock(l, spc->spc_mutex);
			sched_enqueue(l, true);
			if (l->l_target_cpu != nullptr)
				spc->spc_migrating = l;
		}
	}

	if (newl == nullptr)
		newl = nextlwp(ci, spc);

	if (!returning) {
		newl->l_stime = now;
		ci->ci_data.cpu_onproc = newl;
	}
	l->l_dopreempt = 0;

	// l was queued and picked again, or the idle LWP found nothing else to run. nextlwp has given
	// a requeued l its spc_lwplock back, so both locks go, and 0 tells that no switch took place.
	if (newl == l) {
		mutex_spin_exit(spc->spc_mutex);
		lwp_unlock(l);
		return 0;
	}

	// Keep only l's current lock.
	if (l->l_mutex == spc->spc_mutex)
		mutex_spin_exit(spc->spc_lwplock);
	else
		mutex_spin_exit(spc->spc_mutex);

	// Must be set before l's lock is released: from then on another CPU may pick l, and it has to
	// wait until l's context is saved.
	l->l_ctxswtch = 1;
	l->l_ncsw++;
	l->l_pflag &= ~LP_RUNNING;

	// Cross the switch at IPL_SCHED: count one spin mutex more than is
	// held, so releasing l's lock does not lower the level; the new
	// context gives the count back.
	int oldspl = ci->ci_mtx_oldspl;
	ci->ci_mtx_count--;
	lwp_unlock(l);

	ci->ci_data.cpu_nswtch++;
	if (l->l_lwpctl != nullptr)
		l->l_lwpctl->lc_curcpu = LWPCTL_CPU_NONE;
	if (!returning)
		pmap_deactivate(l);

	// newl may still be on its way off another CPU, and its context is not usable until the flag
	// clears. The wait between looks doubles from 4 to 128 rounds.
	for (int spins = 4; newl->l_ctxswtch != 0; spins = spins < 128 ? spins * 2 : 128) {
		for (int i = 0; i < spins; i++)
			__asm__ volatile("" ::: "memory");
	}
	if (dtrace_vtime_active)
		(*dtrace_vtime_switch_func)(newl);

	// Comes back when a later switch picks l again, perhaps on another CPU, which is why curcpu()
	// is read anew. prev is the LWP left at that time, not newl.
	struct lwp *prev = cpu_switchto(l, newl, returning);

	// Running again as l.
	ci = curcpu();
	pmap_activate(l);
	if (l->l_lwpctl != nullptr) {
		l->l_lwpctl->lc_curcpu = (int32_t)ci->ci_data.cpu_index;
		l->l_lwpctl->lc_pctr = l->l_lwpctl->lc_pctr + 1;
	}
	if (prev != nullptr) {
		ci->ci_mtx_count++;
		// Orders prev's saved context before the cleared flag, since another CPU may resume prev
		// as soon as it sees 0.
		membar_sync();
		prev->l_ctxswtch = 0;
	}
	pserialize_switchpoint();
	splx(oldspl);
	return 1;
}

// A new LWP has no mi_switch call to come back to, so the closing steps of a switch are done here:
// the mutex count is given back and prev released.
void
lwp_startup(struct lwp *prev, struct lwp *new_lwp)
{
	struct cpu_info *ci = curcpu();

	if (prev != nullptr) {
		ci->ci_mtx_count++;
		membar_sync();
		prev->l_ctxswtch = 0;
	}
	KPREEMPT_DISABLE(new_lwp);
	spl0();
	pmap_activate(new_lwp);
	pserialize_switchpoint();
	KPREEMPT_ENABLE(new_lwp);
}

// The last switch of an exiting LWP, which is neither queued nor saved. The old LWP passed on is
// null, a case that mi_switch and lwp_startup test for in prev. The level is raised before the
// mutex is taken, so releasing the mutex falls back to IPL_SCHED and no lower.
void
lwp_exit_switchaway(struct lwp *l)
{
	struct cpu_info *ci = l->l_cpu;
	struct schedstate_percpu *spc = &ci->ci_schedstate;
	uint64_t now = sched_clock_ns();
	struct lwp *newl = nullptr;

	updatertime(l, now);
	(void)splsched();
	mutex_spin_enter(spc->spc_mutex);
	if (ci->ci_data.cpu_softints != 0) {
		newl = softint_picklwp();
		newl->l_stat = LSONPROC;
		newl->l_pflag |= LP_RUNNING;
	} else {
		newl = nextlwp(ci, spc);
	}
	newl->l_stime = now;
	l->l_pflag &= ~LP_RUNNING;
	ci->ci_data.cpu_onproc = newl;
	mutex_spin_exit(spc->spc_mutex);
	ci->ci_data.cpu_nswtch++;
	if (l->l_lwpctl != nullptr)
		l->l_lwpctl->lc_curcpu = LWPCTL_CPU_EXITED;
	for (int spins = 4; newl->l_ctxswtch != 0; spins = spins < 128 ? spins * 2 : 128) {
		for (int i = 0; i < spins; i++)
			__asm__ volatile("" ::: "memory");
	}
	if (dtrace_vtime_active)
		(*dtrace_vtime_switch_func)(newl);
	cpu_switchto(nullptr, newl, false);
	panic("lwp_exit_switchaway: returned");
}

void
preempt(void)
{
	struct lwp *l = curlwp;

	lwp_lock(l);
	l->l_kpriority = false;
	l->l_nivcsw++;
	(void)mi_switch(l);
}

void
yield(void)
{
	struct lwp *l = curlwp;

	lwp_lock(l);
	l->l_kpriority = false;
	(void)mi_switch(l);
}

void
kpreempt_disable(void)
{
	KPREEMPT_DISABLE(curlwp);
}

void
kpreempt_enable(void)
{
	KPREEMPT_ENABLE(curlwp);
}

// The machine-dependent check always answers true: this kernel is never
// preempted, so preemption is disabled everywhere.
static inline bool
cpu_kpreempt_disabled(void)
{
	return true;
}

bool
kpreempt_disabled(void)
{
	const struct lwp *l = curlwp;

	return l->l_nopreempt != 0 || l->l_stat == LSZOMB || (l->l_flag & LW_IDLE) != 0 ||
	       cpu_kpreempt_disabled();
}

// Counts a postponed request once: DOPREEMPT_COUNTED stays until l_dopreempt is cleared, as
// mi_switch does, so repeated tries add nothing. The atomic OR keeps request bits that are set at
// the same moment.
static bool
kpreempt_defer(struct lwp *l, struct evcnt *ev)
{
	if ((l->l_dopreempt & DOPREEMPT_COUNTED) == 0 && ev != nullptr)
		ev->ev_count++;
	atomic_or_uint((volatile u_int *)&l->l_dopreempt, DOPREEMPT_COUNTED);
	return true;
}

// False means that no request was pending. A pending one is dropped if the LWP is idle or no
// longer running, and is otherwise put off, with critical sections and the kernel lock counted as
// reasons.
bool
kpreempt(uintptr_t where)
{
	struct lwp *l = curlwp;

	while (l->l_dopreempt != 0) {
		if (l->l_stat != LSONPROC || (l->l_flag & LW_IDLE) != 0) {
			l->l_dopreempt = 0;
			return true;
		}
		if (l->l_nopreempt != 0)
			return kpreempt_defer(l, &kpreempt_ev_crit);
		if ((l->l_pflag & LP_INTR) != 0) {
			l->l_dopreempt = 0;
			return kpreempt_defer(l, nullptr);
		}
		int s = splsched();
		if (l->l_blcnt != 0) {
			splx(s);
			return kpreempt_defer(l, &kpreempt_ev_klock);
		}
		// The machine-dependent layer never allows preemption here.
		splx(s);
		return kpreempt_defer(l, nullptr);
	}
	return false;
}

void
resched_cpu(struct lwp *l)
{
	struct cpu_info *ci = l->l_cpu;

	if (lwp_eprio(l) > ci->ci_schedstate.spc_curpriority)
		cpu_need_resched(ci, 0);
}

// A queued LWP leaves its run queue before the priority changes, because its place there follows
// from the priority and could not be found by the new one. sched_lendpri keeps the same order.
void
sched_changepri(struct lwp *l, pri_t pri)
{
	KASSERT(lwp_locked(l, nullptr));
	if (l->l_stat == LSRUN) {
		sched_dequeue(l);
		l->l_priority = pri;
		sched_enqueue(l, false);
	} else {
		l->l_priority = pri;
	}
	resched_cpu(l);
}

void
sched_lendpri(struct lwp *l, pri_t pri)
{
	KASSERT(lwp_locked(l, nullptr));
	if (l->l_stat == LSRUN) {
		sched_dequeue(l);
		l->l_inheritedprio = pri;
		sched_enqueue(l, false);
	} else {
		l->l_inheritedprio = pri;
	}
	resched_cpu(l);
}

void
sched_unsleep(struct lwp *l, bool cleanup)
{
	lwp_unlock(l);
	panic("sched_unsleep");
}

// An idle virtual processor that is made runnable is idle no longer.
static void
sa_awaken(struct lwp *l)
{
	const struct sadata_vp *vp = (const struct sadata_vp *)l->l_savp;

	if (vp != nullptr && vp->savp_lwp == l && (l->l_flag & LW_SA_YIELD) != 0)
		l->l_flag &= ~LW_SA_IDLE;
}

// With the process lock and l's lock held; releases l's lock.
void
setrunnable(struct lwp *l)
{
	struct proc *p = l->l_proc;

	switch (l->l_stat) {
	case LSSTOP:
		p->p_nrlwps++;
		break;
	case LSSUSPENDED:
		l->l_flag &= ~LW_WSUSPEND;
		p->p_nrlwps++;
		cv_broadcast(&p->p_lwpcv);
		break;
	case LSSLEEP:
		break;
	default:
		panic("setrunnable: lwp %p state was %d", l, l->l_stat);
	}
	if ((p->p_flag & PK_SA) != 0)
		sa_awaken(l);

	// It was stopped in the middle of a sleep and is still on the sleep queue. It counts as a
	// sleeper again, and lwp_unsleep takes it off and gives up l's lock.
	if (l->l_wchan != nullptr) {
		l->l_stat = LSSLEEP;
		lwp_unsleep(l, true);
		return;
	}
	// It has not left its CPU yet and simply goes on running; queueing it as well would let a
	// second CPU pick it.
	if ((l->l_pflag & LP_RUNNING) != 0) {
		l->l_stat = LSONPROC;
		l->l_slptime = 0;
		lwp_unlock(l);
		return;
	}
	struct cpu_info *ci = sched_takecpu(l);
	l->l_cpu = ci;
	struct schedstate_percpu *spc = &ci->ci_schedstate;
	if (l->l_mutex != spc->spc_mutex) {
		mutex_spin_enter(spc->spc_mutex);
		lwp_unlock_to(l, spc->spc_mutex);
	}
	sched_setrunnable(l);
	l->l_stat = LSRUN;
	l->l_slptime = 0;
	sched_enqueue(l, false);
	resched_cpu(l);
	lwp_unlock(l);
}

// Flags the LWPs of user processes for suspension, except the caller. Interruptible sleepers are
// made runnable so that they come upon the flags; the rest are left as they are. Locks are taken
// in the order proc_lock, p_lock, LWP lock.
void
suspendsched(void)
{
	struct lwp *curl = curlwp;
	struct proc *p;
	struct lwp *l;

	mutex_enter(proc_lock);
	LIST_FOREACH(p, &allproc, p_list)
	{
		if ((p->p_flag & (PK_MARKER | PK_SYSTEM)) != 0)
			continue;
		mutex_enter(&p->p_lock);
		p->p_stat = SSTOP;
		LIST_FOREACH(l, &p->p_lwps, l_sibling)
		{
			if (l == curl)
				continue;
			lwp_lock(l);
			l->l_flag |= LW_WSUSPEND | LW_WREBOOT;
			if (l->l_stat == LSSLEEP && (l->l_flag & LW_SINTR) != 0)
				setrunnable(l); // releases the LWP lock
			else
				lwp_unlock(l);
		}
		mutex_exit(&p->p_lock);
	}
	mutex_exit(proc_lock);

	struct cpu_info *ci = curcpu();
	mutex_spin_enter(ci->ci_schedstate.spc_mutex);
	cpu_need_resched(ci, RESCHED_USER);
	mutex_spin_exit(ci->ci_schedstate.spc_mutex);
}

void
sched_pstats(void)
{
	const int clkhz = stathz != 0 ? stathz : hz;
	struct proc *p;
	struct lwp *l;
	u_int nrun = 0;

	sched_pstats_ticks++;
	loadavg_pass = (loadavg_pass + 1) % 5;
	const bool doload = loadavg_pass == 0;

	mutex_enter(proc_lock);
	LIST_FOREACH(p, &allproc, p_list)
	{
		if ((p->p_flag & PK_MARKER) != 0)
			continue;
		mutex_enter(&p->p_lock);
		// Signed: a clock that went backwards shows as negative time.
		int64_t runtm = (int64_t)p->p_rtime / 1000000000;
		LIST_FOREACH(l, &p->p_lwps, l_sibling)
		{
			if ((l->l_flag & LW_IDLE) != 0)
				continue;
			lwp_lock(l);
			// Fractions are dropped for each LWP before adding: two LWPs with 1.6 seconds each add
			// 2 here, not 3.
			runtm += (int64_t)l->l_rtime / 1000000000;
			l->l_swtime++;
			sched_lwp_stats(l);
			if (doload && (l->l_flag & (LW_SINTR | LW_SYSTEM)) == 0) {
				// The load counts LWPs that run, wait to run, or have slept for no more than one
				// second.
				switch (l->l_stat) {
				case LSSLEEP:
					if (l->l_slptime > 1)
						break;
					[[fallthrough]];
				case LSIDL:
				case LSRUN:
				case LSONPROC:
					nrun++;
					break;
				}
			}
			lwp_unlock(l);

			l->l_pctcpu = (l->l_pctcpu * ccpu) >> FSHIFT;
			if (l->l_slptime == 0) {
				u_int ticks = atomic_swap_uint(&l->l_cpticks, 0);
				l->l_pctcpu += (100 * ((ticks << FSHIFT) / clkhz)) >> FSHIFT;
			}
		}
		p->p_pctcpu = (p->p_pctcpu * ccpu) >> FSHIFT;
		// A negative total is not handed to the CPU limit check, and the warning is printed once.
		if (runtm < 0) {
			if (!negative_runtime_warned) {
				negative_runtime_warned = true;
				printf("WARNING: negative runtime; monotonic clock has gone "
				       "backwards\n");
			}
			mutex_exit(&p->p_lock);
			continue;
		}
		mutex_exit(&p->p_lock);
		sched_pstats_cpulimit(p, (long)runtm);
	}
	mutex_exit(proc_lock);

	if (doload) {
		for (int i = 0; i < 3; i++) {
			// From 0 with two LWPs counted, the first average becomes 2 * (FSCALE - 1884). With
			// none counted, it shrinks to 1884 / FSCALE of its value at each pass.
			averunnable.ldavg[i] = (cexp[i] * averunnable.ldavg[i] +
			                        (FSCALE - cexp[i]) * (nrun << FSHIFT)) >>
			                       FSHIFT;
		}
	}
	cv_broadcast(&lbolt);
}

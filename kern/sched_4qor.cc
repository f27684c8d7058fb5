// The time-sharing policy "4.4Qor": decay-usage priorities. Each LWP's
// CPU estimate grows while it runs and decays once a second by a factor
// that depends on the load average; its priority falls as the estimate
// and the nice value rise. Real-time LWPs keep the priority they were
// given.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/sched.h"

extern int hz;
void cpu_need_resched(struct cpu_info *, int);

constexpr u_int ESTCPU_SHIFT = 11;
constexpr fixpt_t ESTCPU_MAX = 0x9000;  // 18 units
constexpr fixpt_t ESTCPU_CHARGE = 1024; // one statistics tick

int rrticks;

// Without the number of CPUs from the CPU list, this kernel has one.
static const u_int ncpu_sched = 1;

static inline fixpt_t
loadfactor(fixpt_t loadav)
{
	return 2 * loadav;
}

fixpt_t
decay_cpu(fixpt_t loadfac, fixpt_t estcpu)
{
	if (estcpu == 0)
		return 0;
	// A capped estimate times a load factor up to 116508 fits in 32 bits.
	if (loadfac <= 116508)
		return estcpu * loadfac / (loadfac + FSCALE);
	return (fixpt_t)((uint64_t)estcpu * loadfac / (loadfac + FSCALE));
}

fixpt_t
decay_cpu_batch(fixpt_t loadfac, fixpt_t estcpu, u_int n)
{
	// That many decays bring any estimate below one unit.
	if (((uint64_t)n << ESTCPU_SHIFT) >= 7 * (uint64_t)loadfac)
		return 0;
	while (estcpu != 0 && n > 1) {
		estcpu = decay_cpu(loadfac, estcpu);
		n--;
	}
	return estcpu;
}

void
resetpriority(struct lwp *l)
{
	struct proc *p = l->l_proc;

	if (l->l_class != SCHED_OTHER)
		return;
	int nice = p != nullptr ? (int)p->p_nice : (int)NZERO;
	int pri = MAXPRI_USER - nice - (int)(l->l_estcpu >> ESTCPU_SHIFT);
	if (pri < 0)
		pri = 0;
	if (pri != l->l_priority)
		(*l->l_syncobj->sobj_changepri)(l, pri);
}

void
sched_schedclock(struct lwp *l)
{
	if (l->l_class != SCHED_OTHER)
		return;
	fixpt_t e = l->l_estcpu + ESTCPU_CHARGE;
	l->l_estcpu = e > ESTCPU_MAX ? ESTCPU_MAX : e;
	lwp_lock(l);
	resetpriority(l);
	lwp_unlock(l);
}

void
sched_tick(struct cpu_info *ci)
{
	struct schedstate_percpu *spc = &ci->ci_schedstate;
	struct lwp *l = ci->ci_curlwp;

	spc->spc_ticks = rrticks;
	if (l == ci->ci_data.cpu_idlelwp) {
		cpu_need_resched(ci, 0);
		return;
	}
	switch (l->l_class) {
	case SCHED_FIFO:
		break;
	case SCHED_RR:
		cpu_need_resched(ci, RESCHED_KERNEL);
		break;
	case SCHED_OTHER:
		if ((spc->spc_flags & SPCF_MUST_YIELD) != 0) {
			// Still in the kernel after being asked to yield.
			cpu_need_resched(ci, RESCHED_KERNEL);
		} else if ((spc->spc_flags & SPCF_SLICE_SEEN) != 0) {
			spc->spc_flags |= SPCF_MUST_YIELD;
			cpu_need_resched(ci, 0);
		} else {
			spc->spc_flags |= SPCF_SLICE_SEEN;
		}
		break;
	}
}

void
sched_pstats_hook(struct lwp *l, int batch)
{
	if ((l->l_stat == LSSLEEP || l->l_stat == LSSTOP || l->l_stat == LSSUSPENDED) &&
	    l->l_slptime > 1)
		return; // caught up when it wakes
	l->l_estcpu = decay_cpu(loadfactor(averunnable.ldavg[0]), l->l_estcpu);
	resetpriority(l);
}

void
sched_setrunnable(struct lwp *l)
{
	if (l->l_slptime <= 1)
		return;
	// The first second was decayed by the per-second pass.
	l->l_slptime--;
	l->l_estcpu = decay_cpu_batch(loadfactor(averunnable.ldavg[0]) / ncpu_sched, l->l_estcpu,
	                              l->l_slptime);
	resetpriority(l);
}

// Caller holds p's p_lock.
void
sched_nice(struct proc *p, int n)
{
	struct lwp *l;

	KASSERT(mutex_owned(&p->p_lock));
	p->p_nice = (u_char)n;
	LIST_FOREACH(l, &p->p_lwps, l_sibling)
	{
		lwp_lock(l);
		resetpriority(l);
		lwp_unlock(l);
	}
}

void
sched_proc_fork(struct proc *parent, struct proc *child)
{
	struct lwp *pl = LIST_FIRST(&parent->p_lwps);

	child->p_estcpu_inherited = pl != nullptr ? pl->l_estcpu : 0;
	child->p_forktime = sched_pstats_ticks;
}

void
sched_proc_exit(struct proc *parent, struct proc *child)
{
	struct lwp *pl = LIST_FIRST(&parent->p_lwps);
	struct lwp *cl = LIST_FIRST(&child->p_lwps);

	if (pl == nullptr || cl == nullptr)
		return;
	mutex_enter(&parent->p_lock);
	fixpt_t e =
	    decay_cpu_batch(loadfactor(averunnable.ldavg[0]) / ncpu_sched,
	                    child->p_estcpu_inherited, sched_pstats_ticks - child->p_forktime);
	if (cl->l_estcpu > e) {
		lwp_lock(pl);
		fixpt_t ne = pl->l_estcpu + cl->l_estcpu - e;
		pl->l_estcpu = ne > ESTCPU_MAX ? ESTCPU_MAX : ne;
		lwp_unlock(pl);
	}
	mutex_exit(&parent->p_lock);
}

void
sched_lwp_fork(struct lwp *l1, struct lwp *l2)
{
	l2->l_estcpu = l1->l_estcpu;
}

void
sched_lwp_collect(struct lwp *t)
{
	struct lwp *l = curlwp;

	lwp_lock(l);
	l->l_estcpu += t->l_estcpu;
	lwp_unlock(l);
}

// The policy's kern.sched nodes ("name" "4.4Qor", "rtts"); the round-robin
// interval is fixed here. The nodes themselves are created once the sysctl
// tree exists.
void
sysctl_sched_4qor_setup(void)
{
	rrticks = hz / 10;
}

// What kern.sched.rtts reports: the round-robin interval in milliseconds.
int
sched_rtts_ms(void)
{
	if (rrticks < 0x20000)
		return rrticks * 1000 / hz;
	return (rrticks / hz) * 1000;
}

void
sched_rqinit(void)
{
}
INIT_STEP(sched_rqinit);
void
sched_wakeup(struct lwp *l)
{
}
void
sched_slept(struct lwp *l)
{
}
void
sched_oncpu(struct lwp *l)
{
}
void
sched_newts(struct lwp *l)
{
}

// LWPs: creation, exit and freeing, references that keep an exiting LWP's
// record alive, and lookups by id.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/cpu.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallvar.h"
#include "sys/sched.h"
#include "sys/sleepq.h"
#include "sys/turnstile.h"
#include "sys/kauth.h"
#include "sys/pset.h"
#include "sys/intr.h"
#include "sys/lwpctl.h"
#include "machine/cpu.h"
#include "uvm/uvm_extern.h"

static pool_cache_t lwp_cache;

void
lwpinit(void)
{
	lwpinit_specificdata();
	// LWPs take their turnstiles from the cache.
	if (turnstile_cache == nullptr)
		turnstile_cache_init();
	lwp_cache = pool_cache_init(sizeof(struct lwp), alignof(struct lwp), 0, 0, "lwppl",
	                            nullptr, IPL_NONE, nullptr, nullptr, nullptr);
}
INIT_STEP(lwpinit);

void
lwp0_init(void)
{
	struct lwp *l = &lwp0;

	// The boot LWP, unless the machine's start-up made it already.
	if (l->l_cpu == nullptr) {
		l->l_cpu = curcpu();
		l->l_flag = LW_SYSTEM;
		l->l_stat = LSONPROC;
		l->l_class = SCHED_OTHER;
		l->l_kpribase = PRI_KERNEL;
		l->l_priority = MAXPRI_USER;
		l->l_inheritedprio = PRI_NONE;
		l->l_syncobj = &sched_syncobj;
		l->l_ts = &turnstile0;
		l->l_psid = PSID_NONE;
		SLIST_INIT(&l->l_pi_lenders);
		callout_init(&l->l_timeout_ch, CALLOUT_MPSAFE);
		callout_setfunc(&l->l_timeout_ch, sleepq_timeout, l);
		curcpu()->ci_data.cpu_onproc = l;
	}
	if (l->l_proc == nullptr) {
		l->l_proc = &proc0;
		LIST_INSERT_HEAD(&proc0.p_lwps, l, l_sibling);
		proc0.p_nlwps++;
	}
	l->l_refcnt = 1;
	if (l->l_name == nullptr)
		l->l_name = "swapper";
	if (l->l_lid == 0)
		l->l_lid = 1;
	proc0.p_nlwpid = l->l_lid;
	mutex_enter(proc_lock);
	if (l->l_list.le_prev == nullptr)
		LIST_INSERT_HEAD(&alllwp, l, l_list);
	mutex_exit(proc_lock);
}
INIT_STEP(lwp0_init);


// The next LWP id of p, skipping 0 when the counter wraps. p_lock held.
static lwpid_t
lwp_next_lid(struct proc *p)
{
	lwpid_t lid = (lwpid_t)((u_int)p->p_nlwpid + 1);
	if (lid <= 0)
		lid = 1;
	p->p_nlwpid = lid;
	return lid;
}

int
lwp_create(struct lwp *l1, struct proc *p2, vaddr_t uaddr, int flags, void *stack,
           size_t stacksize, void (*func)(void *), void *arg, struct lwp **rnewlwpp, int sclass)
{
	struct lwp *l2 = nullptr;
	turnstile_t *ts;

	if (p2->p_zomblwp != nullptr) {
		mutex_enter(&p2->p_lock);
		if ((l2 = p2->p_zomblwp) != nullptr) {
			p2->p_zomblwp = nullptr;
			lwp_free(l2, true, false); // releases p_lock
		} else {
			mutex_exit(&p2->p_lock);
		}
	}
	if (l2 != nullptr) {
		ts = l2->l_ts;
	} else {
		l2 = (struct lwp *)pool_cache_get(lwp_cache, PR_WAITOK);
		ts = (turnstile_t *)pool_cache_get(turnstile_cache, PR_WAITOK);
	}
	memset(l2, 0, sizeof(*l2));
	l2->l_ts = ts;

	l2->l_stat = LSIDL;
	l2->l_proc = p2;
	l2->l_refcnt = 1;
	l2->l_class = sclass;
	l2->l_kpriority = (flags & LWP_VFORK) != 0;
	l2->l_kpribase = PRI_KERNEL;
	l2->l_priority = l1->l_priority;
	l2->l_inheritedprio = PRI_NONE;
	l2->l_pflag = 0x20; // LP_MPSAFE
	l2->l_psid = PSID_NONE;
	SLIST_INIT(&l2->l_pi_lenders);
	TAILQ_INIT(&l2->l_sigpend.sp_info);
	l2->l_sigmask = l1->l_sigmask;
	l2->l_sigstk = l1->l_sigstk;
	cv_init(&l2->l_sigcv, "sigwait");
	if ((p2->p_flag & PK_SYSTEM) != 0)
		l2->l_flag |= LW_SYSTEM;
	// A vfork child runs in its parent's memory, on its parent's block
	// (no page of its own: freeing it only forgets it).
	if ((flags & LWP_VFORK) != 0 && l1->l_lwpctl != nullptr) {
		l2->l_lwpctl = l1->l_lwpctl;
		l2->l_flag |= LW_LWPCTL;
	}

	kpreempt_disable();
	l2->l_cpu = l1->l_cpu;
	l2->l_mutex = l1->l_cpu->ci_schedstate.spc_lwplock;
	kpreempt_enable();

	lwp_initspecific(l2);
	sched_lwp_fork(l1, l2);
	lwp_update_creds(l2);
	if (p2->p_emul != nullptr && p2->p_emul->e_lwp_fork != nullptr)
		(*p2->p_emul->e_lwp_fork)(l1, l2);
	callout_init(&l2->l_timeout_ch, CALLOUT_MPSAFE);
	callout_setfunc(&l2->l_timeout_ch, sleepq_timeout, l2);
	l2->l_syncobj = &sched_syncobj;

	if (rnewlwpp != nullptr)
		*rnewlwpp = l2;
	uvm_lwp_setuarea(l2, uaddr);
	uvm_lwp_fork(l1, l2, stack, stacksize, func, arg != nullptr ? arg : l2);

	lwpid_t lid = 0;
	if ((flags & LWP_PIDLID) != 0) {
		// Counted as a process while it holds a pid-table slot, so that
		// proc_free_pid at its exit leaves nprocs where it was.
		atomic_inc_uint(&nprocs);
		lid = proc_alloc_pid(p2);
		l2->l_pflag |= LP_PIDLID;
	}

	mutex_enter(&p2->p_lock);
	if ((flags & LWP_DETACHED) != 0) {
		l2->l_prflag = LPR_DETACHED;
		p2->p_ndlwps++;
	}
	if (lid == 0)
		lid = lwp_next_lid(p2);
	l2->l_lid = lid;
	LIST_INSERT_HEAD(&p2->p_lwps, l2, l_sibling);
	p2->p_nlwps++;
	p2->p_nrlwps++;

	if ((p2->p_flag & PK_SYSTEM) == 0) {
		if (l1->l_affinity != nullptr) {
			kcpuset_use(l1->l_affinity);
			l2->l_affinity = l1->l_affinity;
		}
		l2->l_psid = l1->l_psid;
		lwp_lock(l2);
		struct cpu_info *ci = sched_takecpu(l2);
		l2->l_cpu = ci;
		lwp_unlock_to(l2, ci->ci_schedstate.spc_lwplock);
	}
	mutex_exit(&p2->p_lock);

	mutex_enter(proc_lock);
	LIST_INSERT_HEAD(&alllwp, l2, l_list);
	mutex_exit(proc_lock);
	return 0;
}

// Waits until only the LWP itself is left holding its record. p_lock held.
static void
lwp_drain_others(struct lwp *l)
{
	struct proc *p = l->l_proc;

	KASSERT(mutex_owned(&p->p_lock));
	while (l->l_refcnt != 0)
		cv_wait(&p->p_lwpcv, &p->p_lock);
}

// The live workers of p besides l, with p_lock held. A worker only
// serves the process's other LWPs: once they are gone nothing can give it
// work or end it, so it does not keep the process alive. An exit already
// under way (a worker's fatal signal, say) collects l itself.
int
lwp_nworkers(struct proc *p, struct lwp *l)
{
	KASSERT(mutex_owned(&p->p_lock));
	if ((l->l_pflag & LP_WORKER) != 0 || (p->p_sflag & PS_WEXIT) != 0)
		return 0;
	int n = 0;
	struct lwp *t;
	LIST_FOREACH(t, &p->p_lwps, l_sibling)
		if (t != l && (t->l_pflag & LP_WORKER) != 0)
			n++;
	return n;
}

void
lwp_exit(struct lwp *l)
{
	struct proc *p = l->l_proc;

	KASSERT(l == curlwp);
	mutex_enter(&p->p_lock);
	if (p->p_nlwps - p->p_nzlwps - lwp_nworkers(p, l) == 1) {
		mutex_exit(&p->p_lock);
		exit1(l, 0);
	}
	l->l_pflag &= ~LP_WORKER;
	p->p_nzlwps++;
	mutex_exit(&p->p_lock);

	if (p->p_emul != nullptr && p->p_emul->e_lwp_exit != nullptr)
		(*p->p_emul->e_lwp_exit)(l);
	if (l->l_lwpctl != nullptr) {
		l->l_lwpctl->lc_curcpu = LWPCTL_CPU_EXITED;
		lwp_ctl_free(l);
	}
	lwp_finispecific(l);
	if (l->l_cred != nullptr) {
		kauth_cred_free(l->l_cred);
		l->l_cred = nullptr;
	}
	(void)callout_halt(&l->l_timeout_ch, nullptr);
	callout_destroy(&l->l_timeout_ch);

	mutex_enter(proc_lock);
	LIST_REMOVE(l, l_list);
	if ((l->l_pflag & LP_PIDLID) != 0 && l->l_lid != p->p_pid)
		proc_free_pid(l->l_lid);
	mutex_exit(proc_lock);

	mutex_enter(&p->p_lock);
	lwp_drainrefs(l);
	if ((l->l_prflag & LPR_DETACHED) != 0) {
		struct lwp *z;
		while ((z = p->p_zomblwp) != nullptr) {
			p->p_zomblwp = nullptr;
			lwp_free(z, false, false); // releases p_lock
			mutex_enter(&p->p_lock);
			lwp_drain_others(l);
		}
		p->p_zomblwp = l;
	}

	lwp_lock(l);
	l->l_stat = LSZOMB;
	if (l->l_name != nullptr)
		l->l_name = "(zombie)";
	lwp_unlock(l);
	p->p_nrlwps--;
	cv_broadcast(&p->p_lwpcv);
	mutex_exit(&p->p_lock);

	cpu_lwp_free(l, 0);
	(void)splsched();
	lwp_exit_switchaway(l);
	panic("lwp_exit");
}

void
lwp_free(struct lwp *l, bool recycle, bool last)
{
	struct proc *p = l->l_proc;

	KASSERT(l != curlwp);
	if (!last) {
		KASSERT(mutex_owned(&p->p_lock));
		p->p_rtime += l->l_rtime;
		p->p_pctcpu += l->l_pctcpu;
		LIST_REMOVE(l, l_sibling);
		p->p_nlwps--;
		p->p_nzlwps--;
		if ((l->l_prflag & LPR_DETACHED) != 0)
			p->p_ndlwps--;
		// Waiters look for a deadlock again.
		cv_broadcast(&p->p_lwpcv);
		mutex_exit(&p->p_lock);
	}
	if (l->l_affinity != nullptr) {
		kcpuset_t *dead = nullptr;
		kcpuset_unuse(l->l_affinity, &dead);
		l->l_affinity = nullptr;
	}
	if (!recycle && l->l_ts != nullptr && l->l_ts != &turnstile0)
		pool_cache_put(turnstile_cache, l->l_ts);
	if (l->l_namebuf != nullptr) {
		kmem_free(l->l_namebuf, LWP_NAMELEN);
		l->l_namebuf = nullptr;
		l->l_name = nullptr;
	}
	cpu_lwp_free2(l);
	uvm_lwp_exit(l);
	if (!recycle)
		pool_cache_put(lwp_cache, l);
}

// Waits for LWP lid of the caller's process (0: any) to exit and collects
// it. p_lock held; exiting: called by the process's exit.
int
lwp_wait(struct lwp *l, lwpid_t lid, lwpid_t *departed, bool exiting)
{
	struct proc *p = l->l_proc;
	struct lwp *l2, *next;
	int error;

	KASSERT(mutex_owned(&p->p_lock));
	p->p_nlwpwait++;
	l->l_waitingfor = lid;

	for (;;) {
		struct lwp *z;
		while ((z = p->p_zomblwp) != nullptr) {
			p->p_zomblwp = nullptr;
			lwp_free(z, false, false); // releases p_lock
			mutex_enter(&p->p_lock);
		}

		bool found = false;
		for (l2 = LIST_FIRST(&p->p_lwps); l2 != nullptr; l2 = next) {
			next = LIST_NEXT(l2, l_sibling);
			// A cycle of waiters, waiting for oneself included.
			if (l2->l_lid == lid && l2->l_waitingfor == l->l_lid) {
				error = EDEADLK;
				goto fail;
			}
			if (l2 == l)
				continue;
			if ((l2->l_prflag & LPR_DETACHED) != 0) {
				found = found || exiting;
				continue;
			}
			if (lid != 0) {
				if (l2->l_lid != lid)
					continue;
				if (l2->l_waiter == 0)
					l2->l_waiter = l->l_lid;
			} else if (l2->l_waiter != 0) {
				// Left to the LWP that waits for it by name.
				found = true;
				continue;
			}
			found = true;
			if (l2->l_stat != LSZOMB)
				continue;
			l->l_waitingfor = 0;
			l2->l_waiter = 0;
			p->p_nlwpwait--;
			if (departed != nullptr)
				*departed = l2->l_lid;
			sched_lwp_collect(l2);
			lwp_free(l2, false, false); // releases p_lock
			mutex_enter(&p->p_lock);
			return 0;
		}

		if (!found) {
			error = ESRCH;
			break;
		}
		if (exiting) {
			(void)cv_wait(&p->p_lwpcv, &p->p_lock);
			error = EAGAIN;
			break;
		}
		if ((p->p_sflag & PS_WEXIT) != 0 ||
		    p->p_nlwpwait >= p->p_nrlwps + p->p_nzlwps - p->p_ndlwps) {
			error = EDEADLK;
			break;
		}
		if ((error = cv_wait_sig(&p->p_lwpcv, &p->p_lock)) != 0)
			break;
	}

fail:
	if (lid != 0) {
		LIST_FOREACH(l2, &p->p_lwps, l_sibling) {
			if (l2->l_lid == lid) {
				if (l2->l_waiter == l->l_lid)
					l2->l_waiter = 0;
				break;
			}
		}
	}
	p->p_nlwpwait--;
	l->l_waitingfor = 0;
	cv_broadcast(&p->p_lwpcv);
	return error;
}

struct lwp *
lwp_find(struct proc *p, lwpid_t id)
{
	KASSERT(mutex_owned(&p->p_lock));
	struct lwp *l;

	LIST_FOREACH(l, &p->p_lwps, l_sibling) {
		if (l->l_lid == id)
			break;
	}
	if (l != nullptr && (l->l_stat == LSIDL || l->l_stat == LSZOMB))
		l = nullptr;
	return l;
}

bool
lwp_alive(struct lwp *l)
{
	switch (l->l_stat) {
	case LSRUN:
	case LSSLEEP:
	case LSSTOP:
	case LSONPROC:
	case LSSUSPENDED:
		return true;
	default:
		return false;
	}
}

struct lwp *
lwp_find_first(struct proc *p)
{
	struct lwp *l;

	LIST_FOREACH(l, &p->p_lwps, l_sibling) {
		if (lwp_alive(l))
			return l;
	}
	return nullptr;
}

void
lwp_addref(struct lwp *l)
{
	KASSERT(mutex_owned(&l->l_proc->p_lock));
	l->l_refcnt++;
}

void
lwp_delref(struct lwp *l)
{
	struct proc *p = l->l_proc;

	mutex_enter(&p->p_lock);
	lwp_delref2(l);
	mutex_exit(&p->p_lock);
}

void
lwp_delref2(struct lwp *l)
{
	KASSERT(mutex_owned(&l->l_proc->p_lock));
	KASSERT(l->l_refcnt > 0);
	if (--l->l_refcnt == 0)
		cv_broadcast(&l->l_proc->p_lwpcv);
}

void
lwp_drainrefs(struct lwp *l)
{
	KASSERT(mutex_owned(&l->l_proc->p_lock));
	KASSERT(l->l_refcnt > 0);
	l->l_refcnt--;
	lwp_drain_others(l);
}

// ---- suspension, continuation and migration ----

void cpu_need_resched(struct cpu_info *, int);

// One CPU: the flag alone sends t through lwp_userret, which every return
// to user mode here passes.
void
lwp_need_userret(struct lwp *l)
{
	KASSERT(lwp_locked(l, nullptr));
}

// p_lock and t's lock held; releases t's lock.
int
lwp_suspend(struct lwp *curl, struct lwp *t)
{
	KASSERT(mutex_owned(&t->l_proc->p_lock));
	KASSERT(lwp_locked(t, nullptr));

	// An exiting LWP never waits for the others.
	if ((curl->l_flag & (LW_WEXIT | LW_WCORE)) != 0) {
		lwp_unlock(t);
		return EDEADLK;
	}
	int error = 0;
	switch (t->l_stat) {
	case LSRUN:
	case LSONPROC:
		t->l_flag |= LW_WSUSPEND;
		lwp_need_userret(t);
		lwp_unlock(t);
		break;
	case LSSLEEP:
		t->l_flag |= LW_WSUSPEND;
		// An interruptible sleeper comes out to the kernel boundary
		// and gives up its locks there.
		if ((t->l_flag & LW_SINTR) != 0)
			setrunnable(t);
		else
			lwp_unlock(t);
		break;
	case LSSTOP:
		t->l_flag |= LW_WSUSPEND;
		setrunnable(t);
		break;
	case LSIDL:
	case LSZOMB:
		error = EINTR;
		lwp_unlock(t);
		break;
	default: // suspended already, or dead
		lwp_unlock(t);
		break;
	}
	return error;
}

// l's lock held; releases it.
void
lwp_continue(struct lwp *l)
{
	KASSERT(mutex_owned(&l->l_proc->p_lock));
	KASSERT(lwp_locked(l, nullptr));

	// A reboot's suspension is not undone.
	if ((l->l_flag & LW_WREBOOT) != 0) {
		lwp_unlock(l);
		return;
	}
	l->l_flag &= ~LW_WSUSPEND;
	if (l->l_stat == LSSUSPENDED)
		setrunnable(l);
	else
		lwp_unlock(l);
}

// l's lock held; releases it.
void
lwp_migrate(struct lwp *l, struct cpu_info *tci)
{
	KASSERT(lwp_locked(l, nullptr));
	KASSERT(tci != nullptr);

	if (l->l_target_cpu != nullptr) {
		l->l_target_cpu = tci;
		lwp_unlock(l);
		return;
	}
	if (l->l_cpu == tci) {
		lwp_unlock(l);
		return;
	}
	struct schedstate_percpu *tspc = &tci->ci_schedstate;
	const int stat = (l->l_pflag & LP_RUNNING) != 0 ? LSONPROC : l->l_stat;
	switch (stat) {
	case LSRUN:
		l->l_target_cpu = tci;
		break;
	case LSIDL:
		l->l_cpu = tci;
		lwp_unlock_to(l, tspc->spc_mutex);
		return;
	case LSSLEEP:
		l->l_cpu = tci;
		break;
	case LSSTOP:
	case LSSUSPENDED:
		l->l_cpu = tci;
		if (l->l_wchan == nullptr) {
			lwp_unlock_to(l, tspc->spc_lwplock);
			return;
		}
		break;
	case LSONPROC: {
		l->l_target_cpu = tci;
		struct cpu_info *ci = l->l_cpu;
		mutex_spin_enter(ci->ci_schedstate.spc_mutex);
		cpu_need_resched(ci, RESCHED_KERNEL);
		mutex_spin_exit(ci->ci_schedstate.spc_mutex);
		break;
	}
	default:
		break;
	}
	lwp_unlock(l);
}

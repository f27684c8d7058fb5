// Kernel threads. Until the LWP layer's lwp_create exists, the record,
// u-area and turnstile of a system LWP are made here from kmem, the way
// lwp_create would for a detached LWP of proc0.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/sched.h"
#include "sys/sleepq.h"
#include "sys/turnstile.h"
#include "sys/intr.h"
#include "sys/kthread.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/frame.h"

// Joins are one at a time: kthread_jtarget names the thread being joined.
// kthread_lock also guards the list of exited threads not yet reaped.
static kmutex_t kthread_lock;
static kcondvar_t kthread_cv;
static struct lwp *kthread_jtarget;
static LIST_HEAD(, lwp) kthread_deadlwps = LIST_HEAD_INITIALIZER(kthread_deadlwps);
static lwpid_t kthread_nextlid = 2;
// Turnstiles of ended threads: an LWP may leave with any turnstile of the
// system (lwp0's static one included), so they are kept, never freed.
static turnstile_t *kthread_spare_ts;

enum : size_t { KTHREAD_NAMELEN = 16 };

void
kthread_sysinit(void)
{
	mutex_init(&kthread_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&kthread_cv, "kthrwait");
	kthread_jtarget = nullptr;
}

// Once the VM system runs, kernel threads' u-areas are its wired u-areas
// in the kernel map; before it (and in images without it) they come from
// kmem. The choice is the same at allocation and release because the VM
// system, once started, never stops.
vaddr_t	uvm_uarea_system_alloc(void) __attribute__((weak));
void	uvm_uarea_system_free(vaddr_t) __attribute__((weak));
extern struct vm_map *kernel_map __attribute__((weak));

static bool
kthread_vm_uareas(void)
{
	return uvm_uarea_system_alloc != nullptr && &kernel_map != nullptr &&
	    kernel_map != nullptr;
}

static void
kthread_uarea_free(struct pcb *pcb)
{
	if (kthread_vm_uareas())
		uvm_uarea_system_free((vaddr_t)pcb);
	else
		kmem_free(pcb, USPACE);
}

static struct pcb *
kthread_uarea_alloc(void)
{
	if (kthread_vm_uareas()) {
		struct pcb *pcb = (struct pcb *)uvm_uarea_system_alloc();
		if (pcb != nullptr)
			memset(pcb, 0, USPACE);
		return pcb;
	}
	return (struct pcb *)kmem_zalloc(USPACE, KM_NOSLEEP);
}

static void
kthread_lwp_free(struct lwp *l)
{
	if (l->l_name != nullptr)
		kmem_free((void *)l->l_name, KTHREAD_NAMELEN);
	if (l->l_ts != nullptr) {
		mutex_enter(&kthread_lock);
		l->l_ts->ts_free = kthread_spare_ts;
		kthread_spare_ts = l->l_ts;
		mutex_exit(&kthread_lock);
	}
	if (l->l_addr != nullptr)
		kthread_uarea_free(l->l_addr);
	kmem_free(l, sizeof(*l));
}

// Exited threads no longer run on their stacks once someone else runs.
static void
kthread_reap(void)
{
	struct lwp *l;

	mutex_enter(&kthread_lock);
	while ((l = LIST_FIRST(&kthread_deadlwps)) != nullptr) {
		if (l == curlwp)
			break;
		LIST_REMOVE(l, l_sibling);
		mutex_exit(&kthread_lock);
		kthread_lwp_free(l);
		mutex_enter(&kthread_lock);
	}
	mutex_exit(&kthread_lock);
}

static struct lwp *
kthread_lwp_alloc(int sclass, void (*func)(void *), void *arg)
{
	struct lwp *l = (struct lwp *)kmem_zalloc(sizeof(*l), KM_NOSLEEP);
	if (l == nullptr)
		return nullptr;
	struct pcb *pcb = kthread_uarea_alloc();
	if (pcb == nullptr) {
		kthread_lwp_free(l);
		return nullptr;
	}
	mutex_enter(&kthread_lock);
	turnstile_t *ts = kthread_spare_ts;
	if (ts != nullptr)
		kthread_spare_ts = ts->ts_free;
	mutex_exit(&kthread_lock);
	if (ts == nullptr) {
		ts = (turnstile_t *)kmem_zalloc(sizeof(turnstile_t), KM_NOSLEEP);
		if (ts == nullptr) {
			l->l_addr = pcb;
			kthread_lwp_free(l);
			return nullptr;
		}
	}
	memset(ts, 0, sizeof(*ts));
	turnstile_ctor(nullptr, ts, 0);

	struct cpu_info *ci = curcpu();
	l->l_ts = ts;
	l->l_addr = pcb;
	pcb->pcb_tf = (struct trapframe *)((vaddr_t)pcb + USPACE - sizeof(struct trapframe));
	l->l_cpu = ci;
	l->l_proc = &proc0;
	l->l_mutex = ci->ci_schedstate.spc_lwplock;
	l->l_class = sclass;
	l->l_kpribase = PRI_KERNEL;
	l->l_inheritedprio = PRI_NONE;
	l->l_syncobj = &sched_syncobj;
	l->l_flag = LW_SYSTEM;
	l->l_stat = LSIDL;
	l->l_pflag = LP_MPSAFE;
	SLIST_INIT(&l->l_pi_lenders);
	callout_init(&l->l_timeout_ch, CALLOUT_MPSAFE);
	callout_setfunc(&l->l_timeout_ch, sleepq_timeout, l);
	cpu_setfunc(l, func, arg);
	return l;
}

int
kthread_create(pri_t pri, int flag, struct cpu_info *ci, void (*func)(void *),
    void *arg, struct lwp **lp, const char *fmt, ...)
{
	kthread_reap();

	struct lwp *l = kthread_lwp_alloc((flag & KTHREAD_TIMESHARE) != 0 ?
	    SCHED_OTHER : SCHED_RR, func, arg);
	if (l == nullptr)
		return ENOMEM;

	if (fmt != nullptr) {
		char *name = (char *)kmem_alloc(KTHREAD_NAMELEN, KM_SLEEP);
		if (name == nullptr) {
			kthread_lwp_free(l);
			return ENOMEM;
		}
		va_list ap;
		va_start(ap, fmt);
		vsnprintf(name, KTHREAD_NAMELEN, fmt, ap);
		va_end(ap);
		l->l_name = name;
	}

	if (pri == PRI_NONE)
		pri = (flag & KTHREAD_TIMESHARE) != 0 ? MAXPRI_USER : PRI_KTHREAD;

	mutex_enter(&proc0.p_lock);
	l->l_lid = kthread_nextlid++;
	LIST_INSERT_HEAD(&proc0.p_lwps, l, l_sibling);
	proc0.p_nlwps++;
	lwp_lock(l);
	l->l_priority = pri;
	if (ci != nullptr) {
		if (ci != l->l_cpu) {
			lwp_unlock_to(l, ci->ci_schedstate.spc_lwplock);
			lwp_lock(l);
		}
		l->l_cpu = ci;
		l->l_pflag |= LP_BOUND;
	}
	if ((flag & KTHREAD_MUSTJOIN) != 0)
		l->l_pflag |= LP_MUSTJOIN;
	if ((flag & KTHREAD_INTR) != 0)
		l->l_pflag |= LP_INTR;
	if ((flag & KTHREAD_MPSAFE) == 0)
		l->l_pflag &= ~LP_MPSAFE;

	if ((flag & KTHREAD_NOSTART) == 0) {
		struct schedstate_percpu *spc = &l->l_cpu->ci_schedstate;
		mutex_spin_enter(spc->spc_mutex);
		l->l_stat = LSRUN;
		lwp_unlock_to(l, spc->spc_mutex);
		sched_enqueue(l, false);
		mutex_spin_exit(spc->spc_mutex);
	} else if (ci != nullptr) {
		lwp_unlock_to(l, ci->ci_schedstate.spc_lwplock);
	} else {
		lwp_unlock(l);
	}
	mutex_exit(&proc0.p_lock);

	if (lp != nullptr)
		*lp = l;
	return 0;
}

// The end of an LWP that will never run again: off proc0, onto the list
// the next creator frees, and away from its own stack for good.
static void
kthread_lwp_exit(struct lwp *l)
{
	mutex_enter(&proc0.p_lock);
	LIST_REMOVE(l, l_sibling);
	proc0.p_nlwps--;
	mutex_exit(&proc0.p_lock);

	(void)callout_halt(&l->l_timeout_ch, nullptr);
	mutex_enter(&kthread_lock);
	LIST_INSERT_HEAD(&kthread_deadlwps, l, l_sibling);
	mutex_exit(&kthread_lock);

	lwp_lock(l);
	l->l_stat = LSZOMB;
	lwp_unlock(l);
	(void)splsched();
	lwp_exit_switchaway(l);
}

void
kthread_exit(int ecode)
{
	struct lwp *l = curlwp;

	if (ecode != 0) {
		printf("WARNING: kthread `%s' (%d) exits with status %d\n",
		    l->l_name != nullptr ? l->l_name : "unnamed", l->l_lid, ecode);
	}
	if ((l->l_pflag & LP_MUSTJOIN) != 0) {
		mutex_enter(&kthread_lock);
		while (kthread_jtarget != l)
			cv_wait(&kthread_cv, &kthread_lock);
		kthread_jtarget = nullptr;
		cv_broadcast(&kthread_cv);
		mutex_exit(&kthread_lock);
	}
	kthread_lwp_exit(l);
	panic("kthread_exit");
}

int
kthread_join(struct lwp *l)
{
	KASSERT((l->l_pflag & LP_MUSTJOIN) != 0);

	mutex_enter(&kthread_lock);
	while (kthread_jtarget != nullptr)
		cv_wait(&kthread_cv, &kthread_lock);
	kthread_jtarget = l;
	cv_broadcast(&kthread_cv);
	while (kthread_jtarget == l)
		cv_wait(&kthread_cv, &kthread_lock);
	mutex_exit(&kthread_lock);
	return 0;
}

void
kthread_destroy(struct lwp *l)
{
	KASSERT(l->l_stat == LSIDL);

	mutex_enter(&proc0.p_lock);
	LIST_REMOVE(l, l_sibling);
	proc0.p_nlwps--;
	mutex_exit(&proc0.p_lock);
	kthread_lwp_free(l);
}

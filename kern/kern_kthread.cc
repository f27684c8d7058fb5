// Kernel threads: detached LWPs of proc0 that run a kernel function and
// never return to user mode.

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
#include "sys/intr.h"
#include "sys/kthread.h"
#include "sys/kauth.h"
#include "uvm/uvm_extern.h"
#include "machine/cpu.h"

// Joins are one at a time: kthread_jtarget names the thread being joined.
static kmutex_t kthread_lock;
// Joiners and exiting threads sleep on the same variable, so a wakeup is a broadcast and each
// sleeper tests kthread_jtarget again.
static kcondvar_t kthread_cv;
// Null while no join is in progress. The joiner sets it and the exiting thread clears it, both
// under kthread_lock.
static struct lwp *kthread_jtarget;

void
kthread_sysinit(void)
{
	mutex_init(&kthread_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&kthread_cv, "kthrwait");
	kthread_jtarget = nullptr;
}
INIT_STEP(kthread_sysinit);

// Sets the name, priority and flags while the LWP cannot run yet, and enqueues it last unless
// KTHREAD_NOSTART is given. A started thread may already be running before the caller gets its
// pointer through lp.
int
kthread_create(pri_t pri, int flag, struct cpu_info *ci, void (*func)(void *),
    void *arg, struct lwp **lp, const char *fmt, ...)
{
	const vaddr_t uaddr = uvm_uarea_system_alloc();
	if (uaddr == 0)
		return ENOMEM;
	const int sclass = (flag & KTHREAD_TIMESHARE) != 0 ? SCHED_OTHER : SCHED_RR;
	struct lwp *l;
	int error = lwp_create(curlwp, &proc0, uaddr, LWP_DETACHED, nullptr, 0, func, arg, &l,
	    sclass);
	if (error != 0) {
		uvm_uarea_system_free(uaddr);
		return error;
	}
	// lwp_create hands a missing argument over as the LWP itself; a kernel
	// thread's function gets exactly what its creator gave.
	if (arg == nullptr)
		cpu_setfunc(l, func, arg);

	if (fmt != nullptr) {
		l->l_namebuf = (char *)kmem_alloc(LWP_NAMELEN, KM_SLEEP);
		va_list ap;
		va_start(ap, fmt);
		vsnprintf(l->l_namebuf, LWP_NAMELEN, fmt, ap);
		va_end(ap);
		l->l_name = l->l_namebuf;
	}

	if (pri == PRI_NONE)
		pri = (flag & KTHREAD_TIMESHARE) != 0 ? MAXPRI_USER : PRI_KTHREAD;

	mutex_enter(&proc0.p_lock);
	lwp_lock(l);
	l->l_priority = pri;
	if (ci != nullptr) {
		if (ci != l->l_cpu) {
			// The LWP's lock goes with its CPU, so it passes to the chosen CPU's lock before l_cpu
			// changes, and that lock is taken for the writes below.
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
		// The run queue's mutex becomes the LWP's lock here, so it covers both the LWP and the
		// queue during sched_enqueue.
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

// With LP_MUSTJOIN set, the thread stays here until a joiner names it, so the LWP cannot vanish
// before kthread_join has used its pointer.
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
	// A detached LWP: the next LWP created in proc0 frees its record.
	lwp_exit(l);
}

// Waits for its turn, names l, then sleeps until l clears the name in kthread_exit. The exit
// status is not passed back.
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

// A thread created not started and never run.
void
kthread_destroy(struct lwp *l)
{
	KASSERT(l->l_stat == LSIDL);

	mutex_enter(proc_lock);
	LIST_REMOVE(l, l_list);
	mutex_exit(proc_lock);
	(void)callout_halt(&l->l_timeout_ch, nullptr);
	// A callout must be neither pending nor running when it is destroyed; the halt above sees to
	// that.
	callout_destroy(&l->l_timeout_ch);
	lwp_finispecific(l);
	if (l->l_cred != nullptr)
		kauth_cred_free(l->l_cred);
	// Moves the LWP from the running count to the zombie count before lwp_free, which is entered
	// with p_lock held.
	mutex_enter(&proc0.p_lock);
	proc0.p_nzlwps++;
	proc0.p_nrlwps--;
	lwp_free(l, false, false);
}

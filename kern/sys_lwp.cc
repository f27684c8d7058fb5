// The LWP system calls: creating LWPs from user contexts, exit, wait,
// detach, suspend and continue, wake-ups, signals and names, the thread
// pointer, and park/unpark, on which user-space locks block.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/lwpctl.h"
#include "sys/sched.h"
#include "sys/sleepq.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/syscallargs.h"
#include "sys/ucontext.h"
#include "sys/time.h"
#include "uvm/uvm_extern.h"
#include "machine/trap.h"

// Implements the calls with which a program creates, controls and synchronises its own LWPs.
// Targets are looked up by number under the process's p_lock, and their state is changed under the
// LWP's own lock, taken second. Park and unpark meet in lwp_park_tab: a parked LWP sits on a queue
// picked from its process and hint, and an unpark takes it off there. An unpark that comes too
// early leaves LW_UNPARKED on the target, which a later lwp_park consumes instead of sleeping.
// lwp_sys_init must set the table up before the first park or unpark.
extern int hz;

// Parked LWPs: one sleep table, hashed by process and hint.
static sleeptab_t lwp_park_tab;


enum : int { LWP_UNPARK_MAX = 1024 };

// An LWP a program may name. The process's kernel workers run no user
// code and are not the program's to suspend, signal or rename.
static struct lwp *
lwp_find_user(struct proc *p, lwpid_t id)
{
	// Call with p_lock held; the pointer is good only while the lock is kept. A worker is reported
	// as null, just like a number that does not exist, so callers answer ESRCH for both.
	struct lwp *t = lwp_find(p, id);
	return t != nullptr && (t->l_pflag & LP_WORKER) != 0 ? nullptr : t;
}

void
lwp_sys_init(void)
{
	sleeptab_init(&lwp_park_tab);
}

// Mixing in the process address keeps equal hints of two processes apart. Queues are still shared
// by hashing, so wakers also compare l_proc and l_lid.
static inline wchan_t
lwp_park_wchan(struct proc *p, uintptr_t hint)
{
	return (wchan_t)((uintptr_t)p ^ hint);
}

int
lwp_setprivate(struct lwp *l, void *ptr)
{
	l->l_private = ptr;
	return 0;
}

// ---- creation and exit ----

int
do_lwp_create(struct lwp *l, void *arg, u_long flags, lwpid_t *new_lwp)
{
	struct proc *p = l->l_proc;
	struct lwp *l2;
	int error;

	if ((p->p_flag & PK_SA) != 0 || (p->p_sflag & PS_WEXIT) != 0)
		return EINVAL;
	// The uarea has to be freed here if lwp_create fails; after success it belongs to the new LWP.
	const vaddr_t uaddr = uvm_uarea_alloc();
	if (uaddr == 0)
		return ENOMEM;
	void (*start)(void *) = p->p_emul != nullptr && p->p_emul->e_startlwp != nullptr
	                            ? p->p_emul->e_startlwp
	                            : startlwp;
	error = lwp_create(l, p, uaddr, (int)(flags & LWP_DETACHED), nullptr, 0, start, arg, &l2,
	                   l->l_class);
	if (error != 0) {
		uvm_uarea_free(uaddr);
		return error;
	}
	*new_lwp = l2->l_lid;

	// The new LWP does not run yet. Its first state is chosen with p_lock held, so that a stop of
	// the process cannot slip in between the tests and the change. A creator that is itself being
	// suspended or is exiting gets a suspended LWP.
	mutex_enter(&p->p_lock);
	lwp_lock(l2);
	if ((flags & LWP_SUSPENDED) != 0 ||
	    (l->l_flag & (LW_WREBOOT | LW_WSUSPEND | LW_WEXIT)) != 0) {
		l2->l_stat = LSSUSPENDED;
		// An LWP that will not run now leaves the count of running ones, from which
		// sys__lwp_suspend tells whether the last one is being suspended.
		p->p_nrlwps--;
		lwp_unlock_to(l2, l2->l_cpu->ci_schedstate.spc_lwplock);
	} else if (p->p_stat == SSTOP || (p->p_sflag & PS_STOPPING) != 0) {
		l2->l_stat = LSSTOP;
		p->p_nrlwps--;
		lwp_unlock_to(l2, l2->l_cpu->ci_schedstate.spc_lwplock);
	} else {
		struct schedstate_percpu *spc = &l2->l_cpu->ci_schedstate;
		// The run queue's mutex is taken before the state becomes LSRUN and is also made the LWP's
		// lock, so the LWP is not seen as runnable before sched_enqueue has queued it.
		mutex_spin_enter(spc->spc_mutex);
		l2->l_stat = LSRUN;
		lwp_unlock_to(l2, spc->spc_mutex);
		sched_enqueue(l2, false);
		mutex_spin_exit(spc->spc_mutex);
	}
	mutex_exit(&p->p_lock);
	return 0;
}

int
sys__lwp_create(struct lwp *l, const struct sys__lwp_create_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	const size_t ucsize = p->p_emul != nullptr ? p->p_emul->e_ucsize : sizeof(ucontext_t);
	ucontext_t *uc = (ucontext_t *)kmem_alloc(ucsize, KM_SLEEP);
	lwpid_t lid;
	int error;

	if ((error = copyin(syscallarg_uptr(uap->ucp), uc, ucsize)) != 0)
		goto fail;
	if ((uc->uc_flags & _UC_CPU) == 0 ||
	    cpu_mcontext_validate(l, &uc->uc_mcontext) != 0) {
		error = EINVAL;
		goto fail;
	}
	if ((error = do_lwp_create(l, uc, uap->flags, &lid)) != 0)
		goto fail;
	// From here the new LWP owns the context.
	return copyout(&lid, syscallarg_uptr(uap->new_lwp), sizeof(lid));
fail:
	kmem_free(uc, ucsize);
	return error;
}

int
sys__lwp_exit(struct lwp *l, const void *, register_t *)
{
	// An activated process's LWPs belong to its virtual processors: one
	// leaving would strand the VP (and could leave only spare LWPs,
	// which no signal wakes).
	if ((l->l_proc->p_flag & PK_SA) != 0)
		return EINVAL;
	lwp_exit(l);
}

int
sys__lwp_self(struct lwp *l, const void *, register_t *retval)
{
	*retval = l->l_lid;
	return 0;
}

int
sys__lwp_getprivate(struct lwp *l, const void *, register_t *retval)
{
	*retval = (register_t)(uintptr_t)l->l_private;
	return 0;
}

int
sys__lwp_setprivate(struct lwp *l, const struct sys__lwp_setprivate_args *uap, register_t *)
{
	return lwp_setprivate(l, syscallarg_uptr(uap->ptr));
}

int
sys__lwp_wait(struct lwp *l, const struct sys__lwp_wait_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	lwpid_t dep = 0;

	mutex_enter(&p->p_lock);
	int error = lwp_wait(l, uap->wait_for, &dep, false);
	mutex_exit(&p->p_lock);
	if (error == 0 && uap->departed != 0)
		error = copyout(&dep, syscallarg_uptr(uap->departed), sizeof(dep));
	return error;
}

// ---- suspension ----

int
sys__lwp_suspend(struct lwp *l, const struct sys__lwp_suspend_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	struct lwp *t;
	int error = 0;

	mutex_enter(&p->p_lock);
	if ((p->p_flag & PK_SA) != 0) {
		mutex_exit(&p->p_lock);
		return EINVAL;
	}
	if ((t = lwp_find_user(p, uap->target)) == nullptr) {
		mutex_exit(&p->p_lock);
		return ESRCH;
	}
	// The last running LWP may not suspend itself, as none would be left to continue it. Workers
	// are left out: with p_nrlwps 3 and lwp_nworkers giving 2, the difference is 1 and the call
	// fails with EDEADLK.
	if ((t == l && p->p_nrlwps - lwp_nworkers(p, l) == 1) || (l->l_flag & (LW_WCORE | LW_WEXIT)) != 0) {
		mutex_exit(&p->p_lock);
		return EDEADLK;
	}
	lwp_lock(t);
	// lwp_suspend releases the LWP lock taken above, so no lwp_unlock follows on either path.
	// lwp_continue below works the same way.
	if ((error = lwp_suspend(l, t)) != 0) {
		mutex_exit(&p->p_lock);
		return error;
	}
	if (t == l) {
		mutex_exit(&p->p_lock);
		return 0; // suspended on the way to user mode
	}
	// The target may reach its suspension only later, so wait for it. The loop also ends without
	// error when LW_WSUSPEND has been cleared, as the request no longer stands.
	while (t->l_stat != LSSUSPENDED && (t->l_flag & LW_WSUSPEND) != 0) {
		if ((error = cv_wait_sig(&p->p_lwpcv, &p->p_lock)) != 0) {
			error = ERESTART;
			break;
		}
		// cv_wait_sig lets go of p_lock, so t may have exited meanwhile. The number is looked up
		// again and only the pointers are compared before t is read.
		if (lwp_find_user(p, uap->target) != t) {
			error = ESRCH;
			break;
		}
		if ((l->l_flag & (LW_WCORE | LW_WEXIT)) != 0 ||
		    (t->l_flag & (LW_WCORE | LW_WEXIT)) != 0) {
			error = ERESTART;
			break;
		}
	}
	mutex_exit(&p->p_lock);
	return error;
}

int
sys__lwp_continue(struct lwp *l, const struct sys__lwp_continue_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	struct lwp *t;

	mutex_enter(&p->p_lock);
	if ((t = lwp_find_user(p, uap->target)) == nullptr) {
		mutex_exit(&p->p_lock);
		return ESRCH;
	}
	lwp_lock(t);
	lwp_continue(t);
	mutex_exit(&p->p_lock);
	return 0;
}

int
sys__lwp_wakeup(struct lwp *l, const struct sys__lwp_wakeup_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	struct lwp *t;
	int error;

	mutex_enter(&p->p_lock);
	if ((t = lwp_find_user(p, uap->target)) == nullptr) {
		mutex_exit(&p->p_lock);
		return ESRCH;
	}
	lwp_lock(t);
	// The marks are set before the state is examined. For a target that is not asleep this call
	// returns ENODEV, yet a later lwp_park of that target can still end at once with EALREADY. A
	// sleep that may not be interrupted (LW_SINTR clear) is left alone and gives EBUSY.
	t->l_flag |= LW_CANCELLED | LW_UNPARKED;
	if (t->l_stat != LSSLEEP) {
		lwp_unlock(t);
		error = ENODEV;
	} else if ((t->l_flag & LW_SINTR) == 0) {
		lwp_unlock(t);
		error = EBUSY;
	} else {
		lwp_unsleep(t, true);
		error = 0;
	}
	mutex_exit(&p->p_lock);
	return error;
}

int
sys__lwp_kill(struct lwp *l, const struct sys__lwp_kill_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	ksiginfo_t ksi;
	int error = 0;

	// The cast makes a negative number large, so one test bounds both ends. Signal 0 passes, and
	// further down it only checks that the target exists.
	if ((u_int)uap->signo >= NSIG)
		return EINVAL;
	KSI_INIT(&ksi);
	ksi.ksi_signo = uap->signo;
	ksi.ksi_code = SI_LWP;
	ksi.ksi_pid = p->p_pid;
	ksi.ksi_uid = kauth_cred_geteuid(l->l_cred);
	ksi.ksi_lid = uap->target;

	mutex_enter(proc_lock);
	mutex_enter(&p->p_lock);
	struct lwp *t = lwp_find_user(p, ksi.ksi_lid);
	if (t == nullptr)
		error = ESRCH;
	else if (uap->signo != 0)
		kpsignal2(p, &ksi);
	mutex_exit(&p->p_lock);
	mutex_exit(proc_lock);
	return error;
}

int
sys__lwp_detach(struct lwp *l, const struct sys__lwp_detach_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	struct lwp *t;

	mutex_enter(&p->p_lock);
	// Walks the list directly so that an LWP which has already ended is found too; one still being
	// set up (LSIDL) counts as missing.
	LIST_FOREACH(t, &p->p_lwps, l_sibling) {
		if (t->l_lid == (lwpid_t)uap->target)
			break;
	}
	if (t == nullptr || t->l_stat == LSIDL) {
		mutex_exit(&p->p_lock);
		return ESRCH;
	}
	if ((t->l_prflag & LPR_DETACHED) != 0) {
		mutex_exit(&p->p_lock);
		return EINVAL;
	}
	t->l_prflag |= LPR_DETACHED;
	p->p_ndlwps++;
	// A detached LWP is not waited for, so one that has already ended is freed at once.
	if (t->l_stat == LSZOMB) {
		lwp_free(t, false, false); // releases p_lock
		return 0;
	}
	cv_broadcast(&p->p_lwpcv);
	mutex_exit(&p->p_lock);
	return 0;
}

// ---- names ----

int
sys__lwp_setname(struct lwp *l, const struct sys__lwp_setname_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	// Allocated and filled before the locks are taken, because both the allocation and the copy
	// from user space may sleep. A name that is too long is cut to LWP_NAMELEN - 1 characters
	// rather than refused.
	char *name = (char *)kmem_zalloc(LWP_NAMELEN, KM_SLEEP);
	size_t done;
	int error;

	error = copyinstr(syscallarg_uptr(uap->name), name, LWP_NAMELEN, &done);
	if (error == ENAMETOOLONG) {
		name[LWP_NAMELEN - 1] = '\0';
		error = 0;
	}
	if (error != 0) {
		kmem_free(name, LWP_NAMELEN);
		return error;
	}
	mutex_enter(&p->p_lock);
	struct lwp *t = uap->target == 0 ? l : lwp_find_user(p, uap->target);
	if (t == nullptr) {
		mutex_exit(&p->p_lock);
		kmem_free(name, LWP_NAMELEN);
		return ESRCH;
	}
	lwp_lock(t);
	// l_namebuf is the buffer to be freed later, l_name the pointer that readers follow. Both
	// change under the LWP lock, under which sys__lwp_getname copies the name, so the old buffer
	// can be freed once the lock is dropped.
	char *old = t->l_namebuf;
	t->l_namebuf = name;
	t->l_name = name;
	lwp_unlock(t);
	mutex_exit(&p->p_lock);
	if (old != nullptr)
		kmem_free(old, LWP_NAMELEN);
	return 0;
}

int
sys__lwp_getname(struct lwp *l, const struct sys__lwp_getname_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	char name[LWP_NAMELEN];

	mutex_enter(&p->p_lock);
	struct lwp *t = uap->target == 0 ? l : lwp_find_user(p, uap->target);
	if (t == nullptr) {
		mutex_exit(&p->p_lock);
		return ESRCH;
	}
	lwp_lock(t);
	if (t->l_name != nullptr)
		strlcpy(name, t->l_name, sizeof(name));
	else
		name[0] = '\0';
	lwp_unlock(t);
	mutex_exit(&p->p_lock);
	size_t done;
	return copyoutstr(name, syscallarg_uptr(uap->name), uap->len, &done);
}

int
sys__lwp_ctl(struct lwp *l, const struct sys__lwp_ctl_args *uap, register_t *retval)
{
	if ((uap->features & ~(LWPCTL_FEATURE_CURCPU | LWPCTL_FEATURE_PCTR)) != 0)
		return ENODEV;
	vaddr_t vaddr = 0;
	const int error = lwp_ctl_alloc(&vaddr);
	if (error != 0)
		return error;
	const uint32_t uaddr = (uint32_t)vaddr;
	return copyout(&uaddr, syscallarg_uptr(uap->address), sizeof(uaddr));
}

// ---- park and unpark ----

int
lwp_park(int timo, const void *hint)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	const wchan_t wchan = lwp_park_wchan(p, (uintptr_t)hint);
	kmutex_t *mp;

	// Returns with the queue's mutex mp held, and it stays held until the LWP is queued. An unpark
	// therefore either finds the LWP there or has looked too early, and then lwp_unpark_slow marks
	// or wakes it.
	sleepq_t *sq = sleeptab_lookup(&lwp_park_tab, wchan, &mp);
	lwp_lock(l);
	// An unpark came before the park, for example when a lock was released between the caller's
	// failed attempt and this call. The marks are used up and the caller looks again, instead of
	// sleeping with no wake-up to come. Two early unparks count as one.
	if ((l->l_flag & (LW_CANCELLED | LW_UNPARKED)) != 0) {
		l->l_flag &= ~(LW_CANCELLED | LW_UNPARKED);
		lwp_unlock(l);
		mutex_spin_exit(mp);
		return EALREADY;
	}
	lwp_unlock_to(l, mp);
	l->l_kpriority = true;
	sleepq_enqueue(sq, wchan, "parked", &lwp_park_sobj);
	const int error = sleepq_block(timo, true);
	switch (error) {
	case EWOULDBLOCK:
		return ETIMEDOUT;
	case ERESTART:
		// An interrupted park is not restarted: the lock may have become free, so user code must
		// look again.
		return EINTR;
	default:
		return error;
	}
}

// Not parked on this hint: wake it from another park or leave a mark.
static int
lwp_unpark_slow(struct proc *p, lwpid_t target)
{
	mutex_enter(&p->p_lock);
	struct lwp *t = lwp_find_user(p, target);
	if (t == nullptr) {
		mutex_exit(&p->p_lock);
		return ESRCH;
	}
	lwp_lock(t);
	// The target may have parked after lwp_unpark searched the queue, or on another hint; either
	// way it is woken now. lwp_unsleep releases the LWP lock itself.
	if (t->l_syncobj == &lwp_park_sobj) {
		lwp_unsleep(t, true);
	} else {
		t->l_flag |= LW_UNPARKED;
		lwp_unlock(t);
	}
	mutex_exit(&p->p_lock);
	return 0;
}

// The common case needs only the queue's mutex. That is a spin mutex and must be dropped before
// lwp_unpark_slow takes p_lock, which may block.
int
lwp_unpark(lwpid_t target, const void *hint)
{
	struct proc *p = curproc;
	const wchan_t wchan = lwp_park_wchan(p, (uintptr_t)hint);
	kmutex_t *mp;
	struct lwp *t;

	sleepq_t *sq = sleeptab_lookup(&lwp_park_tab, wchan, &mp);
	TAILQ_FOREACH(t, sq, l_sleepchain) {
		if (t->l_proc == p && t->l_lid == target) {
			sleepq_remove(sq, t);
			mutex_spin_exit(mp);
			return 0;
		}
	}
	mutex_spin_exit(mp);
	return lwp_unpark_slow(p, target);
}

int
sys__lwp_unpark(struct lwp *l, const struct sys__lwp_unpark_args *uap, register_t *retval)
{
	return lwp_unpark(uap->target, syscallarg_uptr(uap->hint));
}

int
sys__lwp_unpark_all(struct lwp *l, const struct sys__lwp_unpark_all_args *uap,
                    register_t *retval)
{
	struct proc *p = l->l_proc;
	lwpid_t small[32];
	int error;

	// A null list is a question: how many targets one call may name.
	if (uap->targets == 0) {
		*retval = LWP_UNPARK_MAX;
		return 0;
	}
	const u_int n = uap->ntargets;
	if (n == 0 || n > LWP_UNPARK_MAX)
		return EINVAL;
	const size_t sz = n * sizeof(lwpid_t);
	lwpid_t *tp = n <= 32 ? small : (lwpid_t *)kmem_alloc(sz, KM_SLEEP);
	if ((error = copyin(syscallarg_uptr(uap->targets), tp, sz)) == 0) {
		const wchan_t wchan = lwp_park_wchan(p, uap->hint);
		for (u_int i = 0; i < n; i++) {
			kmutex_t *mp;
			// Looked up anew for each target, because the mutex is given up after each one. A
			// target that does not exist is passed over, and the rest are still woken.
			sleepq_t *sq = sleeptab_lookup(&lwp_park_tab, wchan, &mp);
			struct lwp *t;
			TAILQ_FOREACH(t, sq, l_sleepchain) {
				if (t->l_proc == p && t->l_lid == tp[i])
					break;
			}
			if (t != nullptr) {
				sleepq_remove(sq, t);
				mutex_spin_exit(mp);
				continue;
			}
			mutex_spin_exit(mp);
			(void)lwp_unpark_slow(p, tp[i]);
		}
	}
	if (tp != small)
		kmem_free(tp, sz);
	return error;
}

// The absolute time limit is exchanged as its first 12 bytes: the seconds
// and the nanoseconds, without the padding.
enum : size_t { TIMESPEC_XFER = 12 };

int
sys____lwp_park50(struct lwp *l, const struct sys____lwp_park50_args *uap, register_t *retval)
{
	struct timespec ts = {};
	int timo = 0, error;

	if (uap->ts != 0 && (error = copyin(syscallarg_uptr(uap->ts), &ts, TIMESPEC_XFER)) != 0)
		return error;
	// Waking one LWP and parking in the same call lets a condition wait release its mutex and
	// sleep with one system call. The time limit is converted only after the unpark, so an expired
	// one still wakes the other LWP.
	if (uap->unpark != 0 &&
	    (error = lwp_unpark(uap->unpark, syscallarg_uptr(uap->unparkhint))) != 0)
		return error;
	// An absolute real time; one already reached ends the call at once.
	if (uap->ts != 0 && (error = abstimeout2timo(&ts, &timo)) != 0)
		return error;
	return lwp_park(timo, syscallarg_uptr(uap->hint));
}

// Its system calls' records.
SYSCALL_RECORD(SYS__lwp_create, sys__lwp_create, const struct sys__lwp_create_args *);
SYSCALL_RECORD(SYS__lwp_exit, sys__lwp_exit, const void *);
SYSCALL_RECORD(SYS__lwp_self, sys__lwp_self, const void *);
SYSCALL_RECORD(SYS__lwp_wait, sys__lwp_wait, const struct sys__lwp_wait_args *);
SYSCALL_RECORD(SYS__lwp_suspend, sys__lwp_suspend, const struct sys__lwp_suspend_args *);
SYSCALL_RECORD(SYS__lwp_continue, sys__lwp_continue, const struct sys__lwp_continue_args *);
SYSCALL_RECORD(SYS__lwp_wakeup, sys__lwp_wakeup, const struct sys__lwp_wakeup_args *);
SYSCALL_RECORD(SYS__lwp_getprivate, sys__lwp_getprivate, const void *);
SYSCALL_RECORD(SYS__lwp_setprivate, sys__lwp_setprivate, const struct sys__lwp_setprivate_args *);
SYSCALL_RECORD(SYS__lwp_kill, sys__lwp_kill, const struct sys__lwp_kill_args *);
SYSCALL_RECORD(SYS__lwp_detach, sys__lwp_detach, const struct sys__lwp_detach_args *);
SYSCALL_RECORD(SYS__lwp_unpark, sys__lwp_unpark, const struct sys__lwp_unpark_args *);
SYSCALL_RECORD(SYS__lwp_unpark_all, sys__lwp_unpark_all, const struct sys__lwp_unpark_all_args *);
SYSCALL_RECORD(SYS__lwp_setname, sys__lwp_setname, const struct sys__lwp_setname_args *);
SYSCALL_RECORD(SYS__lwp_getname, sys__lwp_getname, const struct sys__lwp_getname_args *);
SYSCALL_RECORD(SYS__lwp_ctl, sys__lwp_ctl, const struct sys__lwp_ctl_args *);
SYSCALL_RECORD(SYS____lwp_park50, sys____lwp_park50, const struct sys____lwp_park50_args *);

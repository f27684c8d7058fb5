// The signal system calls: sending, actions, masks, pending sets,
// waiting, alternate stacks and user contexts. Each handler copies its
// records in, calls the inner routine on kernel copies and copies out.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/time.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/module.h"

#include "sys/ucontext.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"

#include "machine/trap.h"

// Carries out the signal system calls for the calling thread. Most handlers copy user records and
// leave the work to an inner routine on kernel copies; the timed wait instead gets its copy
// routines as arguments. Actions, masks and pending sets change under p_lock. Where a change can
// make a pending signal deliverable, the routine also sets LW_PENDSIG under the thread lock so
// that the signal gets noticed. The two sigsuspend helpers work as a pair through l_sigrestore,
// and setucontext reuses sigprocmask1 for its mask.
extern int hz;

// Picks the target from pid: a positive one is a single process, -1 goes to killpg1 with its last
// argument set, and the rest become a group number. For pid -25 the group is 0u - 0xffffffe7 = 25,
// and pid 0 stays 0. Signal 0 passes the range and permission checks, but for a single process
// nothing is posted.
int
kill1(struct lwp *l, pid_t pid, ksiginfo_t *ksi, register_t *retval)
{
	struct proc *p;
	int error;

	// The unsigned cast folds negative numbers into the too-large case: -1 becomes 0xffffffff, so
	// one comparison rejects both.
	if ((u_int)ksi->ksi_signo >= NSIG)
		return EINVAL;
	// A process may send itself any record, but for other targets the record must carry the
	// sender's own pid and effective uid and one of two codes. sys_sigqueueinfo passes a record
	// straight from user memory, so without this the receiver could be told a false origin. Pid 0
	// and negative pids take the strict path too.
	if (pid != l->l_proc->p_pid) {
		if (ksi->ksi_pid != l->l_proc->p_pid)
			return EPERM;
		if (ksi->ksi_uid != kauth_cred_geteuid(l->l_cred))
			return EPERM;
		if (ksi->ksi_code != SI_USER && ksi->ksi_code != SI_QUEUE)
			return EPERM;
	}
	if (pid > 0) {
		mutex_enter(proc_lock);
		p = proc_find_raw(pid);
		if (p == nullptr) {
			mutex_exit(proc_lock);
			return ESRCH;
		}
		// The process exists but can no longer act on a signal, so the caller gets success with
		// nothing posted, not ESRCH.
		if (p->p_stat != SACTIVE && p->p_stat != SSTOP) {
			mutex_exit(proc_lock);
			return 0;
		}
		mutex_enter(&p->p_lock);
		error = kauth_authorize_process(l->l_cred, KAUTH_PROCESS_SIGNAL, p,
		                                KAUTH_ARG(ksi->ksi_signo), nullptr, nullptr);
		if (error == 0 && ksi->ksi_signo != 0)
			kpsignal2(p, ksi);
		mutex_exit(&p->p_lock);
		mutex_exit(proc_lock);
		return error;
	}
	mutex_enter(proc_lock);
	if (pid == -1)
		error = killpg1(l, ksi, 0, 1);
	else
		// The most negative pid names no group (its negation wraps).
		error = killpg1(l, ksi, (pid_t)(0u - (u_int)pid), 0);
	mutex_exit(proc_lock);
	return error;
}

int
sys_kill(struct lwp *l, const struct sys_kill_args *uap, register_t *retval)
{
	ksiginfo_t ksi;

	if ((u_int)uap->signum >= NSIG)
		return EINVAL;
	KSI_INIT(&ksi);
	ksi.ksi_signo = uap->signum;
	ksi.ksi_code = SI_USER;
	// Filled in from the caller, so the identity checks in kill1 hold for a plain kill.
	ksi.ksi_pid = l->l_proc->p_pid;
	ksi.ksi_uid = kauth_cred_geteuid(l->l_cred);
	return kill1(l, uap->pid, &ksi, retval);
}

int
sys_sigqueueinfo(struct lwp *l, const struct sys_sigqueueinfo_args *uap, register_t *retval)
{
	ksiginfo_t ksi;
	int error;

	KSI_INIT(&ksi);
	if ((error = copyin(syscallarg_uptr(uap->info), &ksi.ksi_info, sizeof(ksi.ksi_info))) != 0)
		return error;
	return kill1(l, uap->pid, &ksi, retval);
}

// A null nsa makes this a pure query, which works even for signals whose action cannot be changed.
// Signal records discarded on the way collect in kq and are drained after p_lock is dropped.
int
sigaction1(struct lwp *l, int signum, const struct sigaction *nsa, struct sigaction *osa,
           const void *tramp, int vers)
{
	struct proc *p = l->l_proc;
	struct sigacts *ps = p->p_sigacts;
	ksiginfoq_t kq;

	if (signum <= 0 || signum >= NSIG)
		return EINVAL;
	if (nsa != nullptr) {
		// The old sigcontext frame (versions 0 and 1) needs the module
		// "compat"; version 0 returns through the process's signal code.
		if (vers == 0 || vers == 1) {
			// The vector is tested again after the autoload, since it alone tells whether the old
			// frame can be built; the load result adds nothing. This comes before p_lock is taken
			// because loading a module can sleep.
			if (sendsig_sigcontext_vec == nullptr)
				(void)module_autoload("compat", MODULE_CLASS_ANY);
			if (sendsig_sigcontext_vec == nullptr || (vers == 1 && tramp == nullptr))
				return EINVAL;
		} else if (vers > __SIGTRAMP_SIGINFO_VERSION_MAX ||
		    vers < __SIGTRAMP_SIGINFO_VERSION || tramp == nullptr)
			return EINVAL;
	}
	TAILQ_INIT(&kq);
	mutex_enter(&p->p_lock);
	if (osa != nullptr)
		*osa = SIGACTION(p, signum);
	if (nsa == nullptr) {
		mutex_exit(&p->p_lock);
		return 0;
	}
	const int prop = sigprop[signum];
	if ((nsa->sa_flags & ~SA_ALLBITS) != 0 || (prop & SA_CANTMASK) != 0) {
		mutex_exit(&p->p_lock);
		return EINVAL;
	}
	if (vers == 0 || vers == 1)
		p->p_flag |= PK_OLDSIGRETURN;

	mutex_spin_enter(&ps->sa_mutex);
	struct sigaction *sa = &SIGACTION(p, signum);
	*sa = *nsa;
	ps->sa_sigdesc[signum].sd_tramp = (uint32_t)(uintptr_t)tramp;
	ps->sa_sigdesc[signum].sd_vers = vers;
	// sigminusset takes its first set out of its second, so a handler's mask can never hold the
	// signals that must stay unblockable.
	sigminusset(&sigcantmask, &sa->sa_mask);
	if ((prop & SA_NORESET) != 0)
		sa->sa_flags &= ~SA_RESETHAND;
	// The SIGCHLD choices are mirrored in process flags, set or cleared each time so that an
	// earlier choice does not linger. Pid 1 is kept out of the no-wait and ignore flags, as init
	// has to go on collecting orphaned children.
	if (signum == SIGCHLD) {
		if ((nsa->sa_flags & SA_NOCLDSTOP) != 0)
			p->p_sflag |= PS_NOCLDSTOP;
		else
			p->p_sflag &= ~PS_NOCLDSTOP;
		if (p->p_pid != 1) {
			if ((nsa->sa_flags & SA_NOCLDWAIT) != 0)
				p->p_flag |= PK_NOCLDWAIT;
			else
				p->p_flag &= ~PK_NOCLDWAIT;
			if (nsa->sa_handler == SIG_IGN)
				p->p_flag |= PK_CLDSIGIGN;
			else
				p->p_flag &= ~PK_CLDSIGIGN;
		}
	}
	// The stored mask includes the signal itself unless SA_NODEFER is given, which keeps a handler
	// from being interrupted by its own signal. With SA_NODEFER it is taken out even if the caller
	// listed it.
	if ((nsa->sa_flags & SA_NODEFER) != 0)
		sigdelset(&sa->sa_mask, signum);
	else
		sigaddset(&sa->sa_mask, signum);
	// Ignoring a signal, by request or by default, also discards instances already pending.
	// SIGCONT stays out of the ignore set because it must still resume a stopped process.
	if (nsa->sa_handler == SIG_IGN || (nsa->sa_handler == SIG_DFL && (prop & SA_IGNORE) != 0)) {
		sigset_t tset;
		sigemptyset(&tset);
		sigaddset(&tset, signum);
		sigclearall(p, &tset, &kq);
		if (signum != SIGCONT)
			sigaddset(&p->p_sigctx.ps_sigignore, signum);
		sigdelset(&p->p_sigctx.ps_sigcatch, signum);
	} else {
		sigdelset(&p->p_sigctx.ps_sigignore, signum);
		if (nsa->sa_handler == SIG_DFL)
			sigdelset(&p->p_sigctx.ps_sigcatch, signum);
		else
			sigaddset(&p->p_sigctx.ps_sigcatch, signum);
	}
	mutex_spin_exit(&ps->sa_mutex);
	if (sigispending(l, 0)) {
		lwp_lock(l);
		l->l_flag |= LW_PENDSIG;
		lwp_unlock(l);
	}
	mutex_exit(&p->p_lock);
	ksiginfo_queue_drain(&kq);
	return 0;
}

int
sys___sigaction_sigtramp(struct lwp *l, const struct sys___sigaction_sigtramp_args *uap,
                         register_t *retval)
{
	struct sigaction nsa, osa;
	int error;

	if (uap->nsa != 0 &&
	    (error = copyin(syscallarg_uptr(uap->nsa), &nsa, sizeof(nsa))) != 0)
		return error;
	error = sigaction1(l, uap->signum, uap->nsa != 0 ? &nsa : nullptr,
	                   uap->osa != 0 ? &osa : nullptr, syscallarg_uptr(uap->tramp), uap->vers);
	if (error != 0)
		return error;
	// Copied out only on success and with no lock held, since a user copy may fault and sleep. If
	// it fails, the new action is already in force.
	if (uap->osa != 0)
		error = copyout(&osa, syscallarg_uptr(uap->osa), sizeof(osa));
	return error;
}

// p_lock held.
int
sigprocmask1(struct lwp *l, int how, const sigset_t *nss, sigset_t *oss)
{
	sigset_t *mask = sigblockedset(l);
	// Set where the change may unblock something. Blocking more signals cannot make a pending one
	// deliverable, so SIG_BLOCK skips the check at the end.
	bool more = false;

	KASSERT(mutex_owned(&l->l_proc->p_lock));
	if (oss != nullptr)
		*oss = *mask;
	if (nss == nullptr)
		return 0;
	switch (how) {
	case SIG_BLOCK:
		sigplusset(nss, mask);
		break;
	case SIG_UNBLOCK:
		sigminusset(nss, mask);
		more = true;
		break;
	case SIG_SETMASK:
		*mask = *nss;
		more = true;
		break;
	default:
		return EINVAL;
	}
	sigminusset(&sigcantmask, mask);
	if (more && sigispending(l, 0)) {
		lwp_lock(l);
		l->l_flag |= LW_PENDSIG;
		lwp_unlock(l);
	}
	return 0;
}

int
sys___sigprocmask14(struct lwp *l, const struct sys___sigprocmask14_args *uap,
                    register_t *retval)
{
	struct proc *p = l->l_proc;
	sigset_t nss, oss;
	int error;

	if (uap->set != 0 && (error = copyin(syscallarg_uptr(uap->set), &nss, sizeof(nss))) != 0)
		return error;
	mutex_enter(&p->p_lock);
	error = sigprocmask1(l, uap->how, uap->set != 0 ? &nss : nullptr, &oss);
	mutex_exit(&p->p_lock);
	if (error != 0)
		return error;
	if (uap->oset != 0)
		error = copyout(&oss, syscallarg_uptr(uap->oset), sizeof(oss));
	return error;
}

// Joins the thread's own pending set with the process-wide one under a single hold of p_lock.
// Blocked signals are included, as nothing is masked out.
void
sigpending1(struct lwp *l, sigset_t *ss)
{
	struct proc *p = l->l_proc;

	mutex_enter(&p->p_lock);
	*ss = l->l_sigpend.sp_set;
	sigplusset(&p->p_sigpend.sp_set, ss);
	mutex_exit(&p->p_lock);
}

int
sys___sigpending14(struct lwp *l, const struct sys___sigpending14_args *uap, register_t *retval)
{
	sigset_t ss;

	sigpending1(l, &ss);
	return copyout(&ss, syscallarg_uptr(uap->set), sizeof(ss));
}

// Swaps in a temporary mask and keeps the old one in l_sigoldmask, marked by l_sigrestore. The
// swap and the pending check share one hold of p_lock, so no signal slips in between them. A
// second call before the restore would overwrite the saved mask with the temporary one.
void
sigsuspendsetup(struct lwp *l, const sigset_t *ss)
{
	struct proc *p = l->l_proc;

	mutex_enter(&p->p_lock);
	l->l_sigrestore = 1;
	l->l_sigoldmask = l->l_sigmask;
	l->l_sigmask = *ss;
	sigminusset(&sigcantmask, &l->l_sigmask);
	if (sigispending(l, 0)) {
		lwp_lock(l);
		l->l_flag |= LW_PENDSIG;
		lwp_unlock(l);
	}
	mutex_exit(&p->p_lock);
}

// Undoes sigsuspendsetup, and does nothing if l_sigrestore is clear. With a signal pending, the
// temporary mask must stay until delivery, or the signal waited for could be blocked again before
// its handler runs.
void
sigsuspendteardown(struct lwp *l)
{
	struct proc *p = l->l_proc;

	mutex_enter(&p->p_lock);
	if (l->l_sigrestore) {
		if (sigispending(l, 0)) {
			// The delivery restores the old mask.
			lwp_lock(l);
			l->l_flag |= LW_PENDSIG;
			lwp_unlock(l);
		} else {
			l->l_sigrestore = 0;
			l->l_sigmask = l->l_sigoldmask;
		}
	}
	mutex_exit(&p->p_lock);
}

// A plain wakeup makes kpause return 0 and the thread sleeps again; anything else ends the call
// with EINTR. The old mask is not put back here, as l_sigrestore leaves that to signal delivery. A
// null ss waits under the current mask.
int
sigsuspend1(struct lwp *l, const sigset_t *ss)
{
	if (ss != nullptr)
		sigsuspendsetup(l, ss);
	while (kpause("pause", true, 0, nullptr) == 0)
		continue;
	return EINTR;
}

int
sys___sigsuspend14(struct lwp *l, const struct sys___sigsuspend14_args *uap, register_t *retval)
{
	sigset_t ss;
	int error;

	if (uap->set != 0 && (error = copyin(syscallarg_uptr(uap->set), &ss, sizeof(ss))) != 0)
		return error;
	return sigsuspend1(l, uap->set != 0 ? &ss : nullptr);
}

int
sigaltstack1(struct lwp *l, const stack_t *nss, stack_t *oss)
{
	struct proc *p = l->l_proc;
	int error = 0;

	mutex_enter(&p->p_lock);
	if (oss != nullptr)
		*oss = l->l_sigstk;
	if (nss != nullptr) {
		// The current stack is replaced only when every check passes. Disabling it while the
		// thread runs on it is refused, as live handler frames are there. The size counts only
		// when the stack is not being disabled.
		if ((nss->ss_flags & ~(SS_ONSTACK | SS_DISABLE)) != 0)
			error = EINVAL;
		else if ((nss->ss_flags & SS_DISABLE) != 0 && (l->l_sigstk.ss_flags & SS_ONSTACK) != 0)
			error = EINVAL;
		else if ((nss->ss_flags & SS_DISABLE) == 0 && nss->ss_size < (uint32_t)MINSIGSTKSZ)
			error = ENOMEM;
		else
			l->l_sigstk = *nss;
	}
	mutex_exit(&p->p_lock);
	return error;
}

int
sys___sigaltstack14(struct lwp *l, const struct sys___sigaltstack14_args *uap,
                    register_t *retval)
{
	stack_t nss, oss;
	int error;

	if (uap->nss != 0 && (error = copyin(syscallarg_uptr(uap->nss), &nss, sizeof(nss))) != 0)
		return error;
	error = sigaltstack1(l, uap->nss != 0 ? &nss : nullptr, uap->oss != 0 ? &oss : nullptr);
	if (error != 0)
		return error;
	if (uap->oss != 0)
		error = copyout(&oss, syscallarg_uptr(uap->oss), sizeof(oss));
	return error;
}

// A time limit is exchanged as its first 12 bytes: the seconds and the
// nanoseconds, without the padding.
enum : size_t { TIMESPEC_XFER = 12 };

// Takes a matching signal that is already pending, or else puts the thread on p_sigwaiters with
// l_sigwaited pointing at ksi on this stack. A null l_sigwaited after the sleep means that a
// signal was handed over in ksi; otherwise the wait ended for another reason.
int
sigtimedwait1(struct lwp *l, const struct sys_____sigtimedwait50_args *uap, register_t *retval,
              copyin_t fetchss, copyout_t storeinf, copyin_t fetchts, copyout_t storets)
{
	struct proc *p = l->l_proc;
	struct timespec ts = {};
	int timo = 0, error;
	struct timespec start = {};
	ksiginfo_t ksi;

	if (uap->timeout != 0) {
		if ((error = (*fetchts)(syscallarg_uptr(uap->timeout), &ts, TIMESPEC_XFER)) != 0)
			return error;
		if (inittimeleft(&ts, &start) != 0)
			return EINVAL;
		timo = tstohz(&ts);
		// A short limit that comes out as zero ticks is raised to one, because cv_timedwait_sig
		// takes zero ticks as no limit.
		if (timo == 0 && ts.tv_nsec != 0)
			timo = 1;
	}
	if ((error = (*fetchss)(syscallarg_uptr(uap->set), &l->l_sigwaitset,
	                        sizeof(l->l_sigwaitset))) != 0)
		return error;
	// Signals that cannot be blocked cannot be waited for either; they are dropped from the set
	// without an error.
	sigminusset(&sigcantmask, &l->l_sigwaitset);

	KSI_INIT(&ksi);
	mutex_enter(&p->p_lock);
	int sig = sigget(&p->p_sigpend, &ksi, 0, &l->l_sigwaitset);
	if (sig == 0)
		sig = sigget(&l->l_sigpend, &ksi, 0, &l->l_sigwaitset);
	if (sig == 0) {
		l->l_sigwaited = &ksi;
		LIST_INSERT_HEAD(&p->p_sigwaiters, l, l_sigwaiter);
		error = cv_timedwait_sig(&l->l_sigcv, &p->p_lock, timo);
		// A pointer still set means the thread is still on the waiter list and must leave it
		// before ksi goes out of scope. An interruption becomes ECANCELED and a wakeup without a
		// signal ERESTART; a timeout error passes unchanged.
		if (l->l_sigwaited != nullptr) {
			// Nobody handed us a signal.
			LIST_REMOVE(l, l_sigwaiter);
			l->l_sigwaited = nullptr;
			if (error == EINTR)
				error = ECANCELED;
			else if (error == 0)
				error = ERESTART;
		} else {
			// The handed-over signal counts even if the sleep also reported a timeout or
			// interruption; dropping it here would lose it.
			error = 0;
		}
		mutex_exit(&p->p_lock);
		if (error != 0) {
			// A restarted call reads its limit again, so the time left is written back: with 5
			// seconds asked and 2 gone, 3 are stored. Otherwise each restart would wait the full
			// time anew.
			if (uap->timeout != 0 && (error == ERESTART || error == ECANCELED)) {
				(void)gettimeleft(&ts, &start);
				if (ts.tv_sec < 0)
					return EAGAIN;
				const int serr =
				    (*storets)(&ts, syscallarg_uptr(uap->timeout), TIMESPEC_XFER);
				if (serr != 0)
					return serr;
			}
			return error;
		}
		sig = ksi.ksi_signo;
	} else {
		mutex_exit(&p->p_lock);
	}
	if (uap->info != 0 &&
	    (error = (*storeinf)(&ksi.ksi_info, syscallarg_uptr(uap->info), sizeof(ksi.ksi_info))) != 0)
		return error;
	*retval = sig;
	return 0;
}

int
sys_____sigtimedwait50(struct lwp *l, const struct sys_____sigtimedwait50_args *uap,
                       register_t *retval)
{
	return sigtimedwait1(l, uap, retval, copyin, copyout, copyin, copyout);
}

// p_lock held; dropped around the machine part.
void
getucontext(struct lwp *l, ucontext_t *ucp)
{
	struct proc *p = l->l_proc;

	KASSERT(mutex_owned(&p->p_lock));
	ucp->uc_flags = 0;
	ucp->uc_link = l->l_ctxlink;
	ucp->uc_sigmask = *sigblockedset(l);
	ucp->uc_flags |= _UC_SIGMASK;
	if ((l->l_sigstk.ss_flags & SS_ONSTACK) != 0) {
		ucp->uc_stack = l->l_sigstk;
	} else {
		ucp->uc_stack.ss_sp = (uint32_t)p->p_stackbase;
		ucp->uc_stack.ss_size = 0x800000;
		ucp->uc_stack.ss_flags = 0;
	}
	ucp->uc_flags |= 0x2; // the stack is valid
	mutex_exit(&p->p_lock);
	cpu_getmcontext(l, &ucp->uc_mcontext, &ucp->uc_flags);
	mutex_enter(&p->p_lock);
}

// p_lock held; dropped around the machine part.
int
setucontext(struct lwp *l, const ucontext_t *ucp)
{
	struct proc *p = l->l_proc;
	int error;

	KASSERT(mutex_owned(&p->p_lock));
	if ((ucp->uc_flags & _UC_SIGMASK) != 0) {
		if ((error = sigprocmask1(l, SIG_SETMASK, &ucp->uc_sigmask, nullptr)) != 0)
			return error;
	}
	mutex_exit(&p->p_lock);
	error = cpu_setmcontext(l, &ucp->uc_mcontext, ucp->uc_flags);
	mutex_enter(&p->p_lock);
	if (error != 0)
		return error;
	l->l_ctxlink = ucp->uc_link;
	// Only the on-stack bit is taken over. The address and size set by sigaltstack1 stay, because
	// uc_stack may describe the main stack, as getucontext fills it in when the thread is off the
	// alternate one.
	if ((ucp->uc_flags & 0x2) != 0) {
		if ((ucp->uc_stack.ss_flags & SS_ONSTACK) != 0)
			l->l_sigstk.ss_flags |= SS_ONSTACK;
		else
			l->l_sigstk.ss_flags &= ~SS_ONSTACK;
	}
	return 0;
}

int
sys_getcontext(struct lwp *l, const struct sys_getcontext_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	ucontext_t uc;

	// Cleared whole so that padding and unfilled fields do not carry old kernel stack bytes out to
	// the user.
	memset(&uc, 0, sizeof(uc));
	mutex_enter(&p->p_lock);
	getucontext(l, &uc);
	mutex_exit(&p->p_lock);
	return copyout(&uc, syscallarg_uptr(uap->ucp), sizeof(uc));
}

int
sys_setcontext(struct lwp *l, const struct sys_setcontext_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	ucontext_t uc;
	int error;

	if ((error = copyin(syscallarg_uptr(uap->ucp), &uc, sizeof(uc))) != 0)
		return error;
	if ((uc.uc_flags & _UC_CPU) == 0)
		return EINVAL;
	mutex_enter(&p->p_lock);
	error = setucontext(l, &uc);
	mutex_exit(&p->p_lock);
	if (error != 0)
		return error;
	// Makes the return path leave the registers alone; an ordinary return would write a result
	// over the ones just restored.
	return EJUSTRETURN;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_kill, sys_kill, const struct sys_kill_args *);
SYSCALL_RECORD(SYS_sigqueueinfo, sys_sigqueueinfo, const struct sys_sigqueueinfo_args *);
SYSCALL_RECORD(SYS___sigaltstack14, sys___sigaltstack14, const struct sys___sigaltstack14_args *);
SYSCALL_RECORD(SYS___sigpending14, sys___sigpending14, const struct sys___sigpending14_args *);
SYSCALL_RECORD(SYS___sigprocmask14, sys___sigprocmask14, const struct sys___sigprocmask14_args *);
SYSCALL_RECORD(SYS___sigsuspend14, sys___sigsuspend14, const struct sys___sigsuspend14_args *);
SYSCALL_RECORD(SYS_getcontext, sys_getcontext, const struct sys_getcontext_args *);
SYSCALL_RECORD(SYS_setcontext, sys_setcontext, const struct sys_setcontext_args *);
SYSCALL_RECORD(SYS___sigaction_sigtramp, sys___sigaction_sigtramp, const struct sys___sigaction_sigtramp_args *);
SYSCALL_RECORD(SYS_____sigtimedwait50, sys_____sigtimedwait50, const struct sys_____sigtimedwait50_args *);

// Signals: the property table, pending sets and their records, posting,
// trap signals, choosing and taking the next signal, stopping and
// continuing processes, termination by a signal, and the action tables
// across fork and exec.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/pool.h"
#include "sys/callout.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/lwpctl.h"
#include "sys/sched.h"
#include "sys/syslog.h"
#include "sys/wait.h"
#include "sys/ktrace.h"
#include "sys/core.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/timevar.h"
#include "sys/hook.h"
#include "sys/event.h"
#include "sys/syncobj.h"
#include "sys/savar.h"
#include "lib/libkern/libkern.h"
#include "kern/subr_prf.h"
#include "kern/init_sysctl_base.h"

#include "sys/file.h"
#include "machine/trap.h"

// Kernel tracing and scheduler activations are options.
#pragma weak ktrace_on
#pragma weak ktr_psig
#pragma weak sa_unblock_userret
#pragma weak sa_upcall_userret
#pragma weak sa_upcall

const int sigprop[NSIG] = {
	0,
	SA_KILL,				// SIGHUP
	SA_KILL,				// SIGINT
	SA_KILL | SA_CORE,			// SIGQUIT
	SA_KILL | SA_CORE | SA_NORESET,		// SIGILL
	SA_KILL | SA_CORE | SA_NORESET,		// SIGTRAP
	SA_KILL | SA_CORE,			// SIGABRT
	SA_KILL | SA_CORE,			// SIGEMT
	SA_KILL | SA_CORE,			// SIGFPE
	SA_KILL | SA_CANTMASK | SA_TOLWP,	// SIGKILL
	SA_KILL | SA_CORE,			// SIGBUS
	SA_KILL | SA_CORE,			// SIGSEGV
	SA_KILL | SA_CORE,			// SIGSYS
	SA_KILL,				// SIGPIPE
	SA_KILL,				// SIGALRM
	SA_KILL,				// SIGTERM
	SA_IGNORE,				// SIGURG
	SA_STOP | SA_CANTMASK | SA_TOLWP,	// SIGSTOP
	SA_STOP | SA_TTYSTOP | SA_TOLWP,	// SIGTSTP
	SA_IGNORE | SA_CONT | SA_TOLWP,		// SIGCONT
	SA_IGNORE,				// SIGCHLD
	SA_STOP | SA_TTYSTOP | SA_TOLWP,	// SIGTTIN
	SA_STOP | SA_TTYSTOP | SA_TOLWP,	// SIGTTOU
	SA_IGNORE,				// SIGIO
	SA_KILL,				// SIGXCPU
	SA_KILL,				// SIGXFSZ
	SA_KILL,				// SIGVTALRM
	SA_KILL,				// SIGPROF
	SA_IGNORE,				// SIGWINCH
	SA_IGNORE,				// SIGINFO
	SA_KILL,				// SIGUSR1
	SA_KILL,				// SIGUSR2
	SA_IGNORE | SA_NORESET,			// SIGPWR
	SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL,	// 33-40
	SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL,	// 41-48
	SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL,	// 49-56
	SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL, SA_KILL,		// 57-63
};

// Filled in by siginit from sigprop. kpsignal2 uses the first two to cancel pending signals of the
// opposite kind, so they must be set before anything is posted.
sigset_t contsigmask, stopsigmask, sigcantmask;

static struct pool ksiginfo_pool;
static struct pool sigacts_pool;
static struct pool siginfo_pool;
// Until signal_init sets this, ksiginfo_alloc returns null instead of touching a pool that is not
// ready.
static bool signal_pools_ready;
static struct sigacts sigacts0;
static callout_t proc_stop_ch;

static void proc_stop_done(struct proc *, bool, int);
static void proc_stop_callout(void *);

// ---- pending sets and their records ----

int
firstsig(const sigset_t *ss)
{
	// Two words cover the signals below NSIG. The result is 1-based and 0 means none: signal 33 is
	// bit 0 of word 1, giving 32 + 1.
	for (int w = 0; w < 2; w++) {
		if (ss->__bits[w] != 0)
			return w * 32 + __builtin_ffs((int)ss->__bits[w]);
	}
	return 0;
}

void
sigpend_init(struct sigpend *sp)
{
	TAILQ_INIT(&sp->sp_info);
	sigemptyset(&sp->sp_set);
}

ksiginfo_t *
ksiginfo_alloc(struct proc *p, const ksiginfo_t *ok, int flags)
{
	if (!signal_pools_ready)
		return nullptr;
	ksiginfo_t *ksi = (ksiginfo_t *)pool_get(&ksiginfo_pool, flags);
	if (ksi == nullptr)
		return nullptr;
	if (ok != nullptr)
		*ksi = *ok;
	else
		KSI_INIT(ksi);
	// The copied flags describe the source record. The new one comes from the pool and is on no
	// queue, whatever the original was.
	ksi->ksi_flags &= ~KSI_QUEUED;
	ksi->ksi_flags |= KSI_FROMPOOL;
	return ksi;
}

void
ksiginfo_free(ksiginfo_t *ksi)
{
	// Records on a caller's stack pass through here too and are left alone. Only pool records go
	// back.
	if ((ksi->ksi_flags & KSI_FROMPOOL) == 0)
		return;
	KASSERT((ksi->ksi_flags & KSI_QUEUED) == 0);
	pool_put(&ksiginfo_pool, ksi);
}

// Frees what sigclear collected. Callers that hold p_lock for the clearing can call this after
// dropping it, as execsigs does.
void
ksiginfo_queue_drain(ksiginfoq_t *kq)
{
	ksiginfo_t *ksi;

	while ((ksi = TAILQ_FIRST(kq)) != nullptr) {
		TAILQ_REMOVE(kq, ksi, ksi_list);
		ksi->ksi_flags &= ~KSI_QUEUED;
		ksiginfo_free(ksi);
	}
}

// Sets the signal's bit and queues its information; returns whether the
// record itself went on the queue (the caller frees it otherwise).
static bool
sigput(struct sigpend *sp, ksiginfo_t *ksi)
{
	const int sig = ksi->ksi_signo;

	sigaddset(&sp->sp_set, sig);
	// A signal without information is represented by its bit alone; siggetinfo makes up a record
	// for it later.
	if (KSI_EMPTY_P(ksi))
		return false;
	ksiginfo_t *kp;
	TAILQ_FOREACH(kp, &sp->sp_info, ksi_list) {
		if (kp->ksi_signo == sig) {
			// The later sender wins; signals are not counted.
			kp->ksi_info = ksi->ksi_info;
			kp->ksi_lid = ksi->ksi_lid;
			// The queued and pool flags belong to the memory of the record, not to the signal, so
			// the queued record keeps its own and takes the rest from the newcomer.
			kp->ksi_flags = (kp->ksi_flags & (KSI_QUEUED | KSI_FROMPOOL)) |
			    (ksi->ksi_flags & ~(KSI_QUEUED | KSI_FROMPOOL));
			return false;
		}
	}
	ksi->ksi_flags |= KSI_QUEUED;
	TAILQ_INSERT_TAIL(&sp->sp_info, ksi, ksi_list);
	return true;
}

// Moves the record for sig out of the set and frees it, after copying it to out if that is given.
// If there is none, out is filled with the number and SI_NOINFO.
void
siggetinfo(struct sigpend *sp, ksiginfo_t *out, int sig)
{
	ksiginfo_t *ksi;

	TAILQ_FOREACH(ksi, &sp->sp_info, ksi_list) {
		if (ksi->ksi_signo != sig)
			continue;
		TAILQ_REMOVE(&sp->sp_info, ksi, ksi_list);
		ksi->ksi_flags &= ~KSI_QUEUED;
		if (out != nullptr) {
			*out = *ksi;
			// The copy is the caller's memory. Were the pool flag kept, a later ksiginfo_free
			// would hand that memory to the pool.
			out->ksi_flags &= ~(KSI_QUEUED | KSI_FROMPOOL);
		}
		ksiginfo_free(ksi);
		return;
	}
	if (out != nullptr) {
		KSI_INIT(out);
		out->ksi_signo = sig;
		out->ksi_code = SI_NOINFO;
	}
}

// With sig 0 the lowest pending signal that is also in mask is taken, and 0 is returned if there
// is none. With a given sig, neither the mask nor the pending bit is looked at.
int
sigget(struct sigpend *sp, ksiginfo_t *out, int sig, const sigset_t *mask)
{
	if (sig == 0) {
		sigset_t tset = sp->sp_set;
		if (mask != nullptr) {
			for (int i = 0; i < 4; i++)
				tset.__bits[i] &= mask->__bits[i];
		}
		if ((sig = firstsig(&tset)) == 0)
			return 0;
	}
	sigdelset(&sp->sp_set, sig);
	siggetinfo(sp, out, sig);
	return sig;
}

// Drops the signals in mask, or all of them when mask is null. Records are moved to kq rather than
// freed, and the caller must drain that list.
void
sigclear(struct sigpend *sp, const sigset_t *mask, ksiginfoq_t *kq)
{
	ksiginfo_t *ksi, *next;

	if (mask == nullptr)
		sigemptyset(&sp->sp_set);
	else
		sigminusset(mask, &sp->sp_set);
	TAILQ_FOREACH_SAFE(ksi, &sp->sp_info, ksi_list, next) {
		if (mask == nullptr || sigismember(mask, ksi->ksi_signo)) {
			TAILQ_REMOVE(&sp->sp_info, ksi, ksi_list);
			TAILQ_INSERT_TAIL(kq, ksi, ksi_list);
		}
	}
}

void
sigclearall(struct proc *p, const sigset_t *mask, ksiginfoq_t *kq)
{
	struct lwp *l;

	KASSERT(mutex_owned(&p->p_lock));
	sigclear(&p->p_sigpend, mask, kq);
	LIST_FOREACH(l, &p->p_lwps, l_sibling)
		sigclear(&l->l_sigpend, mask, kq);
}

// ---- questions about signals ----

bool
sigprop_stop(int sig)
{
	return sig > 0 && sig < NSIG && (sigprop[sig] & SA_STOP) != 0;
}

bool
sigact_restart(struct proc *p, int sig)
{
	return p->p_sigacts != nullptr && (SIGACTION(p, sig).sa_flags & SA_RESTART) != 0;
}

int
sigispending(struct lwp *l, int sig)
{
	struct proc *p = l->l_proc;
	sigset_t tset;

	// Pairs with the membar_producer in kpsignal2, as this check does not ask for p_lock.
	membar_consumer();
	tset = l->l_sigpend.sp_set;
	// The order matters: first the LWP's and the process's sets are joined, then ignored and
	// blocked signals are taken out of the sum.
	sigplusset(&p->p_sigpend.sp_set, &tset);
	sigminusset(&p->p_sigctx.ps_sigignore, &tset);
	sigminusset(sigblockedset(l), &tset);
	if (sig == 0)
		return firstsig(&tset);
	return sigismember(&tset, sig) ? sig : 0;
}

// An activated process has one mask for all its LWPs; otherwise each LWP has its own. The pointer
// is to the live set, so sendsig_reset can change the mask through it.
sigset_t *
sigblockedset(struct lwp *l)
{
	struct sadata *sa = l->l_proc->p_sa;
	return sa != nullptr ? &sa->sa_sigmask : &l->l_sigmask;
}

bool
sigismasked(struct lwp *l, int sig)
{
	return sigismember(&l->l_proc->p_sigctx.ps_sigignore, sig) ||
	    sigismember(sigblockedset(l), sig);
}

// Makes lwp_userret look for signals on the way to user mode. The flag is only a hint: issignal
// clears it when it finds nothing to take.
void
signotify(struct lwp *l)
{
	KASSERT(lwp_locked(l, nullptr));
	l->l_flag |= LW_PENDSIG;
}

// ---- posting ----

// The priority a terminating signal raises its target to.
constexpr pri_t MAXPRI_USER_RAISE = 63;

// Offers a signal to an LWP; true when it will take it soon.
static bool
sigpost(struct lwp *l, uint32_t action, int prop, int sig, bool idlecheck = false)
{
	struct proc *p = l->l_proc;

	KASSERT(mutex_owned(&p->p_lock));
	// An LWP without references is passed over, and the caller tries the next one.
	if (l->l_refcnt == 0)
		return false;
	lwp_lock(l);
	// Set even if the offer is refused below, so the LWP looks at its pending signals again when
	// it next returns to user mode.
	signotify(l);
	// The first pass over the VPs looks for one with nothing to do.
	if (idlecheck && (l->l_flag & (LW_SA_YIELD | LW_SA_IDLE)) == 0) {
		lwp_unlock(l);
		return false;
	}
	// A blocked signal is refused, except that SIGCONT must still get a stopped LWP going. The
	// test for sig > 0 lets proc_stop call this with no signal number.
	if (sig > 0 && sigismember(sigblockedset(l), sig) &&
	    !((prop & SA_CONT) != 0 && l->l_stat == LSSTOP)) {
		lwp_unlock(l);
		return false;
	}
	// A signal about to end the process speeds its LWPs up.
	if ((prop & SA_KILL) != 0 && action == SIG_DFL && l->l_priority < MAXPRI_USER_RAISE &&
	    l->l_class == SCHED_OTHER && l->l_syncobj != nullptr &&
	    l->l_syncobj->sobj_changepri != nullptr)
		(*l->l_syncobj->sobj_changepri)(l, MAXPRI_USER_RAISE);
	switch (l->l_stat) {
	case LSRUN:
	case LSONPROC:
		// Nothing to wake: the flag set above is seen before the LWP returns to user mode.
		lwp_unlock(l);
		return true;
	case LSSLEEP:
		// Only an interruptible sleep may be cut short. Other sleepers find the signal once their
		// wait ends by itself.
		if ((l->l_flag & LW_SINTR) != 0) {
			setrunnable(l); // releases the LWP's lock
			return true;
		}
		break;
	case LSSUSPENDED:
		if ((prop & SA_KILL) != 0 && action == SIG_DFL && (l->l_flag & LW_WCORE) != 0) {
			setrunnable(l);
			return true;
		}
		break;
	case LSSTOP:
		if ((prop & SA_STOP) != 0)
			break;
		if ((prop & SA_CONT) != 0) {
			// It was stopped in the middle of a sleep, so it goes back to that sleep instead of
			// running. The count is raised to make up for the decrement done when it was stopped.
			if (l->l_wchan != nullptr) {
				l->l_stat = LSSLEEP;
				p->p_nrlwps++;
				lwp_unlock(l);
			} else {
				setrunnable(l);
			}
			return true;
		}
		// A signal other than stop or continue, such as SIGKILL, moves a stopped LWP only if it
		// was not sleeping or if its sleep can be interrupted.
		if (l->l_wchan == nullptr || (l->l_flag & LW_SINTR) != 0) {
			setrunnable(l);
			return true;
		}
		break;
	default:
		break;
	}
	lwp_unlock(l);
	return false;
}

// Posts one signal in stages: discard it if it has no effect, cancel pending opposites, offer it
// to a sigtimedwait sleeper, record it as pending, and finally wake an LWP to take it. The caller
// holds proc_lock and p_lock throughout. The information record may be on the caller's stack,
// since such a record is copied before it is queued.
void
kpsignal2(struct proc *p, ksiginfo_t *ksi)
{
	const int sig = ksi->ksi_signo;
	ksiginfoq_t kq;
	ksiginfo_t *kp = nullptr;
	bool queued = false;
	uint32_t action;
	struct lwp *l;

	KASSERT(sig > 0 && sig < NSIG);
	KASSERT(mutex_owned(proc_lock));
	KASSERT(mutex_owned(&p->p_lock));
	TAILQ_INIT(&kq);

	if (p->p_stat != SACTIVE && p->p_stat != SSTOP)
		return;
	// Signal notes count every posting, also of ignored signals.
	if (!SLIST_EMPTY(&p->p_klist))
		knote((struct klist *)&p->p_klist, (long)(NOTE_SIGNAL | (uint32_t)sig));
	const int prop = sigprop[sig];
	const bool toall = (prop & SA_TOLWP) != 0;
	// Signals marked SA_TOLWP act on the process as a whole, so a thread id in the record is
	// disregarded for them.
	const lwpid_t lid = toall ? 0 : ksi->ksi_lid;
	const bool traced = (p->p_slflag & PSL_TRACED) != 0;
	struct sigacts *ps = p->p_sigacts;

	if (traced) {
		action = SIG_DFL;
		// The debugger decides what becomes of it: recorded at once.
		if (lid == 0) {
			// A pool record that is on no queue can be queued itself, and an empty one needs only
			// its bit. Anything else must be copied, because the caller keeps its memory. The
			// allocation may not sleep here, under the locks.
			if (((ksi->ksi_flags & KSI_FROMPOOL) != 0 &&
			    (ksi->ksi_flags & KSI_QUEUED) == 0) || KSI_EMPTY_P(ksi))
				kp = ksi;
			else if ((kp = ksiginfo_alloc(p, ksi, PR_NOWAIT)) == nullptr)
				goto out;
			queued = sigput(&p->p_sigpend, kp);
		}
	} else {
		if (KSI_TRAP_P(ksi) && !sigismember(&p->p_sigctx.ps_sigcatch, sig)) {
			// A trap nobody catches cannot be ignored away.
			mutex_spin_enter(&ps->sa_mutex);
			sigdelset(&p->p_sigctx.ps_sigignore, sig);
			SIGACTION(p, sig).sa_handler = SIG_DFL;
			mutex_spin_exit(&ps->sa_mutex);
		}
		if (sigismember(&p->p_sigctx.ps_sigignore, sig))
			return;
		if (sigismember(&p->p_sigctx.ps_sigcatch, sig)) {
			action = SIG_CATCH;
		} else {
			action = SIG_DFL;
			// A terminal stop is discarded for an orphaned process group, where no job-control
			// parent is left to continue the process.
			if ((prop & SA_TTYSTOP) != 0 && p->p_pgrp != nullptr && p->p_pgrp->pg_jobc == 0)
				return;
			// A process about to die loses its niceness, so that it gets the CPU time to exit.
			if ((prop & SA_KILL) != 0 && p->p_nice > NZERO)
				p->p_nice = NZERO;
		}
	}

	// Stop and continue cancel each other while pending: after SIGTSTP and then SIGCONT, only the
	// later one still counts.
	if ((prop & SA_CONT) != 0)
		sigclear(&p->p_sigpend, &stopsigmask, &kq);
	else if ((prop & SA_STOP) != 0)
		sigclear(&p->p_sigpend, &contsigmask, &kq);

	// A waiter in sigtimedwait takes it directly.
	if ((prop & SA_CANTMASK) == 0 && p->p_stat == SACTIVE && (p->p_sflag & PS_STOPPING) == 0) {
		LIST_FOREACH(l, &p->p_sigwaiters, l_sigwaiter) {
			if (lid != 0 && l->l_lid != lid)
				continue;
			if (!sigismember(&l->l_sigwaitset, sig))
				continue;
			// The information goes straight to the waiter and the signal is not made pending here.
			// Taking the LWP off the list and clearing l_sigwaited ensures that a second signal
			// cannot overwrite the first before it has run.
			l->l_sigwaited->ksi_info = ksi->ksi_info;
			LIST_REMOVE(l, l_sigwaiter);
			l->l_sigwaited = nullptr;
			cv_signal(&l->l_sigcv);
			goto out;
		}
	}

	if (kp != nullptr) {
		// Already queued for the debugger.
	} else if (((ksi->ksi_flags & KSI_FROMPOOL) != 0 && (ksi->ksi_flags & KSI_QUEUED) == 0) ||
	    KSI_EMPTY_P(ksi)) {
		kp = ksi;
	} else if ((kp = ksiginfo_alloc(p, ksi, PR_NOWAIT)) == nullptr) {
#ifdef DIAGNOSTIC
		printf("Out of memory allocating ksiginfo for pid %d\n", p->p_pid);
#endif
		goto out;
	}

	if (lid != 0) {
		l = lwp_find(p, lid);
		if (l == nullptr || l->l_stat == LSZOMB)
			goto out;
		queued = sigput(&l->l_sigpend, kp);
		// The pending bit must be visible before the LWP is told to look for it.
		membar_producer();
		(void)sigpost(l, action, prop, sig);
		goto out;
	}

	if (p->p_stat == SACTIVE && (p->p_sflag & PS_STOPPING) == 0) {
		if (!traced) {
			// The process is already running and nobody catches the signal, so there is nothing
			// left to do.
			if ((prop & SA_CONT) != 0 && action == SIG_DFL)
				goto out;
			queued = sigput(&p->p_sigpend, kp);
		}
	} else {
		// A process stopped under a debugger is resumed here by SIGKILL alone. Anything else waits
		// for the debugger.
		if (traced && sig != SIGKILL)
			goto out;
		if ((prop & SA_STOP) != 0)
			goto out;
		// Ordinary signals stay pending while the process is stopped. Only SIGKILL and SIGCONT get
		// past this point and make it active again.
		if (sig != SIGKILL && (prop & SA_CONT) == 0) {
			queued = sigput(&p->p_sigpend, kp);
			goto out;
		}
		p->p_stat = SACTIVE;
		p->p_sflag &= ~PS_STOPPING;
		// Undoes the increment made by proc_stop_done, unless the parent has already collected
		// this stop.
		if (!p->p_waited && p->p_pptr != nullptr)
			p->p_pptr->p_nstopchild--;
		if (!traced && !((prop & SA_CONT) != 0 && action == SIG_DFL))
			queued = sigput(&p->p_sigpend, kp);
	}

	membar_producer();
	if ((p->p_flag & PK_SA) != 0 && p->p_sa != nullptr && !toall) {
		// Only a VP's LWP takes signals in an activated process: an idle
		// one first.
		struct sadata_vp *vp;
		bool taken = false;
		SLIST_FOREACH(vp, &p->p_sa->sa_vps, savp_next)
			if (vp->savp_lwp != nullptr &&
			    (taken = sigpost(vp->savp_lwp, action, prop, sig, true)))
				break;
		if (!taken)
			SLIST_FOREACH(vp, &p->p_sa->sa_vps, savp_next)
				if (vp->savp_lwp != nullptr && sigpost(vp->savp_lwp, action, prop, sig))
					break;
		goto out;
	}
	// An ordinary signal stops at the first LWP that accepts it, while stop, continue and kill are
	// offered to each LWP in turn.
	LIST_FOREACH(l, &p->p_lwps, l_sibling) {
		if (sigpost(l, action, prop, sig) && !toall)
			break;
	}
out:
	// Here kp is the record chosen for queueing. If it reached no queue, a private copy is freed,
	// and so is the caller's own record if it came from the pool.
	if (kp != nullptr && kp != ksi && !queued)
		ksiginfo_free(kp);
	else if (kp == ksi && !queued && (ksi->ksi_flags & KSI_FROMPOOL) != 0)
		ksiginfo_free(ksi);
	ksiginfo_queue_drain(&kq);
}

void
kpsignal(struct proc *p, ksiginfo_t *ksi, void *data)
{
	// Descriptor lookup joins with the descriptor tables; until then no
	// descriptor holds the data.
	if (data != nullptr && (p->p_sflag & PS_WEXIT) == 0)
		ksi->ksi_fd = -1;
	mutex_enter(&p->p_lock);
	kpsignal2(p, ksi);
	mutex_exit(&p->p_lock);
}

// Takes the locks itself, in the order proc_lock, then p_lock, and leaves proc_lock as it found
// it.
void
psignal(struct proc *p, int sig)
{
	ksiginfo_t ksi;

	KSI_INIT_EMPTY(&ksi);
	ksi.ksi_signo = sig;
	// Callers outside the process code (an unassigned system call) may
	// not hold proc_lock; posting needs it.
	const bool locked = mutex_owned(proc_lock);
	if (!locked)
		mutex_enter(proc_lock);
	mutex_enter(&p->p_lock);
	kpsignal2(p, &ksi);
	mutex_exit(&p->p_lock);
	if (!locked)
		mutex_exit(proc_lock);
}

// Offers the same record to each member in turn, or only to those with a controlling terminal if
// checkctty is set. A record outside the pool is copied by kpsignal2, so no process keeps a
// pointer to the caller's.
void
kpgsignal(struct pgrp *pgrp, ksiginfo_t *ksi, void *data, int checkctty)
{
	struct proc *p;

	KASSERT(mutex_owned(proc_lock));
	if (pgrp == nullptr)
		return;
	LIST_FOREACH(p, &pgrp->pg_members, p_pglist) {
		if (checkctty == 0 || (p->p_lflag & PL_CONTROLT) != 0)
			kpsignal(p, ksi, data);
	}
}

void
pgsignal(struct pgrp *pgrp, int sig, int checkctty)
{
	ksiginfo_t ksi;

	KSI_INIT_EMPTY(&ksi);
	ksi.ksi_signo = sig;
	kpgsignal(pgrp, &ksi, nullptr, checkctty);
}

// Child p's lock held, and proc_lock.
void
child_psignal(struct proc *p, int mask)
{
	struct proc *q = p->p_pptr;
	ksiginfo_t ksi;

	KASSERT(mutex_owned(proc_lock));
	KASSERT(mutex_owned(&p->p_lock));
	if (q == nullptr)
		return;
	KSI_INIT(&ksi);
	ksi.ksi_signo = SIGCHLD;
	// Any status other than SIGCONT is reported as a stop.
	ksi.ksi_code = p->p_xstat == SIGCONT ? CLD_CONTINUED : CLD_STOPPED;
	ksi.ksi_info._reason._child._pid = p->p_pid;
	ksi.ksi_info._reason._child._uid = p->p_cred != nullptr ? kauth_cred_geteuid(p->p_cred) : 0;
	ksi.ksi_status = p->p_xstat;
	ksi.ksi_utime = 0;
	ksi.ksi_stime = 0;
	// Only one process lock is held at a time here. The child's is dropped while the parent is
	// signalled, so callers must expect the child's state to have changed on return; proc_lock
	// stays held.
	mutex_exit(&p->p_lock);
	mutex_enter(&q->p_lock);
	// The mask lets a parent opt out: with PS_NOCLDSTOP passed in and set in its flags, no SIGCHLD
	// is sent.
	if ((q->p_sflag & mask) == 0)
		kpsignal2(q, &ksi);
	mutex_exit(&q->p_lock);
	mutex_enter(&p->p_lock);
}

void
trapsignal(struct lwp *l, ksiginfo_t *ksi)
{
	struct proc *p = l->l_proc;
	const int sig = ksi->ksi_signo;

	KASSERT(KSI_TRAP_P(ksi));
	// Ties the signal to the LWP that trapped, so that kpsignal2 does not pick another one.
	ksi->ksi_lid = l->l_lid;
	mutex_enter(proc_lock);
	mutex_enter(&p->p_lock);
	// The short way needs a handler, an unblocked signal and no debugger. Otherwise the trap is
	// noted in p_sigctx and posted like any other signal.
	if ((p->p_slflag & PSL_TRACED) == 0 && sigismember(&p->p_sigctx.ps_sigcatch, sig) &&
	    !sigismember(sigblockedset(l), sig)) {
		mutex_exit(proc_lock);
		// Delivered at once, ahead of whatever is pending.
		sigset_t mask = *sigblockedset(l);
		kpsendsig(l, ksi, &mask);
		mutex_exit(&p->p_lock);
		return;
	}
	p->p_sigctx.ps_lwp = l;
	p->p_sigctx.ps_signo = sig;
	p->p_sigctx.ps_code = ksi->ksi_trap;
	kpsignal2(p, ksi);
	mutex_exit(&p->p_lock);
	mutex_exit(proc_lock);
}

// Under proc_lock.
int
killpg1(struct lwp *l, ksiginfo_t *ksi, int pgid, int all)
{
	struct proc *p, *cp = l->l_proc;
	kauth_cred_t pc = l->l_cred;
	const int sig = ksi->ksi_signo;
	int nfound = 0;

	KASSERT(mutex_owned(proc_lock));
	if (all) {
		LIST_FOREACH(p, &allproc, p_list) {
			// A broadcast leaves out list markers, system processes, process 1 and below, and the
			// sender itself.
			if ((p->p_flag & (PK_MARKER | PK_SYSTEM)) != 0 || p->p_pid <= 1 || p == cp)
				continue;
			mutex_enter(&p->p_lock);
			if (kauth_authorize_process(pc, KAUTH_PROCESS_SIGNAL, p, KAUTH_ARG(sig), nullptr,
			                            nullptr) == 0) {
				nfound++;
				// Signal 0 sends nothing but still counts the process, which is how a caller asks
				// whether it may signal anyone there.
				if (sig != 0)
					kpsignal2(p, ksi);
			}
			mutex_exit(&p->p_lock);
		}
	} else {
		struct pgrp *pgrp = pgid == 0 ? cp->p_pgrp : pgrp_find(pgid);
		if (pgrp == nullptr)
			return ESRCH;
		LIST_FOREACH(p, &pgrp->pg_members, p_pglist) {
			if (p->p_pid <= 1 || (p->p_flag & PK_SYSTEM) != 0)
				continue;
			mutex_enter(&p->p_lock);
			if (kauth_authorize_process(pc, KAUTH_PROCESS_SIGNAL, p, KAUTH_ARG(sig), nullptr,
			                            nullptr) == 0) {
				nfound++;
				if (sig != 0 && p->p_stat != SDYING && p->p_stat != SZOMB &&
				    p->p_stat != SDEAD)
					kpsignal2(p, ksi);
			}
			mutex_exit(&p->p_lock);
		}
	}
	// Only processes the caller may signal were counted, so a group whose members all refuse also
	// gives ESRCH.
	return nfound != 0 ? 0 : ESRCH;
}

// Under proc_lock.
namespace {

// Writes to the process's controlling terminal; proc_lock held.
void
ttyprintf_proc(struct proc *p, const char *fmt, ...)
{
	KASSERT(mutex_owned(proc_lock));
	if ((p->p_lflag & PL_CONTROLT) == 0 || p->p_pgrp == nullptr)
		return;
	struct session *s = p->p_pgrp->pg_session;
	if (s == nullptr || s->s_ttyvp == nullptr || s->s_ttyp == nullptr)
		return;
	va_list ap;
	va_start(ap, fmt);
	(void)kprintf(fmt, PRF_TTY, s->s_ttyp, nullptr, ap);
	va_end(ap);
}

} // namespace

void
killproc(struct proc *p, const char *why)
{
	KASSERT(mutex_owned(proc_lock));
	log(LOG_ERR, "pid %d was killed: %s\n", p->p_pid, why);
	ttyprintf_proc(p, "sorry, pid %d was killed: %s\n", p->p_pid, why);
	psignal(p, SIGKILL);
}

// ---- taking signals ----

// The current LWP stops itself. p_lock held on entry and on return.
void
sigswitch(bool notify, int mask, int sig)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;

	KASSERT(mutex_owned(&p->p_lock));
	if (p->p_stat == SACTIVE && (p->p_sflag & PS_STOPPING) == 0)
		proc_stop(p, 1, sig);
	if ((p->p_sflag & PS_STOPPING) != 0) {
		// The order is proc_lock before p_lock, so proc_lock can only be tried for here. If that
		// fails, both are taken afresh, and PS_STOPPING is tested again because the stop may have
		// been cancelled in the gap.
		if (!mutex_tryenter(proc_lock)) {
			mutex_exit(&p->p_lock);
			mutex_enter(proc_lock);
			mutex_enter(&p->p_lock);
		}
		// A count of one is this LWP itself: the others have stopped already, so it completes the
		// stop for the process.
		if (p->p_nrlwps == 1 && (p->p_sflag & PS_STOPPING) != 0)
			proc_stop_done(p, notify, mask);
		mutex_exit(proc_lock);
	}
	// Tested again, as a SIGCONT may have come in while p_lock was released; in that case the LWP
	// just goes on.
	if (p->p_stat == SSTOP || (p->p_sflag & PS_STOPPING) != 0) {
		p->p_nrlwps--;
		// The LWP's lock is taken before p_lock is released, so nobody can find it half stopped
		// and try to resume it.
		lwp_lock(l);
		l->l_stat = LSSTOP;
		mutex_exit(&p->p_lock);
		(void)mi_switch(l);
		mutex_enter(&p->p_lock);
	}
}

// The signal a debugger handed back to the current LWP, if any; p_lock
// held.
int
sigchecktrace(void)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;

	KASSERT(mutex_owned(&p->p_lock));
	// A pending SIGKILL wins over whatever the debugger chose, and issignal then finds it in the
	// process's set.
	if (sigismember(&p->p_sigpend.sp_set, SIGKILL))
		return 0;
	if ((p->p_slflag & PSL_TRACED) == 0 || p->p_xstat == 0 ||
	    (p->p_sflag & PS_STOPPING) != 0)
		return 0;
	const int sig = p->p_xstat;
	// The value is consumed, so that a second LWP does not take the same signal.
	p->p_xstat = 0;
	return sigismember(sigblockedset(l), sig) ? 0 : sig;
}

// Chooses the next signal that needs action and returns its number, or 0. It is left pending:
// l_sigpendset tells postsig which set to take it from, and null there means that it came from a
// debugger. Signals without effect are dropped on the way, and stops are carried out here. p_lock
// is held on entry and return but may be released in between.
int
issignal(struct lwp *l)
{
	struct proc *p = l->l_proc;
	struct sigpend *sp = nullptr;
	int sig = 0;

	KASSERT(mutex_owned(&p->p_lock));
	// In an activated process signals are the VPs' LWPs' to take.
	if ((p->p_flag & PK_SA) != 0 &&
	    (l->l_savp == nullptr || ((struct sadata_vp *)l->l_savp)->savp_lwp != l)) {
		lwp_lock(l);
		l->l_flag &= ~LW_PENDSIG;
		lwp_unlock(l);
		return 0;
	}
	for (;;) {
		bool debugger = false;
		if (p->p_stat == SSTOP || (p->p_sflag & PS_STOPPING) != 0) {
			if ((l->l_flag & LW_WEXIT) != 0)
				return 0;
			sigswitch(true, PS_NOCLDSTOP, 0);
			if ((sig = sigchecktrace()) != 0) {
				sp = nullptr;
				debugger = true;
			}
		}
		if (!debugger) {
			sigset_t ss = l->l_sigpend.sp_set;
			sigminusset(sigblockedset(l), &ss);
			// While its parent waits for it, a child takes no stop signals; a stop would leave the
			// parent waiting as well.
			if ((p->p_lflag & PL_PPWAIT) != 0)
				sigminusset(&stopsigmask, &ss);
			sp = &l->l_sigpend;
			if ((sig = firstsig(&ss)) == 0) {
				ss = p->p_sigpend.sp_set;
				sigminusset(sigblockedset(l), &ss);
				if ((p->p_lflag & PL_PPWAIT) != 0)
					sigminusset(&stopsigmask, &ss);
				sp = &p->p_sigpend;
				sig = firstsig(&ss);
			}
			if (sig == 0) {
				lwp_lock(l);
				// Cleared only once both sets have nothing deliverable. Posting needs p_lock,
				// which is held here, so no signal can slip in between the search and this store.
				l->l_flag &= ~LW_PENDSIG;
				lwp_unlock(l);
				l->l_sigpendset = nullptr;
				return 0;
			}
		}

		const int prop = sigprop[sig];
		const bool traced = (p->p_slflag & PSL_TRACED) != 0;
		// A signal may have become ignored after it was posted, so this is checked again. A
		// debugger still gets to see it.
		if (!debugger && sigismember(&p->p_sigctx.ps_sigignore, sig) && !traced) {
			(void)sigget(sp, nullptr, sig, nullptr);
			continue;
		}
		// The debugger sees every signal but SIGKILL first, and says
		// which (if any) goes on.
		if (!debugger && traced && sig != SIGKILL && (p->p_lflag & PL_PPWAIT) == 0) {
			// Only the bit is removed. The record stays queued, so postsig can still find its
			// details if the debugger passes the signal on.
			sigdelset(&sp->sp_set, sig);
			// p_xstat carries the number both ways: the debugger reads it while the process is
			// stopped and leaves its answer there for sigchecktrace.
			p->p_xstat = sig;
			sigswitch((p->p_slflag & PSL_FSTRACE) == 0, 0, sig);
			if ((sig = sigchecktrace()) == 0)
				continue;
			sp = nullptr;
			debugger = true;
		}
		const uint32_t handler = SIGACTION(p, sig).sa_handler;
		if (handler == SIG_IGN) {
			if (sp != nullptr)
				(void)sigget(sp, nullptr, sig, nullptr);
			continue;
		}
		if (handler != SIG_DFL)
			break;
		// Process 1 is not ended or stopped by a signal it does not handle; such a signal is
		// thrown away.
		if (p->p_pid <= 1) {
#ifdef DIAGNOSTIC
			printf_nolog("Process (pid %d) got sig %d\n", p->p_pid, sig);
#endif
			if (sp != nullptr)
				(void)sigget(sp, nullptr, sig, nullptr);
			continue;
		}
		if ((prop & SA_STOP) != 0) {
			if (sp != nullptr)
				(void)sigget(sp, nullptr, sig, nullptr);
			if (traced || ((prop & SA_TTYSTOP) != 0 && p->p_pgrp != nullptr &&
			               p->p_pgrp->pg_jobc == 0))
				continue;
			p->p_xstat = sig;
			sigswitch(true, PS_NOCLDSTOP, sig);
			// The pending flag is still set, so lwp_userret comes back here after the process is
			// continued and looks for further signals.
			return 0;
		}
		// Catches signals such as SIGCONT, which are harmless by default but deliberately kept out
		// of ps_sigignore.
		if ((prop & SA_IGNORE) != 0) {
			if (sp != nullptr)
				(void)sigget(sp, nullptr, sig, nullptr);
			continue;
		}
		break;
	}
	l->l_sigpendset = sp;
	return sig;
}

// Acts on the signal that issignal has just returned, under the same hold of p_lock. It removes
// the signal from its set, then either ends the process or has a handler frame built.
void
postsig(int sig)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	struct sigpend *sp = l->l_sigpendset;
	sigset_t returnmask;
	ksiginfo_t ksi;

	KASSERT(mutex_owned(&p->p_lock));
	KASSERT(sig > 0);
	l->l_sigpendset = nullptr;
	// A system call that swapped the mask for its wait left the old one in l_sigoldmask. The
	// handler must return to that one, not to the temporary mask.
	if (l->l_sigrestore) {
		returnmask = l->l_sigoldmask;
		l->l_sigrestore = 0;
	} else {
		returnmask = *sigblockedset(l);
	}
	if (sp != nullptr) {
		(void)sigget(sp, &ksi, sig, nullptr);
	} else {
		// A debugger's signal: its record, if one is still queued.
		siggetinfo(&l->l_sigpend, &ksi, sig);
		if (ksi.ksi_code == SI_NOINFO)
			siggetinfo(&p->p_sigpend, &ksi, sig);
	}

	const uint32_t handler = SIGACTION(p, sig).sa_handler;
	if (&ktrace_on != nullptr && ktrace_on != 0 && ktr_psig != nullptr) {
		// The trace may sleep: not under p_lock.
		mutex_exit(&p->p_lock);
		ktr_psig(sig, handler, &returnmask, &ksi);
		mutex_enter(&p->p_lock);
	}
	// sigexit does not return. issignal has already dropped the harmless defaults, so what is left
	// ends the process.
	if (handler == SIG_DFL)
		sigexit(l, sig);
	KASSERT(handler != SIG_IGN && !sigismember(sigblockedset(l), sig));
	kpsendsig(l, &ksi, &returnmask);
}

void
kpsendsig(struct lwp *l, const ksiginfo_t *ksi, const sigset_t *mask)
{
	struct proc *p = l->l_proc;

	KASSERT(mutex_owned(&p->p_lock));
	if ((p->p_flag & PK_SA) != 0 && sa_upcall != nullptr) {
		// The library takes the signal: a signal upcall carries it.
		const int crit = (l->l_pflag & LP_SA_NOBLOCK) != 0;
		// siginfo_alloc below may sleep, and that sleep must not cause an upcall of its own. The
		// former setting is remembered, so a caller that had the flag set keeps it.
		l->l_pflag |= LP_SA_NOBLOCK;
		mutex_exit(&p->p_lock);
		siginfo_t *si = siginfo_alloc();
		si->_info = ksi->ksi_info;
		const bool trap = KSI_TRAP_P(ksi);
		// On success the upcall owns the record and releases it through siginfo_free; on failure
		// it is freed here.
		if (sa_upcall(l, SA_UPCALL_SIGNAL | SA_UPCALL_DEFER_EVENT | SA_UPCALL_DEFER_INTERRUPTED,
		    trap ? l : nullptr, trap ? nullptr : l, sizeof(*si), si, siginfo_free) != 0)
			siginfo_free(si);
		if (!crit)
			l->l_pflag &= ~LP_SA_NOBLOCK;
		mutex_enter(&p->p_lock);
		return;
	}
	// An action of the old interface (versions 0 and 1) takes the old
	// frame whatever the emulation's own sender is.
	const int vers = p->p_sigacts->sa_sigdesc[ksi->ksi_signo].sd_vers;
	if ((vers == 0 || vers == 1) && (p->p_flag & PK_OLDSIGRETURN) != 0)
		sendsig(ksi, mask);
	else if (p->p_emul != nullptr && p->p_emul->e_sendsig != nullptr)
		(*p->p_emul->e_sendsig)(ksi, mask);
	else
		sendsig(ksi, mask);
}

void (*sendsig_sigcontext_vec)(const ksiginfo_t *, const sigset_t *);

// Picks the frame format from the trampoline version registered with the action. If no sender
// fits, the handler cannot be called and the process ends with SIGILL.
void
sendsig(const ksiginfo_t *ksi, const sigset_t *mask)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	const int sig = ksi->ksi_signo;
	const int vers = p->p_sigacts->sa_sigdesc[sig].sd_vers;

	if (vers >= __SIGTRAMP_SIGINFO_VERSION && vers <= __SIGTRAMP_SIGINFO_VERSION_MAX) {
		sendsig_siginfo(ksi, mask);
		return;
	}
	if ((vers == 0 || vers == 1) && sendsig_sigcontext_vec != nullptr) {
		(*sendsig_sigcontext_vec)(ksi, mask);
		return;
	}
	printf("sendsig: bad version %d\n", vers);
	sigexit(l, SIGILL);
}

// Bookkeeping for entering a handler: the trap details are forgotten, the action's mask is added
// to the blocked set, and a one-shot action goes back to its default.
void
sendsig_reset(struct lwp *l, int sig)
{
	struct proc *p = l->l_proc;
	struct sigacts *ps = p->p_sigacts;

	KASSERT(mutex_owned(&p->p_lock));
	p->p_sigctx.ps_lwp = nullptr;
	p->p_sigctx.ps_code = 0;
	p->p_sigctx.ps_signo = 0;
	mutex_spin_enter(&ps->sa_mutex);
	sigplusset(&SIGACTION(p, sig).sa_mask, sigblockedset(l));
	if ((SIGACTION(p, sig).sa_flags & SA_RESETHAND) != 0) {
		sigdelset(&p->p_sigctx.ps_sigcatch, sig);
		// With the handler gone, a signal ignored by default has to be in the ignored set again.
		// SIGCONT stays out, as it must still reach the code that resumes a stopped process.
		if (sig != SIGCONT && (sigprop[sig] & SA_IGNORE) != 0)
			sigaddset(&p->p_sigctx.ps_sigignore, sig);
		SIGACTION(p, sig).sa_handler = SIG_DFL;
	}
	mutex_spin_exit(&ps->sa_mutex);
}

void
sigdelivery_get(struct lwp *l, int sig, struct sigdelivery *sd)
{
	struct proc *p = l->l_proc;

	KASSERT(mutex_owned(&p->p_lock));
	// For a number out of range the handler, trampoline and flags are left untouched; only the
	// stack and context fields are set.
	if (sig > 0 && sig < NSIG) {
		const struct sigact_sigdesc *d = &p->p_sigacts->sa_sigdesc[sig];
		sd->sd_handler = d->sd_sigact.sa_handler;
		sd->sd_tramp = d->sd_tramp;
		sd->sd_flags = d->sd_sigact.sa_flags;
	}
	sd->sd_sigstk = &l->l_sigstk;
	sd->sd_ctxlink = l->l_ctxlink;
}

// The core-dump hook, where the image has the core-dump code (an option).
#pragma weak coredump_vec

void
sigexit(struct lwp *l, int sig)
{
	struct proc *p = l->l_proc;
	int exitsig = sig;

	KASSERT(mutex_owned(&p->p_lock));
	if ((p->p_sflag & PS_WCORE) != 0) {
		// Another LWP is writing the core: this one is suspended and exits.
		lwp_lock(l);
		l->l_flag |= (LW_WCORE | LW_WEXIT | LW_WSUSPEND);
		lwp_unlock(l);
		mutex_exit(&p->p_lock);
		lwp_userret(l);
		panic("sigexit 1");
	}
	if ((p->p_sflag & PS_WEXIT) != 0) {
		mutex_exit(&p->p_lock);
		lwp_exit(l);
		panic("sigexit 2");
	}
	const bool docore = (sigprop[sig] & SA_CORE) != 0;
	if (docore) {
		p->p_sflag |= PS_WCORE;
		for (;;) {
			struct lwp *t;
			LIST_FOREACH(t, &p->p_lwps, l_sibling) {
				lwp_lock(t);
				if (t == l) {
					// Another LWP may have asked this one to suspend. Honouring that would leave
					// nobody to write the core.
					t->l_flag &= ~LW_WSUSPEND;
					lwp_unlock(t);
					continue;
				}
				t->l_flag |= (LW_WCORE | LW_WEXIT);
				if (t->l_stat == LSSLEEP && t->l_syncobj == &sa_sobj) {
					// Spare activations sleep uninterruptibly: they
					// leave rather than hold the core up.
					t->l_flag |= LW_WSUSPEND;
					// setrunnable releases the LWP's lock, which is why this branch has no unlock.
					setrunnable(t);
					continue;
				}
				lwp_suspend(l, t);
			}
			// One running LWP is this one. Until then it waits for the others to suspend in
			// lwp_userret, which broadcasts p_lwpcv, and walks the list again after each wakeup.
			if (p->p_nrlwps == 1)
				break;
			p->p_nlwpwait++;
			cv_broadcast(&p->p_lwpcv);
			cv_wait(&p->p_lwpcv, &p->p_lock);
			p->p_nlwpwait--;
		}
	}
	p->p_sigctx.ps_signo = sig;
	p->p_acflag |= AKILLED;
	if (docore) {
		mutex_exit(&p->p_lock);
		// The first test asks whether the weak symbol is linked in at all, the second whether a
		// hook is installed. Without either the dump counts as failed with ENOSYS.
		const int error = &coredump_vec != nullptr && coredump_vec != nullptr
		    ? (*coredump_vec)(l, nullptr) : ENOSYS;
		if (kern_logsigexit != 0) {
			const int uid = l->l_cred != nullptr ? (int)kauth_cred_geteuid(l->l_cred) : -1;
			if (error == 0)
				log(LOG_INFO, "pid %d (%s), uid %d: exited on signal %d (core dumped)\n",
				    p->p_pid, p->p_comm, uid, sig);
			else
				log(LOG_INFO, "pid %d (%s), uid %d: exited on signal %d "
				    "(core not dumped, err = %d)\n", p->p_pid, p->p_comm, uid, sig, error);
		}
		// Added only after a successful dump, so the parent's wait status tells whether a core
		// exists.
		if (error == 0)
			exitsig |= WCOREFLAG;
		mutex_enter(&p->p_lock);
	}
	// LWPs parked for the dump stay suspended while this is set; with it clear, lwp_userret lets
	// them exit.
	p->p_sflag &= ~PS_WCORE;
	exit1(l, exitsig);
}

// The work an LWP does on its way to user mode: signals, exit and
// suspension requests.
void
lwp_userret(struct lwp *l)
{
	struct proc *p = l->l_proc;

	// A blocked activation that woke reports itself and never returns.
	if ((l->l_flag & LW_SA_BLOCKING) != 0 && sa_unblock_userret != nullptr)
		sa_unblock_userret(l);
	for (;;) {
		// While another LWP writes the core this one waits suspended, so
		// that its registers are in the core; exit1 wakes it to exit.
		if ((l->l_flag & LW_WEXIT) != 0 &&
		    ((l->l_flag & LW_WCORE) == 0 || (p->p_sflag & PS_WCORE) == 0))
			lwp_exit(l);
		if ((l->l_flag & LW_PENDSIG) != 0 && (l->l_flag & LW_WEXIT) == 0) {
			mutex_enter(&p->p_lock);
			int sig;
			while ((sig = issignal(l)) != 0)
				postsig(sig);
			mutex_exit(&p->p_lock);
			// Taking signals may have released p_lock, so exit and suspension requests are looked
			// at again before going on.
			continue;
		}
		if ((l->l_flag & LW_WSUSPEND) != 0) {
			mutex_enter(&p->p_lock);
			p->p_nrlwps--;
			// Tells an LWP in sigexit that one fewer is running.
			cv_broadcast(&p->p_lwpcv);
			lwp_lock(l);
			l->l_stat = LSSUSPENDED;
			mutex_exit(&p->p_lock);
			(void)mi_switch(l);
			continue;
		}
		if ((l->l_flag & LW_LWPCTL) != 0) {
			// The borrowed block was the parent's until now.
			lwp_lock(l);
			if (l->l_lwpctl != nullptr) {
				l->l_lwpctl->lc_curcpu = (int32_t)l->l_cpu->ci_data.cpu_index;
				l->l_lwpctl->lc_pctr = l->l_lwpctl->lc_pctr + 1;
			}
			// Clearing the flag makes this update happen just once, on the first return to user
			// mode.
			l->l_flag &= ~LW_LWPCTL;
			lwp_unlock(l);
		}
		break;
	}
	if (l->l_proc->p_timerpend != 0)
		timerupcall(l);
	if ((l->l_flag & LW_SA_UPCALL) != 0 && sa_upcall_userret != nullptr)
		sa_upcall_userret(l);
}

// ---- stopping and continuing ----

// A sleeper a stop may catch where it sleeps: an interruptible one, or a
// spare or unblocked activation, which sleeps uninterruptibly until the
// VP needs it and would otherwise hold the stop up for ever.
static bool
lwp_stoppable_sleep(const struct lwp *l)
{
	return l->l_stat == LSSLEEP &&
	    ((l->l_flag & LW_SINTR) != 0 || l->l_syncobj == &sa_sobj);
}

// Starts a stop; it may finish later. Sleepers are stopped where they are, running LWPs are told
// to stop themselves through issignal and sigswitch, and proc_stop_callout picks up the rest.
// p_nrlwps reaching zero marks the end.
void
proc_stop(struct proc *p, int notify, int sig)
{
	struct lwp *l;

	KASSERT(mutex_owned(&p->p_lock));
	p->p_sflag |= PS_STOPPING;
	if (notify)
		p->p_sflag |= PS_NOTIFYSTOP;
	else
		p->p_sflag &= ~PS_NOTIFYSTOP;
	membar_producer();

	LIST_FOREACH(l, &p->p_lwps, l_sibling) {
		lwp_lock(l);
		if (lwp_stoppable_sleep(l)) {
			// The wait channel is kept, so proc_unstop can tell that this LWP has to go back to
			// its sleep.
			l->l_stat = LSSTOP;
			p->p_nrlwps--;
		}
		lwp_unlock(l);
	}
	if (p->p_nrlwps == 0) {
		// Finishing needs proc_lock, which may not be acquired while p_lock is held. Without it
		// the work is left to the callout one tick later.
		if (mutex_owned(proc_lock))
			proc_stop_done(p, true, PS_NOCLDSTOP);
		else
			callout_schedule(&proc_stop_ch, 1);
		return;
	}
	LIST_FOREACH(l, &p->p_lwps, l_sibling)
		(void)sigpost(l, SIG_DFL, SA_STOP, sig);
	// An LWP may fall asleep before it notices the request, so the callout checks again.
	callout_schedule(&proc_stop_ch, 1);
}

static void
proc_stop_done(struct proc *p, bool notify, int mask)
{
	KASSERT(mutex_owned(proc_lock));
	KASSERT(mutex_owned(&p->p_lock));
	p->p_sflag &= ~PS_STOPPING;
	p->p_stat = SSTOP;
	// Marks a stop the parent has not collected yet. The child count raised next is lowered when
	// the process is continued with this still zero.
	p->p_waited = 0;
	if (p->p_pptr != nullptr)
		p->p_pptr->p_nstopchild++;
	if ((p->p_sflag & PS_NOTIFYSTOP) != 0 && p->p_pptr != nullptr) {
		if (notify)
			child_psignal(p, mask);
		cv_broadcast(&p->p_pptr->p_waitcv);
	}
}

static void
proc_stop_callout(void *)
{
	struct proc *p;
	bool more = false;

	mutex_enter(proc_lock);
restart:
	// Completes stops that proc_stop could not, and runs again in one tick as long as some process
	// still has LWPs running.
	LIST_FOREACH(p, &allproc, p_list) {
		if ((p->p_flag & PK_MARKER) != 0)
			continue;
		mutex_enter(&p->p_lock);
		if ((p->p_sflag & PS_STOPPING) == 0) {
			mutex_exit(&p->p_lock);
			continue;
		}
		struct lwp *l;
		LIST_FOREACH(l, &p->p_lwps, l_sibling) {
			lwp_lock(l);
			if (lwp_stoppable_sleep(l)) {
				l->l_stat = LSSTOP;
				p->p_nrlwps--;
			}
			lwp_unlock(l);
		}
		if (p->p_nrlwps == 0) {
			const bool notified = (p->p_sflag & PS_NOTIFYSTOP) != 0;
			proc_stop_done(p, true, PS_NOCLDSTOP);
			mutex_exit(&p->p_lock);
			// Notifying the parent released p_lock for a while, so the walk starts over. It still
			// ends, because the process just done no longer has PS_STOPPING set.
			if (notified)
				goto restart;
			continue;
		}
		more = true;
		mutex_exit(&p->p_lock);
	}
	mutex_exit(proc_lock);
	if (more)
		callout_schedule(&proc_stop_ch, 1);
}

void
proc_unstop(struct proc *p)
{
	struct lwp *l;
	bool first = true;

	KASSERT(mutex_owned(proc_lock));
	KASSERT(mutex_owned(&p->p_lock));
	p->p_stat = SACTIVE;
	p->p_sflag &= ~PS_STOPPING;
	if (!p->p_waited && p->p_pptr != nullptr)
		p->p_pptr->p_nstopchild--;
	LIST_FOREACH(l, &p->p_lwps, l_sibling) {
		lwp_lock(l);
		if (l->l_stat != LSSTOP) {
			lwp_unlock(l);
			continue;
		}
		if (l->l_wchan == nullptr) {
			setrunnable(l);
			continue;
		}
		// One interruptible sleeper is woken to deal with the signal in p_xstat. The others return
		// to their sleep as if nothing had happened.
		if (p->p_xstat != 0 && first && (l->l_flag & LW_SINTR) != 0) {
			first = false;
			setrunnable(l);
			continue;
		}
		l->l_stat = LSSLEEP;
		p->p_nrlwps++;
		lwp_unlock(l);
	}
}

// ---- action tables ----

struct sigacts *
sigactsinit(struct proc *pp, int share)
{
	struct sigacts *ps = pp->p_sigacts;

	if (share && ps != nullptr) {
		atomic_inc_uint(&ps->sa_refcnt);
		return ps;
	}
	struct sigacts *nps = (struct sigacts *)pool_get(&sigacts_pool, PR_WAITOK);
	mutex_init(&nps->sa_mutex, MUTEX_DEFAULT, IPL_SCHED);
	nps->sa_refcnt = 1;
	if (ps != nullptr) {
		mutex_spin_enter(&ps->sa_mutex);
		memcpy(nps->sa_sigdesc, ps->sa_sigdesc, sizeof(nps->sa_sigdesc));
		mutex_spin_exit(&ps->sa_mutex);
	} else {
		memset(nps->sa_sigdesc, 0, sizeof(nps->sa_sigdesc));
	}
	return nps;
}

void
sigactsfree(struct sigacts *ps)
{
	// The static table of process 0 never came from the pool and must not be put there.
	if (ps == nullptr || ps == &sigacts0)
		return;
	if (atomic_dec_uint_nv(&ps->sa_refcnt) == 0) {
		mutex_destroy(&ps->sa_mutex);
		pool_put(&sigacts_pool, ps);
	}
}

void
sigactsunshare(struct proc *p)
{
	struct sigacts *ps = p->p_sigacts;

	if (ps != nullptr && ps->sa_refcnt == 1)
		return;
	// The copy is installed before the old reference is dropped, because sigactsinit still reads
	// the old table through p.
	p->p_sigacts = sigactsinit(p, 0);
	sigactsfree(ps);
}

// During exec, with a single LWP: caught signals go back to their
// defaults; ignored ones stay ignored, except SIGCHLD.
void
execsigs(struct proc *p)
{
	struct lwp *l = LIST_FIRST(&p->p_lwps);
	ksiginfoq_t kq;
	sigset_t tset;

	KASSERT(p->p_nlwps == 1);
	TAILQ_INIT(&kq);
	sigemptyset(&tset);
	// Must come first: with a shared table, the resets below would also change the actions of the
	// other processes using it.
	sigactsunshare(p);
	struct sigacts *ps = p->p_sigacts;

	mutex_enter(&p->p_lock);
	for (int sig = 1; sig < NSIG; sig++) {
		if (sigismember(&p->p_sigctx.ps_sigcatch, sig)) {
			if ((sigprop[sig] & SA_IGNORE) != 0) {
				// SIGCONT is not marked ignored even though its default does nothing, since it
				// still has to resume a stopped process.
				if (sig != SIGCONT)
					sigaddset(&p->p_sigctx.ps_sigignore, sig);
				// Instances of these signals were pending for a handler that no longer exists, and
				// are discarded below.
				sigaddset(&tset, sig);
			}
			SIGACTION(p, sig).sa_handler = SIG_DFL;
		}
		sigemptyset(&SIGACTION(p, sig).sa_mask);
		SIGACTION(p, sig).sa_flags = SA_RESTART;
	}
	sigclearall(p, &tset, &kq);
	sigemptyset(&p->p_sigctx.ps_sigcatch);
	p->p_flag &= ~(PK_NOCLDWAIT | PK_CLDSIGIGN);
	if (SIGACTION(p, SIGCHLD).sa_handler == SIG_IGN)
		SIGACTION(p, SIGCHLD).sa_handler = SIG_DFL;
	l->l_sigstk.ss_flags = SS_DISABLE;
	l->l_sigstk.ss_size = 0;
	l->l_sigstk.ss_sp = 0;
	l->l_sigwaited = nullptr;
	sigclear(&l->l_sigpend, nullptr, &kq);
	mutex_exit(&p->p_lock);
	(void)ps;
	// Done after p_lock is released, as the records are now on a private list.
	ksiginfo_queue_drain(&kq);
}

// Builds the three global masks from sigprop and gives the process its initial state: default
// actions, nothing caught or pending, and the signals that are harmless by default marked ignored.
void
siginit(struct proc *p)
{
	// Process 0 may be set up before its LWP is linked to it.
	struct lwp *l = p == &proc0 ? &lwp0 : LIST_FIRST(&p->p_lwps);

	sigemptyset(&contsigmask);
	sigemptyset(&stopsigmask);
	sigemptyset(&sigcantmask);
	for (int sig = 1; sig < NSIG; sig++) {
		const int prop = sigprop[sig];
		if ((prop & SA_CONT) != 0)
			sigaddset(&contsigmask, sig);
		if ((prop & SA_STOP) != 0)
			sigaddset(&stopsigmask, sig);
		if ((prop & SA_CANTMASK) != 0)
			sigaddset(&sigcantmask, sig);
	}

	if (p->p_sigacts == nullptr) {
		p->p_sigacts = &sigacts0;
		mutex_init(&sigacts0.sa_mutex, MUTEX_DEFAULT, IPL_SCHED);
	}
	struct sigacts *ps = p->p_sigacts;
	ps->sa_refcnt = 1;
	sigemptyset(&p->p_sigctx.ps_sigignore);
	for (int sig = 1; sig < NSIG; sig++) {
		if ((sigprop[sig] & SA_IGNORE) != 0 && sig != SIGCONT)
			sigaddset(&p->p_sigctx.ps_sigignore, sig);
		sigemptyset(&SIGACTION(p, sig).sa_mask);
		SIGACTION(p, sig).sa_flags = SA_RESTART;
	}
	p->p_sflag &= ~PS_NOCLDSTOP;
	sigpend_init(&p->p_sigpend);
	sigemptyset(&p->p_sigctx.ps_sigcatch);
	LIST_INIT(&p->p_sigwaiters);
	if (l != nullptr) {
		l->l_sigwaited = nullptr;
		l->l_sigstk.ss_flags = SS_DISABLE;
		l->l_sigstk.ss_sp = 0;
		l->l_sigstk.ss_size = 0;
		sigpend_init(&l->l_sigpend);
		cv_init(&l->l_sigcv, "sigwait");
	}
}

// Allow a signal between matching credentials, and SIGCONT within the
// sender's session.
static int
signal_listener_cb(kauth_cred_t cred, int action, void *cookie, void *arg0, void *arg1, void *,
                   void *)
{
	if (action != KAUTH_PROCESS_SIGNAL)
		return KAUTH_RESULT_DEFER;
	struct proc *p = (struct proc *)arg0;
	const int sig = (int)(intptr_t)arg1;
	if (kauth_cred_uidmatch(cred, p->p_cred))
		return KAUTH_RESULT_ALLOW;
	// Job control needs this: a shell may continue a job in its session even if the job now runs
	// under another user id.
	if (sig == SIGCONT && curproc != nullptr && curproc->p_pgrp != nullptr &&
	    p->p_pgrp != nullptr && curproc->p_pgrp->pg_session == p->p_pgrp->pg_session)
		return KAUTH_RESULT_ALLOW;
	return KAUTH_RESULT_DEFER;
}

// Expired POSIX timers post through the clock subsystem's hook, called
// with proc_lock held.
static void
ptimer_signal(struct proc *p, const struct ptimer_info *pi)
{
	ksiginfo_t ksi;

	KSI_INIT(&ksi);
	ksi.ksi_signo = pi->pi_signo;
	ksi.ksi_code = pi->pi_code;
	ksi.ksi_errno = pi->pi_errno;
	ksi.ksi_pid = pi->pi_pid;
	ksi.ksi_uid = pi->pi_uid;
	ksi.ksi_value = pi->pi_value.sival_int;
	kpsignal(p, &ksi, nullptr);
}

// Nothing pending survives exec.
static void
ksiginfo_exechook(struct proc *p, void *)
{
	ksiginfoq_t kq;

	TAILQ_INIT(&kq);
	mutex_enter(&p->p_lock);
	sigclearall(p, nullptr, &kq);
	mutex_exit(&p->p_lock);
	ksiginfo_queue_drain(&kq);
}

// May sleep for memory, so no spin lock may be held. The record is zeroed, so unused fields carry
// no old kernel data.
siginfo_t *
siginfo_alloc(void)
{
	siginfo_t *si = (siginfo_t *)pool_get(&siginfo_pool, PR_WAITOK);
	memset(si, 0, sizeof(*si));
	return si;
}

void
siginfo_free(void *si)
{
	pool_put(&siginfo_pool, si);
}

void
signal_init(void)
{
	pool_init(&sigacts_pool, sizeof(struct sigacts), 0, 0, 0, "sigacts", nullptr, IPL_NONE);
	pool_init(&siginfo_pool, sizeof(siginfo_t), 0, 0, 0, "siginfo", nullptr, IPL_NONE);
	pool_init(&ksiginfo_pool, sizeof(ksiginfo_t), 0, 0, 0, "ksiginfo", nullptr, IPL_VM);
	// Set only after the pools exist, since ksiginfo_alloc takes it as leave to use them.
	signal_pools_ready = true;
	(void)exechook_establish(ksiginfo_exechook, nullptr);
	callout_init(&proc_stop_ch, CALLOUT_MPSAFE);
	callout_setfunc(&proc_stop_ch, proc_stop_callout, nullptr);
	(void)kauth_listen_scope(KAUTH_SCOPE_PROCESS, signal_listener_cb, nullptr);
	// Process 0 may have been set up earlier, and doing it again would wipe its signal state.
	if (proc0.p_sigacts == nullptr)
		siginit(&proc0);
	lwp_sys_init();
	// From here on, other subsystems reach signal posting through these two hooks.
	file_psignal_hook = psignal;
	ptimer_post = ptimer_signal;
}
INIT_STEP(signal_init);

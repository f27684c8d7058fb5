// Process exit and wait: the teardown of an exiting process, its zombie,
// and the parent's collection of it.

#include "sys/types.h"
#include "sys/ras.h"
#include "uvm/uvm_extern.h"
#include "sys/exec.h"
#include "sys/filedesc.h"
#include "sys/hook.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/lwpctl.h"
#include "sys/resource.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/syscallargs.h"
#include "sys/wait.h"
#include "sys/acct.h"
#include "sys/ktrace.h"
#include "sys/timevar.h"
#include "sys/savar.h"
// sys/vnode.h needs the generated vnode operations header this library lacks.
struct vnode;
void vrele(struct vnode *);
#include "lib/libkern/libkern.h"

// Kernel tracing and scheduler activations are options.
#pragma weak ktrderef
#pragma weak sa_release

// The signal code's exit record for the parent: SIGCHLD information from
// the child's status word.
static void
exit_psignal(struct proc *p, struct proc *pp, ksiginfo_t *ksi)
{
	KSI_INIT(ksi);
	// Tracing overrides p_exitsig: a traced child is reported with SIGCHLD even if it was created
	// with another exit signal or with none.
	const bool traced = (p->p_slflag & (PSL_TRACED | PSL_FSTRACE)) != 0;
	if ((ksi->ksi_signo = traced ? SIGCHLD : p->p_exitsig) == SIGCHLD) {
		// The low seven bits hold the killing signal. An exit with 3 is 0x300, low bits 0, so
		// CLD_EXITED; death by signal 9 is 0x09, so CLD_KILLED, or CLD_DUMPED once WCOREFLAG is
		// set as well.
		const int st = p->p_xstat;
		if ((st & 0x7f) == 0 || (st & 0x7f) == WSTOPPED)
			ksi->ksi_code = CLD_EXITED;
		else if ((st & WCOREFLAG) != 0)
			ksi->ksi_code = CLD_DUMPED;
		else
			ksi->ksi_code = CLD_KILLED;
		ksi->ksi_info._reason._child._pid = p->p_pid;
		ksi->ksi_info._reason._child._uid =
		    p->p_cred != nullptr ? kauth_cred_geteuid(p->p_cred) : 0;
		ksi->ksi_status = st;
	}
	(void)pp;
}

// Makes every other LWP exit and waits until the caller is the only one.
// p_lock held.
void
exit_lwps(struct lwp *l)
{
	struct proc *p = l->l_proc;
	struct lwp *l2;

	KASSERT(mutex_owned(&p->p_lock));
	// Each pass marks all the other LWPs, then reaps until one is left. When lwp_wait fails, the
	// list is marked again, so LWPs still on it get the flag and the wakeup once more.
	for (;;) {
		LIST_FOREACH(l2, &p->p_lwps, l_sibling) {
			if (l2 == l)
				continue;
			lwp_lock(l2);
			l2->l_flag &= ~LW_SA;
			// Set before the wakeup, so the LWP finds the request when it next runs. An LWP that
			// is running or runnable, or in another uninterruptible sleep, gets only the flag and
			// is waited for below.
			l2->l_flag |= LW_WEXIT;
			// Activations park spare and unblocked LWPs uninterruptibly.
			if ((l2->l_stat == LSSLEEP &&
			     ((l2->l_flag & LW_SINTR) != 0 || l2->l_syncobj == &sa_sobj)) ||
			    l2->l_stat == LSSUSPENDED || l2->l_stat == LSSTOP) {
				setrunnable(l2); // releases the LWP's lock
				continue;
			}
			lwp_unlock(l2);
		}
		bool again = false;
		// The count includes the caller, so 1 means that it is alone.
		while (p->p_nlwps > 1) {
			if (lwp_wait(l, 0, nullptr, true) != 0) {
				again = true;
				break;
			}
		}
		if (!again)
			return;
	}
}

// With proc_lock held.
void
proc_reparent(struct proc *child, struct proc *parent)
{
	KASSERT(mutex_owned(proc_lock));
	if (child->p_pptr == parent)
		return;
	// p_nstopchild counts the children do_sys_wait could report: dead, zombie, or stopped and not
	// yet reported. The count has to move with the child, because do_sys_wait ends its walk early
	// when it is zero.
	if (child->p_stat == SZOMB || child->p_stat == SDEAD ||
	    (child->p_stat == SSTOP && !child->p_waited)) {
		child->p_pptr->p_nstopchild--;
		parent->p_nstopchild++;
	}
	// With any other exit signal the child would be passed over by a plain wait in init, which
	// takes only SIGCHLD children.
	if (parent == initproc)
		child->p_exitsig = SIGCHLD;
	LIST_REMOVE(child, p_sibling);
	LIST_INSERT_HEAD(&parent->p_children, child, p_sibling);
	child->p_pptr = parent;
	child->p_ppid = parent->p_pid;
}

// With p_lock held; never returns.
void
exit1(struct lwp *l, int rv)
{
	struct proc *p = l->l_proc;
	ksiginfoq_t kq;

	KASSERT(mutex_owned(&p->p_lock));
	if (__predict_false(p == initproc))
		panic("init died (signal %d, exit %d)", rv & 0x7f, (rv >> 8) & 0xff);

	// From here another LWP that calls sys_exit leaves through lwp_exit and does not enter exit1 a
	// second time.
	p->p_sflag |= PS_WEXIT;
	if (p->p_nlwps > 1)
		exit_lwps(l);
	// The weak symbol is null in a kernel without activations. p_lock is dropped around the call
	// and retaken, as the steps below need it.
	if (p->p_sa != nullptr && sa_release != nullptr) {
		mutex_exit(&p->p_lock);
		sa_release(p);
		mutex_enter(&p->p_lock);
	}

	TAILQ_INIT(&kq);
	// Ignoring every signal first keeps new ones from being queued behind the clearing. The
	// removed records are collected in kq and freed once p_lock is dropped.
	sigfillset(&p->p_sigctx.ps_sigignore);
	sigclearall(p, nullptr, &kq);
	p->p_stat = SDYING;
	mutex_exit(&p->p_lock);
	ksiginfo_queue_drain(&kq);

	if (p->p_lwpctl != nullptr)
		lwp_ctl_exit();
	// No listing or debugger looks at the process from here on.
	rw_enter(&p->p_reflock, RW_WRITER);
	// Timers, sequences, files and directories go before the actions.
	timers_free(p, TIMERS_ALL);
	(void)ras_purgeall();
	if (p->p_fd != nullptr) {
		fd_free();
		// The file sweep of kern.file skips a process whose p_fd is null.
		p->p_fd = nullptr;
	}
	if (p->p_cwdi != nullptr) {
		cwdfree(p->p_cwdi);
		p->p_cwdi = nullptr;
	}
	doexithooks(p);
	sigactsfree(p->p_sigacts);
	p->p_sigacts = nullptr;
	(void)acct_process(l);
	if (ktrderef != nullptr && p->p_tracep != nullptr)
		ktrderef(p);
	// Stored before the parent is told: exit_psignal and do_sys_wait both read the status from
	// here.
	p->p_xstat = rv;
	if (p->p_emul != nullptr && p->p_emul->e_proc_exit != nullptr)
		(*p->p_emul->e_proc_exit)(p);
	uvm_proc_exit(p);
	if (p->p_textvp != nullptr && exec_fileops != nullptr) {
		struct vnode *text = p->p_textvp;
		p->p_textvp = nullptr;
		exec_fileops->ef_rele(text);
	}

	// A leaving session leader gives back its terminal vnode's reference,
	// which may sleep: outside proc_lock.
	{
		struct vnode *ttyvp = nullptr;
		mutex_enter(proc_lock);
		struct session *s = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
		if (s != nullptr && s->s_leader == p) {
			ttyvp = s->s_ttyvp;
			s->s_ttyvp = nullptr;
		}
		mutex_exit(proc_lock);
		if (ttyvp != nullptr)
			vrele(ttyvp);
	}
	mutex_enter(proc_lock);
	// The parent of a vfork sleeps on its own p_waitcv until this flag clears. Clearing and
	// broadcast both happen under proc_lock, so the parent cannot wake and still see the flag.
	if ((p->p_lflag & PL_PPWAIT) != 0) {
		if (l->l_lcpage == nullptr) // borrowed: the parent keeps it
			l->l_lwpctl = nullptr;
		p->p_lflag &= ~PL_PPWAIT;
		cv_broadcast(&p->p_pptr->p_waitcv);
	}
	struct session *sp = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
	if (sp != nullptr && sp->s_leader == p) {
		// Hanging up the terminal joins with the terminal drivers.
		sp->s_ttyvp = nullptr;
		sp->s_leader = nullptr;
	}
	if (p->p_pgrp != nullptr)
		fixjobc(p, p->p_pgrp, 0);
	lwp_finispecific(l);
	proc_finispecific(p);

	// Children go to init; traced ones are killed.
	bool wakeinit = false;
	struct proc *q, *next;
	for (q = LIST_FIRST(&p->p_children); q != nullptr; q = next) {
		// Taken now, since proc_reparent moves q to another parent's list and its sibling link
		// then leads there.
		next = LIST_NEXT(q, p_sibling);
		if (initproc == nullptr)
			break;
		wakeinit = true;
		if ((q->p_slflag & PSL_TRACED) != 0) {
			mutex_enter(&q->p_lock);
			q->p_slflag &= ~(PSL_TRACED | PSL_FSTRACE | PSL_SYSCALL);
			mutex_exit(&q->p_lock);
			// A debugger's child goes back to its original parent. If that is the exiting process
			// itself, init takes it; otherwise proc_reparent would see no change and leave the
			// child on a dying parent.
			struct proc *to = q->p_opptr != nullptr ? q->p_opptr : initproc;
			q->p_opptr = nullptr;
			proc_reparent(q, to == p ? initproc : to);
			killproc(q, "orphaned traced process");
		} else {
			proc_reparent(q, initproc);
		}
	}

	LIST_REMOVE(l, l_list);
	LIST_REMOVE(p, p_list);
	LIST_INSERT_HEAD(&zombproc, p, p_list);
	// SDEAD means exited but not yet collectable. do_sys_wait remembers such a child and sleeps
	// for it, even under WNOHANG, until SZOMB is set below.
	p->p_stat = SDEAD;
	struct proc *pp = p->p_pptr;
	// Counted by hand, as the process died without changing parents; proc_free takes it off again.
	pp->p_nstopchild++;
	LIST_REMOVE(p, p_sibling);
	LIST_INSERT_HEAD(&pp->p_children, p, p_sibling);

	// A parent that ignores its children never collects them, so init gets the zombie.
	// proc_reparent moves the count too, because the state is already SDEAD.
	if ((pp->p_flag & (PK_NOCLDWAIT | PK_CLDSIGIGN)) != 0 && initproc != nullptr &&
	    pp != initproc) {
		proc_reparent(p, initproc);
		wakeinit = true;
		// The parent may be sleeping in wait for this last child; waking it lets it find an empty
		// list and return ECHILD.
		if (LIST_FIRST(&pp->p_children) == nullptr)
			cv_broadcast(&pp->p_waitcv);
		pp = initproc;
	}
	// An exit signal of zero sends nothing, but the broadcast on p_waitcv further down still wakes
	// a waiting parent.
	if ((p->p_slflag & PSL_FSTRACE) == 0 && p->p_exitsig != 0) {
		ksiginfo_t ksi;
		exit_psignal(p, pp, &ksi);
		mutex_enter(&pp->p_lock);
		kpsignal2(pp, &ksi);
		mutex_exit(&pp->p_lock);
	}
	if (wakeinit && initproc != nullptr)
		cv_broadcast(&initproc->p_waitcv);
	(void)callout_halt(&l->l_timeout_ch, nullptr);
	// A zombie is listed without the hold.
	rw_exit(&p->p_reflock);

	mutex_enter(&p->p_lock);
	// Other holders of the LWP must let go before it turns zombie, because proc_free will free it.
	lwp_drainrefs(l);
	lwp_lock(l);
	l->l_prflag &= ~LPR_DETACHED;
	l->l_stat = LSZOMB;
	lwp_unlock(l);
	p->p_stat = SZOMB;
	// The last LWP moves from the running to the zombie count. p_nlwps stays at 1, which proc_free
	// asserts.
	p->p_nrlwps--;
	p->p_nzlwps++;
	p->p_ndlwps = 0;
	mutex_exit(&p->p_lock);

	// Sent after SZOMB is set. A woken parent needs proc_lock to go on, so it sees the finished
	// state.
	cv_broadcast(&p->p_pptr->p_waitcv);
	mutex_exit(proc_lock);

	// From here nothing may sleep.
	cpu_lwp_free(l, 1);
	(void)splsched();
	lwp_exit_switchaway(l);
	panic("exit1");
}

int
sys_exit(struct lwp *l, const struct sys_exit_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;

	mutex_enter(&p->p_lock);
	// Another LWP is already in exit1 and waits for this one in exit_lwps, so only this LWP exits.
	// exit1 needs p_lock, dropped here, so lwp_exit must not return.
	if ((p->p_sflag & PS_WEXIT) != 0) {
		mutex_exit(&p->p_lock);
		lwp_exit(l);
	}
	// Only the low byte survives: exit(261) gives 5, stored as 0x500.
	exit1(l, W_EXITCODE(uap->rval & 0xff, 0));
}

// A collected child's usage, with its run times and what it collected
// itself, counted into its parent's children's usage; proc_lock held.
static void
collect_rusage(struct proc *parent, struct proc *child, struct rusage *ru)
{
	// Without statistics ru keeps the zeros do_sys_wait put there.
	if (child->p_stats == nullptr)
		return;
	struct rusage cru = child->p_stats->p_ru;
	struct timeval ut, st;
	mutex_enter(&child->p_lock);
	calcru(child, &ut, &st, nullptr, nullptr);
	mutex_exit(&child->p_lock);
	cru.ru_utime.tv_sec = ut.tv_sec;
	cru.ru_utime.tv_usec = (int32_t)ut.tv_usec;
	cru.ru_stime.tv_sec = st.tv_sec;
	cru.ru_stime.tv_usec = (int32_t)st.tv_usec;
	ruadd(&cru, &child->p_stats->p_cru);
	if (ru != nullptr)
		*ru = cru;
	if (parent->p_stats != nullptr) {
		mutex_enter(&parent->p_lock);
		ruadd(&parent->p_stats->p_cru, &cru);
		mutex_exit(&parent->p_lock);
	}
}

// Collects a zombie; proc_lock held, released.
static void
proc_free(struct proc *p)
{
	struct proc *parent = p->p_pptr;
	struct lwp *l = LIST_FIRST(&p->p_lwps);

	KASSERT(mutex_owned(proc_lock));
	KASSERT(p->p_nlwps == 1 && l != nullptr);
	sched_proc_exit(parent, p);
	p->p_xstat = 0;
	// A lookup by pid that still finds the process treats SIDL as no child.
	p->p_stat = SIDL;
	LIST_REMOVE(p, p_list);
	parent->p_nstopchild--;
	LIST_REMOVE(p, p_sibling);
	proc_free_pid(p->p_pid);
	// The process is now off the lists and its pid is free, so the rest is torn down without
	// proc_lock.
	proc_leavepgrp(p); // releases proc_lock

	if (l->l_cred != nullptr) {
		kauth_cred_free(l->l_cred);
		l->l_cred = nullptr;
	}
	lwp_free(l, false, true);
	// The uid is needed to lower that user's process count, so the credential is freed after it.
	if (p->p_cred != nullptr) {
		(void)chgproccnt(kauth_cred_getuid(p->p_cred), -1);
		kauth_cred_free(p->p_cred);
	}
	if (p->p_limit != nullptr)
		lim_free(p->p_limit);
	if (p->p_stats != nullptr)
		pstatsfree(p->p_stats);
	mutex_destroy(&p->p_auxlock);
	mutex_destroy(&p->p_lock);
	cv_destroy(&p->p_waitcv);
	cv_destroy(&p->p_lwpcv);
	proc_free_mem(p);
}

// The effective exit signal: SIGCHLD for a traced child.
static int
exitsig_of(struct proc *c)
{
	return (c->p_slflag & (PSL_TRACED | PSL_FSTRACE)) != 0 ? SIGCHLD : c->p_exitsig;
}

int
do_sys_wait(int *pid, int *status, int options, struct rusage *ru)
{
	struct lwp *l = curlwp;
	struct proc *parent = l->l_proc;
	struct proc *child, *dead;
	int error;

	if (ru != nullptr)
		memset(ru, 0, RUSAGE32_SIZE);
	mutex_enter(proc_lock);
	// Callers that set WOPTSCHECKED have vetted the options and get no translation of pid 0. For
	// the others, 0 means their own process group: in group 120 it becomes -120.
	if ((options & WOPTSCHECKED) == 0) {
		if ((options & ~(WNOHANG | WUNTRACED | WALTSIG | WALLSIG)) != 0) {
			mutex_exit(proc_lock);
			*pid = 0;
			return EINVAL;
		}
		if (*pid == 0)
			*pid = -parent->p_pgrp->pg_id;
	}
	// cv_wait_sig drops proc_lock while asleep, so every wakeup starts again from the head of the
	// list. error stays ECHILD until some child matches.
	for (;;) {
		error = ECHILD;
		dead = nullptr;
		child = nullptr;
		struct proc *c;
		for (c = LIST_FIRST(&parent->p_children); c != nullptr; c = LIST_NEXT(c, p_sibling)) {
			bool named = false;
			if (*pid > 0) {
				if (c->p_pid != *pid) {
					// A named pid is looked up directly instead of walking on; if it is not this
					// parent's child, ECHILD stands.
					c = proc_find_raw(*pid);
					if (c == nullptr || c->p_stat == SIDL || c->p_pptr != parent)
						break;
				}
				named = true;
			} else if (*pid < -1 && c->p_pgrp->pg_id != (pid_t)(0u - (u_int)*pid)) {
				// Unsigned negation turns -300 into group 300 and cannot overflow, even for the
				// lowest pid value.
				continue;
			}
			if ((options & WALLSIG) == 0) {
				// WALTSIG selects the children with an exit signal other than SIGCHLD, a plain
				// wait those with SIGCHLD, counting traced ones in. WALLSIG skips the test.
				const bool skip = (options & WALTSIG) != 0 ? c->p_exitsig == SIGCHLD
				                                           : exitsig_of(c) != SIGCHLD;
				if (skip) {
					if (named)
						break;
					continue;
				}
			}
			error = 0;
			if ((options & WNOZOMBIE) == 0) {
				if (c->p_stat == SZOMB) {
					child = c;
					break;
				}
				if (c->p_stat == SDEAD)
					dead = c;
			}
			if (c->p_stat == SSTOP && c->p_waited == 0 &&
			    ((c->p_slflag & PSL_TRACED) != 0 || (options & WUNTRACED) != 0)) {
				// A stop is reported once, so it also leaves the count. WNOWAIT changes neither,
				// and the next wait reports it again.
				if ((options & WNOWAIT) == 0) {
					c->p_waited = 1;
					parent->p_nstopchild--;
				}
				child = c;
				break;
			}
			// With a count of zero no later child can be reported, and error is already 0.
			if (parent->p_nstopchild == 0 || named)
				break;
		}
		if (child != nullptr || error != 0 ||
		    ((options & WNOHANG) != 0 && dead == nullptr))
			break;
		if ((error = cv_wait_sig(&parent->p_waitcv, proc_lock)) != 0) {
			mutex_exit(proc_lock);
			*pid = 0;
			return error;
		}
	}

	if (child == nullptr) {
		mutex_exit(proc_lock);
		*pid = 0;
		return error;
	}
	*pid = child->p_pid;
	*status = child->p_xstat;
	// p_xstat holds the stop signal here: signal 17 is returned as 0x117f.
	if (child->p_stat == SSTOP) {
		mutex_exit(proc_lock);
		*status = W_STOPCODE(*status);
		return 0;
	}
	if ((options & WNOWAIT) != 0) {
		mutex_exit(proc_lock);
		return 0;
	}
	// Must come before proc_free, which frees the statistics and releases proc_lock.
	collect_rusage(parent, child, ru);
	proc_free(child);
	return 0;
}

int
sys___wait450(struct lwp *l, const struct sys___wait450_args *uap, register_t *retval)
{
	int status = 0, pid = uap->pid, error;
	struct rusage ru;
	static_assert(sizeof(ru) == RUSAGE32_SIZE);

	error = do_sys_wait(&pid, &status, uap->options, uap->rusage != 0 ? &ru : nullptr);
	retval[0] = pid;
	// A pid of 0 covers both failure and WNOHANG with nothing to report, where error is 0.
	if (pid == 0)
		return error;
	// The zombie is already freed, so a failed copyout returns an error but cannot bring the child
	// back.
	if (uap->status != 0)
		error = copyout(&status, syscallarg_uptr(uap->status), sizeof(status));
	if (error == 0 && uap->rusage != 0)
		error = copyout(&ru, syscallarg_uptr(uap->rusage), sizeof(ru));
	return error;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_exit, sys_exit, const struct sys_exit_args *);
SYSCALL_RECORD(SYS___wait450, sys___wait450, const struct sys___wait450_args *);

// Process creation: fork1 and the fork, vfork and clone system calls.

#include "sys/types.h"
#include "sys/filedesc.h"
#include "sys/hook.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallvar.h"
#include "sys/sched.h"
#include "sys/kauth.h"
#include "sys/resource.h"
#include "sys/time.h"
#include "sys/ras.h"
#include "sys/syslog.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "sys/exec.h"
#include "sys/ktrace.h"

// Kernel tracing, an option: children that inherit the trace.
#pragma weak ktrace_fork

int forkfsleep;

extern int hz;
extern volatile int hardclock_ticks;

#include "machine/trap.h"

static void
fork_refused(const char *wmesg)
{
	// -1 means nothing logged yet. With hz at 100, a message at tick 5000 holds back the next
	// until tick 6000.
	static int last_log = -1;

	// "table is full" at most once per ten seconds.
	if (last_log < 0 || hardclock_ticks - last_log >= 10 * hz) {
		last_log = hardclock_ticks;
		log(LOG_ERR, "%s: table is full - %s\n", "proc", "increase kern.maxproc or NPROC");
	}
	// Slows a program that retries in a loop; zero means no delay.
	if (forkfsleep != 0)
		(void)kpause(wmesg, false, forkfsleep, nullptr);
}

// Works in three stages: reserve the counts and the u-area, where failure is still possible; build
// the process and its LWP in private; then link and start them under proc_lock. retval and
// rnewprocp are written only on success.
int
fork1(struct lwp *l1, int flags, int exitsig, void *stack, size_t stacksize,
      void (*func)(void *), void *arg, register_t *retval, struct proc **rnewprocp)
{
	struct proc *p1 = l1->l_proc;
	const uid_t uid = kauth_cred_getuid(l1->l_cred);

	// The count includes the new process.
	int count = (int)atomic_inc_uint_nv(&nprocs);
	// The slot is taken before the test, so two forks at once cannot both claim the last one. With
	// maxproc 100, the fork that brings nprocs to 99 passes; the one that brings it to 100 is
	// refused and gives the slot back.
	if (count >= maxproc ||
	    kauth_authorize_process(l1->l_cred, KAUTH_PROCESS_FORK, p1, KAUTH_ARG(count), nullptr,
	                            nullptr) != 0) {
		atomic_dec_uint(&nprocs);
		fork_refused("forkmx");
		return EAGAIN;
	}
	// This count also includes the child: with a limit of 160, the 160th process is allowed and
	// the 161st refused, unless the caller is the superuser.
	count = chgproccnt(uid, 1);
	if (kauth_authorize_generic(l1->l_cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0 &&
	    (rlim_t)count > p1->p_limit->pl_rlimit[RLIMIT_NPROC].rlim_cur) {
		(void)chgproccnt(uid, -1);
		atomic_dec_uint(&nprocs);
		if (forkfsleep != 0)
			(void)kpause("forkulim", false, forkfsleep, nullptr);
		return EAGAIN;
	}
	const vaddr_t uaddr = uvm_uarea_alloc();
	if (uaddr == 0) {
		(void)chgproccnt(uid, -1);
		atomic_dec_uint(&nprocs);
		return ENOMEM;
	}

	// From here the fork cannot fail. The child is in state SIDL and on no
	// list: nobody else reaches it.
	struct proc *p2 = proc_alloc();
	p2->p_nice = p1->p_nice;
	memcpy(p2->p_comm, p1->p_comm, sizeof(p2->p_comm));
	LIST_INIT(&p2->p_lwps);
	LIST_INIT(&p2->p_children);
	// Only these flags are inherited. PK_SYSTEM is not among them and comes from FORK_SYSTEM
	// alone.
	p2->p_flag = p1->p_flag & (PK_SUGID | PK_NOCLDWAIT | PK_32 | PK_CLDSIGIGN);
	if ((flags & FORK_SYSTEM) != 0)
		p2->p_flag |= PK_SYSTEM | PK_NOCLDWAIT;

	mutex_init(&p2->p_auxlock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&p2->p_lock, MUTEX_DEFAULT, IPL_NONE);
	rw_init(&p2->p_reflock);
	mutex_init(&p2->p_stmutex, MUTEX_SPIN, IPL_HIGH);
	cv_init(&p2->p_waitcv, "wait");
	cv_init(&p2->p_lwpcv, "lwpwait");

	kauth_proc_fork(p1, p2);
	p2->p_raslist = nullptr;
	(void)ras_fork(p1, p2);

	if ((flags & FORK_SHAREFILES) != 0)
		fd_share(p2);
	else if ((flags & FORK_CLEANFILES) != 0)
		p2->p_fd = fd_init(nullptr);
	else if (p1->p_fd != nullptr)
		p2->p_fd = fd_copy();
	if ((flags & FORK_SHARECWD) != 0)
		cwdshare(p2);
	else
		p2->p_cwdi = cwdinit();

	// Limits the parent may write to are copied, so later changes stay private. Otherwise both
	// processes use one structure, kept alive by the added reference.
	if (p1->p_limit->pl_writeable) {
		p2->p_limit = lim_copy(p1->p_limit);
	} else {
		lim_addref(p1->p_limit);
		p2->p_limit = p1->p_limit;
	}

	// Set before the child can run, because the wait at the end of this function lasts until the
	// flag is cleared.
	p2->p_lflag = (flags & FORK_PPWAIT) != 0 ? PL_PPWAIT : 0;
	p2->p_sflag = 0;
	p2->p_slflag = 0;
	// FORK_NOWAIT hands the child to init. While initproc is still null, the caller stays the
	// parent.
	struct proc *parent = (flags & FORK_NOWAIT) != 0 && initproc != nullptr ? initproc : p1;
	p2->p_pptr = parent;
	p2->p_ppid = parent->p_pid;

	p2->p_sigacts = sigactsinit(p1, flags & FORK_SHARESIGS);
	TAILQ_INIT(&p2->p_sigpend.sp_info);
	LIST_INIT(&p2->p_sigwaiters);
	p2->p_emul = p1->p_emul;
	if (p2->p_emul != nullptr && p2->p_emul->e_syscall_intern != nullptr)
		(*p2->p_emul->e_syscall_intern)(p2);
	p2->p_execsw = p1->p_execsw;
	p2->p_textvp = nullptr;
	if (exec_fileops != nullptr && p1->p_textvp != nullptr) {
		// The child's pointer is a use of its own, so it needs its own reference.
		exec_fileops->ef_ref(p1->p_textvp);
		p2->p_textvp = p1->p_textvp;
	}
	p2->p_psstrp = p1->p_psstrp;
	p2->p_stackbase = p1->p_stackbase;
	mutex_enter(&p1->p_lock);
	p2->p_sigctx.ps_sigignore = p1->p_sigctx.ps_sigignore;
	p2->p_sigctx.ps_sigcatch = p1->p_sigctx.ps_sigcatch;
	p2->p_sflag |= p1->p_sflag & (PS_STOPFORK | PS_STOPEXEC | PS_NOCLDSTOP);
	sched_proc_fork(p1, p2);
	mutex_exit(&p1->p_lock);
	p2->p_stflag = p1->p_stflag;
	if (p1->p_stats != nullptr)
		p2->p_stats = pstatscopy(p1->p_stats);

	uvm_proc_fork(p1, p2, (flags & FORK_SHAREVM) != 0);

	struct lwp *l2;
	(void)lwp_create(l1, p2, uaddr, (flags & FORK_PPWAIT) != 0 ? LWP_VFORK : 0, stack, stacksize,
	                 func != nullptr ? func : child_return, arg, &l2, l1->l_class);
	l2->l_private = l1->l_private;
	if (p2->p_emul != nullptr && p2->p_emul->e_proc_fork != nullptr)
		(*p2->p_emul->e_proc_fork)(p2, l1, flags);

	doforkhooks(p2, p1);

	// proc_lock is held while the child is linked and started, so others who take the lock do not
	// meet it half linked.
	mutex_enter(proc_lock);
	if ((p1->p_lflag & PL_CONTROLT) != 0 && p1->p_pgrp->pg_session->s_ttyvp != nullptr)
		p2->p_lflag |= PL_CONTROLT;
	LIST_INSERT_HEAD(&parent->p_children, p2, p_sibling);
	p2->p_exitsig = exitsig;

	const int traced = PSL_TRACED | PSL_TRACEFORK;
	// Any sharing or vfork flag makes flags nonzero, and the child then does not inherit the
	// tracing here.
	const bool tracefork = flags == 0 && (p1->p_slflag & traced) == traced;
	if (tracefork) {
		p2->p_slflag |= PSL_TRACED;
		// Remembers the real parent before proc_reparent gives the child to the debugger, which is
		// p1's own parent.
		p2->p_opptr = p2->p_pptr;
		if (p2->p_pptr != p1->p_pptr) {
			struct proc *debugger = p1->p_pptr;
			mutex_enter(&p1->p_lock);
			p1->p_slflag |= PSL_CHTRACED;
			mutex_exit(&p1->p_lock);
			proc_reparent(p2, debugger);
		}
		p2->p_fpid = p1->p_pid;
		p1->p_fpid = p2->p_pid;
	}

	// The child joins its parent's group, right after the parent.
	p2->p_pgrp = p1->p_pgrp;
	LIST_INSERT_AFTER(p1, p2, p_pglist);
	LIST_INSERT_HEAD(&allproc, p2, p_list);
	if (rnewprocp != nullptr)
		*rnewprocp = p2;

	mutex_enter(&p2->p_lock);
	// The pointer comparison keeps a shared statistics block from losing the parent's start time.
	if (p2->p_stats != nullptr && p2->p_stats != p1->p_stats)
		getmicrotime(&p2->p_stats->p_start);
	p2->p_acflag = 1; // forked, not yet exec'd
	if (ktrace_fork != nullptr)
		ktrace_fork(p1, p2);
	lwp_lock(l2);
	// The child is born stopped: it has no running LWP and goes on no run queue. p_waited and
	// p_nstopchild mark it as a stopped child not yet reported.
	if ((p2->p_sflag & PS_STOPFORK) != 0) {
		p2->p_nrlwps = 0;
		p2->p_stat = SSTOP;
		p2->p_waited = 0;
		p1->p_nstopchild++;
		l2->l_stat = LSSTOP;
		lwp_unlock_to(l2, l2->l_cpu->ci_schedstate.spc_lwplock);
	} else {
		// The run queue's mutex becomes l2's lock, so it is taken before lwp_unlock_to and kept
		// until sched_enqueue is done.
		struct schedstate_percpu *spc = &l2->l_cpu->ci_schedstate;
		p2->p_nrlwps = 1;
		p2->p_stat = SACTIVE;
		mutex_spin_enter(spc->spc_mutex);
		l2->l_stat = LSRUN;
		lwp_unlock_to(l2, spc->spc_mutex);
		sched_enqueue(l2, false);
		mutex_spin_exit(spc->spc_mutex);
	}
	if (retval != nullptr) {
		retval[0] = p2->p_pid;
		retval[1] = 0;
	}
	mutex_exit(&p2->p_lock);

	// A vfork parent waits until its child has exec'd or exited.
	while ((p2->p_lflag & PL_PPWAIT) != 0)
		cv_wait(&p1->p_waitcv, proc_lock);
	if (tracefork)
		psignal(p1, 5); // SIGTRAP
	mutex_exit(proc_lock);
	return 0;
}



int
sys_fork(struct lwp *l, const void *, register_t *retval)
{
	return fork1(l, 0, SIGCHLD, nullptr, 0, nullptr, nullptr, retval, nullptr);
}

// The parent waits, but the child gets its own address space; __vfork14 shares the parent's.
int
sys_vfork(struct lwp *l, const void *, register_t *retval)
{
	return fork1(l, FORK_PPWAIT, SIGCHLD, nullptr, 0, nullptr, nullptr, retval, nullptr);
}

int
sys___vfork14(struct lwp *l, const void *, register_t *retval)
{
	return fork1(l, FORK_PPWAIT | FORK_SHAREVM, SIGCHLD, nullptr, 0, nullptr, nullptr, retval,
	             nullptr);
}

// __clone's flags word.
enum : int {
	CLONE_CSIGNAL = 0xff,
	CLONE_VM = 0x100,
	CLONE_FS = 0x200,
	CLONE_FILES = 0x400,
	CLONE_SIGHAND = 0x800,
	CLONE_PID = 0x1000,
	CLONE_PTRACE = 0x2000,
	CLONE_VFORK = 0x4000,
};

// Splits the flags word into fork1's flags and the exit signal. For example, 0x4111 is
// CLONE_VFORK, CLONE_VM and 0x11, so fork1 gets FORK_PPWAIT | FORK_SHAREVM and signal 17.
int
sys___clone(struct lwp *l, const struct sys___clone_args *uap, register_t *retval)
{
	const int cf = uap->flags;

	if ((cf & (CLONE_PID | CLONE_PTRACE)) != 0)
		return EINVAL;
	// Handlers are addresses in the process's memory, so sharing them makes sense only if the
	// memory is shared too.
	if ((cf & CLONE_SIGHAND) != 0 && (cf & CLONE_VM) == 0)
		return EINVAL;
	// The mask lets through values up to 255, so the range is checked here. Zero is accepted.
	const int sig = cf & CLONE_CSIGNAL;
	if (sig >= NSIG)
		return EINVAL;
	int flags = 0;
	if ((cf & CLONE_VM) != 0)
		flags |= FORK_SHAREVM;
	if ((cf & CLONE_FS) != 0)
		flags |= FORK_SHARECWD;
	if ((cf & CLONE_FILES) != 0)
		flags |= FORK_SHAREFILES;
	if ((cf & CLONE_SIGHAND) != 0)
		flags |= FORK_SHARESIGS;
	if ((cf & CLONE_VFORK) != 0)
		flags |= FORK_PPWAIT;
	return fork1(l, flags, sig, syscallarg_uptr(uap->stack), 0, nullptr, nullptr, retval,
	             nullptr);
}

// Its system calls' records.
SYSCALL_RECORD(SYS_fork, sys_fork, const void *);
SYSCALL_RECORD(SYS_vfork, sys_vfork, const void *);
SYSCALL_RECORD(SYS___vfork14, sys___vfork14, const void *);
SYSCALL_RECORD(SYS___clone, sys___clone, const struct sys___clone_args *);

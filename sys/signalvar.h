#ifndef _SYS_SIGNALVAR_H_
#define _SYS_SIGNALVAR_H_

// The kernel's signal state: pending sets, action tables, the per-process
// signal context, posting and taking signals.

#include "sys/types.h"
#include "sys/signal.h"
#include "sys/siginfo.h"
#include "sys/mutex.h"
#include "sys/ucontext.h"

struct lwp;
struct proc;
struct pgrp;

// Signals pending for a process or an LWP: at most one record per signal.
struct sigpend {
	ksiginfoq_t sp_info;
	sigset_t sp_set;
};

// One signal's action.
struct sigact_sigdesc {
	struct sigaction sd_sigact;
	uint32_t sd_tramp;	// the user-space return trampoline
	int sd_vers;		// its interface version
};

// The action table, shared by processes forked with shared signals.
struct sigacts {
	struct sigact_sigdesc sa_sigdesc[NSIG];
	u_int sa_refcnt;
	kmutex_t sa_mutex;	// spin, IPL_SCHED; after p_lock
};

#define SIGACTION(p, sig) ((p)->p_sigacts->sa_sigdesc[(sig)].sd_sigact)

// Per-process signal state.
struct sigctx {
	int ps_signo;		// last trap signal posted (or the killing signal)
	int ps_code;
	struct lwp *ps_lwp;
	sigset_t ps_sigignore;	// ignored by the process
	sigset_t ps_sigcatch;	// with a user handler
};

// Property bits of sigprop[].
enum : int {
	SA_KILL = 0x001,
	SA_CORE = 0x002,
	SA_STOP = 0x004,
	SA_TTYSTOP = 0x008,
	SA_IGNORE = 0x010,
	SA_CONT = 0x020,
	SA_CANTMASK = 0x040,
	SA_NORESET = 0x080,
	SA_TOLWP = 0x200,
};

extern const int sigprop[NSIG];
extern sigset_t contsigmask, stopsigmask, sigcantmask;

// Trampoline versions.
enum : int {
	__SIGTRAMP_SIGCODE_VERSION = 0,
	__SIGTRAMP_SIGCONTEXT_VERSION = 1,
	__SIGTRAMP_SIGINFO_VERSION = 2,
	__SIGTRAMP_SIGINFO_VERSION_MAX = 3,
};

// p_sflag bits of the signal code.
enum : int {
	PS_NOTIFYSTOP = 0x10000000,
	PS_WCORE = 0x00001000,
	PS_STOPPING = (int)0x80000000,
};

// p_acflag
enum : int { AFORK = 0x01, ACORE = 0x08, AKILLED = 0x10 };

void signal_init(void);
void lwp_sys_init(void);

// Profiling ticks (profil).
void addupc_intr(struct lwp *, vaddr_t);
void addupc_task(struct lwp *, vaddr_t, u_int);
void siginit(struct proc *);

// Posting (proc_lock held).
void kpsignal2(struct proc *, ksiginfo_t *);
void kpsignal(struct proc *, ksiginfo_t *, void *);
void psignal(struct proc *, int);
void kpgsignal(struct pgrp *, ksiginfo_t *, void *, int);
void pgsignal(struct pgrp *, int, int);
void child_psignal(struct proc *, int);
void trapsignal(struct lwp *, ksiginfo_t *);
int killpg1(struct lwp *, ksiginfo_t *, int, int);
void killproc(struct proc *, const char *);
void signotify(struct lwp *);
int sigispending(struct lwp *, int);
bool sigismasked(struct lwp *, int);
// The set the LWP blocks: in an activated process, the process's own.
sigset_t *sigblockedset(struct lwp *);
bool sigprop_stop(int);
bool sigact_restart(struct proc *, int);

// Pending sets.
void sigpend_init(struct sigpend *);
int sigget(struct sigpend *, ksiginfo_t *, int, const sigset_t *);
void siggetinfo(struct sigpend *, ksiginfo_t *, int);
void sigclear(struct sigpend *, const sigset_t *, ksiginfoq_t *);
void sigclearall(struct proc *, const sigset_t *, ksiginfoq_t *);
void ksiginfo_queue_drain(ksiginfoq_t *);
ksiginfo_t *ksiginfo_alloc(struct proc *, const ksiginfo_t *, int);
void ksiginfo_free(ksiginfo_t *);
// The 128-byte user records an upcall carries (may sleep).
siginfo_t *siginfo_alloc(void);
void siginfo_free(void *);
int firstsig(const sigset_t *);

// Taking (p_lock held).
int issignal(struct lwp *);
int sigchecktrace(void);
void postsig(int);
[[noreturn]] void sigexit(struct lwp *, int);
void kpsendsig(struct lwp *, const ksiginfo_t *, const sigset_t *);
void sendsig(const ksiginfo_t *, const sigset_t *);
void sendsig_reset(struct lwp *, int);
// The release-1.6 signal frame, set while the module "compat" is active.
extern void (*sendsig_sigcontext_vec)(const ksiginfo_t *, const sigset_t *);
void proc_stop(struct proc *, int, int);
void proc_unstop(struct proc *);
void sigswitch(bool, int, int);
void lwp_userret(struct lwp *);
[[noreturn]] void exit1(struct lwp *, int);
void exit_lwps(struct lwp *);
void proc_reparent(struct proc *, struct proc *);

// Action tables across fork, exit and exec.
struct sigacts *sigactsinit(struct proc *, int);
void sigactsfree(struct sigacts *);
void sigactsunshare(struct proc *);
void execsigs(struct proc *);

// The inner routines of the signal calls.
int kill1(struct lwp *, pid_t, ksiginfo_t *, register_t *);
int sigaction1(struct lwp *, int, const struct sigaction *, struct sigaction *, const void *,
               int);
int sigprocmask1(struct lwp *, int, const sigset_t *, sigset_t *);
void sigpending1(struct lwp *, sigset_t *);
int sigsuspend1(struct lwp *, const sigset_t *);
void sigsuspendsetup(struct lwp *, const sigset_t *);
void sigsuspendteardown(struct lwp *);
int sigaltstack1(struct lwp *, const stack_t *, stack_t *);
typedef int (*copyin_t)(const void *, void *, size_t);
typedef int (*copyout_t)(const void *, void *, size_t);
struct sys_____sigtimedwait50_args;
int sigtimedwait1(struct lwp *, const struct sys_____sigtimedwait50_args *, register_t *,
                  copyin_t, copyout_t, copyin_t, copyout_t);


// User contexts (p_lock held; dropped around the machine part).
void getucontext(struct lwp *, ucontext_t *);
int setucontext(struct lwp *, const ucontext_t *);

// For one signal about to be delivered to an LWP (process lock held): the
// handler and its trampoline, the action's flags (SA_*), the LWP's
// alternate stack (which the delivery may mark in use) and its context link.
struct sigdelivery {
	vaddr_t	 sd_handler;
	vaddr_t	 sd_tramp;
	int	 sd_flags;
	stack_t	*sd_sigstk;
	uint32_t sd_ctxlink;
};
void	sigdelivery_get(struct lwp *l, int sig, struct sigdelivery *sd);

#endif

#ifndef _SYS_LWP_H_
#define _SYS_LWP_H_

// A light-weight process: one thread of a process, the unit the scheduler
// runs.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "sys/mutex.h"
#include "sys/sleepq.h"
#include "sys/syncobj.h"
#include "sys/atomic.h"
#include "sys/specificdata.h"
#include "sys/sched.h"
#include "machine/proc.h"
#include "machine/cpu.h"
#include "sys/condvar.h"
#include "sys/signalvar.h"

struct proc;
struct pcb;
struct turnstile;
struct lwpctl;
struct lcpage;
struct sysent;
struct selinfo;
struct selcluster;

// l_stat
enum : int {
	LSIDL = 1,
	LSRUN = 2,
	LSSLEEP = 3,
	LSSTOP = 4,
	LSZOMB = 5,
	LSDEAD = 6,
	LSONPROC = 7,
	LSSUSPENDED = 8,
};

// l_flag
enum : int {
	LW_IDLE = 0x1,
	LW_LWPCTL = 0x2, // control block borrowed from the vfork parent
	LW_SINTR = 0x80,
	LW_SYSTEM = 0x200,
	LW_SA = 0x400,
	LW_BATCH = 0x40000,
	LW_WSUSPEND = 0x20000,
	LW_WCORE = 0x80000,
	LW_WEXIT = 0x100000,
	LW_PENDSIG = 0x1000000,
	LW_CANCELLED = 0x2000000,
	LW_UNPARKED = 0x10000000,
	LW_WREBOOT = 0x8000000,
	LW_SA_YIELD = 0x40000000,
	LW_SA_IDLE = (int)0x80000000,
};

// l_pflag
enum : int {
	LP_KTRACTIVE = 0x1,  // inside a trace point: no recursion
	LP_KTRCSW = 0x2,     // a switch-out waits to be recorded
	LP_KTRCSWUSER = 0x4, // it happened from user mode
	LP_OWEUPC = 0x10,
	LP_INTR = 0x40,
	LP_SA_NOBLOCK = 0x400,
	LP_WORKER = 0x1000,  // the process's own kernel worker (asynchronous I/O)
	LP_TIMEINTR = 0x10000,
	LP_RUNNING = 0x20000000,
	LP_BOUND = (int)0x80000000,
};

// l_dopreempt
enum : int {
	DOPREEMPT_ACTIVE = 0x1,
	DOPREEMPT_COUNTED = 0x2,
};

// Aligned so that an adaptive lock word has room for its flag bits.
struct alignas(32) lwp {
	TAILQ_ENTRY(lwp) l_runq; // run-queue link
	void *l_sched;
	struct cpu_info *l_cpu;          // the CPU it runs on
	struct kmutex *volatile l_mutex; // current lock of the scheduling state
	volatile int l_ctxswtch;         // nonzero while being switched out
	struct pcb *l_addr;              // machine state: the PCB at the start of the u-area
	struct mdlwp l_md;               // machine-dependent part
	int l_flag;
	int l_stat;

	// Run time in nanoseconds of uptime, and when the current run began.
	uint64_t l_rtime;
	uint64_t l_stime;
	u_int l_swtime;
	u_int l_rticks;     // tick it last became runnable or ran
	u_int l_rticksum;   // ticks runnable since the last pass
	u_int l_slpticks;   // tick its sleep began
	u_int l_slpticksum; // ticks slept since the last pass
	int l_biglocks;

	int l_class;
	bool l_kpriority; // runs with a kernel priority
	pri_t l_kpribase;
	pri_t l_priority;
	pri_t l_inheritedprio; // PRI_NONE when nothing is lent
	SLIST_HEAD(, turnstile) l_pi_lenders;

	uint64_t l_ncsw;
	uint64_t l_nivcsw;
	volatile u_int l_cpticks;
	u_int l_tcgen;	// removal count when a precise time read began, or 0
	fixpt_t l_pctcpu;
	fixpt_t l_estcpu;
	struct cpu_info *l_target_cpu;

	struct lwpctl *l_lwpctl; // its control block (kernel address), or null
	struct lcpage *l_lcpage; // the control-block page holding it
	void *l_savp;

	struct turnstile *l_ts; // its spare turnstile
	const syncobj_t *l_syncobj;
	TAILQ_ENTRY(lwp) l_sleepchain;
	wchan_t l_wchan;
	const char *l_wmesg;
	sleepq_t *l_sleepq;
	int l_sleeperr;
	u_int l_slptime; // seconds asleep
	callout_t l_timeout_ch;

	LIST_ENTRY(lwp) l_list;    // alllwp
	struct proc *l_proc;       // the process it belongs to
	LIST_ENTRY(lwp) l_sibling; // p_lwps
	lwpid_t l_lid;
	const char *l_name;

	void *l_private; // user thread pointer
	struct lwp *l_switchto;
	int l_cv_signalled;
	u_short l_blcnt; // big-lock holds
	int l_nopreempt; // kernel-preemption disable depth
	volatile int l_dopreempt;
	int l_pflag;
	struct timespec l_ktrcsw; // the last switch-out, for the trace
	int l_psid;                  // processor set, PSID_NONE for the default set
	struct kcpuset *l_affinity; // CPUs it may run on (shared, counted), or null
	specificdata_reference l_specdataref; // values of the LWP domain's keys
	struct kauth_cred *l_cred; // cached p_cred, refreshed on entry from user mode
	int l_prflag;              // under p_lock
	u_int l_refcnt;            // under p_lock: holders keeping the record alive
	lwpid_t l_waiter;          // under p_lock: the first LWP waiting for this one
	lwpid_t l_waitingfor;      // under p_lock: whom this one waits for
	char *l_namebuf;           // the name's own buffer, when it has one

	// Signals, under p_lock.
	sigset_t l_sigmask;          // blocked
	struct sigpend l_sigpend;
	stack_t l_sigstk;            // the alternate stack
	sigset_t l_sigoldmask;       // restored after a temporary mask
	int l_sigrestore;
	sigset_t l_sigwaitset;       // what sigtimedwait waits for
	ksiginfo_t *l_sigwaited;     // where a sender puts what it hands over
	LIST_ENTRY(lwp) l_sigwaiter; // p_sigwaiters
	kcondvar_t l_sigcv;
	struct sigpend *l_sigpendset; // where issignal found its signal
	uint32_t l_ctxlink;          // user context to resume
	struct filedesc *l_fd;     // the process's descriptor table, cached
	int l_dupfd;               // descriptor a cloning or /dev/fd open hands back
	const struct sysent *l_sysent; // the system-call slot it is inside, or null

	// select and poll (kern/sys_select.cc), under the cluster's lock.
	int l_selflag;
	SLIST_HEAD(, selinfo) l_selwait; // records naming this LWP
	int l_selret;                    // events set directly by notifiers
	uintptr_t l_selrec;              // descriptor or pollfd address for selrecord
	struct selcluster *l_selcluster;
	void *l_selbits;                 // select's bit buffer, null for poll
	size_t l_selni;                  // bytes per bit set
};

// lwp_create flags
enum : int {
	LWP_DETACHED = 0x40,
	LWP_SUSPENDED = 0x80,
	LWP_PIDLID = 0x40000000,
	LWP_VFORK = (int)0x80000000,
};

// l_pflag: the id came from the pid table.
enum : int { LP_PIDLID = 0x8 };

enum : size_t { LWP_NAMELEN = 16 };

void lwpinit(void);
void lwp0_init(void);
// Fills the machine watchdog's record of where the CPU is (sys/hw.h).
struct hw_where;
void lwp_where(struct hw_where *w);
int lwp_create(struct lwp *, struct proc *, vaddr_t, int, void *, size_t, void (*)(void *),
               void *, struct lwp **, int);
[[noreturn]] void lwp_exit(struct lwp *);
void lwp_free(struct lwp *, bool, bool);
int lwp_wait(struct lwp *, lwpid_t, lwpid_t *, bool);

struct lwp *lwp_find(struct proc *, lwpid_t);
int lwp_nworkers(struct proc *, struct lwp *);
struct lwp *lwp_find_first(struct proc *);
bool lwp_alive(struct lwp *);
void lwp_addref(struct lwp *);
void lwp_delref(struct lwp *);
void lwp_delref2(struct lwp *);
void lwp_drainrefs(struct lwp *);
struct cpu_info;
void lwp_need_userret(struct lwp *);
int lwp_suspend(struct lwp *, struct lwp *);
void lwp_continue(struct lwp *);
void lwp_migrate(struct lwp *, struct cpu_info *);

// l_prflag
enum : int {
	LPR_CRMOD = 0x100, // the process credential changed
	LPR_DETACHED = 0x800000,
};

#ifndef curlwp
#define curlwp (curcpu()->ci_curlwp)
#endif

inline struct pcb *
lwp_getpcb(struct lwp *l)
{
	return l->l_addr;
}

// The effective priority: inherited, own, or the kernel priority of a
// time-sharing LWP that sleeps or blocks in the kernel.
inline pri_t
lwp_eprio(const struct lwp *l)
{
	pri_t pri = l->l_priority;

	if (l->l_kpriority && pri < PRI_KERNEL)
		pri = (pri >> 1) + l->l_kpribase;
	return pri > l->l_inheritedprio ? pri : l->l_inheritedprio;
}

// The LWP lock protocol: l_mutex may move while one waits for it, so every
// locking re-reads it after acquiring.
inline void
lwp_lock(struct lwp *l)
{
	for (;;) {
		kmutex_t *old = l->l_mutex;
		mutex_spin_enter(old);
		if (__predict_true(l->l_mutex == old))
			return;
		mutex_spin_exit(old);
	}
}

inline int
lwp_trylock(struct lwp *l)
{
	for (;;) {
		kmutex_t *old = l->l_mutex;
		if (!mutex_tryenter(old))
			return 0;
		if (__predict_true(l->l_mutex == old))
			return 1;
		mutex_spin_exit(old);
	}
}

inline void
lwp_unlock(struct lwp *l)
{
	mutex_spin_exit(l->l_mutex);
}

inline bool
lwp_locked(struct lwp *l, kmutex_t *m)
{
	kmutex_t *cur = l->l_mutex;

	return mutex_owned(cur) && (m == nullptr || m == cur);
}

// Caller holds l's current lock.
inline void
lwp_setlock(struct lwp *l, kmutex_t *m)
{
	membar_producer();
	l->l_mutex = m;
}

// Caller holds l's current lock, which is released.
inline void
lwp_unlock_to(struct lwp *l, kmutex_t *m)
{
	kmutex_t *old = l->l_mutex;

	membar_producer();
	l->l_mutex = m;
	mutex_spin_exit(old);
}

inline void
lwp_unsleep(struct lwp *l, bool cleanup)
{
	(*l->l_syncobj->sobj_unsleep)(l, cleanup);
}

inline void
KPREEMPT_DISABLE(struct lwp *l)
{
	l->l_nopreempt++;
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
}

inline void
KPREEMPT_ENABLE(struct lwp *l)
{
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	if (--l->l_nopreempt == 0 && __predict_false(l->l_dopreempt != 0))
		kpreempt(0);
}

int mi_switch(struct lwp *);
void lwp_exit_switchaway(struct lwp *);
void setrunnable(struct lwp *);
void lwp_startup(struct lwp *prev, struct lwp *new_lwp);

// Per-LWP specific data.
extern specificdata_domain_t lwp_specificdata_domain;
void lwpinit_specificdata(void);
int lwp_specific_key_create(specificdata_key_t *, specificdata_dtor_t);
void lwp_specific_key_delete(specificdata_key_t);
void lwp_initspecific(struct lwp *);
void lwp_finispecific(struct lwp *);
void *lwp_getspecific(specificdata_key_t);
void lwp_setspecific(specificdata_key_t, void *);
void *_lwp_getspecific_by_lwp(struct lwp *, specificdata_key_t);

extern struct lwp lwp0;

void lwp_update_creds(struct lwp *);
int lwp_setprivate(struct lwp *, void *);
// Parking: sleep on a hint until unparked, or wake a parked LWP.
int lwp_park(int, const void *);
int lwp_unpark(lwpid_t, const void *);

#endif

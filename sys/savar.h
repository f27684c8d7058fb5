#ifndef _SYS_SAVAR_H_
#define _SYS_SAVAR_H_

// Scheduler activations: the kernel half of the old user-level thread
// library. The process gets virtual processors (VPs); the kernel tells the
// library by upcalls on stacks it registered when a thread blocks,
// unblocks, is preempted or receives a signal.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/rbtree.h"
#include "sys/sleepq.h"
#include "sys/signal.h"
#include "sys/ucontext.h"
#include "sys/proc.h"
#include "sys/signalvar.h"

struct lwp;
struct proc;

// What the library sees: one activation slot per LWP an upcall reports.
struct sa_t {
	uint32_t sa_context; // user address of its saved context
	int32_t sa_id;       // LWP id
	int32_t sa_cpu;      // VP id
};
static_assert(sizeof(struct sa_t) == 12);

// A stack the library offers (the user stack record).
struct sa_stackrec {
	uint32_t ss_sp;
	uint32_t ss_size;
	int32_t ss_flags;
};
static_assert(sizeof(struct sa_stackrec) == 12);

// Upcall types and the flags above them.
enum : int {
	SA_UPCALL_NEWPROC = 0,
	SA_UPCALL_PREEMPTED = 1,
	SA_UPCALL_BLOCKED = 2,
	SA_UPCALL_UNBLOCKED = 3,
	SA_UPCALL_SIGNAL = 4,
	SA_UPCALL_SIGEV = 5,
	SA_UPCALL_NUPCALLS = 6,
	SA_UPCALL_DEFER_EVENT = 0x1000,
	SA_UPCALL_DEFER_INTERRUPTED = 0x2000,
	SA_UPCALL_LOCKED_EVENT = 0x4000,
	SA_UPCALL_LOCKED_INTERRUPTED = 0x8000,
};

// Registration flags.
enum : int {
	SA_FLAG_PREEMPT = 0x0001,
	SA_FLAG_STACKINFO = 0x10000,
};

// LWP flags of the activations (the rest are in sys/lwp.h).
inline constexpr int LW_SA_SWITCHING = 0x100;
inline constexpr int LW_SA_UPCALL = 0x400000;
inline constexpr int LW_SA_BLOCKING = 0x800000;
inline constexpr int LP_SA_PAGEFAULT = 0x200;
// p_sflag: the process's activations are being released.
inline constexpr int PS_SA_RELEASING = 0x40000000;
inline constexpr int PS_SA_EXITING = (int)PS_WCORE | (int)PS_WEXIT;

enum : size_t { SA_MAXNUMSTACKS = 16, SA_UCSIZE = 256 };
static_assert(sizeof(ucontext_t) == SA_UCSIZE);

struct sastack {
	struct sa_stackrec sast_stack;
	struct rb_node sast_node;
	uint32_t sast_gen;
};

// One state of an upcall: a deferred LWP, or a context captured now.
union sau_state {
	struct {
		ucontext_t ss_ctx;
		struct sa_t ss_sa;
	} ss_captured;
	struct {
		struct lwp *ss_lwp;
	} ss_deferred;
};

enum : int { SAU_FLAG_DEFERRED_EVENT = 0x1, SAU_FLAG_DEFERRED_INTERRUPTED = 0x2 };

struct sadata_upcall {
	SIMPLEQ_ENTRY(sadata_upcall) sau_next;
	int sau_flags;
	int sau_type;
	size_t sau_argsize;
	void *sau_arg;
	void (*sau_argfreefunc)(void *);
	struct sa_stackrec sau_stack;
	union sau_state sau_event;
	union sau_state sau_interrupted;
};

enum : int { SAVP_FLAG_NOUPCALLS = 0x1, SAVP_FLAG_DELIVERING = 0x2 };

struct sadata_vp {
	kmutex_t savp_mutex; // spin, IPL_SCHED: also the lock of LWPs in its queues
	int savp_id;
	SLIST_ENTRY(sadata_vp) savp_next;
	struct lwp *savp_lwp;     // the LWP running for it
	struct lwp *savp_blocker; // the LWP that blocked and handed it on
	sleepq_t savp_woken;      // unblocked LWPs waiting to be reported
	sleepq_t savp_lwpcache;   // idle LWPs kept for blocked upcalls
	vaddr_t savp_faultaddr;
	vaddr_t savp_ofaultaddr; // -1 when none
	struct sadata_upcall *savp_sleeper_upcall;
	SIMPLEQ_HEAD(, sadata_upcall) savp_upcalls;
	int savp_woken_count;
	int savp_lwpcache_count;
	int savp_pflags;
};

struct sadata {
	kmutex_t sa_mutex; // guards the stack set and counters
	int sa_flag;
	uint32_t sa_upcall; // the library's upcall entry
	int sa_concurrency;
	int sa_maxconcurrency;
	u_int sa_stackchg;
	rb_tree_t sa_stackstree;
	struct sastack *sa_stacknext;
	int32_t sa_stackinfo_offset;
	u_int sa_nstacks;
	sigset_t sa_sigmask;
	SLIST_HEAD(, sadata_vp) sa_vps;
	kcondvar_t sa_cv; // "sawait"
};

// The emulation's operations (the record its e_sa names).
struct sa_emul {
	size_t sae_ucsize;
	size_t sae_sasize;
	size_t sae_sapsize;
	void (*sae_upcall)(struct lwp *, int, int, int, void *, void *, void *, void *);
	void (*sae_getucontext)(struct lwp *, void *);
	void *(*sae_ucsp)(void *);
};
extern const struct sa_emul saemul_zorvex;

extern int sa_system_disabled; // kern.no_sa_support
extern int sadebug;

// For the debugger: a process's LWP counts and, with scheduler
// activations, each virtual processor's state.
void debug_print_sa(struct proc *);
void debug_print_proc(pid_t);

void sa_init(void);
void sa_release(struct proc *);
void sa_switch(struct lwp *);
void sa_preempt(struct lwp *);
void sa_upcall_userret(struct lwp *);
void sa_unblock_userret(struct lwp *);
int sa_upcall(struct lwp *, int, struct lwp *, struct lwp *, size_t, void *,
              void (*)(void *));
int sa_critpath_enter(struct lwp *);     // the must-not-block mark before
void sa_critpath_exit(struct lwp *, int); // cleared only if enter set it

// The machine's upcall entry (arch).
void cpu_upcall(struct lwp *, int, int, int, void *, void *, void *, void *);

#endif

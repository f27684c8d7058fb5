#ifndef _SYS_PROC_H_
#define _SYS_PROC_H_

// A process: an address space, resources and one or more LWPs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/queue.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/rwlock.h"
#include "sys/lwp.h"
#include "sys/specificdata.h"
#include "machine/proc.h"
#include "sys/signalvar.h"

struct knote;

struct ras;
struct lcproc;
struct kauth_cred;
struct pgrp;
struct session;
struct plimit;
struct pstats;
struct vmspace;
struct ktr_desc;

// p_stat
enum : int {
	SIDL = 1,
	SACTIVE = 2,
	SDYING = 3,
	SSTOP = 4,
	SZOMB = 5,
	SDEAD = 6,
};

// p_flag
enum : int {
	PK_ADVLOCK = 0x1,
	PK_SYSTEM = 0x2,
	PK_SUGID = 0x100,
	PK_OLDSIGRETURN = 0x200,	// an action uses the release-1.6 signal frame
	PK_SA = 0x400,
	PK_EXEC = 0x4000,
	PK_SYSVSEM = 0x8000,		// has operated on semaphore sets
	PK_NOCLDWAIT = 0x20000,
	PK_32 = 0x40000,
	PK_CLDSIGIGN = 0x80000,
	PK_MARKER = (int)0x80000000,
};

// p_sflag
enum : int {
	PS_NOCLDSTOP = 0x8,
	PS_WEXIT = 0x2000,
	PS_STOPFORK = 0x800000,
	PS_STOPEXEC = 0x1000000,
	PS_STOPEXIT = 0x2000000,
};

// p_slflag
enum : int {
	PSL_TRACEFORK = 0x1,
	PSL_TRACED = 0x800,
	PSL_FSTRACE = 0x10000,
	PSL_CHTRACED = 0x400000,
	PSL_SYSCALL = 0x4000000,
};

// p_lflag, under proc_lock
enum : int {
	PL_CONTROLT = 0x2,
	PL_PPWAIT = 0x10,
	PL_ORPHANPG = 0x20000000,
};

LIST_HEAD(proclist, proc);

// A profil histogram.
struct uprof {
	vaddr_t pr_base; // user address of the 16-bit counters
	size_t pr_size;  // bytes of counters
	vaddr_t pr_off;  // the lowest program counter counted
	u_int pr_scale;  // 16.16 fixed point, pc offset to counter offset
	vaddr_t pr_addr; // a tick left for the return to user mode
	u_int pr_ticks;
};
LIST_HEAD(lwplist, lwp);

struct proc {
	LIST_ENTRY(proc) p_list; // allproc
	kmutex_t p_lock;         // after proc_lock, before LWP locks
	pid_t p_pid;
	int p_stat;
	int p_flag;
	int p_slflag;
	int p_xstat;
	struct lwplist p_lwps;
	int p_nlwps;
	int p_nrlwps; // LWPs that are runnable or running
	kcondvar_t p_lwpcv;
	uint64_t p_rtime; // run time of exited LWPs, nanoseconds
	fixpt_t p_pctcpu;
	u_char p_nice; // nice value plus 20
	fixpt_t p_estcpu_inherited;
	u_int p_forktime;
	char p_comm[MAXCOMLEN + 1];
	const struct emul *p_emul; // its system calls and signal delivery
	struct mdproc p_md;
	kmutex_t p_auxlock;        // adaptive: guards p_raslist
	struct ras *p_raslist;     // restartable atomic sequences, newest first
	struct lcproc *p_lwpctl;   // LWP control-block pages, or null

	struct kauth_cred *p_cred; // under p_lock; replaced whole, never changed
	int p_sflag;               // under p_lock
	int p_lflag;               // under proc_lock
	int p_exitsig;
	pid_t p_ppid;
	struct proc *p_pptr;            // parent, under proc_lock
	LIST_ENTRY(proc) p_sibling;     // the parent's p_children, under proc_lock
	LIST_HEAD(, proc) p_children;   // under proc_lock
	struct pgrp *p_pgrp;            // under proc_lock
	LIST_ENTRY(proc) p_pglist;      // the group's members, under proc_lock
	struct plimit *p_limit;
	struct pstats *p_stats;
	struct vmspace *p_vmspace;
	specificdata_reference p_specdataref;
	int p_nzlwps;            // under p_lock: zombie LWPs
	int p_ndlwps;            // under p_lock: detached LWPs
	int p_nlwpwait;          // under p_lock: LWPs in lwp_wait
	int p_nlwpid;            // under p_lock: the last LWP id issued
	struct lwp *p_zomblwp;   // under p_lock: a detached zombie to free
	pid_t p_fpid;            // the last child forked
	int p_stflag;
	int p_acflag;
	kcondvar_t p_waitcv;     // "wait": parents wait here for their children
	u_int p_nstopchild;      // under proc_lock: children with an uncollected change
	u_int p_waited;          // under proc_lock: the last stop was collected
	struct proc *p_opptr;    // the parent before tracing began

	// Kernel tracing, under ktrace_lock (read without it by the trace points).
	int p_traceflag;              // facilities, version, inherit and persist bits
	struct ktr_desc *p_tracep;    // the trace file's descriptor, or null
	bool p_trace_enabled;         // the system-call path calls the trace hooks
	krwlock_t p_reflock;          // writer: exit; readers: listings and debuggers

	// Signals, under p_lock.
	struct sigacts *p_sigacts;
	struct sigctx p_sigctx;
	struct sigpend p_sigpend;
	LIST_HEAD(, lwp) p_sigwaiters; // LWPs in sigtimedwait, newest first

	// Program execution.
	vaddr_t p_psstrp;              // user address of the argument descriptor
	vaddr_t p_stackbase;           // top of the user stack
	const struct execsw *p_execsw; // the format it was loaded by
	int p_pax;
	struct vnode *p_textvp;

	struct uprof p_prof; // profil's histogram, under p_stmutex
	struct filedesc *p_fd;   // descriptor table, shared by its LWPs
	struct cwdinfo *p_cwdi;  // current, root and emulation-root directories
	kmutex_t p_stmutex;      // spin, IPL_HIGH: the tick counts below
	uint64_t p_uticks;       // statistics ticks in user mode
	uint64_t p_sticks;       // in the kernel
	uint64_t p_iticks;       // in interrupts
	struct ptimers *p_timers; // under timer_lock: timers and interval timers
	int p_timerpend;         // a timer upcall is pending
	volatile u_int p_mqueue_cnt; // message-queue descriptors it opened and has open
	SLIST_HEAD(, knote) p_klist;  // process notes (kqueue), under p_lock
	struct aioproc *p_aio;        // asynchronous I/O state and worker, under p_lock
	struct sadata *p_sa;          // scheduler activations, or null
};

// fork1 flags
enum : int {
	FORK_PPWAIT = 0x01,
	FORK_SHAREVM = 0x02,
	FORK_SHARECWD = 0x04,
	FORK_SHAREFILES = 0x08,
	FORK_SHARESIGS = 0x10,
	FORK_NOWAIT = 0x20,
	FORK_CLEANFILES = 0x40,
	FORK_SYSTEM = 0x80,
};

extern int forkfsleep;

int fork1(struct lwp *, int, int, void *, size_t, void (*)(void *), void *, register_t *,
          struct proc **);

// A process group: its members and their session. Under proc_lock.
struct pgrp {
	LIST_HEAD(, proc) pg_members;
	struct session *pg_session;
	pid_t pg_id;
	int pg_jobc; // members with a parent in another group of the session
};

// A session: its groups, leader and controlling terminal. Under proc_lock.
struct session {
	int s_count; // groups and terminal or tprintf holders
	u_int s_flags;
	struct proc *s_leader;
	struct vnode *s_ttyvp;
	struct tty *s_ttyp;
	char s_login[16];
	pid_t s_sid;
};

enum : u_int { S_LOGIN_SET = 0x1 };

// The process record as kern.proc copies it out: the board's 32-bit layout,
// pointers as 32-bit kernel addresses.
struct proc32 {
	uint32_t p_list[2];
	uint32_t p_auxlock;
	uint32_t p_lock;
	uint32_t p_stmutex;
	uint32_t p_reflock;
	uint32_t p_waitcv[3];
	uint32_t p_lwpcv[3];
	uint32_t p_cred;
	uint32_t p_fd;
	uint32_t p_cwdi;
	uint32_t p_stats;
	uint32_t p_limit;
	uint32_t p_vmspace;
	uint32_t p_sigacts;
	uint32_t p_aio;
	uint32_t p_mqueue_cnt;
	uint32_t p_specdataref[2];
	int32_t p_exitsig;
	int32_t p_flag;
	int32_t p_sflag;
	int32_t p_slflag;
	int32_t p_lflag;
	int32_t p_stflag;
	uint8_t p_stat;
	uint8_t p_trace_enabled;
	uint8_t p_pad1[2];
	int32_t p_pid;
	uint32_t p_pglist[2];
	uint32_t p_pptr;
	uint32_t p_sibling[2];
	uint32_t p_children;
	uint32_t p_lwps;
	uint32_t p_raslist;
	int32_t p_nlwps;
	int32_t p_nzlwps;
	int32_t p_nrlwps;
	int32_t p_nlwpwait;
	int32_t p_ndlwps;
	int32_t p_nlwpid;
	uint32_t p_nstopchild;
	uint32_t p_waited;
	uint32_t p_zomblwp;
	uint32_t p_sa;
	uint32_t p_sched_info;
	uint32_t p_estcpu;
	uint32_t p_estcpu_inherited;
	uint32_t p_forktime;
	uint32_t p_pctcpu;
	uint32_t p_opptr;
	uint32_t p_timers;
	int64_t p_rtime_sec;
	uint64_t p_rtime_frac;
	uint64_t p_uticks;
	uint64_t p_sticks;
	uint64_t p_iticks;
	int32_t p_traceflag;
	int32_t p_timerpend;
	uint32_t p_tracep;
	uint32_t p_textvp;
	uint32_t p_emul;
	uint32_t p_emuldata;
	uint32_t p_execsw;
	uint32_t p_klist;
	uint32_t p_sigwaiters;
	uint32_t p_sigpend[6];
	uint32_t p_lwpctl;
	int32_t p_ppid;
	int32_t p_fpid;
	uint32_t p_sigctx[12];
	uint8_t p_nice;
	char p_comm[MAXCOMLEN + 1];
	uint8_t p_pad3[2];
	uint32_t p_pgrp;
	uint32_t p_psstrp;
	uint32_t p_pax;
	uint16_t p_xstat;
	uint16_t p_acflag;
	uint32_t p_md[3];
	uint32_t p_stackbase;
	uint32_t p_dtrace;
};
static_assert(sizeof(struct proc32) == 440);
static_assert(offsetof(struct proc32, p_auxlock) == 8);
static_assert(offsetof(struct proc32, p_lock) == 12);
static_assert(offsetof(struct proc32, p_stmutex) == 16);
static_assert(offsetof(struct proc32, p_reflock) == 20);
static_assert(offsetof(struct proc32, p_waitcv) == 24);
static_assert(offsetof(struct proc32, p_lwpcv) == 36);
static_assert(offsetof(struct proc32, p_cred) == 48);
static_assert(offsetof(struct proc32, p_fd) == 52);
static_assert(offsetof(struct proc32, p_cwdi) == 56);
static_assert(offsetof(struct proc32, p_stats) == 60);
static_assert(offsetof(struct proc32, p_limit) == 64);
static_assert(offsetof(struct proc32, p_vmspace) == 68);
static_assert(offsetof(struct proc32, p_sigacts) == 72);
static_assert(offsetof(struct proc32, p_aio) == 76);
static_assert(offsetof(struct proc32, p_mqueue_cnt) == 80);
static_assert(offsetof(struct proc32, p_specdataref) == 84);
static_assert(offsetof(struct proc32, p_exitsig) == 92);
static_assert(offsetof(struct proc32, p_flag) == 96);
static_assert(offsetof(struct proc32, p_sflag) == 100);
static_assert(offsetof(struct proc32, p_slflag) == 104);
static_assert(offsetof(struct proc32, p_lflag) == 108);
static_assert(offsetof(struct proc32, p_stflag) == 112);
static_assert(offsetof(struct proc32, p_stat) == 116);
static_assert(offsetof(struct proc32, p_trace_enabled) == 117);
static_assert(offsetof(struct proc32, p_pad1) == 118);
static_assert(offsetof(struct proc32, p_pid) == 120);
static_assert(offsetof(struct proc32, p_pglist) == 124);
static_assert(offsetof(struct proc32, p_pptr) == 132);
static_assert(offsetof(struct proc32, p_sibling) == 136);
static_assert(offsetof(struct proc32, p_children) == 144);
static_assert(offsetof(struct proc32, p_lwps) == 148);
static_assert(offsetof(struct proc32, p_raslist) == 152);
static_assert(offsetof(struct proc32, p_nlwps) == 156);
static_assert(offsetof(struct proc32, p_nlwpid) == 176);
static_assert(offsetof(struct proc32, p_nstopchild) == 180);
static_assert(offsetof(struct proc32, p_waited) == 184);
static_assert(offsetof(struct proc32, p_zomblwp) == 188);
static_assert(offsetof(struct proc32, p_sa) == 192);
static_assert(offsetof(struct proc32, p_sched_info) == 196);
static_assert(offsetof(struct proc32, p_estcpu) == 200);
static_assert(offsetof(struct proc32, p_forktime) == 208);
static_assert(offsetof(struct proc32, p_pctcpu) == 212);
static_assert(offsetof(struct proc32, p_opptr) == 216);
static_assert(offsetof(struct proc32, p_timers) == 220);
static_assert(offsetof(struct proc32, p_rtime_sec) == 224);
static_assert(offsetof(struct proc32, p_uticks) == 240);
static_assert(offsetof(struct proc32, p_traceflag) == 264);
static_assert(offsetof(struct proc32, p_timerpend) == 268);
static_assert(offsetof(struct proc32, p_tracep) == 272);
static_assert(offsetof(struct proc32, p_textvp) == 276);
static_assert(offsetof(struct proc32, p_emul) == 280);
static_assert(offsetof(struct proc32, p_emuldata) == 284);
static_assert(offsetof(struct proc32, p_execsw) == 288);
static_assert(offsetof(struct proc32, p_klist) == 292);
static_assert(offsetof(struct proc32, p_sigwaiters) == 296);
static_assert(offsetof(struct proc32, p_sigpend) == 300);
static_assert(offsetof(struct proc32, p_lwpctl) == 324);
static_assert(offsetof(struct proc32, p_ppid) == 328);
static_assert(offsetof(struct proc32, p_fpid) == 332);
static_assert(offsetof(struct proc32, p_sigctx) == 336);
static_assert(offsetof(struct proc32, p_nice) == 384);
static_assert(offsetof(struct proc32, p_comm) == 385);
static_assert(offsetof(struct proc32, p_pgrp) == 404);
static_assert(offsetof(struct proc32, p_psstrp) == 408);
static_assert(offsetof(struct proc32, p_pax) == 412);
static_assert(offsetof(struct proc32, p_xstat) == 416);
static_assert(offsetof(struct proc32, p_acflag) == 418);
static_assert(offsetof(struct proc32, p_md) == 420);
static_assert(offsetof(struct proc32, p_stackbase) == 432);
static_assert(offsetof(struct proc32, p_dtrace) == 436);

// Fills the exported record from a process (caller keeps it from changing).
void proc_export32(const struct proc *, struct proc32 *);

enum : int {
	NZERO = 20,
};

extern struct proclist allproc;
extern struct lwplist alllwp;
extern kmutex_t *proc_lock; // adaptive: process tree, first in the lock order
extern struct proc proc0;
extern struct proc *initproc;
extern struct proclist zombproc;
extern struct pgrp pgrp0;
extern struct session session0;
extern volatile u_int nprocs;
extern int maxproc;
extern int pid_max;

void procinit(void);
void proc0_init(void);
struct proc *proc_alloc(void);
pid_t proc_alloc_pid(struct proc *);
void proc_free_pid(pid_t);
void proc_free_mem(struct proc *);
struct proc *proc_find_raw(pid_t);
struct vmspace;
int proc_vmspace_getref(struct proc *, struct vmspace **);
struct proc *proc_find(pid_t);
struct pgrp *pgrp_find(pid_t);
int pgid_in_session(struct proc *, pid_t);
int proc_enterpgrp(struct proc *, pid_t, pid_t, bool);
void proc_leavepgrp(struct proc *);
void proc_sesshold(struct session *);
void proc_sessrele(struct session *);
void fixjobc(struct proc *, struct pgrp *, int);
int proclist_foreach_call(struct proclist *, int (*)(struct proc *, void *), void *);
int proc_uidmatch(struct kauth_cred *, struct kauth_cred *);
void proc_crmod_enter(void);
void proc_crmod_leave(struct kauth_cred *, struct kauth_cred *, bool);
void pidtbl_dump(void);
int proc_specific_key_create(specificdata_key_t *, specificdata_dtor_t);
void proc_specific_key_delete(specificdata_key_t);
void proc_initspecific(struct proc *);
void proc_finispecific(struct proc *);
void *proc_getspecific(struct proc *, specificdata_key_t);
void proc_setspecific(struct proc *, specificdata_key_t, void *);
int chgproccnt(uid_t, int);

#define curproc (curlwp->l_proc)

// The sleep priority word of tsleep and mtsleep: the low byte is ignored.
enum : int {
	SLEEP_CATCH = 0x100,    // interruptible by signals
	SLEEP_NORELOCK = 0x200, // mtsleep leaves the interlock released
	PCATCH = SLEEP_CATCH,
	PNORELOCK = SLEEP_NORELOCK,
};

int tsleep(wchan_t, int, const char *, int);
int mtsleep(wchan_t, int, const char *, int, kmutex_t *);
int kpause(const char *, bool, int, kmutex_t *);
void wakeup(wchan_t);

extern kcondvar_t lbolt;

#endif

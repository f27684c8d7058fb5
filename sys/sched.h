#ifndef _SYS_SCHED_H_
#define _SYS_SCHED_H_

// The scheduler: priority scale, per-CPU scheduling state, the run-queue
// and policy hooks.

#include "sys/types.h"
#include "sys/syncobj.h"

struct kmutex;
struct lwp;
struct proc;
struct cpu_info;

// Priorities: higher is more urgent.
enum : int {
	PRI_COUNT = 224,
	PRI_NONE = -1,
	PRI_IDLE = 0,
	MAXPRI_USER = 63,
	PRI_KERNEL = 64,  // time-sharing LWPs asleep in the kernel
	PRI_KTHREAD = 96, // kernel threads and lock waiters
	PRI_BIO = 123,    // threads that serve block I/O
	MAXPRI_KTHREAD = 127,
	PRI_USER_RT = 128,
	MAXPRI_USER_RT = 191,
	PRI_KERNEL_RT = 192,
	PRI_SOFTCLOCK = 220,
	PRI_SOFTBIO = 221,
	PRI_SOFTNET = 222,
	PRI_SOFTSERIAL = 223,
	MAXPRI = 223,
	NPRI_KERNEL = 32,
};

// Scheduling classes.
enum : int {
	SCHED_OTHER = 0,
	SCHED_FIFO = 1,
	SCHED_RR = 2,
};

enum : int {
	SCHED_PRI_MIN = 0,
	SCHED_PRI_MAX = 63,
};

// spc_flags
enum : int {
	SPCF_SLICE_SEEN = 0x1,
	SPCF_MUST_YIELD = 0x2,
	SPCF_OFFLINE = 0x4,
	SPCF_CPU_RUNNING = 0x8,
	SPCF_NO_INTR = 0x10,
};

// cpu_need_resched flags
enum : int {
	RESCHED_LATER = 0x1,
	RESCHED_USER = 0x2,
	RESCHED_KERNEL = 0x4,
};

// One CPU's scheduling state. spc_mutex guards the run queue and every LWP
// on it; spc_lwplock guards the LWPs running on the CPU. Both are spin
// mutexes at IPL_SCHED, spc_mutex last in the lock order.
struct schedstate_percpu {
	struct kmutex *spc_mutex;
	struct kmutex *spc_lwplock;
	struct lwp *spc_migrating;
	pri_t spc_curpriority;
	pri_t spc_maxpriority;
	int spc_flags;
	u_int spc_ticks;      // ticks left in the current slice
	int spc_schedticks;   // ticks until the next scheduler clock
	int spc_psdiv;        // the profiling divider last seen
	int spc_pscnt;        // statistics ticks until one is charged
	uint64_t spc_cp_time[5]; // ticks: user, nice, system, interrupt, idle
	void *spc_sched_info; // the run queue
};

extern int sched_kpreempt_pri;
extern int sched_upreempt_pri;
extern int softint_timing;
// The balancing tunables: values only, on one CPU.
extern u_int cacheht_time;
extern u_int balance_period;
extern u_int min_catch;
extern u_int sched_pstats_ticks;
extern int rrticks;

// Fixed-point load averages (scale 2048).
enum : int {
	FSHIFT = 11,
	FSCALE = 1 << FSHIFT,
};
struct loadavg {
	uint32_t ldavg[3];
	long fscale;
};
extern struct loadavg averunnable;
// The per-second decay of CPU percentages (kern.ccpu).
extern fixpt_t ccpu;

// Run queues (kern_runq.cc).
void runq_init(void);
void sched_cpuattach(struct cpu_info *);
void sched_enqueue(struct lwp *, bool);
void sched_dequeue(struct lwp *);
struct lwp *sched_nextlwp(void);
bool sched_curcpu_runnable_p(void);
struct cpu_info *sched_takecpu(struct lwp *);
void sched_idle(void);
void sched_lwp_stats(struct lwp *);
void sched_print_runqueue(void (*)(const char *, ...));

// Policy (sched_4qor.cc).
void sched_rqinit(void);
void sched_setrunnable(struct lwp *);
void sched_schedclock(struct lwp *);
void sched_tick(struct cpu_info *);
// Uptime in nanoseconds, for run times.
uint64_t sched_clock_ns(void);
void sched_pstats_hook(struct lwp *, int);
void sched_nice(struct proc *, int);
void sched_proc_fork(struct proc *, struct proc *);
void sched_proc_exit(struct proc *, struct proc *);
void sched_lwp_fork(struct lwp *, struct lwp *);
void sched_lwp_collect(struct lwp *);
void sched_wakeup(struct lwp *);
void sched_slept(struct lwp *);
void sched_oncpu(struct lwp *);
void sched_newts(struct lwp *);
void resetpriority(struct lwp *);
fixpt_t decay_cpu(fixpt_t, fixpt_t);
void sysctl_sched_4qor_setup(void);
int sched_rtts_ms(void);
fixpt_t decay_cpu_batch(fixpt_t, fixpt_t, u_int);

// Core (kern_synch.cc).
void synch_init(void);
void sched_pstats(void);
void resched_cpu(struct lwp *);
void sched_changepri(struct lwp *, pri_t);
void sched_lendpri(struct lwp *, pri_t);
void sched_unsleep(struct lwp *, bool);
void suspendsched(void);
void preempt(void);
void yield(void);
bool kpreempt(uintptr_t);
void kpreempt_disable(void);
void kpreempt_enable(void);
bool kpreempt_disabled(void);

#endif

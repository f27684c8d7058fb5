// The test scheduler environment. Everything that belongs to subsystems
// not built yet (the clock, callouts, processes, the machine's reschedule
// request) is defined weak, so the real routines take over once linked.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/callout.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/sched.h"
#include "sys/sleepq.h"
#include "sys/turnstile.h"
#include "sys/evcnt.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/frame.h"
#include "tests/runner/kvm.h"
#include "tests/kern/sync/sync_env.h"

// --- The clock.
__attribute__((weak)) volatile int hardclock_ticks;
__attribute__((weak)) int hz = HZ;
__attribute__((weak)) int stathz = 0;
// Stays set until the end of sync_boot; while it is set, sleeps return at once instead of
// switching.
__attribute__((weak)) int cold = 1;

// --- Processes and the first LWP.
__attribute__((weak)) struct lwp lwp0;
__attribute__((weak)) struct proc proc0;
__attribute__((weak)) struct proclist allproc;
__attribute__((weak)) struct lwplist alllwp;
static kmutex_t sync_proc_lock;
__attribute__((weak)) kmutex_t *proc_lock = &sync_proc_lock;

// --- Event counters: not counted without the kernel-memory library.
__attribute__((weak)) void
evcnt_attach_dynamic(struct evcnt *ev, int type, const struct evcnt *parent, const char *group,
                     const char *name)
{
}

__attribute__((weak)) void
evcnt_detach(struct evcnt *ev)
{
}

__attribute__((weak)) void
evcnt_init(void)
{
}

// --- Callouts: a list of pending ones, run by sync_tick.
struct sync_callout {
	void (*func)(void *);
	void *arg;
	u_int due;
	u_int flags;
	struct sync_callout *next;
};
enum : u_int { SC_PENDING = 0x2, SC_FIRED = 0x4 };
// The record is laid over the caller's callout_t, so scheduling needs no memory of its own, but it
// must not outgrow that type.
static_assert(sizeof(struct sync_callout) <= sizeof(callout_t));
// Unsorted, newest first; changed only at splsched.
static struct sync_callout *sync_callouts;

static inline struct sync_callout *
SC(callout_t *c)
{
	return (struct sync_callout *)c;
}

static void
sync_callout_unlink(struct sync_callout *sc)
{
	for (struct sync_callout **pp = &sync_callouts; *pp != nullptr; pp = &(*pp)->next) {
		if (*pp == sc) {
			*pp = sc->next;
			break;
		}
	}
	sc->flags &= ~SC_PENDING;
}

// Must not be used on a pending callout: zeroing next would cut off the callouts behind it in the
// list.
__attribute__((weak)) void
callout_init(callout_t *c, u_int flags)
{
	memset(c, 0, sizeof(*c));
}

__attribute__((weak)) void
callout_setfunc(callout_t *c, void (*func)(void *), void *arg)
{
	SC(c)->func = func;
	SC(c)->arg = arg;
}

__attribute__((weak)) void
callout_schedule(callout_t *c, int ticks)
{
	struct sync_callout *sc = SC(c);
	int s = splsched();

	if ((sc->flags & SC_PENDING) != 0)
		sync_callout_unlink(sc);
	// At least one tick ahead: scheduled with 0 at tick 7 it is due at 8, so a handler that
	// reschedules itself cannot keep sync_tick looping.
	sc->due = hardclock_ticks + (ticks > 0 ? ticks : 1);
	sc->flags = (sc->flags | SC_PENDING) & ~SC_FIRED;
	sc->next = sync_callouts;
	sync_callouts = sc;
	splx(s);
}

// Returns true if the callout has fired since it was last scheduled. It does not wait for a
// handler, so interlock is left as the caller had it.
__attribute__((weak)) bool
callout_halt(callout_t *c, kmutex_t *interlock)
{
	struct sync_callout *sc = SC(c);
	int s = splsched();

	if ((sc->flags & SC_PENDING) != 0)
		sync_callout_unlink(sc);
	bool fired = (sc->flags & SC_FIRED) != 0;
	splx(s);
	return fired;
}

__attribute__((weak)) bool
callout_stop(callout_t *c)
{
	return callout_halt(c, nullptr);
}

void
sync_tick(void)
{
	int s = splsched();

	hardclock_ticks = hardclock_ticks + 1;
	// A handler may add or remove callouts, so the scan restarts from the head after each one and
	// ends when a full pass finds none due.
	for (bool again = true; again;) {
		again = false;
		for (struct sync_callout *sc = sync_callouts; sc != nullptr; sc = sc->next) {
			// The signed difference copes with wrap-around: due at 2 with the clock at -1 gives 3,
			// still to come.
			if ((int)(sc->due - hardclock_ticks) > 0)
				continue;
			// Taken off the list before the call, so that the handler can schedule it again.
			sync_callout_unlink(sc);
			sc->flags |= SC_FIRED;
			// Handlers run at the caller's own level, not at splsched.
			splx(s);
			(*sc->func)(sc->arg);
			s = splsched();
			again = true;
			break;
		}
	}
	splx(s);
}

// --- Signals: one pending signal the test chooses. Weak, so that tests
// linking the signal code get the real ones.
int sync_sig_pending;
bool sync_sig_stop;
bool sync_sig_restart;

__attribute__((weak)) int
sigispending(struct lwp *l, int sig)
{
	return (l->l_flag & LW_PENDSIG) != 0 ? sync_sig_pending : 0;
}

__attribute__((weak)) int
issignal(struct lwp *l)
{
	return sync_sig_stop ? 0 : sync_sig_pending;
}

__attribute__((weak)) bool
sigprop_stop(int sig)
{
	return sync_sig_stop;
}

__attribute__((weak)) bool
sigact_restart(struct proc *p, int sig)
{
	return sync_sig_restart;
}

// --- LWPs.
struct proc sync_proc;
static struct lwp sync_idle;
// LWPs from sync_lwp_create that have not finished, guarded by sync_done_lock. lwp0 and the idle
// LWP are not counted.
static int sync_live;
static kcondvar_t sync_done_cv;
static kmutex_t sync_done_lock;

struct sync_start {
	void (*func)(void *);
	void *arg;
};

// The pcb sits at the bottom of the area and the trapframe ends at its top, leaving the space
// between for the stack.
static struct pcb *
sync_uarea(void)
{
	struct pcb *pcb = (struct pcb *)ktest_kvm_alloc(USPACE);

	pcb->pcb_tf = (struct trapframe *)((vaddr_t)pcb + USPACE - sizeof(struct trapframe));
	return pcb;
}

static void
sync_lwp_init(struct lwp *l, struct proc *p, pri_t pri, int sclass)
{
	struct cpu_info *ci = curcpu();

	l->l_cpu = ci;
	l->l_proc = p;
	l->l_mutex = ci->ci_schedstate.spc_lwplock;
	l->l_class = sclass;
	l->l_kpribase = PRI_KERNEL;
	l->l_priority = pri;
	l->l_inheritedprio = PRI_NONE;
	l->l_syncobj = &sched_syncobj;
	SLIST_INIT(&l->l_pi_lenders);
	callout_init(&l->l_timeout_ch, CALLOUT_MPSAFE);
	callout_setfunc(&l->l_timeout_ch, sleepq_timeout, l);
	if (l->l_ts == nullptr) {
		l->l_ts = (turnstile_t *)ktest_kvm_alloc(sizeof(turnstile_t));
		turnstile_ctor(nullptr, l->l_ts, 0);
	}
	if (p != nullptr) {
		LIST_INSERT_HEAD(&p->p_lwps, l, l_sibling);
		p->p_nlwps++;
	}
}

// The first function on a new LWP's stack. The exit is counted before the switch away, since
// nothing here runs after it.
static void
sync_lwp_main(void *v)
{
	struct sync_start *ss = (struct sync_start *)v;
	struct lwp *l = curlwp;

	(*ss->func)(ss->arg);

	mutex_enter(&sync_done_lock);
	if (--sync_live == 0)
		cv_broadcast(&sync_done_cv);
	mutex_exit(&sync_done_lock);

	lwp_lock(l);
	l->l_stat = LSZOMB;
	lwp_unlock(l);
	(void)splsched();
	lwp_exit_switchaway(l);
}

// Time moves here only when no LWP can run, so a test's own work costs no ticks and its tick
// counts come out exact.
static void
sync_idle_loop(void *)
{
	struct lwp *l = curlwp;

	for (;;) {
		if (sched_curcpu_runnable_p()) {
			lwp_lock(l);
			mi_switch(l);
			continue;
		}
		// Nothing can run: let virtual time pass to the next tick.
		if (sync_callouts == nullptr)
			panic("sync: every LWP asleep with nothing to wake them");
		// One tick of delay; at an hz of 100 that is 10000000 ns.
		hw_delay_ns(1000000000ull / hz);
		sync_tick();
	}
}

struct lwp *
sync_lwp_create(const char *name, int sclass, pri_t pri, void (*func)(void *), void *arg)
{
	struct lwp *l = (struct lwp *)ktest_kvm_alloc(sizeof(struct lwp));
	struct sync_start *ss = (struct sync_start *)ktest_kvm_alloc(sizeof(*ss));

	ss->func = func;
	ss->arg = arg;
	sync_lwp_init(l, &sync_proc, pri, sclass);
	l->l_name = name;
	// sync_lwp_init has already counted this LWP, so the first one gets 1.
	l->l_lid = sync_proc.p_nlwps;
	l->l_addr = sync_uarea();
	cpu_setfunc(l, sync_lwp_main, ss);

	mutex_enter(&sync_done_lock);
	// Counted before it goes on the run queue, so it cannot finish uncounted.
	sync_live++;
	mutex_exit(&sync_done_lock);

	struct schedstate_percpu *spc = &l->l_cpu->ci_schedstate;
	mutex_spin_enter(spc->spc_mutex);
	// A runnable LWP is guarded by the run queue's lock, so l_mutex is changed with that lock
	// held.
	l->l_mutex = spc->spc_mutex;
	l->l_stat = LSRUN;
	sched_enqueue(l, false);
	mutex_spin_exit(spc->spc_mutex);
	return l;
}

void
sync_sleep_until(int tick)
{
	// Does not sleep if tick has already come; at tick 1 a call for 5 pauses for 4.
	while (hardclock_ticks < tick)
		(void)kpause("until", false, tick - hardclock_ticks, nullptr);
	// Otherwise an LWP of priority 30 would go on at 64 + 30 / 2 = 79.
	curlwp->l_kpriority = false;
}

void
sync_wait_all(void)
{
	mutex_enter(&sync_done_lock);
	// Checking and sleeping under sync_done_lock keeps the last exit's broadcast from falling in
	// between.
	while (sync_live != 0)
		cv_wait(&sync_done_cv, &sync_done_lock);
	mutex_exit(&sync_done_lock);
}

void
sync_boot(pri_t lwp0_pri)
{
	struct cpu_info *ci = curcpu();

	ktest_kvm_init();
	// As at start-up: lwp0 runs from the first instruction, and the
	// counters' list comes before the scheduler's.
	ci->ci_curlwp = &lwp0;
	evcnt_init();
	mutex_init(&sync_proc_lock, MUTEX_DEFAULT, IPL_NONE);
	LIST_INIT(&allproc);
	sleeptab_init(&sleeptab);
	turnstile_init();
	runq_init();
	sched_cpuattach(ci);
	synch_init();
	sysctl_sched_4qor_setup();

	mutex_init(&proc0.p_lock, MUTEX_DEFAULT, IPL_NONE);
	LIST_INIT(&proc0.p_lwps);
	proc0.p_flag = PK_SYSTEM;
	proc0.p_stat = SACTIVE;
	proc0.p_nice = NZERO;
	cv_init(&proc0.p_lwpcv, "lwpwait");
	LIST_INSERT_HEAD(&allproc, &proc0, p_list);

	mutex_init(&sync_proc.p_lock, MUTEX_DEFAULT, IPL_NONE);
	LIST_INIT(&sync_proc.p_lwps);
	sync_proc.p_pid = 2;
	sync_proc.p_stat = SACTIVE;
	sync_proc.p_nice = NZERO;
	cv_init(&sync_proc.p_lwpcv, "lwpwait");
	LIST_INSERT_HEAD(&allproc, &sync_proc, p_list);

	// Must precede sync_lwp_init, which allocates a turnstile when l_ts is null.
	lwp0.l_ts = &turnstile0;
	sync_lwp_init(&lwp0, &proc0, lwp0_pri, SCHED_FIFO);
	lwp0.l_lid = 1;
	lwp0.l_flag = LW_SYSTEM;
	lwp0.l_stat = LSONPROC;
	lwp0.l_pflag = LP_RUNNING;
	lwp0.l_addr = sync_uarea();
	lwp0.l_stime = hw_clock_ns();
	ci->ci_curlwp = &lwp0;
	ci->ci_curpcb = lwp0.l_addr;
	ci->ci_data.cpu_onproc = &lwp0;
	ci->ci_schedstate.spc_curpriority = lwp0_pri;

	// Not put on a run queue here; the scheduler reaches it through cpu_idlelwp.
	sync_lwp_init(&sync_idle, &proc0, PRI_IDLE, SCHED_OTHER);
	sync_idle.l_flag = LW_IDLE | LW_SYSTEM;
	sync_idle.l_stat = LSIDL;
	sync_idle.l_addr = sync_uarea();
	cpu_setfunc(&sync_idle, sync_idle_loop, nullptr);
	ci->ci_data.cpu_idlelwp = &sync_idle;

	// sync_lwp_create takes this lock, so LWPs can be made only after this point.
	mutex_init(&sync_done_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&sync_done_cv, "syncdone");
	cold = 0;
}

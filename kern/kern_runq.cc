// Run queues: per CPU, one FIFO per priority and a bitmap of the non-empty
// ones, so that the highest runnable LWP is found in a few word operations.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/sched.h"
#include "sys/evcnt.h"

// Keeps the runnable LWPs of a CPU ordered by effective priority and picks the next one to run.
// sched_cpuattach builds the queues; after that sched_enqueue and sched_dequeue keep the FIFOs,
// the bitmap, the counts and spc_maxpriority in step. sched_nextlwp relies on that cached maximum
// and goes straight to the right FIFO without a search. Enqueueing and picking also stamp
// l_rticks, from which the run time is summed that sched_lwp_stats uses to tell batch LWPs from
// interactive ones.
extern volatile int hardclock_ticks;
extern int hz;
void cpu_need_resched(struct cpu_info *, int);

constexpr int PRI_HIGHEST_TS = MAXPRI_USER;
constexpr int BITMAP_WORDS = PRI_COUNT / 32;
constexpr int BITMAP_SHIFT = 5;
// Priorities count from the most significant bit of a word. Priority 37 is in word 37 >> 5 = 1, at
// bit 0x80000000 >> 5 = 0x04000000.
constexpr uint32_t BITMAP_MSB = 0x80000000u;

TAILQ_HEAD(rq_head, lwp);

struct runqueue {
	uint32_t r_bitmap[BITMAP_WORDS];
	u_int r_count;
	u_int r_avgcount;
	u_int r_migratable;
	// The two arrays together hold PRI_COUNT heads. runq_head picks between them, so index them
	// through it rather than directly.
	struct rq_head r_high_queues[PRI_COUNT - PRI_HIGHEST_TS - 1];
	struct rq_head r_low_queues[PRI_HIGHEST_TS + 1];
	// Migration statistics; never counted on one CPU.
	struct evcnt r_ev_pull;
	struct evcnt r_ev_push;
	struct evcnt r_ev_stay;
	struct evcnt r_ev_localize;
	char r_cpuname[12];
};

// One CPU: its run queue and scheduler locks are static, which keeps
// attaching free of allocation.
static struct runqueue runqueue0 __aligned(COHERENCY_UNIT);
static kmutex_t spc_mutex0;
static kmutex_t spc_lwplock0;

int sched_kpreempt_pri = 1000;
int sched_upreempt_pri = 0;
int softint_timing = 0;
u_int cacheht_time;
u_int balance_period;
u_int min_catch;
static struct cpu_info *worker_ci;

static inline struct rq_head *
runq_head(struct runqueue *rq, pri_t prio)
{
	return prio <= PRI_HIGHEST_TS ? &rq->r_low_queues[prio]
	                              : &rq->r_high_queues[prio - PRI_HIGHEST_TS - 1];
}

void
runq_init(void)
{
	// Multiplying before dividing keeps the precision of the integer arithmetic: with hz = 100 the
	// balance period is 30 ticks, while the shorter time truncates to 0.
	cacheht_time = hz * 3 / 1000;
	balance_period = hz * 300 / 1000;
	min_catch = 1;
	worker_ci = curcpu();
}
INIT_STEP(runq_init);

// May run again for the same CPU: a lock or run queue that is already in place is kept, and only
// lwp0's lock pointer is set anew.
void
sched_cpuattach(struct cpu_info *ci)
{
	struct schedstate_percpu *spc = &ci->ci_schedstate;

	if (spc->spc_lwplock == nullptr) {
		mutex_init(&spc_lwplock0, MUTEX_DEFAULT, IPL_SCHED);
		spc->spc_lwplock = &spc_lwplock0;
	}
	if (lwp0.l_cpu == ci)
		lwp0.l_mutex = spc->spc_lwplock;
	if (spc->spc_mutex != nullptr)
		return;

	struct runqueue *rq = &runqueue0;
	// This must come before the list heads are set up, since an empty TAILQ head is not all
	// zeroes.
	memset(rq, 0, sizeof(*rq));
	mutex_init(&spc_mutex0, MUTEX_DEFAULT, IPL_SCHED);
	spc->spc_mutex = &spc_mutex0;
	for (int i = 0; i < PRI_COUNT; i++)
		TAILQ_INIT(runq_head(rq, i));
	spc->spc_sched_info = rq;

	snprintf(rq->r_cpuname, sizeof(rq->r_cpuname), "cpu%u", ci->ci_data.cpu_index);
	evcnt_attach_dynamic(&rq->r_ev_pull, EVCNT_TYPE_MISC, nullptr, rq->r_cpuname,
	                     "runqueue pull");
	evcnt_attach_dynamic(&rq->r_ev_push, EVCNT_TYPE_MISC, nullptr, rq->r_cpuname,
	                     "runqueue push");
	evcnt_attach_dynamic(&rq->r_ev_stay, EVCNT_TYPE_MISC, nullptr, rq->r_cpuname,
	                     "runqueue stay");
	evcnt_attach_dynamic(&rq->r_ev_localize, EVCNT_TYPE_MISC, nullptr, rq->r_cpuname,
	                     "runqueue localize");
}

void
sched_enqueue(struct lwp *l, bool swtch)
{
	pri_t eprio = lwp_eprio(l);
	struct cpu_info *ci = l->l_cpu;
	struct schedstate_percpu *spc = &ci->ci_schedstate;
	struct runqueue *rq = (struct runqueue *)spc->spc_sched_info;

	KASSERT(lwp_locked(l, nullptr));
	KASSERT(eprio >= 0 && eprio < PRI_COUNT);

	// On a switch the LWP has just run, so the ticks since l_rticks are added to its run time.
	// Otherwise the stamp is set only if it was still zero.
	if (swtch)
		l->l_rticksum += hardclock_ticks - l->l_rticks;
	else if (l->l_rticks == 0)
		l->l_rticks = hardclock_ticks;

	struct rq_head *q = runq_head(rq, eprio);
	// The bit is already set when the FIFO has entries, so only the first LWP of a priority
	// touches the bitmap.
	if (TAILQ_EMPTY(q)) {
		int i = eprio >> BITMAP_SHIFT;
		rq->r_bitmap[i] |= (uint32_t)BITMAP_MSB >> (eprio & 31);
	}
	TAILQ_INSERT_TAIL(q, l, l_runq);
	rq->r_count++;
	if ((l->l_pflag & LP_BOUND) == 0)
		rq->r_migratable++;
	if (eprio > spc->spc_maxpriority)
		spc->spc_maxpriority = eprio;
	sched_newts(l);

	// An LWP put back during a switch needs no request, as the CPU is already choosing. With
	// sched_upreempt_pri at 0, any priority that gets here asks for at least RESCHED_USER.
	if (!swtch && eprio > spc->spc_curpriority) {
		int f;
		if (eprio >= sched_kpreempt_pri)
			f = RESCHED_KERNEL;
		else if (eprio >= sched_upreempt_pri)
			f = RESCHED_USER;
		else
			f = RESCHED_LATER;
		cpu_need_resched(ci, f);
	}
}

// The FIFO is found from the current effective priority, so neither that nor LP_BOUND may change
// while the LWP is queued; otherwise the wrong list, bit or count would be altered.
void
sched_dequeue(struct lwp *l)
{
	pri_t eprio = lwp_eprio(l);
	struct schedstate_percpu *spc = &l->l_cpu->ci_schedstate;
	struct runqueue *rq = (struct runqueue *)spc->spc_sched_info;

	KASSERT(lwp_locked(l, spc->spc_mutex));
	KASSERT(rq->r_count > 0);

	if (spc->spc_migrating == l)
		spc->spc_migrating = nullptr;
	rq->r_count--;
	if ((l->l_pflag & LP_BOUND) == 0)
		rq->r_migratable--;

	struct rq_head *q = runq_head(rq, eprio);
	TAILQ_REMOVE(q, l, l_runq);
	if (!TAILQ_EMPTY(q))
		return;

	int i = eprio >> BITMAP_SHIFT;
	rq->r_bitmap[i] &= ~((uint32_t)BITMAP_MSB >> (eprio & 31));
	// Only removing the last LWP of the highest priority moves the maximum. Words above i are then
	// known to be empty, so the search goes downward from i.
	if (eprio != spc->spc_maxpriority)
		return;
	// The highest priority in word i is its lowest set bit.
	for (;;) {
		uint32_t w = rq->r_bitmap[i];
		if (w != 0) {
			// For word 1 holding 0x04000000, ctz gives 26 and the result is 32 + (31 - 26) = 37.
			spc->spc_maxpriority = (i << BITMAP_SHIFT) + (31 - __builtin_ctz(w));
			return;
		}
		if (i-- == 0)
			break;
	}
	// Zero is also a valid priority, so emptiness has to be read from r_count and not from this
	// field.
	spc->spc_maxpriority = 0;
}

// Returns the head of the highest FIFO without removing it; null when the queue is empty or a
// migration is pending on this CPU.
struct lwp *
sched_nextlwp(void)
{
	struct cpu_info *ci = curcpu();
	struct schedstate_percpu *spc = &ci->ci_schedstate;
	struct runqueue *rq = (struct runqueue *)spc->spc_sched_info;

	if (spc->spc_migrating != nullptr || rq->r_count == 0)
		return nullptr;
	struct lwp *l = TAILQ_FIRST(runq_head(rq, spc->spc_maxpriority));
	KASSERT(l != nullptr);
	sched_oncpu(l);
	l->l_rticks = hardclock_ticks;
	return l;
}

bool
sched_curcpu_runnable_p(void)
{
	struct cpu_info *ci = curcpu();
	const struct runqueue *rq = (const struct runqueue *)ci->ci_schedstate.spc_sched_info;

	return ci->ci_data.cpu_softints != 0 || rq->r_count != 0;
}

struct cpu_info *
sched_takecpu(struct lwp *l)
{
	return l->l_cpu;
}

void
sched_idle(void)
{
}

void
sched_lwp_stats(struct lwp *l)
{
	bool batch;

	if (l->l_stat == LSSLEEP || l->l_stat == LSSTOP || l->l_stat == LSSUSPENDED)
		l->l_slptime++;

	// An LWP counts as batch when it ran longer than it slept in the period. The local variable
	// gets the flag's former value, so it is true only from the second such period in a row.
	if (l->l_rticksum > l->l_slpticksum) {
		batch = (l->l_flag & LW_BATCH) != 0;
		l->l_flag |= LW_BATCH;
	} else {
		l->l_flag &= ~LW_BATCH;
		batch = false;
	}

	if (batch && l->l_slptime + l->l_slpticksum == 0) {
		if (l->l_slpticks == 0) {
			if (l->l_target_cpu == nullptr &&
			    (l->l_stat == LSRUN || l->l_stat == LSONPROC)) {
				struct cpu_info *ci = sched_takecpu(l);
				if (ci != l->l_cpu)
					l->l_target_cpu = ci;
				l->l_flag &= ~LW_BATCH;
			}
		} else {
			l->l_slpticks = 0;
		}
	}
	// Both sums start again from zero, so each call judges just the time since the previous one.
	l->l_slpticksum = 0;
	l->l_rticksum = 0;
	sched_pstats_hook(l, batch);
}

void
sched_print_runqueue(void (*pr)(const char *, ...))
{
	struct cpu_info *ci = curcpu();
	struct schedstate_percpu *spc = &ci->ci_schedstate;
	struct runqueue *rq = (struct runqueue *)spc->spc_sched_info;
	struct lwp *cl = curlwp;

	(*pr)("Run-queue (CPU = %u):\n", ci->ci_data.cpu_index);
	(*pr)(" pid.lid = %d.%d, r_count = %u, r_avgcount = %u, maxpri = %d, mlwp = %p\n",
	      cl->l_proc != nullptr ? cl->l_proc->p_pid : 0, cl->l_lid, rq->r_count, rq->r_avgcount,
	      spc->spc_maxpriority, spc->spc_migrating);
	for (int i = BITMAP_WORDS - 1; i >= 0; i--) {
		uint32_t w = rq->r_bitmap[i];
		(*pr)(" bitmap[%d] => [ %d (0x%x) ]\n", i, w != 0 ? __builtin_ctz(w) + 1 : 0, w);
	}
	(*pr)("   %5s %4s %4s %10s %3s %18s %4s %4s %s\n", "LID", "PRI", "EPRI", "FL", "ST", "LWP",
	      "CPU", "TCI", "LRTICKS");
	struct proc *p;
	struct lwp *l;
	LIST_FOREACH(p, &allproc, p_list)
	{
		if ((p->p_flag & PK_MARKER) != 0)
			continue;
		(*pr)(" /- %d (%s)\n", p->p_pid, p->p_comm);
		LIST_FOREACH(l, &p->p_lwps, l_sibling)
		{
			const char *st = l->l_stat == LSRUN     ? "RQ"
			                 : l->l_stat == LSSLEEP ? "SQ"
			                                        : "-";
			(*pr)(" | %5d %4u %4u 0x%8.8x %3s %18p %4u %4d %u\n", l->l_lid,
			      (u_int)l->l_priority, (u_int)lwp_eprio(l), (u_int)l->l_flag, st, l,
			      l->l_cpu->ci_data.cpu_index,
			      l->l_target_cpu != nullptr ? (int)l->l_target_cpu->ci_data.cpu_index
			                                 : -1,
			      hardclock_ticks - l->l_rticks);
		}
	}
}

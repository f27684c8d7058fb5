// Run queues, the once-a-second statistics and the load average, and the
// time-sharing policy.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/evcnt.h"
#include "tests/runner/ktest.h"
#include "tests/kern/sync/sync_env.h"

// Drives the scheduler's entry points directly and checks the queue state, flags and priorities
// they leave. Two kinds of hand-made LWP records stand beside real LWPs: those from queued go on
// the run queue under spc_mutex and must be dequeued again by the test, and the single one from
// ts_lwp is only fed to the time-sharing policy. Real LWPs from sync_lwp_create run only once the
// body yields or waits for them. Queue dumps are collected as text by capture and searched with
// strstr.
extern int hz;

static void
nothing(void *)
{
}

// The runner stays runnable throughout because the body never gives up the CPU before
// sync_wait_all. The expected values are 2048 minus the decay factor, so 164 means a cexp[0] of
// 1884.
KTEST(sync_sched, load_average_moves_only_on_the_fifth_pass)
{
	sync_boot(200);
	struct lwp *l = sync_lwp_create("runner", SCHED_OTHER, 30, nothing, nullptr);
	for (int pass = 1; pass <= 4; pass++) {
		sched_pstats();
		KT_EXPECT_EQ(averunnable.ldavg[0], 0);
	}
	KT_EXPECT_EQ(l->l_stat, LSRUN);
	sched_pstats();
	// (2048 - cexp[i]) * (1 << 11) >> 11 for one runnable LWP.
	KT_EXPECT_EQ(averunnable.ldavg[0], 164);
	KT_EXPECT_EQ(averunnable.ldavg[1], 34);
	KT_EXPECT_EQ(averunnable.ldavg[2], 12);
	KT_EXPECT_EQ(sched_pstats_ticks, 5);
	sync_wait_all();
}

// Bare LWP records on the run queue; they never run.
static struct lwp rq_lwps[4];

// Fills in just enough of a record for sched_enqueue. The caller must hold spc_mutex, which also
// becomes the record's own lock. With no inherited priority, pri alone decides its queue.
static struct lwp *
queued(int i, pri_t pri)
{
	struct lwp *l = &rq_lwps[i];
	l->l_cpu = curcpu();
	l->l_priority = pri;
	l->l_inheritedprio = PRI_NONE;
	l->l_class = SCHED_FIFO;
	l->l_syncobj = &sched_syncobj;
	l->l_stat = LSRUN;
	l->l_mutex = curcpu()->ci_schedstate.spc_mutex;
	sched_enqueue(l, false);
	return l;
}

static char dump[4096];
static size_t dumplen;
// Appends each printed piece at dumplen, so a whole dump becomes one string. Setting dumplen to 0
// starts a new one.
static void
capture(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	dumplen += vsnprintf(dump + dumplen, sizeof(dump) - dumplen, fmt, ap);
	va_end(ap);
}

KTEST(sync_sched, highest_priority_is_picked_and_the_maximum_falls_back)
{
	sync_boot(210);
	struct schedstate_percpu *spc = &curcpu()->ci_schedstate;
	mutex_spin_enter(spc->spc_mutex);
	struct lwp *a = queued(0, 10), *b = queued(1, 200), *c = queued(2, 200);
	KT_EXPECT_EQ(spc->spc_maxpriority, 200);
	// b and c share priority 200, and the one queued first is picked first.
	KT_EXPECT_EQ(sched_nextlwp(), b);
	sched_dequeue(b);
	KT_EXPECT_EQ(sched_nextlwp(), c);
	sched_dequeue(c);
	// The maximum has to skip every empty queue from 200 down to 10. With nothing queued it reads
	// 0.
	KT_EXPECT_EQ(spc->spc_maxpriority, 10);
	KT_EXPECT_EQ(sched_nextlwp(), a);
	sched_dequeue(a);
	KT_EXPECT_EQ(spc->spc_maxpriority, 0);
	KT_EXPECT(sched_nextlwp() == nullptr);
	mutex_spin_exit(spc->spc_mutex);
}

// Each bitmap word covers 32 priorities, the lowest in the top bit. 63 is 1 * 32 + 31, so bit 0 of
// word 1; 64 is 2 * 32 + 0, so bit 31 of word 2. The dump prints the bit's number counted from 1,
// hence 1 and 32, and then the word in hex.
KTEST(sync_sched, priorities_63_and_64_sit_in_different_bitmap_words)
{
	sync_boot(210);
	struct schedstate_percpu *spc = &curcpu()->ci_schedstate;
	mutex_spin_enter(spc->spc_mutex);
	queued(0, 63);
	queued(1, 64);
	mutex_spin_exit(spc->spc_mutex);
	sched_print_runqueue(capture);
	KT_EXPECT(strstr(dump, " bitmap[1] => [ 1 (0x1) ]\n") != nullptr);
	KT_EXPECT(strstr(dump, " bitmap[2] => [ 32 (0x80000000) ]\n") != nullptr);
	KT_EXPECT(strstr(dump, " bitmap[0] => [ 0 (0x0) ]\n") != nullptr);
	KT_EXPECT(strstr(dump, "Run-queue (CPU = 0):\n") != nullptr);
	mutex_spin_enter(spc->spc_mutex);
	sched_dequeue(&rq_lwps[1]);
	KT_EXPECT_EQ(spc->spc_maxpriority, 63);
	sched_dequeue(&rq_lwps[0]);
	mutex_spin_exit(spc->spc_mutex);
}

KTEST(sync_sched, requeue_on_switch_never_asks_for_a_reschedule)
{
	sync_boot(100);
	struct cpu_info *ci = curcpu();
	struct schedstate_percpu *spc = &ci->ci_schedstate;
	mutex_spin_enter(spc->spc_mutex);
	ci->ci_want_resched = 0;
	struct lwp *l = &rq_lwps[0];
	l->l_cpu = ci;
	l->l_priority = 150;
	l->l_inheritedprio = PRI_NONE;
	l->l_mutex = spc->spc_mutex;
	// Priority 150 beats the body's 100, yet passing true, for an LWP queued again by a switch,
	// must leave ci_want_resched alone. The same record queued with false sets it.
	sched_enqueue(l, true);
	KT_EXPECT_EQ(ci->ci_want_resched, 0);
	sched_dequeue(l);
	sched_enqueue(l, false);
	KT_EXPECT_EQ(ci->ci_want_resched, 1);
	sched_dequeue(l);
	mutex_spin_exit(spc->spc_mutex);
}

KTEST(sync_sched, batch_needs_two_busy_seconds_in_a_row)
{
	sync_boot(200);
	struct lwp *l = &rq_lwps[0];
	l->l_cpu = curcpu();
	l->l_stat = LSRUN;
	l->l_class = SCHED_FIFO;
	l->l_syncobj = &sched_syncobj;
	// A marker value: its reset to 0 is how the test sees that the LWP was treated as batch.
	l->l_slpticks = 5;

	l->l_rticksum = 10;
	sched_lwp_stats(l);
	KT_EXPECT((l->l_flag & LW_BATCH) != 0);
	KT_EXPECT_EQ(l->l_slpticks, 5); // one second: only the bit
	// Each call clears the tick sums, so the second busy second has to be filled in again.
	l->l_rticksum = 10;
	sched_lwp_stats(l);
	KT_EXPECT_EQ(l->l_slpticks, 0); // the second: batch
	// Fewer run ticks than sleep ticks, 2 against 3, make the second not busy, which clears the
	// bit.
	l->l_rticksum = 2;
	l->l_slpticksum = 3;
	sched_lwp_stats(l);
	KT_EXPECT((l->l_flag & LW_BATCH) == 0);
	KT_EXPECT_EQ(l->l_rticksum, 0);
	KT_EXPECT_EQ(l->l_slpticksum, 0);
}

KTEST(sync_sched, dump_marks_runnable_and_sleeping_lwps)
{
	sync_boot(200);
	sync_lwp_create("r", SCHED_OTHER, 30, nothing, nullptr);
	sched_print_runqueue(capture);
	KT_EXPECT(strstr(dump, " /- 2 ()\n") != nullptr);
	KT_EXPECT(strstr(dump, "  RQ ") != nullptr);
	KT_EXPECT(strstr(dump, "  SQ ") == nullptr);
	sync_wait_all();
	// The second dump overwrites the first from the start. Its terminating NUL hides whatever is
	// left of the old text from strstr.
	dumplen = 0;
	sched_print_runqueue(capture); // lwp0 is running, not asleep
	KT_EXPECT(strstr(dump, "   LID  PRI EPRI         FL  ST") != nullptr);
}

// The time-sharing policy.
static struct proc tsp;
static struct lwp tsl;

// Resets the record for one policy check. The priority of 100 lies above the time-sharing results,
// which reach at most 63 here, so a value still at 100 shows that nothing recomputed it. p_nice is
// stored with NZERO added.
static void
ts_lwp(int nice, fixpt_t estcpu, int sclass)
{
	tsp.p_nice = (u_char)(NZERO + nice);
	LIST_INIT(&tsp.p_lwps);
	tsl = {};
	tsl.l_proc = &tsp;
	tsl.l_cpu = curcpu();
	tsl.l_class = sclass;
	tsl.l_estcpu = estcpu;
	tsl.l_priority = 100;
	tsl.l_inheritedprio = PRI_NONE;
	tsl.l_syncobj = &sched_syncobj;
	tsl.l_stat = LSONPROC;
	tsl.l_mutex = curcpu()->ci_schedstate.spc_lwplock;
}

// The expected priority is 43 - nice - (estcpu >> 11), never below 0. 0x9000 >> 11 is 18, so nice
// 0 gives 25; 0xFFFF >> 11 is 31, so nice 20 gives 23 - 31, held at 0.
KTEST(sync_sched, priority_follows_estimate_and_nice)
{
	static const struct {
		int nice;
		fixpt_t estcpu;
		pri_t pri;
	} cases[] = {
	    {0, 0, 43},  {0, 0x9000, 25}, {-20, 0, 63},    {-20, 0x9000, 45},
	    {20, 0, 23}, {20, 0x9000, 5}, {20, 0xFFFF, 0}, {0, 2048, 42},
	};
	sync_boot(200);
	for (const auto &c : cases) {
		ts_lwp(c.nice, c.estcpu, SCHED_OTHER);
		resetpriority(&tsl);
		KT_EXPECT_EQ(tsl.l_priority, c.pri);
	}
	ts_lwp(0, 0x9000, SCHED_FIFO);
	resetpriority(&tsl);
	KT_EXPECT_EQ(tsl.l_priority, 100); // real time keeps its priority
}

KTEST(sync_sched, charging_lowers_priority_until_the_cap)
{
	sync_boot(200);
	ts_lwp(0, 0, SCHED_OTHER);
	resetpriority(&tsl);
	sched_schedclock(&tsl);
	KT_EXPECT_EQ(tsl.l_priority, 43);
	sched_schedclock(&tsl);
	KT_EXPECT_EQ(tsl.l_priority, 42); // two charges, one step
	// Two charges cost one step, so 102 would cost about 51. The estimate stops at 0x9000, which
	// is 18 steps, and 43 - 18 is 25.
	for (int i = 0; i < 100; i++)
		sched_schedclock(&tsl);
	KT_EXPECT_EQ(tsl.l_estcpu, 0x9000);
	KT_EXPECT_EQ(tsl.l_priority, 25);

	// A real-time LWP is not charged at all: both its estimate and its priority keep their
	// starting values.
	ts_lwp(0, 0, SCHED_RR);
	sched_schedclock(&tsl);
	KT_EXPECT_EQ(tsl.l_estcpu, 0);
	KT_EXPECT_EQ(tsl.l_priority, 100);
}

KTEST(sync_sched, decay_by_load)
{
	sync_boot(200);
	KT_EXPECT_EQ(decay_cpu(0, 0x9000), 0);         // load 0 clears
	KT_EXPECT_EQ(decay_cpu(4096, 0x9000), 0x6000); // load 1 keeps 2/3
	KT_EXPECT_EQ(decay_cpu(4096, 0), 0);
	// 0x9000 * 200000 does not fit in 32 bits, so this case fails if the product is not computed
	// in 64.
	KT_EXPECT_EQ(decay_cpu(200000, 0x9000), (fixpt_t)((uint64_t)0x9000 * 200000 / 202048));
	// Slept 10 s at load 1: 8 decays of 2/3.
	fixpt_t e = 0x9000;
	for (int i = 0; i < 8; i++)
		e = decay_cpu(4096, e);
	// An argument of 9 gives eight decays, one fewer than the seconds passed in.
	KT_EXPECT_EQ(decay_cpu_batch(4096, 0x9000, 9), e);
	KT_EXPECT_EQ(decay_cpu_batch(4096, 0x9000, 14), 0); // 14 << 11 >= 7 * 4096

	// A pass at load 0 brings a time-sharing LWP back to 43 - nice.
	averunnable.ldavg[0] = 0;
	ts_lwp(5, 0x9000, SCHED_OTHER);
	resetpriority(&tsl);
	sched_pstats_hook(&tsl, 0);
	KT_EXPECT_EQ(tsl.l_priority, 43 - 5);
}

KTEST(sync_sched, slices_ask_a_time_sharing_lwp_to_yield_after_two)
{
	sync_boot(200);
	struct cpu_info *ci = curcpu();
	struct schedstate_percpu *spc = &ci->ci_schedstate;
	KT_EXPECT_EQ(sched_rtts_ms(), 100);
	KT_EXPECT_EQ(rrticks, hz / 10);

	curlwp->l_class = SCHED_FIFO;
	ci->ci_want_resched = 0;
	// Every expired slice refills spc_ticks, but a FIFO LWP gets no flag and no request to
	// reschedule.
	for (int i = 0; i < 3; i++)
		sched_tick(ci);
	KT_EXPECT_EQ(ci->ci_want_resched, 0);
	KT_EXPECT_EQ(spc->spc_ticks, (u_int)rrticks);

	curlwp->l_class = SCHED_OTHER;
	sched_tick(ci);
	KT_EXPECT_EQ(spc->spc_flags & (SPCF_SLICE_SEEN | SPCF_MUST_YIELD), SPCF_SLICE_SEEN);
	KT_EXPECT_EQ(ci->ci_want_resched, 0);
	sched_tick(ci);
	KT_EXPECT((spc->spc_flags & SPCF_MUST_YIELD) != 0);
	KT_EXPECT_EQ(ci->ci_want_resched, 1);
	// A switch clears both.
	yield();
	KT_EXPECT_EQ(spc->spc_flags & (SPCF_SLICE_SEEN | SPCF_MUST_YIELD), 0);
}

KTEST(sync_sched, yield_of_the_only_runnable_lwp_does_not_switch)
{
	sync_boot(200);
	struct lwp *l = curlwp;
	uint64_t ncsw = l->l_ncsw;
	// mi_switch is entered with the LWP locked and must release that lock even when it picks the
	// same LWP again. The mutex count and IPL checks below show that it did.
	lwp_lock(l);
	KT_EXPECT_EQ(mi_switch(l), 0);
	KT_EXPECT_EQ(l->l_ncsw, ncsw);
	KT_EXPECT_EQ(l->l_stat, LSONPROC);
	KT_EXPECT_EQ(curcpu()->ci_mtx_count, 0);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);

	// With an equal one runnable, yield lets it run first.
	static int ran;
	sync_lwp_create(
	    "peer", SCHED_FIFO, 200, [](void *) { ran = 1; }, nullptr);
	yield();
	KT_EXPECT_EQ(ran, 1);
	KT_EXPECT_EQ(l->l_ncsw, ncsw + 1);
}

KTEST(sync_sched, deferred_preemption_is_counted_once)
{
	extern struct evcnt kpreempt_ev_crit;
	sync_boot(200);
	struct lwp *l = curlwp;
	kpreempt_disable();
	l->l_dopreempt = DOPREEMPT_ACTIVE;
	// kpreempt returns true while the request stays deferred. Repeating it must not raise the
	// event count again.
	KT_EXPECT(kpreempt(0));
	KT_EXPECT(kpreempt(0));
	KT_EXPECT_EQ(kpreempt_ev_crit.ev_count, 1);
	KT_EXPECT(kpreempt_disabled());
	kpreempt_enable(); // still deferred: the kernel is never preempted
	KT_EXPECT(l->l_dopreempt != 0);
	yield(); // a voluntary switch ends the request
	KT_EXPECT_EQ(l->l_dopreempt, 0);
	KT_EXPECT(!kpreempt(0));
}

// What the pass hands to the CPU-limit check, for the test process.
static long limit_runtm = -1;
static int limit_calls;
void
sched_pstats_cpulimit(struct proc *p, long runtm)
{
	// The pass can report other processes too, so only the test process is recorded.
	if (p == &sync_proc) {
		limit_runtm = runtm;
		limit_calls++;
	}
}

KTEST(sync_sched, negative_runtime_skips_the_cpu_limit_check)
{
	sync_boot(200);
	struct lwp *l = sync_lwp_create("r", SCHED_OTHER, 30, nothing, nullptr);
	l->l_rtime = 7000000000ull;
	sched_pstats();
	KT_EXPECT_EQ(limit_calls, 1);
	KT_EXPECT_EQ(limit_runtm, 7);
	// The clock went back 3 s across a switch.
	l->l_rtime = (uint64_t)-3000000000ll;
	sched_pstats();
	KT_EXPECT_EQ(limit_calls, 1);
	l->l_rtime = 0;
	sync_wait_all();
}

// Both priorities beat the body's 100. 150 reaches the threshold and asks for kernel preemption,
// which posts no AST; 149 falls one short and asks the user way, which does.
KTEST(sync_sched, lowered_kpreempt_pri_asks_kernel_preemption_from_exactly_there)
{
	sync_boot(100);
	struct cpu_info *ci = curcpu();
	struct schedstate_percpu *spc = &ci->ci_schedstate;
	int saved = sched_kpreempt_pri;
	sched_kpreempt_pri = 150;
	// A pending request without RESCHED_USER changes nothing, so the AST
	// shows which kind was asked.
	struct { pri_t pri; int ast; } cases[] = {{150, 0}, {149, 1}};
	for (auto &c : cases) {
		mutex_spin_enter(spc->spc_mutex);
		ci->ci_want_resched = 1;
		ci->ci_astpending = 0;
		struct lwp *l = queued(0, c.pri);
		KT_EXPECT_EQ(ci->ci_astpending, c.ast);
		sched_dequeue(l);
		mutex_spin_exit(spc->spc_mutex);
	}
	sched_kpreempt_pri = saved;
	ci->ci_want_resched = 0;
	ci->ci_astpending = 0;
}

KTEST(sync_sched, sleep_time_one_still_decays_two_waits_for_the_wakeup)
{
	sync_boot(200);
	averunnable.ldavg[0] = 2048;	// load 1: 2/3 a second
	struct { u_int slp; fixpt_t after_pass; u_int after_wake; pri_t pri_after_wake; } cases[] = {
		// Decayed by the pass; waking adds nothing.
		{1, 0x6000, 1, 100},
		// Skipped by the pass; waking counts that second off and
		// recomputes the priority (one second: no batch decay).
		{2, 0x9000, 1, 25},
	};
	for (auto &c : cases) {
		ts_lwp(0, 0x9000, SCHED_OTHER);
		tsl.l_stat = LSSLEEP;
		tsl.l_slptime = c.slp;
		sched_pstats_hook(&tsl, 0);
		KT_EXPECT_EQ(tsl.l_estcpu, c.after_pass);
		// Set back to the marker after the pass, so that only a recomputation by the wake-up can
		// change it. For a sleep time of 2 that gives 43 - 18 = 25.
		tsl.l_priority = 100;
		sched_setrunnable(&tsl);
		KT_EXPECT_EQ(tsl.l_slptime, c.after_wake);
		KT_EXPECT_EQ(tsl.l_estcpu, c.after_pass);
		KT_EXPECT_EQ(tsl.l_priority, c.pri_after_wake);
	}
}

// Fast soft interrupts: a scheduled handler runs on its level's LWP as
// soon as the level drops, the interrupted LWP pinned underneath and
// resumed without the scheduler, unless the handler blocks.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/sched.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "tests/arch/arm/tpic.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"

// Schedules soft interrupt handlers at several levels and checks the order, the LWP and the
// priority level they run with. boot() starts a fresh thread system and establishes one recording
// handler per level plus one that sleeps; the handlers append words to si_log, which the tests
// compare once the level has dropped. boot() has to come first in a test, as it also clears what
// the previous one recorded.
int	kpause(const char *, bool, int, kmutex_t *);

namespace {

// Indexed by the SOFTINT_ level number that boot() passes as the handler's argument, so the order
// must follow those constants.
const char *const level_names[] = {"bio", "clk", "ser", "net"};
char si_log[128];
struct lwp *ran_on[8];
int ran_cpl[8];
int nran;
void *cookie[SOFTINT_COUNT];
void *blocker;

void
note(const char *what)
{
	strlcat(si_log, what, sizeof si_log);
	strlcat(si_log, " ", sizeof si_log);
}

void
si_handler(void *arg)
{
	const int level = (int)(intptr_t)arg;
	if (nran < (int)__arraycount(ran_on)) {
		ran_on[nran] = curlwp;
		ran_cpl[nran] = curcpu()->ci_cpl;
		nran++;
	}
	note(level_names[level]);
}

void
si_blocker(void *)
{
	note("blk");
	(void)kpause("softblk", false, 1, nullptr);
	note("woke");
}

// A hardware handler that schedules the network level.
int
hard_handler(void *arg)
{
	note("hard");
	softint_schedule(cookie[SOFTINT_NET]);
	// The argument is the line number plus one. The line is level-triggered, so it must be cleared
	// before returning or it would interrupt again.
	tpic_clear((int)(uintptr_t)arg - 1);
	return 1;
}

void
boot(void)
{
	// The CPU record outlives each test's machine.
	struct cpu_info *ci = curcpu();
	// l is a reference, so this empties the slots themselves; they would otherwise still point at
	// LWPs of the previous test's machine.
	for (struct lwp *&l : ci->ci_softlwps)
		l = nullptr;
	ci->ci_softints = 0;
	thread_boot();
	si_log[0] = '\0';
	nran = 0;
	for (u_int level = 0; level < SOFTINT_COUNT; level++) {
		cookie[level] = softint_establish(level | SOFTINT_MPSAFE, si_handler,
		    (void *)(intptr_t)level);
		KT_ASSERT(cookie[level] != nullptr);
	}
	// Shares the bio level, and so its LWP, with cookie[SOFTINT_BIO].
	blocker = softint_establish(SOFTINT_BIO | SOFTINT_MPSAFE, si_blocker, nullptr);
	KT_ASSERT(blocker != nullptr);
}

} // namespace

KTEST(arm_softint_fast, pending_bits_follow_the_levels)
{
	boot();
	struct cpu_info *ci = curcpu();
	struct bitcase {
		u_int		level;
		uint32_t	bit;
	};
	static const struct bitcase cases[] = {
		{SOFTINT_CLOCK, 0x1}, {SOFTINT_BIO, 0x2}, {SOFTINT_NET, 0x4}, {SOFTINT_SERIAL, 0x8},
	};
	int s = splhigh();
	uint32_t want = 0;
	// Scheduled lowest bit first, so the pending set grows 0x1, 0x3, 0x7, 0xf while splhigh keeps
	// the handlers from running.
	for (const struct bitcase &c : cases) {
		KT_EXPECT(ci->ci_softlwps[c.level] != nullptr);
		softint_schedule(cookie[c.level]);
		want |= c.bit;
		KT_EXPECT_EQ(ci->ci_softints, want);
	}
	KT_EXPECT_STREQ(si_log, "");
	// Lowering the level runs the highest pending bit first, the reverse of the scheduling order.
	splx(s);
	KT_EXPECT_STREQ(si_log, "ser net bio clk ");
	KT_EXPECT_EQ(ci->ci_softints, 0u);
	KT_ASSERT_EQ(nran, 4);
	static const int ipl[] = {IPL_SOFTSERIAL, IPL_SOFTNET, IPL_SOFTBIO, IPL_SOFTCLOCK};
	static const u_int lvl[] = {SOFTINT_SERIAL, SOFTINT_NET, SOFTINT_BIO, SOFTINT_CLOCK};
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(ran_cpl[i], ipl[i]);
		KT_EXPECT(ran_on[i] == ci->ci_softlwps[lvl[i]]);
	}

	// At the network level: serial runs at once, network waits for the
	// level to drop.
	si_log[0] = '\0';
	s = splsoftnet();
	softint_schedule(cookie[SOFTINT_NET]);
	// Serial is above the network level, so it runs inside this call and only 0x4 stays pending.
	softint_schedule(cookie[SOFTINT_SERIAL]);
	KT_EXPECT_STREQ(si_log, "ser ");
	KT_EXPECT_EQ(ci->ci_softints, 0x4u);
	splx(s);
	KT_EXPECT_STREQ(si_log, "ser net ");
	KT_EXPECT_EQ(ci->ci_softints, 0u);
}

KTEST(arm_softint_fast, scheduled_from_a_hard_handler_runs_before_the_lwp_resumes)
{
	boot();
	tpic_attach();
	KT_ASSERT(intr_establish(5, IPL_VM, IST_LEVEL, hard_handler, tpic_arg(5)) != nullptr);
	struct lwp *l = curlwp;
	const uint64_t ncsw = l->l_ncsw;
	const uint64_t nswtch = curcpu()->ci_data.cpu_nswtch;

	tpic_assert(5);
	KT_EXPECT_STREQ(si_log, "hard net ");
	KT_ASSERT_EQ(nran, 1);
	KT_EXPECT(ran_on[0] == curcpu()->ci_softlwps[SOFTINT_NET]);
	KT_EXPECT(ran_on[0] != l);
	KT_EXPECT_EQ(ran_cpl[0], IPL_SOFTNET);
	KT_EXPECT(curlwp == l);
	// Unchanged counters show that the soft LWP was entered and left without a scheduler switch.
	KT_EXPECT_EQ(l->l_ncsw, ncsw);
	KT_EXPECT_EQ(curcpu()->ci_data.cpu_nswtch, nswtch);
	KT_EXPECT_EQ(curcpu()->ci_mtx_count, 0);
}

KTEST(arm_softint_fast, a_handler_that_blocks_lets_the_pinned_lwp_resume)
{
	boot();
	struct lwp *l = curlwp;
	int s = splhigh();
	softint_schedule(blocker);
	splx(s);
	// Back here while the handler sleeps.
	KT_EXPECT_STREQ(si_log, "blk ");
	KT_EXPECT(curlwp == l);
	KT_EXPECT_EQ(curcpu()->ci_mtx_count, 0);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);

	// Gives the handler's one-tick sleep time to end, so that it finishes and its LWP is free for
	// the next run.
	thread_sleep(3);
	KT_EXPECT_STREQ(si_log, "blk woke ");

	// The level's LWP serves the next run again.
	softint_schedule(cookie[SOFTINT_BIO]);
	KT_EXPECT_STREQ(si_log, "blk woke bio ");
	KT_ASSERT_EQ(nran, 1);
	KT_EXPECT(ran_on[0] == curcpu()->ci_softlwps[SOFTINT_BIO]);
	softint_schedule(blocker);
	thread_sleep(3);
	KT_EXPECT_STREQ(si_log, "blk woke bio blk woke ");
	KT_EXPECT_EQ(curcpu()->ci_mtx_count, 0);
}

namespace {

void
si_slow(void *)
{
	hw_delay_ns(2000000);
	note("slow");
}

} // namespace

KTEST(arm_softint_fast, timing_charges_the_run_to_the_soft_lwp)
{
	boot();
	void *slow = softint_establish(SOFTINT_NET | SOFTINT_MPSAFE, si_slow, nullptr);
	KT_ASSERT(slow != nullptr);
	struct lwp *sl = curcpu()->ci_softlwps[SOFTINT_NET];
	struct timecase {
		int		timing;
		bool		charged;
	};
	static const struct timecase cases[] = {{0, false}, {1, true}};
	for (const struct timecase &c : cases) {
		softint_timing = c.timing;
		const uint64_t before = sl->l_rtime;
		softint_schedule(slow);
		// si_slow keeps the CPU for 2000000 ns, so a charged run adds at least that much to
		// l_rtime; with timing off the increase stays below it.
		KT_EXPECT_EQ(sl->l_rtime - before >= 2000000, c.charged);
		KT_EXPECT_EQ(sl->l_pflag & LP_TIMEINTR, 0);
	}
	// The setting is global and would stay on for later tests.
	softint_timing = 0;
	KT_EXPECT_STREQ(si_log, "slow slow ");
}

namespace {

kmutex_t leaked_spin;

void
si_leaks_a_spin_mutex(void *)
{
	mutex_spin_enter(&leaked_spin);
}

} // namespace

// Run by arm_softint_fast_fatal.a_handler_keeping_a_spin_mutex_is_reported,
// which expects the report naming the handler.
KTEST(arm_softint_fast, DISABLED_a_handler_keeping_a_spin_mutex_is_reported)
{
	ktest_console_to_host();
	boot();
	mutex_init(&leaked_spin, MUTEX_DEFAULT, IPL_VM);
	void *leaker = softint_establish(SOFTINT_NET | SOFTINT_MPSAFE, si_leaks_a_spin_mutex,
	    nullptr);
	KT_ASSERT(leaker != nullptr);
	// Gives the address by which the report can be matched to the handler, so it has to be printed
	// before the run.
	printf("arm_softint_fast: handler at %p\n", (void *)si_leaks_a_spin_mutex);
	softint_schedule(leaker);
	// Reached only if the report did not stop the run.
	printf("arm_softint_fast: the handler's return went unchecked\n");
}

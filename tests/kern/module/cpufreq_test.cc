// CPU frequency scaling with a fixture back end: which states are kept,
// the measured switching times, the lookups and the refusals.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/time.h"
#include "sys/cpu.h"
#include "sys/cpufreq.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"

extern int cold;

namespace {

// A switch takes 50 microseconds of the fixture's clock.
int64_t clock_ns;
// What the back end was last told to run at. Reading it directly shows what reached the hardware
// side, apart from what cpufreq_get reports.
uint32_t current = 0;
int sets;

void
fx_get(void *, void *v)
{
	*(uint32_t *)v = current;
}

// Moving the clock here is what makes a switch measurable: 50000 ns between two nanotime readings
// becomes a latency of 50.
void
fx_set(void *, void *v)
{
	current = *(uint32_t *)v;
	clock_ns += 50000;
	sets++;
}

// The count is stored as given even when the loop stops at CPUFREQ_STATE_MAX, so a test can offer
// a record that claims too much. The power, 100 plus the position, marks where a state stood in
// the offered list.
void
backend(struct cpufreq *cf, const uint32_t *freqs, uint32_t n)
{
	memset(cf, 0, sizeof(*cf));
	strlcpy(cf->cf_name, "fixture-backend-name", sizeof(cf->cf_name));
	cf->cf_get_freq = fx_get;
	cf->cf_set_freq = fx_set;
	cf->cf_state_count = n;
	for (uint32_t i = 0; i < n && i < CPUFREQ_STATE_MAX; i++) {
		cf->cf_state[i].cfs_freq = freqs[i];
		cf->cf_state[i].cfs_power = 100 + i;
	}
}

void
boot(void)
{
	thread_boot();
	cpufreq_init();
	// Registration is refused with EBUSY while this is set.
	cold = 0;
}

} // namespace

// Supplies the time to the code under test, so it stands outside the unnamed namespace. Time moves
// only when fx_set runs.
void
nanotime(struct timespec *ts)
{
	ts->tv_sec = clock_ns / 1000000000;
	ts->tv_nsec = clock_ns % 1000000000;
}

KTEST(cpufreq, states_must_decrease_and_fit_and_their_latency_is_measured)
{
	boot();
	struct cpufreq cf;
	// 900 is dropped because it isn't below 800, the last state kept; 600 is then compared with
	// 800 and stays.
	const uint32_t f[] = {1000, 800, 900, 600};
	backend(&cf, f, 4);
	KT_ASSERT_EQ(cpufreq_register(&cf), 0);
	struct cpufreq got;
	KT_ASSERT_EQ(cpufreq_get_backend(&got), 0);
	KT_EXPECT_EQ(got.cf_state_count, 3u);
	const uint32_t want[] = {1000, 800, 600};
	for (uint32_t i = 0; i < 3; i++) {
		KT_EXPECT_EQ(got.cf_state[i].cfs_freq, want[i]);
		KT_EXPECT_EQ(got.cf_state[i].cfs_index, i);
		KT_EXPECT_EQ(got.cf_state[i].cfs_latency, 50u);
	}
	// 103 belongs to position 3 of the offered list: the state moved to index 2 with its power,
	// and only the index was renumbered.
	KT_EXPECT_EQ(got.cf_state[2].cfs_power, 103u);
	KT_EXPECT_STREQ(got.cf_name, "fixture-backend");
	// It ends at the fastest state.
	KT_EXPECT_EQ(cpufreq_get(curcpu()), 1000u);
	cpufreq_set_all(800);
	KT_EXPECT_EQ(cpufreq_get(curcpu()), 800u);
	// Suspending drops to the slowest state, 600; resuming brings back the 800 chosen before.
	cpufreq_suspend(curcpu());
	KT_EXPECT_EQ(current, 600u);
	cpufreq_resume(curcpu());
	KT_EXPECT_EQ(current, 800u);

	struct cpufreq_state st;
	KT_EXPECT_EQ(cpufreq_get_state(800, &st), 0);
	KT_EXPECT_EQ(st.cfs_index, 1u);
	// Index 3 existed in the offered list but not among the three states kept.
	KT_EXPECT_EQ(cpufreq_get_state_index(3, &st), EINVAL);
	KT_EXPECT_EQ(cpufreq_get_state_index(2, &st), 0);
	KT_EXPECT_EQ(st.cfs_freq, 600u);

	KT_EXPECT_EQ(cpufreq_register(&cf), EALREADY);
	cpufreq_deregister();
	KT_EXPECT_EQ(cpufreq_get_backend(&got), ENODEV);
}

KTEST(cpufreq, refusals_leave_no_back_end)
{
	boot();
	struct cpufreq cf;
	struct cpufreq_state st;
	KT_EXPECT_EQ(cpufreq_get(curcpu()), 0u);
	KT_EXPECT_EQ(cpufreq_get_state(1000, &st), ENODEV);
	KT_EXPECT_EQ(cpufreq_get_state_index(0, &st), ENODEV);

	const uint32_t f[] = {1000, 800};
	backend(&cf, f, 2);
	cold = 1;
	KT_EXPECT_EQ(cpufreq_register(&cf), EBUSY);
	cold = 0;

	// 0 and 10000 or more are dropped; the two markers are kept.
	const uint32_t g[] = {0xFFFFFFFEu, 20000, 10000, 9999, 5, 0};
	backend(&cf, g, 6);
	KT_ASSERT_EQ(cpufreq_register(&cf), 0);
	struct cpufreq got;
	KT_ASSERT_EQ(cpufreq_get_backend(&got), 0);
	KT_EXPECT_EQ(got.cf_state_count, 3u);
	KT_EXPECT_EQ(got.cf_state[0].cfs_freq, 0xFFFFFFFEu);
	KT_EXPECT_EQ(got.cf_state[1].cfs_freq, 9999u);
	KT_EXPECT_EQ(got.cf_state[2].cfs_freq, 5u);
	// Without this, the registrations below would be refused with EALREADY instead of for their
	// own faults.
	cpufreq_deregister();

	const uint32_t none[] = {0, 10000};
	backend(&cf, none, 2);
	// Both frequencies are filtered out, and a back end with no states left is refused.
	KT_EXPECT_EQ(cpufreq_register(&cf), EINVAL);
	KT_EXPECT_EQ(cpufreq_get_backend(&got), ENODEV);

	// 32 states would overrun the record: refused in every kernel.
	uint32_t many[CPUFREQ_STATE_MAX];
	for (uint32_t i = 0; i < CPUFREQ_STATE_MAX; i++)
		many[i] = 5000 - i;
	// The frequencies are all valid and strictly falling, so only their number can cause the
	// refusal.
	backend(&cf, many, CPUFREQ_STATE_MAX);
	KT_EXPECT_EQ(cpufreq_register(&cf), EINVAL);
	// The refusal has to come from the count alone, as the record has no states that far to look
	// at.
	cf.cf_state_count = 1000;
	KT_EXPECT_EQ(cpufreq_register(&cf), EINVAL);
	KT_EXPECT_EQ(cpufreq_get_backend(&got), ENODEV);
	// One state fewer is the most that is accepted.
	backend(&cf, many, CPUFREQ_STATE_MAX - 1);
	KT_EXPECT_EQ(cpufreq_register(&cf), 0);
}

KTEST(cpufreq, a_switch_that_cannot_be_timed_fails_the_registration)
{
	boot();
	struct cpufreq cf;
	const uint32_t f[] = {1000};
	backend(&cf, f, 1);
	cf.cf_set_freq = fx_get;	// takes no time
	// The clock stands still across the switch, so the measured time is zero and the registration
	// is given up.
	KT_EXPECT_EQ(cpufreq_register(&cf), EMSGSIZE);
	struct cpufreq got;
	KT_EXPECT_EQ(cpufreq_get_backend(&got), ENODEV);
}

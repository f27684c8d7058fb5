// The XScale performance counters' back end on the IQ80321's core: what
// configuring writes into a process's state, the checks before it, the
// kernel's own counters and profiling, the values read back, and an
// overflow of the cycle counter carried into the upper half.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "arch/arm/xscale/xscale_pmc.h"
#include "tests/runner/ktest.h"

bool	iq80321_boot(void);

namespace {

uint32_t
hw_pmnc(void)
{
	uint32_t v = 0;
	(void)hw_cp_read(14, 0, 0, 0, 0, &v);
	return v;
}

uint32_t
hw_counter(int ctr)
{
	uint32_t v = 0;
	(void)hw_cp_read(14, (uint32_t)ctr + 1, 0, 0, 0, &v);
	return v;
}

void
hw_counter_set(int ctr, uint32_t v)
{
	(void)hw_cp_write(14, (uint32_t)ctr + 1, 0, 0, 0, v);
}

const struct xscale_pmc_state *
state(const struct proc *p)
{
	return (const struct xscale_pmc_state *)p->p_md.pmc_state;
}

int
configure(struct proc *p, int ctr, uint32_t event, uint32_t reset)
{
	struct pmc_counter_cfg cfg = {event, reset, 0};
	return arm_pmc->configure_counter(p, ctr, &cfg);
}

} // namespace

// Which events each counter takes: the cycle counter every cycle or every
// 64th only, the event counters 0x00-0x16 without 0x0E, 0x0F and 0x13;
// a counter past the three, or no process, is refused.
KTEST(xscale_pmc, configure_takes_each_counters_events_and_refuses_the_rest)
{
	KT_ASSERT(iq80321_boot());
	KT_ASSERT(arm_pmc != nullptr);
	static struct proc p;
	static const struct {
		int ctr;
		uint32_t event;
		int error;
	} rows[] = {
		{-1, 7, EINVAL}, {3, 7, EINVAL},
		{PMC_CCNT, PMC_EVENT_CCNT_EVERY, 0}, {PMC_CCNT, PMC_EVENT_CCNT_EVERY_64TH, 0},
		{PMC_CCNT, 0xff, ENODEV}, {PMC_CCNT, 0x102, ENODEV}, {PMC_CCNT, 7, ENODEV},
		{PMC_PMN0, 0x00, 0}, {PMC_PMN0, 0x0d, 0}, {PMC_PMN0, 0x0e, ENODEV},
		{PMC_PMN0, 0x0f, ENODEV}, {PMC_PMN0, 0x10, 0}, {PMC_PMN1, 0x12, 0},
		{PMC_PMN1, 0x13, ENODEV}, {PMC_PMN1, 0x14, 0}, {PMC_PMN1, 0x16, 0},
		{PMC_PMN1, 0x17, ENODEV}, {PMC_PMN0, PMC_EVENT_CCNT_EVERY, ENODEV},
	};
	for (const auto &r : rows)
		KT_EXPECT_EQ(configure(&p, r.ctr, r.event, 10), r.error);
	KT_EXPECT_EQ(configure(nullptr, PMC_CCNT, PMC_EVENT_CCNT_EVERY, 10), EINVAL);
	KT_EXPECT_EQ(arm_pmc->num_counters(), 3);
	static const int types[][2] = {{-1, PMC_CLASS_XSCALE}, {PMC_CCNT, PMC_TYPE_XSCALE_CCNT},
	    {PMC_PMN0, PMC_TYPE_XSCALE_PMNx}, {PMC_PMN1, PMC_TYPE_XSCALE_PMNx}, {3, -1}, {-2, -1}};
	for (const auto &t : types)
		KT_EXPECT_EQ(arm_pmc->counter_type(t[0]), t[1]);
	arm_pmc->process_exit(&p);
}

// A counter's control bits in the process's state: its event in its
// field (a new one replacing the old), its interrupt enable and flag; the
// cycle counter's divider only for every 64th; the reload value the
// count's negation, and the value starting there.
KTEST(xscale_pmc, configure_writes_the_control_bits_and_the_reload_value)
{
	KT_ASSERT(iq80321_boot());
	static struct proc p;
	const struct {
		int ctr;
		uint32_t event, reset;
		uint32_t pmnc;
		uint32_t configured;
	} rows[] = {
		{PMC_CCNT, PMC_EVENT_CCNT_EVERY_64TH, 1000, 0x448, 0x1},
		{PMC_CCNT, PMC_EVENT_CCNT_EVERY, 1000, 0x440, 0x1},
		{PMC_PMN0, 0x0a, 5, 0x440 | 0x0a << 12 | 0x110, 0x3},
		{PMC_PMN1, 0x16, 1, 0x440 | 0x0a << 12 | 0x110 | 0x16 << 20 | 0x220, 0x7},
		{PMC_PMN0, 0x05, 0, 0x440 | 0x05 << 12 | 0x110 | 0x16 << 20 | 0x220, 0x7},
		{PMC_PMN1, 0x01, 0xffffffffu, 0x440 | 0x05 << 12 | 0x110 | 0x01 << 20 | 0x220, 0x7},
	};
	for (const auto &r : rows) {
		KT_ASSERT_EQ(configure(&p, r.ctr, r.event, r.reset), 0);
		const struct xscale_pmc_state *st = state(&p);
		KT_ASSERT(st != nullptr);
		KT_EXPECT_EQ(st->pmnc, r.pmnc);
		KT_EXPECT_EQ(st->reset[r.ctr], 0u - r.reset);
		KT_EXPECT_EQ(st->val[r.ctr], (uint64_t)(uint32_t)(0u - r.reset));
		KT_EXPECT_EQ(p.p_md.pmc_configured, r.configured);
		KT_EXPECT_EQ(arm_pmc->counter_isconfigured(&p, r.ctr), 1);
	}
	static struct proc q;
	KT_EXPECT_EQ(arm_pmc->counter_isconfigured(&q, PMC_CCNT), 0);
	KT_EXPECT_EQ(arm_pmc->counter_isconfigured(nullptr, PMC_CCNT), 0);
	KT_EXPECT_EQ(arm_pmc->counter_isconfigured(&p, 3), 0);
	KT_EXPECT_EQ(arm_pmc->counter_isconfigured(&p, -1), 0);
	arm_pmc->process_exit(&p);
	KT_EXPECT(p.p_md.pmc_state == nullptr);
	KT_EXPECT_EQ(p.p_md.pmc_configured, 0u);
}

// Values read back: a process not running has its saved value, its
// children's totals when asked for (flag 1), nothing without a state; no
// process reads the hardware counter itself; an exited child's values add
// into its parent's children's totals.
KTEST(xscale_pmc, values_read_back_and_children_add_into_the_parent)
{
	KT_ASSERT(iq80321_boot());
	static struct proc parent, child, bare;
	KT_ASSERT_EQ(configure(&parent, PMC_PMN0, 3, 40), 0);
	KT_ASSERT_EQ(configure(&child, PMC_PMN0, 3, 7), 0);
	KT_ASSERT_EQ(configure(&child, PMC_PMN1, 3, 9), 0);
	arm_pmc->accumulate(&parent, &child);
	arm_pmc->accumulate(&parent, &child);
	arm_pmc->accumulate(&parent, &bare);
	arm_pmc->accumulate(&bare, &child);
	uint64_t v = 1;
	const struct {
		struct proc *p;
		int ctr, flags;
		int error;
		uint64_t want;
	} rows[] = {
		{&parent, PMC_PMN0, 0, 0, 0xffffffd8u},
		{&parent, PMC_PMN0, 1, 0, 2ull * 0xfffffff9u},
		{&parent, PMC_PMN1, 1, 0, 2ull * 0xfffffff7u},
		{&parent, PMC_CCNT, 1, 0, 0},
		{&child, PMC_PMN1, 0, 0, 0xfffffff7u},
		{&bare, PMC_PMN0, 0, 0, 0},
		{&bare, PMC_PMN0, 1, 0, 0},
		{&parent, 3, 0, EINVAL, 1},
		{&parent, -1, 1, EINVAL, 1},
		{nullptr, 3, 0, EINVAL, 1},
	};
	for (const auto &r : rows) {
		v = 1;
		KT_EXPECT_EQ(arm_pmc->get_counter_value(r.p, r.ctr, r.flags, &v), r.error);
		KT_EXPECT_EQ(v, r.want);
	}
	// No process: the hardware's count (the event counters hold what was
	// written).
	hw_counter_set(PMC_PMN1, 0x12345678u);
	KT_EXPECT_EQ(arm_pmc->get_counter_value(nullptr, PMC_PMN1, 0, &v), 0);
	KT_EXPECT_EQ(v, 0x12345678u);
	arm_pmc->process_exit(&parent);
	arm_pmc->process_exit(&child);
}

// A kernel counter is refused while a process counts on it or the kernel
// already has it, and its events are checked as a process's are; taken,
// its reload value is in the hardware counter, no process may configure
// it, and it runs for every process until it is freed.
KTEST(xscale_pmc, kernel_counters_are_exclusive_and_run_for_everyone)
{
	KT_ASSERT(iq80321_boot());
	static struct proc p, q;
	struct pmc_counter_cfg cfg = {0x07, 300, 0};
	KT_ASSERT_EQ(configure(&p, PMC_PMN0, 3, 10), 0);
	arm_pmc->enable_counter(&p, PMC_PMN0);
	KT_EXPECT_EQ(pmc_usecount[PMC_PMN0], 1);
	KT_EXPECT_EQ(arm_pmc->alloc_kernel_counter(PMC_PMN0, &cfg), EBUSY);
	KT_EXPECT_EQ(arm_pmc->counter_isrunning(&p, PMC_PMN0), 1);
	KT_EXPECT_EQ(arm_pmc->counter_isrunning(&q, PMC_PMN0), 0);
	arm_pmc->disable_counter(&p, PMC_PMN0);
	arm_pmc->disable_counter(&p, PMC_PMN0);
	KT_EXPECT_EQ(pmc_usecount[PMC_PMN0], 0);
	KT_EXPECT_EQ(arm_pmc->counter_isrunning(&p, PMC_PMN0), 0);

	KT_EXPECT_EQ(arm_pmc->alloc_kernel_counter(3, &cfg), EINVAL);
	KT_EXPECT_EQ(arm_pmc->alloc_kernel_counter(-1, &cfg), EINVAL);
	struct pmc_counter_cfg bad = {0x13, 300, 0};
	KT_EXPECT_EQ(arm_pmc->alloc_kernel_counter(PMC_PMN1, &bad), ENODEV);
	KT_ASSERT_EQ(arm_pmc->alloc_kernel_counter(PMC_PMN1, &cfg), 0);
	KT_EXPECT_EQ(pmc_kernel_enabled, 1u << PMC_PMN1);
	KT_EXPECT_EQ(pmc_reset_vals[PMC_PMN1], 0u - 300u);
	KT_EXPECT_EQ(hw_counter(PMC_PMN1), 0u - 300u);
	KT_EXPECT_EQ(pmc_kernel_bits & (0xffu << 20), 0x07u << 20);
	KT_EXPECT_EQ(pmc_kernel_bits & PMNC_PMN1_IE, 0u);
	KT_EXPECT_EQ(arm_pmc->alloc_kernel_counter(PMC_PMN1, &cfg), EBUSY);
	KT_EXPECT_EQ(configure(&q, PMC_PMN1, 3, 10), EBUSY);
	KT_EXPECT_EQ(arm_pmc->counter_isrunning(&q, PMC_PMN1), 1);
	KT_EXPECT_EQ(arm_pmc->counter_isrunning(&q, 3), -1);
	KT_EXPECT_EQ(arm_pmc->counter_isrunning(&q, -1), -1);

	struct pmc_counter_cfg every64 = {PMC_EVENT_CCNT_EVERY_64TH, 5, 0};
	KT_ASSERT_EQ(arm_pmc->alloc_kernel_counter(PMC_CCNT, &every64), 0);
	KT_EXPECT_EQ(pmc_kernel_bits & PMNC_D, (uint32_t)PMNC_D);
	KT_EXPECT_EQ(arm_pmc->free_kernel_counter(PMC_CCNT), 0);
	struct pmc_counter_cfg cc0 = {0x00, 300, 0};
	KT_ASSERT_EQ(arm_pmc->alloc_kernel_counter(PMC_PMN0, &cc0), 0);
	KT_EXPECT_EQ(pmc_kernel_enabled, 1u << PMC_PMN1 | 1u << PMC_PMN0);

	KT_EXPECT_EQ(arm_pmc->free_kernel_counter(3), EINVAL);
	KT_EXPECT_EQ(arm_pmc->free_kernel_counter(-1), EINVAL);
	KT_EXPECT_EQ(arm_pmc->free_kernel_counter(PMC_PMN1), 0);
	KT_EXPECT_EQ(pmc_kernel_enabled, 1u << PMC_PMN0);
	KT_EXPECT_EQ(configure(&q, PMC_PMN1, 3, 10), 0);
	KT_EXPECT_EQ(arm_pmc->free_kernel_counter(PMC_PMN0), 0);
	KT_EXPECT_EQ(pmc_kernel_enabled, 0u);
	arm_pmc->process_exit(&p);
	arm_pmc->process_exit(&q);
}

// Profiling on a counter: the reload value in the counter, its interrupt
// on and the unit counting, the profiling clock's source marked; its stop
// takes the counter's bits away and, nothing else counting, stops the
// unit. A counter already the kernel's is refused.
KTEST(xscale_pmc, profiling_starts_and_stops_the_unit)
{
	KT_ASSERT(iq80321_boot());
	const int profsrc0 = profsrc;
	const struct {
		int ctr;
		uint32_t event;
		uint32_t ie;
		uint32_t field;
	} rows[] = {
		{PMC_PMN0, 0x03, PMNC_PMN0_IE, 0x03u << 12},
		{PMC_PMN1, 0x11, PMNC_PMN1_IE, 0x11u << 20},
		{PMC_CCNT, PMC_EVENT_CCNT_EVERY_64TH, PMNC_CC_IE, PMNC_D},
	};
	for (const auto &r : rows) {
		struct pmc_counter_cfg cfg = {r.event, 4000000, 0};
		KT_ASSERT_EQ(arm_pmc->start_profiling(r.ctr, &cfg), 0);
		KT_EXPECT_EQ(arm_pmc->start_profiling(r.ctr, &cfg), EBUSY);
		KT_EXPECT_EQ(pmc_profiling_enabled, 1u << r.ctr);
		KT_EXPECT_EQ(pmc_kernel_enabled, 1u << r.ctr);
		KT_EXPECT_EQ(profsrc & 1, 1);
		KT_EXPECT_EQ(pmc_reset_vals[r.ctr], 0u - 4000000u);
		const uint32_t pmnc = hw_pmnc();
		KT_EXPECT_EQ(pmnc & (PMNC_E | r.ie), PMNC_E | r.ie);
		KT_EXPECT_EQ(pmc_kernel_bits & (r.ie | r.field), r.ie | r.field);
		if (r.ctr != PMC_CCNT)
			KT_EXPECT_EQ(hw_counter(r.ctr), 0u - 4000000u);
		else
			KT_EXPECT(hw_counter(r.ctr) >= 0u - 4000000u);
		KT_EXPECT_EQ(arm_pmc->stop_profiling(r.ctr), 0);
		KT_EXPECT_EQ(pmc_profiling_enabled, 0u);
		KT_EXPECT_EQ(pmc_kernel_enabled, 0u);
		KT_EXPECT_EQ(pmc_kernel_bits, 0u);
		KT_EXPECT_EQ(profsrc & 1, profsrc0 & 1);
		KT_EXPECT_EQ(hw_pmnc() & PMNC_E, 0u);
	}
	KT_EXPECT_EQ(arm_pmc->stop_profiling(PMC_PMN0), 0);
	KT_EXPECT_EQ(arm_pmc->stop_profiling(3), EINVAL);
	KT_EXPECT_EQ(arm_pmc->stop_profiling(-1), EINVAL);
	struct pmc_counter_cfg bad = {0x0e, 1, 0};
	KT_EXPECT_EQ(arm_pmc->start_profiling(PMC_PMN0, &bad), ENODEV);
	KT_EXPECT_EQ(arm_pmc->start_profiling(3, &bad), EINVAL);
	// Two profiled counters: stopping one leaves the other's bits and the
	// unit counting.
	struct pmc_counter_cfg a = {0x03, 10, 0}, b = {0x04, 10, 0};
	KT_ASSERT_EQ(arm_pmc->start_profiling(PMC_PMN0, &a), 0);
	KT_ASSERT_EQ(arm_pmc->start_profiling(PMC_PMN1, &b), 0);
	KT_EXPECT_EQ(arm_pmc->stop_profiling(PMC_PMN0), 0);
	KT_EXPECT_EQ(pmc_kernel_bits, 0x04u << 20 | PMNC_PMN1_IE);
	KT_EXPECT_EQ(profsrc & 1, 1);
	KT_EXPECT_EQ(hw_pmnc() & PMNC_E, (uint32_t)PMNC_E);
	KT_EXPECT_EQ(arm_pmc->stop_profiling(PMC_PMN1), 0);
	KT_EXPECT_EQ(hw_pmnc() & PMNC_E, 0u);
}

// The running process's cycle counter: enabling it loads its value into
// the hardware and starts the unit; an overflow adds 2^32 to its value
// and reloads the counter; disabling it saves the count and stops the
// unit, the value read back whole.
KTEST(xscale_pmc, the_running_processs_cycle_counter_carries_its_overflows)
{
	KT_ASSERT(iq80321_boot());
	struct proc *p = curproc;
	KT_ASSERT(p != nullptr);
	KT_ASSERT_EQ(configure(p, PMC_CCNT, PMC_EVENT_CCNT_EVERY, 5000), 0);
	arm_pmc->enable_counter(p, PMC_CCNT);
	KT_EXPECT_EQ(hw_pmnc() & (PMNC_E | PMNC_CC_IE | PMNC_D), PMNC_E | PMNC_CC_IE);
	KT_EXPECT(hw_counter(PMC_CCNT) >= 0u - 5000u);
	// An overflow the dispatcher sees: the counter set just short of it.
	const int s = splhigh();
	hw_counter_set(PMC_CCNT, 0xffffff00u);
	while (!(hw_pmnc() & PMNC_CC_IF))
		hw_delay_ns(1000);
	KT_EXPECT_EQ(xscale_pmc_dispatch(nullptr), 1);
	splx(s);
	KT_EXPECT_EQ(hw_pmnc() & PMNC_CC_IF, 0u);
	KT_EXPECT_EQ(hw_pmnc() & PMNC_E, (uint32_t)PMNC_E);
	// The low half is the hardware's until the next save.
	KT_EXPECT_EQ(state(p)->val[PMC_CCNT], 0x100000000ull + (0u - 5000u));
	KT_EXPECT(hw_counter(PMC_CCNT) >= 0u - 5000u);
	uint64_t v = 0;
	KT_EXPECT_EQ(arm_pmc->get_counter_value(p, PMC_CCNT, 0, &v), 0);
	KT_EXPECT_EQ(v >> 32, 1u);
	arm_pmc->disable_counter(p, PMC_CCNT);
	KT_EXPECT_EQ(hw_pmnc() & PMNC_E, 0u);
	KT_EXPECT_EQ(state(p)->val[PMC_CCNT] >> 32, 1u);
	KT_EXPECT_EQ((uint32_t)state(p)->val[PMC_CCNT], hw_counter(PMC_CCNT));
	KT_EXPECT_EQ(pmc_usecount[PMC_CCNT], 0);
	arm_pmc->process_exit(p);
}

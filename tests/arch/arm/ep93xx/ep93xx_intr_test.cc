// The EP93xx's two interrupt controllers and the levels over them, on the
// board model's controllers: raising the level only records it, a source
// arriving blocked is disabled at its controller and runs once the level
// drops, one source is served per dispatch (VIC1 first, lowest number
// first); and delay across the 32-bit wrap of Timer4.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/ep93xx/ep93xxvar.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/runner/ktest.h"

namespace {

int runs[16];
int nruns;

void
line(int irq, bool level)
{
	hw_test_hook("ep93xx_line", irq | (level ? 1 << 8 : 0));
}

uint64_t
enabled(void)
{
	return (uint64_t)hw_test_hook("ep93xx_enabled", 0) |
	    (uint64_t)hw_test_hook("ep93xx_enabled", 1) << 32;
}

// Records the run and drops its line, as a device's handler would.
int
handler(void *arg)
{
	const int irq = (int)(uintptr_t)arg;
	if (nruns < (int)__arraycount(runs))
		runs[nruns++] = irq;
	line(irq, false);
	return 1;
}

void
setup(void)
{
	nruns = 0;
	curcpu()->ci_cpl = IPL_NONE;
	ep93xx_intr_init();
	// The controllers' own sources (the 64 Hz tick) stay out of the way.
	line(35, false);
}

} // namespace

KTEST(ep93xx_intr, a_blocked_source_stays_disabled_and_runs_when_the_level_drops)
{
	setup();
	void *ih = ep93xx_intr_establish(52, IPL_SERIAL, handler, (void *)52);
	KT_ASSERT_NE(ih, nullptr);
	KT_EXPECT_EQ(enabled() & (1ull << 52), 1ull << 52);
	const int s = splserial();
	line(52, true);
	hw_intr_point();
	// Taken once, its source off at the controller, no handler run.
	KT_EXPECT_EQ(nruns, 0);
	KT_EXPECT_EQ(enabled() & (1ull << 52), 0u);
	splx(s);
	KT_EXPECT_EQ(nruns, 1);
	KT_EXPECT_EQ(runs[0], 52);
	KT_EXPECT_EQ(enabled() & (1ull << 52), 1ull << 52);
	ep93xx_intr_disestablish(ih);
}

KTEST(ep93xx_intr, one_source_per_dispatch_vic1_first_lowest_first)
{
	setup();
	void *ih[3] = {
		ep93xx_intr_establish(40, IPL_BIO, handler, (void *)40),
		ep93xx_intr_establish(20, IPL_BIO, handler, (void *)20),
		ep93xx_intr_establish(6, IPL_BIO, handler, (void *)6),
	};
	// The dispatcher called by hand, with IRQs off in the CPU between.
	const uint32_t psr = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	(void)splhigh();
	line(40, true);
	line(20, true);
	line(6, true);
	struct trapframe tf = {};
	// Blocked at the high level: none runs, all three are disabled.
	ep93xx_intr_dispatch(&tf);
	KT_EXPECT_EQ(nruns, 0);
	KT_EXPECT_EQ(enabled() & (1ull << 6 | 1ull << 20 | 1ull << 40), 0u);
	// The lowering enables them again; each dispatch serves one, the
	// lowest VIC1 source first, the VIC2 source after both.
	splx(IPL_NONE);
	static const int order[] = {6, 20, 40};
	for (int i = 0; i < 3; i++) {
		ep93xx_intr_dispatch(&tf);
		KT_ASSERT_EQ(nruns, i + 1);
		KT_EXPECT_EQ(runs[i], order[i]);
	}
	hw_cpsr_set_if(HW_PSR_I, psr);
	for (void *h : ih)
		ep93xx_intr_disestablish(h);
}

KTEST(ep93xx_intr, a_source_with_handlers_at_5_and_6_is_blocked_at_5_6_and_7)
{
	setup();
	void *a = ep93xx_intr_establish(33, IPL_VM, handler, (void *)33);
	void *b = ep93xx_intr_establish(33, IPL_SCHED, handler, (void *)33);
	const uint32_t bit = 1u << (33 - 32);
	// {level, blocked}
	static const struct {
		int ipl;
		bool blocked;
	} rows[] = {
		{IPL_NONE, false}, {IPL_SOFTSERIAL, false}, {IPL_VM, true}, {IPL_SCHED, true},
		{IPL_HIGH, true},
	};
	for (const auto &r : rows)
		KT_EXPECT_EQ((vic2_imask[r.ipl] & bit) != 0, r.blocked);
	// Both handlers run, each at its own level, in order.
	line(33, true);
	hw_intr_point();
	KT_EXPECT_EQ(nruns, 2);
	ep93xx_intr_disestablish(b);
	ep93xx_intr_disestablish(a);
	KT_EXPECT_EQ(vic2_imask[IPL_HIGH] & bit, 0u);
}

// A source given back is off at its controller and stays off through
// later level changes, while the others keep theirs: the first source of
// each controller and one between.
KTEST(ep93xx_intr, a_source_given_back_stays_off_and_its_neighbours_on)
{
	setup();
	static const int irqs[] = {0, 1, 5, 32, 33, 37};
	void *ih[6];
	for (int i = 0; i < 6; i++) {
		ih[i] = ep93xx_intr_establish(irqs[i], IPL_NET, handler, (void *)(uintptr_t)irqs[i]);
		KT_ASSERT_NE(ih[i], nullptr);
	}
	ep93xx_intr_disestablish(ih[0]);
	ep93xx_intr_disestablish(ih[2]);
	ep93xx_intr_disestablish(ih[3]);
	const int s = splhigh();
	splx(s);
	const uint64_t on = enabled();
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ((on >> irqs[i]) & 1, (i == 0 || i == 2 || i == 3) ? 0u : 1u);
	static const int kept[] = {1, 4, 5};
	for (int i : kept)
		ep93xx_intr_disestablish(ih[i]);
}

KTEST(ep93xx_intr, out_of_range_sources_and_levels_panic)
{
	setup();
	static const struct row {
		int irq, ipl;
		const char *msg;
	} rows[] = {
		{64, IPL_VM, "ep93xx_intr_establish: IRQ 64 out of range"},
		{-1, IPL_VM, "ep93xx_intr_establish: IRQ -1 out of range"},
		{3, 8, "ep93xx_intr_establish: IPL 8 out of range"},
	};
	struct call {
		static void est(void *arg)
		{
			const struct row *r = (const struct row *)arg;
			(void)ep93xx_intr_establish(r->irq, r->ipl, handler, nullptr);
		}
	};
	for (const auto &r : rows) {
		panicstr = nullptr;
		const char *msg = panic_catch(call::est, (void *)&r);
		KT_ASSERT(msg != nullptr);
		KT_EXPECT_STREQ(msg, r.msg);
	}
	panicstr = nullptr;
}

KTEST(ep93xx_clock, delay_across_the_32_bit_wrap_waits_the_full_time)
{
	// {start count, microseconds}
	static const struct {
		int64_t start;
		unsigned us;
	} rows[] = {
		{0xFFFFFF00ll, 1000}, {0x1FFFFFFF0ll, 20000}, {0, 0}, {0x12345678ll, 500},
	};
	for (const auto &r : rows) {
		hw_test_hook("ts7200_timer4", r.start);
		delay(r.us);
		const int64_t elapsed = hw_test_hook("ts7200_timer4", -1) - r.start;
		// n * 0.98304 counts at least, and not a wrap's worth more.
		KT_EXPECT_GE(elapsed, (int64_t)((uint64_t)r.us * 98304 / 100000));
		KT_EXPECT_LT(elapsed, (int64_t)r.us + 1000);
	}
}

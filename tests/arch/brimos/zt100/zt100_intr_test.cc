// The ZT100's levels over its interrupt controller, on the board's own
// controller and timer models: establish's bounds, each level's blocked
// set source by source, the controller's mask register as each source is
// established and given back, sources run lowest first with their level's
// set added, a source that comes in blocked masked and held until the
// lowering that lets it through; and the clock: its period at hz, the
// time counter on the free-running count, the tick acknowledged.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/brimos/zt100/zt100var.h"
#include "tests/runner/ktest.h"

#ifndef ZORVEX_INTR_MASK
#error "built with the mask model only"
#endif

namespace {

struct run {
	int irq;
	uint32_t blocked;
	void *arg;
};
run runs[16];
int nruns;

uint32_t
reg(bus_addr_t a)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read((uint32_t)a, 4, &v), 0);
	return v;
}

uint32_t
mask_reg(void)
{
	return reg(ZT100_INTC + ZT100_INTC_MASK);
}

void
line(int n, bool level)
{
	KT_EXPECT_EQ(hw_test_hook("zt100_line", n << 1 | (level ? 1 : 0)), 0);
	hw_intr_point();
}

// Each handler records itself and drops its line.
int handler_irq[32];

int
handler(void *arg)
{
	const int irq = *(int *)arg;
	if (nruns < 16)
		runs[nruns++] = {irq, (uint32_t)curcpu()->ci_cpl, arg};
	(void)hw_test_hook("zt100_line", irq << 1);
	return 1;
}

void *
establish(int irq, int ipl)
{
	handler_irq[irq] = irq;
	return intr_establish(irq, ipl, IST_LEVEL, handler, &handler_irq[irq]);
}

void
setup(void)
{
	nruns = 0;
	zt100_intr_init();
	(void)hw_cpsr_set_if(HW_PSR_I, 0);
}

uint32_t
blocked_at(int ipl)
{
	const int s = intr_mask_splraise(ipl);
	const uint32_t b = (uint32_t)curcpu()->ci_cpl;
	splx(s);
	return b;
}

} // namespace

KTEST(zt100_intr, establish_takes_sources_0_to_31_at_the_levels_above_none)
{
	setup();
	static const struct {
		int irq, ipl;
		bool ok;
	} cases[] = {
		{0, IPL_VM, true}, {31, IPL_VM, true}, {-1, IPL_VM, false}, {32, IPL_VM, false},
		{4, IPL_NONE, false}, {4, IPL_SOFTCLOCK, true}, {5, IPL_HIGH, true},
		{6, NIPL, false}, {7, -1, false},
	};
	uint32_t want = 0;
	for (const auto &c : cases) {
		void *ih = c.irq >= 0 && c.irq < 32 ? establish(c.irq, c.ipl) :
		    intr_establish(c.irq, c.ipl, IST_LEVEL, handler, nullptr);
		KT_EXPECT_EQ(ih != nullptr, c.ok);
		if (c.ok)
			want |= 1u << c.irq;
		KT_EXPECT_EQ(mask_reg(), want);
	}
	// One record a source.
	void *a = establish(8, IPL_VM), *b = establish(9, IPL_VM);
	KT_EXPECT(a != nullptr && b != nullptr && a != b);
	KT_EXPECT_EQ(mask_reg(), want | 0x300u);
}

KTEST(zt100_intr, each_level_blocks_the_sources_at_it_and_below)
{
	setup();
	establish(1, IPL_SOFTCLOCK);
	establish(2, IPL_SOFTSERIAL);
	establish(3, IPL_VM);
	establish(4, IPL_SCHED);
	static const struct {
		int ipl;
		uint32_t blocked;
	} levels[] = {
		{IPL_NONE, 0x00}, {IPL_SOFTCLOCK, 0x02}, {IPL_SOFTBIO, 0x02}, {IPL_SOFTNET, 0x02},
		{IPL_SOFTSERIAL, 0x06}, {IPL_VM, 0x0e}, {IPL_SCHED, 0x1e}, {IPL_HIGH, ~0u},
	};
	for (const auto &l : levels)
		KT_EXPECT_EQ(blocked_at(l.ipl), l.blocked);
	KT_EXPECT_EQ(mask_reg(), 0x1eu);
}

KTEST(zt100_intr, sources_run_lowest_first_with_their_levels_set_added)
{
	setup();
	establish(9, IPL_SCHED);
	establish(3, IPL_VM);
	establish(30, IPL_SOFTNET);
	// Asserted together, while the IRQ is held off.
	const uint32_t psr = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	(void)hw_test_hook("zt100_line", 9 << 1 | 1);
	(void)hw_test_hook("zt100_line", 30 << 1 | 1);
	(void)hw_test_hook("zt100_line", 3 << 1 | 1);
	(void)hw_cpsr_set_if(HW_PSR_I, psr & HW_PSR_I);
	hw_intr_point();
	KT_ASSERT_EQ(nruns, 3);
	KT_EXPECT_EQ(runs[0].irq, 3);
	KT_EXPECT_EQ(runs[1].irq, 9);
	KT_EXPECT_EQ(runs[2].irq, 30);
	// Each blocks what its level blocks.
	KT_EXPECT_EQ(runs[0].blocked, (1u << 3) | (1u << 30));
	KT_EXPECT_EQ(runs[1].blocked, (1u << 3) | (1u << 9) | (1u << 30));
	KT_EXPECT_EQ(runs[2].blocked, 1u << 30);
	KT_EXPECT_EQ((uint32_t)curcpu()->ci_cpl, 0u);
	KT_EXPECT_EQ(curcpu()->ci_intr_depth, 0);
	KT_EXPECT(runs[0].arg == &handler_irq[3]);
	KT_EXPECT_EQ(mask_reg(), (1u << 3) | (1u << 9) | (1u << 30));
}

KTEST(zt100_intr, a_source_blocked_is_masked_and_held_until_its_level_is_lowered)
{
	setup();
	establish(5, IPL_VM);
	establish(6, IPL_SCHED);
	const int s = intr_mask_splraise(IPL_VM);
	line(5, true);
	KT_EXPECT_EQ(nruns, 0);
	// Masked at the controller, the other source not.
	KT_EXPECT_EQ(mask_reg(), 1u << 6);
	// A source above the level still runs.
	line(6, true);
	KT_ASSERT_EQ(nruns, 1);
	KT_EXPECT_EQ(runs[0].irq, 6);
	// Lowered to a level that still blocks it: still held.
	const int s2 = intr_mask_spllower(IPL_VM);
	KT_EXPECT_EQ(nruns, 1);
	KT_EXPECT_EQ(mask_reg(), 1u << 6);
	splx(s2);
	// Let through: unmasked, delivered once.
	splx(s);
	KT_ASSERT_EQ(nruns, 2);
	KT_EXPECT_EQ(runs[1].irq, 5);
	KT_EXPECT_EQ(runs[1].blocked, 1u << 5);
	KT_EXPECT_EQ(mask_reg(), (1u << 5) | (1u << 6));
	line(5, false);
	KT_EXPECT_EQ(nruns, 2);
}

KTEST(zt100_intr, a_source_given_back_is_masked_and_blocked_nowhere)
{
	setup();
	void *ih = establish(12, IPL_SOFTBIO);
	establish(13, IPL_VM);
	KT_ASSERT(ih != nullptr);
	intr_disestablish(ih);
	KT_EXPECT_EQ(mask_reg(), 1u << 13);
	KT_EXPECT_EQ(blocked_at(IPL_SCHED), 1u << 13);
	KT_EXPECT_EQ(blocked_at(IPL_SOFTBIO), 0u);
	KT_EXPECT_EQ(blocked_at(IPL_HIGH), ~0u);
	// Its line raised: nothing runs.
	line(12, true);
	KT_EXPECT_EQ(nruns, 0);
	line(12, false);
	// Established again, it runs.
	establish(12, IPL_SOFTBIO);
	line(12, true);
	KT_EXPECT_EQ(nruns, 1);
}

namespace {

struct timecounter *registered_tc;
int ticks;
uint32_t status_at_tick;

} // namespace

void	cpu_initclocks(void);

void
tc_init(struct timecounter *tc)
{
	registered_tc = tc;
}

void
hardclock(struct clockframe *)
{
	ticks++;
	status_at_tick = reg(ZT100_TIMER + ZT100_TMR_STATUS);
}

KTEST(zt100_intr, the_clock_ticks_at_hz_and_counts_the_free_running_microseconds)
{
	setup();
	curcpu()->ci_cpl = 0;
	cpu_initclocks();
	KT_EXPECT_EQ(reg(ZT100_TIMER + ZT100_TMR_LOAD), 1000000u / (uint32_t)hz);
	KT_EXPECT_EQ(reg(ZT100_TIMER + ZT100_TMR_CTRL), 0x7u);
	KT_EXPECT_EQ(mask_reg(), 1u << ZT100_IRQ_TIMER);
	KT_EXPECT_EQ(blocked_at(IPL_SCHED), 1u << ZT100_IRQ_TIMER);
	KT_EXPECT_EQ(blocked_at(IPL_VM), 0u);
	KT_ASSERT(registered_tc != nullptr);
	KT_EXPECT_STREQ(registered_tc->tc_name, "zt100tmr");
	KT_EXPECT_EQ(registered_tc->tc_frequency, 1000000u);
	KT_EXPECT_EQ(registered_tc->tc_counter_mask, 0xffffffffu);
	// The counter is the timer's free count.
	const u_int c1 = registered_tc->tc_get_timecount(registered_tc);
	delay(1000);
	const u_int c2 = registered_tc->tc_get_timecount(registered_tc);
	KT_EXPECT(c2 - c1 >= 1000u && c2 - c1 < 1100u);
	// Ticks at hz, each acknowledged before hardclock (taken at each
	// millisecond's delivery point).
	const int before = ticks;
	for (int i = 0; i < 51; i++) {
		delay(1000);
		hw_intr_point();
	}
	KT_EXPECT(ticks - before >= 5 && ticks - before <= 6);
	KT_EXPECT_EQ(status_at_tick, 0u);
	KT_EXPECT_EQ(reg(ZT100_TIMER + ZT100_TMR_STATUS), 0u);
}

// Source 0 is a source like the others: held and masked when blocked.
KTEST(zt100_intr, source_0_blocked_is_masked_and_held_too)
{
	setup();
	establish(0, IPL_VM);
	const int s = intr_mask_splraise(IPL_VM);
	line(0, true);
	KT_EXPECT_EQ(nruns, 0);
	KT_EXPECT_EQ(mask_reg(), 0u);
	splx(s);
	KT_ASSERT_EQ(nruns, 1);
	KT_EXPECT_EQ(runs[0].irq, 0);
	KT_EXPECT_EQ(mask_reg(), 1u);
}

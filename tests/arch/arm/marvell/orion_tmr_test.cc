// The CPU timers: the clock interrupt, the time counter, delay and the
// watchdog, in the board's virtual time.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/errno.h"

#include "arch/arm/include/cpu.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/pic/picvar.h"
#include "arch/arm/marvell/mvsocreg.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "arch/arm/marvell/mvsoctmrvar.h"
#include "tests/arch/arm/marvell/orion_test.h"
#include "tests/runner/ktest.h"

// Runs the timer driver on the board model and checks it by register reads and virtual time, so
// the bounds can be narrow. Each test boots the SoC and then attaches the timer unit, except where
// the missing attachment is the point; tests that call cpu_initclocks install the IRQ entry before
// it. The watchdog tests drive orion_wdog, set once the unit is attached, and those that let time
// pass have resets counted so that the run goes on.
enum : uint32_t {
	TMR = 0x20300,
	TMR_RELOAD0 = TMR + 0x10,
	TMR_VALUE1 = TMR + 0x1C,
	RSTOUT_MASK = 0x20108,
};
enum : uint64_t { MS = 1000000, SEC = 1000000000 };

KTEST(orion_tmr, clock_interrupts_at_100hz_in_virtual_time)
{
	orion_test_boot();
	orion_test_intr();
	orion_test_timer();
	cpu_initclocks();
	KT_EXPECT_EQ(orion_reg(TMR_RELOAD0), 1666667u);

	// The rounded-up reload makes a period 1666667 / 166666667 s, about 10000002 ns, so tick 100
	// falls just after 1 s; the loop still takes it, since the clock reads under 1 s after tick
	// 99.
	while (hw_clock_ns() < SEC)
		hw_idle();
	KT_EXPECT_EQ(orion_nhardclock, 100);
	KT_EXPECT_EQ(orion_hardclock_ipl, IPL_SCHED);
	for (int i = 0; i < 100; i++) {
		uint64_t want = (uint64_t)(i + 1) * 10 * MS;
		KT_EXPECT_GE(orion_hardclock_ns[i], want);
		KT_EXPECT_LT(orion_hardclock_ns[i], want + 5000);
	}
	// The timer's cause is cleared and it listens again.
	KT_EXPECT_EQ(orion_reg(0x20110) & 2u, 0u);
	KT_EXPECT_EQ(orion_reg(0x20114) & 2u, 2u);
}

KTEST(orion_tmr, clock_reload_rounds_to_the_nearest_tick)
{
	// The sar values differ in bits 8 and 9 only, which pick the clock: 0 gives 133333333 Hz, 1
	// gives 150000000, 2 gives 166666667 and 3 gives 100000000.
	static const struct {
		int hz;
		uint32_t sar;
		uint32_t reload;
	} cases[] = {
		{100, 0x231, 1666667},	// 166666667 / 100 = 1666666.67
		{100, 0x031, 1333333},	// 133333333 / 100 = 1333333.33
		{64, 0x331, 1562500},	// 100000000 / 64 exactly
		{1024, 0x231, 162760},	// 162760.42
		{3, 0x331, 33333333},	// 33333333.33
		{8, 0x231, 20833333},	// 20833333.375
		{16, 0x331, 6250000},	// exact
		{6, 0x131, 25000000},	// 150000000 / 6 exactly
		{7, 0x331, 14285714},	// 14285714.29
		{400, 0x131, 375000},
		{2, 0x031, 66666667},	// 66666666.5: a half rounds up
	};
	extern int hz;
	orion_test_boot();
	orion_test_intr();
	orion_test_timer();
	for (const auto &c : cases) {
		hw_test_hook("orion.sar", c.sar);
		// The clock has to be worked out again from the new sar value before cpu_initclocks
		// divides it by hz.
		orion_getclks(ORION_REGBASE);
		hz = c.hz;
		cpu_initclocks();
		KT_EXPECT_EQ(orion_reg(TMR_RELOAD0), c.reload);
		// Take the clock interrupt away again for the next round.
		pic_disestablish_source(mvsoc_bridge_pic.pic_sources[MVSOC_MLMB_MLMBI_CPUTIMER0INTREQ]);
	}
	hz = 100;
}

KTEST(orion_tmr, time_counter_runs_at_tclk)
{
	orion_test_boot();
	KT_EXPECT_STREQ(mvsoctmr_timecounter.tc_name, "mvsoctmr");
	orion_test_intr();
	orion_test_timer();
	cpu_initclocks();
	KT_ASSERT(orion_tc == &mvsoctmr_timecounter);
	KT_EXPECT_STREQ(orion_tc->tc_name, "mvsoctmr0");
	KT_EXPECT_EQ(orion_tc->tc_frequency, 166666667ull);
	KT_EXPECT_EQ(orion_tc->tc_quality, 100);
	KT_EXPECT_EQ(orion_tc->tc_counter_mask, 0xffffffffu);

	u_int a = orion_tc->tc_get_timecount(orion_tc);
	hw_delay_ns(3 * MS);
	u_int b = orion_tc->tc_get_timecount(orion_tc);
	// 3 ms at 166666667 Hz is 500000 counts; the unsigned difference holds even if the counter
	// wraps between the reads.
	KT_EXPECT_GE(b - a, 500000u);
	KT_EXPECT_LT(b - a, 500010u);
}

KTEST(orion_tmr, delay_waits_across_a_counter_wrap)
{
	orion_test_boot();
	struct mvsoctmr_softc *sc = orion_test_timer();
	// Timer 1 shortly before it passes 0 and reloads.
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, 0x1C, 10000);
	uint64_t t0 = hw_clock_ns();
	// The 10000 counts left last 60 us of the 1000 us wait, which takes about 166667 counts, so
	// the value passes 0 and ends near 0xffffffff - 156667, above the bound checked below.
	delay(1000);
	uint64_t dt = hw_clock_ns() - t0;
	KT_EXPECT_GE(dt, 1000 * 1000ull - 100);
	KT_EXPECT_LT(dt, 1000 * 1000ull + 1000);
	KT_EXPECT_GT(orion_reg(TMR_VALUE1), 0xfff00000u);

	// A long wait spans several wraps of the 32-bit counter.
	t0 = hw_clock_ns();
	// 60 s is 10000000000 counts, more than twice 2^32, so one 32-bit difference cannot measure
	// the wait.
	delay(60 * 1000000u);
	dt = hw_clock_ns() - t0;
	KT_EXPECT_GE(dt, 60 * SEC - 1000);
	KT_EXPECT_LT(dt, 60 * SEC + 10000);

	t0 = hw_clock_ns();
	delay(0);
	KT_EXPECT_LT(hw_clock_ns() - t0, 100u);
}

KTEST(orion_tmr, watchdog_period_limits)
{
	orion_test_boot();
	orion_test_timer();
	KT_ASSERT(orion_wdog != nullptr);
	KT_EXPECT_EQ(orion_wdog->smw_period, 25u);	// 0xffffffff / 166666667
	KT_EXPECT_EQ(orion_reg(RSTOUT_MASK) & 2u, 2u);

	// 25 s needs 4166666675 counts and fits 32 bits; 26 s needs 4333333342 and does not. A refused
	// period stays in smw_period as given, while the default is replaced by the longest one.
	static const struct {
		u_int period;
		int error;
		u_int after;
	} cases[] = {
		{25, 0, 25},
		{26, EOPNOTSUPP, 26},
		{0, EOPNOTSUPP, 0},
		{WDOG_PERIOD_DEFAULT, 0, 25},
		{1, 0, 1},
	};
	for (const auto &c : cases) {
		orion_wdog->smw_mode = SMW_MODE_KTICKLE;
		orion_wdog->smw_period = c.period;
		KT_EXPECT_EQ(mvsoctmr_wdog_setmode(orion_wdog), c.error);
		KT_EXPECT_EQ(orion_wdog->smw_period, c.after);
	}
}

KTEST(orion_tmr, watchdog_resets_the_board_unless_tickled)
{
	orion_test_boot();
	orion_test_timer();
	hw_test_hook("orion.resets", 0);	// count resets instead of ending

	// Disarmed: the debugger hook leaves the timer alone.
	mvsoctmr_wdog_ddb_trap(1);
	mvsoctmr_wdog_ddb_trap(0);
	KT_EXPECT_EQ(orion_reg(TMR) & 0x30u, 0u);

	orion_wdog->smw_mode = SMW_MODE_KTICKLE;
	orion_wdog->smw_period = 1;
	KT_ASSERT_EQ(mvsoctmr_wdog_setmode(orion_wdog), 0);
	// Five waits of 600 ms make 3 s, three times the period, yet each tickle comes 400 ms before
	// expiry.
	for (int i = 0; i < 5; i++) {
		hw_delay_ns(600 * MS);
		mvsoctmr_wdog_tickle(orion_wdog);
	}
	KT_EXPECT_EQ(hw_test_hook("orion.resets", 1), 0);

	// The debugger holds the watchdog while it runs.
	mvsoctmr_wdog_ddb_trap(1);
	hw_delay_ns(3 * SEC);
	KT_EXPECT_EQ(hw_test_hook("orion.resets", 1), 0);
	mvsoctmr_wdog_ddb_trap(0);

	// Longer than one period and shorter than two, so exactly one reset is due.
	hw_delay_ns(1100 * MS);
	KT_EXPECT_EQ(hw_test_hook("orion.resets", 1), 1);

	// Disarming stops it.
	orion_wdog->smw_mode = SMW_MODE_DISARMED;
	KT_EXPECT_EQ(mvsoctmr_wdog_setmode(orion_wdog), 0);
	hw_delay_ns(30 * SEC);
	KT_EXPECT_EQ(hw_test_hook("orion.resets", 1), 1);
}

KTEST(orion_tmr, delay_before_the_timer_attaches_returns_at_once)
{
	orion_test_boot();
	uint64_t t0 = hw_clock_ns();
	delay(1000);
	KT_EXPECT_EQ(hw_clock_ns(), t0);
}

KTEST(orion_tmr, refused_period_leaves_a_disarmed_watchdog_alone)
{
	orion_test_boot();
	orion_test_timer();
	hw_test_hook("orion.resets", 0);

	static const u_int refused[] = {0, 26};
	for (u_int period : refused) {
		orion_wdog->smw_mode = SMW_MODE_KTICKLE;
		orion_wdog->smw_period = period;
		KT_EXPECT_EQ(mvsoctmr_wdog_setmode(orion_wdog), EOPNOTSUPP);
		// Still disarmed: the debugger hook must not start it.
		mvsoctmr_wdog_ddb_trap(1);
		mvsoctmr_wdog_ddb_trap(0);
		KT_EXPECT_EQ(orion_reg(TMR) & 0x30u, 0u);
		// Outlasts the longest period a 32-bit count can hold, about 25.8 s, so a watchdog started
		// by mistake would show up as a reset.
		hw_delay_ns(30 * SEC);
		KT_EXPECT_EQ(hw_test_hook("orion.resets", 1), 0);
	}
}

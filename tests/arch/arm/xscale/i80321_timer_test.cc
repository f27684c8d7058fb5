// The i80321 core timers on the model's coprocessor-6 timers, which count
// down at 200 MHz of virtual time: the tick, delay and the time counter.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321_timer.h"
#include "tests/arch/arm/xscale/i80321_env.h"
#include "tests/runner/ktest.h"

// The clock's globals and its entries, recorded.
int hz = 100;
int stathz;
int profhz;
int hardclocks;
struct timecounter *registered_tc;

void
hardclock(struct clockframe *)
{
	hardclocks++;
}

void
tc_init(struct timecounter *tc)
{
	registered_tc = tc;
}

namespace {

char console[512];
size_t console_len;
int hooks;

void
capture(int c)
{
	if (c != '\r' && console_len < sizeof(console) - 1)
		console[console_len++] = (char)c;
	console[console_len] = '\0';
}

void
count_hook(void)
{
	hooks++;
}

void
setup(void)
{
	curcpu()->ci_cpl = IPL_NONE;
	hardclocks = 0;
	hooks = 0;
	registered_tc = nullptr;
	console_len = 0;
	console[0] = '\0';
	i80321_icu_init();
	i80321_calibrate_delay();
	i80321_intr_init();	// The counters from zero, as the attachment leaves them, not what an
	// earlier case counted.
	i80321_intr_evcnt_attach();
}

void
start_clocks(void)
{
	void (*old)(int) = v_putc;
	v_putc = capture;
	cpu_initclocks();
	v_putc = old;
}

uint32_t
tcr(unsigned i)
{
	uint32_t v = 0;
	(void)hw_cp_read(6, 2 + i, 0, 1, 0, &v);
	return v;
}

} // namespace

KTEST(i80321_timer, calibration_runs_timer0_at_100_hz_without_its_interrupt)
{
	setup();
	KT_EXPECT_EQ(counts_per_hz, 2000000u);
	KT_EXPECT_EQ(hw_test_hook("i80321_timer_mode", 0), 6);
	const uint32_t a = tcr(0);
	hw_delay_ns(1000);
	const uint32_t b = tcr(0);
	KT_EXPECT(a <= 2000000u && b < a);
	// Its period passes with no interrupt: the source has no handler.
	hw_delay_ns(20000000);
	KT_EXPECT_EQ(hardclocks, 0);
	KT_EXPECT_EQ(hw_test_hook("i80321_intctl", 0), 0);
}

KTEST(i80321_timer, initclocks_takes_the_rates_it_can_and_says_so)
{
	struct {
		int hz, stathz, profhz;
		int want_hz;
		uint32_t counts;
		const char *out;
	} const cases[] = {
		{100, 0, 0, 100, 2000000, "clock: hz=100 stathz=0 profhz=0\n"},
		{1000, 0, 0, 1000, 200000, "clock: hz=1000 stathz=0 profhz=0\n"},
		{1024, 0, 0, 100, 2000000,
		    "Cannot get 1024 Hz clock; using 100 Hz\nclock: hz=100 stathz=0 profhz=0\n"},
		{40, 0, 0, 100, 2000000,
		    "Cannot get 40 Hz clock; using 100 Hz\nclock: hz=100 stathz=0 profhz=0\n"},
		{100, 128, 1024, 100, 2000000,
		    "Cannot get 128 Hz statclock\nCannot get 1024 Hz profclock\n"
		    "clock: hz=100 stathz=0 profhz=0\n"},
	};
	setup();
	for (const auto &c : cases) {
		i80321_icu_init();
		i80321_intr_init();
		console_len = 0;
		console[0] = '\0';
		hz = c.hz;
		stathz = c.stathz;
		profhz = c.profhz;
		start_clocks();
		KT_EXPECT_EQ(hz, c.want_hz);
		KT_EXPECT_EQ(stathz, 0);
		KT_EXPECT_EQ(profhz, 0);
		KT_EXPECT_EQ(counts_per_hz, c.counts);
		KT_EXPECT_STREQ(console, c.out);
	}
	hz = 100;
}

KTEST(i80321_timer, the_tick_runs_hardclock_and_the_board_hook)
{
	setup();
	i80321_hardclock_hook = count_hook;
	start_clocks();
	KT_ASSERT(clock_ih != nullptr);
	KT_EXPECT_EQ(hw_test_hook("i80321_intctl", 0), 1 << ICU_IRQ_TMR0);
	KT_EXPECT_EQ(i80321_imask[IPL_CLOCK], 1u << ICU_IRQ_TMR0);
	KT_EXPECT_EQ(i80321_imask[IPL_VM], 0u);
	for (int i = 0; i < 5; i++)
		hw_delay_ns(10000000);
	KT_EXPECT_EQ(hardclocks, 5);
	KT_EXPECT_EQ(hooks, 5);
	KT_EXPECT_EQ(intrq[ICU_IRQ_TMR0].iq_ev.ev_count, 5u);
	// Acknowledged: the line is down between ticks.
	KT_EXPECT_EQ(hw_test_hook("i80321_asserted", 0) & (1 << ICU_IRQ_TMR0), 0);
	// Blocked at the clock level: held, then taken once at the lowering.
	const int s = splclock();
	hw_delay_ns(25000000);
	KT_EXPECT_EQ(hardclocks, 5);
	splx(s);
	KT_EXPECT_EQ(hardclocks, 6);
	i80321_hardclock_hook = nullptr;
}

// delay waits at least as long as asked and not much longer, also when
// the counter reloads during the wait.
KTEST(i80321_timer, delay_waits_its_time_across_reloads)
{
	setup();
	struct {
		unsigned us;
		uint32_t start_below;	// wait until TCR0 is below this first (0: no)
	} const cases[] = {
		{1, 0}, {2, 0}, {1000, 0}, {9999, 0}, {25000, 0}, {100, 1000}, {1, 100}, {15000, 1000},
	};
	for (const auto &c : cases) {
		if (c.start_below != 0)
			while (tcr(0) >= c.start_below)
				hw_delay_ns(1000);
		const uint64_t t0 = hw_clock_ns();
		const uint32_t c0 = tcr(0);
		delay(c.us);
		const uint64_t dt = hw_clock_ns() - t0;
		KT_EXPECT(dt >= (uint64_t)c.us * 1000);
		KT_EXPECT(dt <= (uint64_t)c.us * 1000 + 100);
		if (c.start_below != 0) {
			// It did cross a reload.
			KT_EXPECT(tcr(0) > c0);
		}
	}
	// delay(1) lets at least 200 counts pass.
	const uint32_t a = tcr(0);
	delay(1);
	const uint32_t b = tcr(0);
	KT_EXPECT(a > b ? a - b >= 200 : true);
	const uint64_t t0 = hw_clock_ns();
	delay(0);
	KT_EXPECT(hw_clock_ns() - t0 <= 40);
}

KTEST(i80321_timer, tmr1_count_rises_at_200_mhz_modulo_2_32)
{
	setup();
	start_clocks();
	KT_ASSERT(registered_tc == &tmr1_tc);
	KT_EXPECT_STREQ(tmr1_tc.tc_name, "tmr1_count");
	KT_EXPECT_EQ(tmr1_tc.tc_frequency, 200000000u);
	KT_EXPECT_EQ(tmr1_tc.tc_counter_mask, 0xffffffffu);
	KT_EXPECT_EQ(tmr1_tc.tc_quality, 100);
	KT_EXPECT_EQ(hw_test_hook("i80321_timer_mode", 1), 6);

	// Ticks in between are taken (a few counts for each).
	const struct {
		uint64_t ns;
	} steps[] = {{5}, {1000}, {1000000}, {123456785}};
	for (const auto &s : steps) {
		const u_int a = tmr1_tc.tc_get_timecount(&tmr1_tc);
		hw_delay_ns(s.ns);
		const u_int b = tmr1_tc.tc_get_timecount(&tmr1_tc);
		const uint32_t d = b - a;
		KT_EXPECT(d >= s.ns / 5);
		KT_EXPECT(d <= s.ns / 5 + 2000);
	}
	// Across the wrap: the count from 0xFFFFFF00 on goes through 0.
	const int s = splhigh();
	(void)hw_cp_write(6, 3, 0, 1, 0, 0x100);
	const u_int a = tmr1_tc.tc_get_timecount(&tmr1_tc);
	hw_delay_ns(10000);
	const u_int b = tmr1_tc.tc_get_timecount(&tmr1_tc);
	KT_EXPECT(a >= 0xfffffe00u);
	KT_EXPECT(b < 0x1000u);
	KT_EXPECT_EQ((uint32_t)(b - a), 2000u + 4u);
	splx(s);
}

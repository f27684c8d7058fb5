// The S3C24x0's system clock on the model's PWM timers: the arithmetic
// of the example (PCLK 50 MHz, hz 100), the prescaler for the slower
// rate, the registers as started, a timecounter read across a reload
// whose tick has not run, and delay's edges.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"
#include "tests/arch/arm/s3c2xx0/s3c2xx0_env.h"
#include "tests/runner/ktest.h"

void	cpu_initclocks(void);
extern struct timecounter *s3c_env_tc;
extern int s3c_env_hardclocks;

KTEST(s3c24x0_clk, the_prescaler_brings_one_tick_within_the_counter)
{
	// (base, rate, prescaler, counts)
	const uint32_t cases[][4] = {
		{3125000, 64, 2, 24414},	// the example's statistics clock
		{3125000, 100, 2, 15625},
		{3125000, 16, 3, 65104},	// 97656 at 2 would not fit
		{3125000, 1, 48, 65104},
		// 65536 counts load as 65535 and still fit; one more does not.
		{131070, 1, 2, 65535},
		{131072, 1, 2, 65536},
		{131074, 1, 3, 43691},
		{196608, 1, 3, 65536},
		{196611, 1, 4, 49152},
	};
	for (const auto &c : cases) {
		uint32_t tc = 0;
		KT_EXPECT_EQ(s3c24x0_prescaler(c[0], (int)c[1], &tc), c[2]);
		KT_EXPECT_EQ(tc, c[3]);
	}
}

KTEST(s3c24x0_clk, delay_before_the_clock_runs_and_delay_0_return_at_once)
{
	s3c_env_attach();
	KT_EXPECT_EQ(timer4_reload_value, 0u);
	uint64_t t0 = hw_clock_ns();
	delay(100000);
	KT_EXPECT_EQ(hw_clock_ns(), t0);
	cpu_initclocks();
	t0 = hw_clock_ns();
	delay(0);
	KT_EXPECT_EQ(hw_clock_ns(), t0);
	// A wait is at least as long as asked, in pieces when its count
	// would not fit in 32 bits (2749 ms here).
	const unsigned waits[] = {1, 1000, 15000, 3000000};
	for (unsigned us : waits) {
		t0 = hw_clock_ns();
		delay(us);
		KT_EXPECT_GE(hw_clock_ns() - t0, (uint64_t)us * 1000);
		KT_EXPECT_LT(hw_clock_ns() - t0, (uint64_t)us * 1000 + 20000000);
	}
}

KTEST(s3c24x0_clk, the_clock_starts_as_the_example_computes)
{
	s3c_env_attach();
	cpu_initclocks();
	KT_EXPECT_EQ(timer4_prescaler, 2u);
	KT_EXPECT_EQ(timer4_reload_value, 15624u);
	KT_EXPECT_EQ(timer4_mseccount, 1562u);
	KT_EXPECT_EQ(stathz, 64);
	KT_EXPECT_EQ(profhz, 64);
	KT_ASSERT(s3c_env_tc != nullptr);
	KT_EXPECT_EQ(s3c_env_tc->tc_frequency, 1562500u);
	KT_EXPECT_STREQ(s3c_env_tc->tc_name, "s3c24x0");
	KT_EXPECT_EQ(s3c_env_reg(S3C2410_TIMER_BASE + TIMER_TCNTB3), 24414u);
	KT_EXPECT_EQ(s3c_env_reg(S3C2410_TIMER_BASE + TIMER_TCNTB4), 15624u);
	KT_EXPECT_EQ(s3c_env_reg(S3C2410_TIMER_BASE + TIMER_TCFG0) & 0xff00, 0x100u);
	KT_EXPECT_EQ(s3c_env_reg(S3C2410_TIMER_BASE + TIMER_TCFG1) & 0xff000, 0x33000u);
	KT_EXPECT_EQ(s3c_env_reg(S3C2410_TIMER_BASE + TIMER_TCON) & 0xff0000, 0x590000u);
	// The clock ticks at hz once interrupts are on.
	const int before = s3c_env_hardclocks;
	delay(50000);
	KT_EXPECT_GE(s3c_env_hardclocks - before, 4);
	KT_EXPECT_LE(s3c_env_hardclocks - before, 6);
}

KTEST(s3c24x0_clk, the_timecounter_keeps_rising_across_a_reload_before_its_tick)
{
	s3c_env_attach();
	cpu_initclocks();
	// With IRQs off the tick cannot run: the reload shows only in the
	// pending bit, which the read counts in.
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	const int ticks = s3c_env_hardclocks;
	u_int prev = s3c_env_tc->tc_get_timecount(s3c_env_tc);
	bool reloaded = false;
	for (int i = 0; i < 150; i++) {
		hw_delay_ns(100000);
		const u_int now = s3c_env_tc->tc_get_timecount(s3c_env_tc);
		KT_EXPECT_GE(now, prev);
		reloaded |= (s3c_env_reg(S3C2410_INTCTL_BASE + INTCTL_SRCPND) &
		    (1u << S3C2410_INT_TIMER4)) != 0;
		prev = now;
	}
	KT_EXPECT(reloaded);
	KT_EXPECT_EQ(s3c_env_hardclocks, ticks);
	hw_cpsr_set_if(HW_PSR_I, s);
	// Counted once the tick has run, and still rising.
	hw_delay_ns(1000);
	KT_EXPECT_GT(s3c_env_hardclocks, ticks);
	KT_EXPECT_GE(s3c_env_tc->tc_get_timecount(s3c_env_tc), prev);
}

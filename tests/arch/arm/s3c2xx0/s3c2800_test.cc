// The S3C2800's interrupt controller, clocks and system clock on the
// model's SoC: the mask written without inversion, the sources served
// highest first with bits 17 and 18 never written back, the bad
// registrations, the clock derivation, the example's timer arithmetic,
// delay before and after the clock runs and the time counter across an
// expiry whose tick has not run.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/s3c2xx0/s3c2800reg.h"
#include "arch/arm/s3c2xx0/s3c2800var.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/runner/ktest.h"

void	cpu_initclocks(void);

struct pmap kernel_pmap_store;
// The SoC's tag: handles are the registers' physical addresses.
struct bus_space s3c2xx0_bs_tag;
int hz = 100;
int stathz, profhz;

namespace {

struct timecounter *env_tc;
int env_hardclocks;
struct s3c2xx0_softc softc;

void *
env_vaddr(void *, bus_space_handle_t h)
{
	return (void *)h;
}

int
env_map(void *, bus_addr_t pa, bus_size_t, int, bus_space_handle_t *h)
{
	*h = pa;
	return 0;
}

void
env_unmap(void *, bus_space_handle_t, bus_size_t)
{
}

void
attach(void)
{
	s3c2xx0_bs_tag.bs_vaddr = env_vaddr;
	s3c2xx0_bs_tag.bs_map = env_map;
	s3c2xx0_bs_tag.bs_unmap = env_unmap;
	s3c2xx0_bs_tag.bs_r_1 = generic_bs_r_1;
	s3c2xx0_bs_tag.bs_r_4 = generic_bs_r_4;
	s3c2xx0_bs_tag.bs_w_1 = generic_bs_w_1;
	s3c2xx0_bs_tag.bs_w_4 = generic_bs_w_4;
	softc = {};
	softc.sc_iot = &s3c2xx0_bs_tag;
	softc.sc_intctl_ioh = S3C2800_INTCTL_BASE;
	softc.sc_gpio_ioh = S3C2800_GPIO_BASE;
	softc.sc_memctl_ioh = S3C2800_MEMCTL_BASE;
	softc.sc_clkman_ioh = S3C2800_CLKMAN_BASE;
	softc.sc_timer_ioh = S3C2800_TIMER0_BASE;
	softc.sc_timer1_ioh = S3C2800_TIMER1_BASE;
	s3c2800_clock_freq(&softc);
	s3c2xx0_softc = &softc;
	timer0_reload_value = 0;
	env_tc = nullptr;
	curcpu()->ci_cpl = IPL_HIGH;
	s3c2800_intr_init(&softc);
	s3c2xx0_splx(IPL_NONE);
}

uint32_t
reg(uint32_t pa)
{
	return (uint32_t)hw_test_hook("s3c2800_reg", pa);
}

struct run {
	int	 cpl;
	void	*arg;
};
struct run runs[16];
int nruns;

int
record(void *arg)
{
	if (nruns < (int)__arraycount(runs))
		runs[nruns++] = {curcpu()->ci_cpl, arg};
	return 1;
}

// A source its device acknowledges, not the controller's SRCPND write.
int
own_ack(void *arg)
{
	hw_test_hook("smdk2800_unpend", (int)(intptr_t)arg);
	return record(arg);
}

struct bad {
	int irq, type;
};

void
establish_bad(void *arg)
{
	const struct bad *b = (const struct bad *)arg;
	(void)s3c2800_intr_establish(b->irq, IPL_VM, b->type, record, nullptr);
}

void
establish_at_level(void *arg)
{
	(void)s3c2800_intr_establish(3, *(const int *)arg, IST_LEVEL, record, nullptr);
}

const char *
panic_of(void (*fn)(void *), void *arg)
{
	panicstr = nullptr;
	const char *msg = panic_catch(fn, arg);
	panicstr = nullptr;
	return msg;
}

} // namespace

// The registers are mapped one to one.
bool
pmap_extract(struct pmap *, vaddr_t va, paddr_t *pa)
{
	if (va < S3C2800_REGS_BASE || va >= S3C2800_REGS_BASE + S3C2800_REGS_SIZE)
		return false;
	*pa = va;
	return true;
}

void
tc_init(struct timecounter *tc)
{
	env_tc = tc;
}

void
hardclock(struct clockframe *)
{
	env_hardclocks++;
}

void
statclock(struct clockframe *)
{
}

KTEST(s3c2800_intr, the_mask_register_gets_each_levels_mask_uninverted)
{
	attach();
	KT_EXPECT_EQ(reg(S3C2800_INTCTL_BASE + INTCTL_INTMSK), s3c2xx0_imask[IPL_NONE]);
	for (int level = 1; level <= IPL_HIGH; level++)
		(void)s3c2800_intr_establish(7 + level, level, IST_NONE, record, nullptr);
	for (int at = 0; at < NIPL; at++) {
		s3c2xx0_splx(at);
		KT_EXPECT_EQ(reg(S3C2800_INTCTL_BASE + INTCTL_INTMSK), s3c2xx0_imask[at]);
	}
	// A source taken out of the global mask stays off at every level.
	s3c2800_intr_disable(1u << 8);
	s3c2xx0_splx(IPL_NONE);
	KT_EXPECT_EQ(reg(S3C2800_INTCTL_BASE + INTCTL_INTMSK) & (1u << 8), 0u);
	s3c2800_intr_enable(1u << 8);
	KT_EXPECT_NE(reg(S3C2800_INTCTL_BASE + INTCTL_INTMSK) & (1u << 8), 0u);
}

KTEST(s3c2800_intr, sources_pending_together_run_highest_first_and_17_is_not_written_back)
{
	attach();
	nruns = 0;
	const int sources[] = {3, 9, 17, 28};
	for (int n : sources)
		(void)s3c2800_intr_establish(n, IPL_VM, IST_NONE, n == 17 ? own_ack : record,
		    (void *)(intptr_t)n);
	s3c2xx0_splx(IPL_VM);
	const int64_t clears = hw_test_hook("smdk2800_srcpnd_clear", -1);
	for (int n : sources)
		hw_test_hook("smdk2800_pulse", n);
	KT_EXPECT_EQ(nruns, 0);
	s3c2xx0_splx(IPL_NONE);
	KT_ASSERT_EQ(nruns, 4);
	const int order[] = {28, 17, 9, 3};
	for (int i = 0; i < 4; i++) {
		KT_EXPECT_EQ(runs[i].arg, (void *)(intptr_t)order[i]);
		KT_EXPECT_EQ(runs[i].cpl, IPL_VM);
	}
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);
	// Each source acknowledged once, by its own bit; 17 by its device.
	KT_EXPECT_EQ(hw_test_hook("smdk2800_srcpnd_clear", -1), clears + 3);
	KT_EXPECT_EQ(hw_test_hook("smdk2800_srcpnd_clear", clears), 1 << 28);
	KT_EXPECT_EQ(hw_test_hook("smdk2800_srcpnd_clear", clears + 1), 1 << 9);
	KT_EXPECT_EQ(hw_test_hook("smdk2800_srcpnd_clear", clears + 2), 1 << 3);
}

KTEST(s3c2800_intr, a_bogus_source_or_type_panics)
{
	attach();
	const struct bad cases[] = {{29, IST_LEVEL}, {-1, IST_LEVEL}, {10, 7}, {10, -1}};
	for (const struct bad &b : cases) {
		const char *msg = panic_of(establish_bad, (void *)&b);
		KT_ASSERT(msg != nullptr);
		KT_EXPECT_STREQ(msg, "intr_establish: bogus irq or type");
	}
	const struct bad good[] = {{28, IST_LEVEL}, {10, IST_EDGE_RISING}};
	for (const struct bad &b : good)
		KT_EXPECT(panic_of(establish_bad, (void *)&b) == nullptr);
}

KTEST(s3c2800_intr, a_level_past_the_mask_table_panics)
{
	attach();
	const struct {
		int level;
		const char *said;	// null: accepted
	} cases[] = {
		{NIPL, "intr_establish: bogus level 8"},
		{-1, "intr_establish: bogus level -1"},
		{IPL_HIGH, nullptr},
	};
	for (const auto &c : cases) {
		const char *msg = panic_of(establish_at_level, (void *)&c.level);
		if (c.said == nullptr)
			KT_EXPECT(msg == nullptr);
		else
			KT_EXPECT(msg != nullptr && strcmp(msg, c.said) == 0);
	}
}

KTEST(s3c2800_intr, an_external_source_sets_its_trigger_code)
{
	attach();
	// (source, type, code)
	const int cases[][3] = {{0, IST_EDGE_FALLING, 4}, {5, IST_LEVEL_HIGH, 1}, {7, IST_EDGE_RISING, 6}};
	for (const auto &c : cases) {
		(void)s3c2800_intr_establish(c[0], IPL_VM, c[1], record, nullptr);
		KT_EXPECT_EQ((reg(S3C2800_GPIO_BASE + GPIO_EXTINTR) >> (4 * c[0])) & 0xf, (uint32_t)c[2]);
	}
}

KTEST(s3c2800_clk, the_clocks_come_from_the_pll_and_control_words)
{
	attach();
	// (PLL control, clock control, FCLK, HCLK, PCLK)
	const uint32_t cases[][5] = {
		{0x0005c010, 0x1800, 200000000, 100000000, 50000000},
		{0x0005c010, 0x0000, 200000000, 200000000, 200000000},
		{0x0005c011, 0x0800, 100000000, 50000000, 50000000},
		{0x00020000, 0x1000, 120000000, 120000000, 60000000},	// MDIV 32, PDIV 0
	};
	for (const auto &c : cases) {
		hw_test_hook("smdk2800_clk", (int64_t)c[0]);
		hw_test_hook("smdk2800_clk", (int64_t)c[1] | (int64_t)1 << 32);
		int f = 0, h = 0, p = 0;
		s3c2800_clock_freq2(S3C2800_CLKMAN_BASE, &f, &h, &p);
		KT_EXPECT_EQ((uint32_t)f, c[2]);
		KT_EXPECT_EQ((uint32_t)h, c[3]);
		KT_EXPECT_EQ((uint32_t)p, c[4]);
		s3c2800_clock_freq2(S3C2800_CLKMAN_BASE, nullptr, nullptr, nullptr);
	}
}

KTEST(s3c2800_clk, the_divisor_brings_one_tick_within_the_counter)
{
	// (base, rate, divisor, counts)
	const uint32_t cases[][4] = {
		{1562500, 100, 2, 7812},	// the example's clock
		{1562500, 64, 2, 12207},	// its statistics clock
		{1562500, 10, 3, 52083},	// 78125 at 2 would not fit
		{1562500, 1, 24, 65104},
	};
	for (const auto &c : cases) {
		uint32_t tc = 0;
		KT_EXPECT_EQ(s3c2800_divisor(c[0], (int)c[1], &tc), c[2]);
		KT_EXPECT_EQ(tc, c[3]);
	}
}

KTEST(s3c2800_clk, delay_returns_at_once_before_the_clock_and_waits_after)
{
	attach();
	KT_EXPECT_EQ(timer0_reload_value, 0u);
	uint64_t t0 = hw_clock_ns();
	delay(100000);
	KT_EXPECT_EQ(hw_clock_ns(), t0);
	cpu_initclocks();
	KT_EXPECT_EQ(timer0_prescaler, 2u);
	KT_EXPECT_EQ(timer0_reload_value, 7812u);
	KT_EXPECT_EQ(timer0_mseccount, 781u);
	KT_EXPECT_EQ(stathz, 64);
	KT_ASSERT(env_tc != nullptr);
	KT_EXPECT_EQ(env_tc->tc_frequency, 781250u);
	KT_EXPECT_STREQ(env_tc->tc_name, "s3c2800");
	KT_EXPECT_EQ(reg(S3C2800_TIMER0_BASE + TIMER_TMDAT), 7811u | 1u << 16);
	KT_EXPECT_EQ(reg(S3C2800_TIMER1_BASE + TIMER_TMDAT), 12206u | 1u << 16);
	KT_EXPECT_EQ(reg(S3C2800_TIMER0_BASE + TIMER_TMCON), 0xfu);
	KT_EXPECT_EQ(reg(S3C2800_TIMER1_BASE + TIMER_TMCON), 0x3u);
	KT_EXPECT_EQ(reg(S3C2800_TIMER2_BASE + TIMER_TMCON), 0u);
	// At least as long as asked, in whole milliseconds' counts; one
	// longer than a 32-bit product of the counts would hold.
	const unsigned waits[] = {1000, 15000, 6000000};
	for (unsigned us : waits) {
		t0 = hw_clock_ns();
		delay(us);
		KT_EXPECT_GE(hw_clock_ns() - t0, (uint64_t)us * 999);
		KT_EXPECT_LT(hw_clock_ns() - t0, (uint64_t)us * 1000 + 20000000);
	}
	// The clock ticks at hz.
	const int before = env_hardclocks;
	delay(50000);
	KT_EXPECT_GE(env_hardclocks - before, 4);
	KT_EXPECT_LE(env_hardclocks - before, 6);
}

KTEST(s3c2800_clk, the_time_counter_keeps_rising_across_an_expiry_before_its_tick)
{
	attach();
	cpu_initclocks();
	// With IRQs off the tick cannot run: the expiry shows only in the
	// pending bit, which the read counts in.
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	const int ticks = env_hardclocks;
	u_int prev = env_tc->tc_get_timecount(env_tc);
	bool expired = false;
	for (int i = 0; i < 150; i++) {
		hw_delay_ns(100000);
		const u_int now = env_tc->tc_get_timecount(env_tc);
		KT_EXPECT_GE(now, prev);
		expired |= (reg(S3C2800_INTCTL_BASE + INTCTL_SRCPND) &
		    (1u << S3C2800_INT_TIMER0)) != 0;
		prev = now;
	}
	KT_EXPECT(expired);
	KT_EXPECT_EQ(env_hardclocks, ticks);
	hw_cpsr_set_if(HW_PSR_I, s);
	hw_delay_ns(1000);
	KT_EXPECT_GT(env_hardclocks, ticks);
	KT_EXPECT_GE(env_tc->tc_get_timecount(env_tc), prev);
}

// Where a set mask bit enables a source, a stray one turns only its own
// bit off, and says so.
KTEST(s3c2800_intr, a_stray_interrupt_turns_off_its_own_source_only)
{
	attach();
	(void)s3c2800_intr_establish(20, IPL_VM, IST_NONE, record, nullptr);
	(void)s3c2800_intr_establish(21, IPL_VM, IST_NONE, record, nullptr);
	s3c2xx0_splx(IPL_NONE);
	const uint32_t before = reg(S3C2800_INTCTL_BASE + INTCTL_INTMSK);
	KT_ASSERT_EQ(before & (3u << 20), 3u << 20);
	(void)stray_interrupt((void *)(intptr_t)20);
	KT_EXPECT_EQ(reg(S3C2800_INTCTL_BASE + INTCTL_INTMSK), before & ~(1u << 20));
}

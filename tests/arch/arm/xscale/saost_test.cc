// The OS timer on the model's timer, which counts up at 3.6864 MHz of
// virtual time: the two clocks' matches, the late re-arm, delay and the
// time counter.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/saost.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/runner/ktest.h"

int hz = 100;
int stathz;
int profhz;
int hardclocks;
int statclocks;
struct timecounter *registered_tc;

void
hardclock(struct clockframe *)
{
	hardclocks++;
}

void
statclock(struct clockframe *)
{
	statclocks++;
}

void
tc_init(struct timecounter *tc)
{
	registered_tc = tc;
}

namespace {

struct saost_softc softc;
struct device dev;

uint32_t
reg(uint32_t off)
{
	return bus_space_read_4(&pxa2x0_bs_tag, saost_sc->sc_ioh, off);
}

void
attach_timer(void)
{
	curcpu()->ci_cpl = IPL_NONE;
	pxa_env_fresh();
	hardclocks = statclocks = 0;
	registered_tc = nullptr;
	pxaintc_attached = 0;
	pxa2x0_intr_bootstrap(PXA_ENV_ICU_VA);
	pxaintc_attach(nullptr, nullptr, nullptr);
	saost_sc = nullptr;
	softc = {};
	dev = {};
	dev.dv_private = &softc;
	strlcpy(dev.dv_xname, "saost0", sizeof(dev.dv_xname));
	struct pxaip_attach_args pxa = {};
	pxa.pxa_name = "saost";
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_addr = 0x40A00000u;
	pxa.pxa_size = SAOST_SIZE;
	pxa.pxa_intr = -1;
	KT_EXPECT_EQ(saost_match(nullptr, nullptr, &pxa), 1);
	pxa_env_capture(true);
	saost_attach(nullptr, &dev, &pxa);
	pxa_env_capture(false);
	KT_EXPECT_STREQ(pxa_env_console, ": SA-11x0 OS Timer\n");
	KT_EXPECT(saost_sc == &softc);
	KT_EXPECT_EQ(reg(SAOST_IR), 0u);
}

void
start_clocks(void)
{
	attach_timer();
	pxa_env_capture(true);
	cpu_initclocks();
	pxa_env_capture(false);
	splx(IPL_NONE);
}

} // namespace

KTEST(saost, initclocks_arms_both_matches_and_registers_the_counter)
{
	start_clocks();
	KT_EXPECT_STREQ(pxa_env_console, "clock: hz=100 stathz=64\n");
	KT_EXPECT_EQ(stathz, 64);
	KT_EXPECT_EQ(profhz, 64);
	KT_EXPECT_EQ(reg(SAOST_MR0), 36864u);
	KT_EXPECT_EQ(reg(SAOST_MR1), 57600u);
	KT_EXPECT_EQ(reg(SAOST_IR), 3u);
	KT_EXPECT(reg(SAOST_CR) < 100u);
	KT_ASSERT(registered_tc == &saost_tc);
	KT_EXPECT_STREQ(saost_tc.tc_name, "saost_count");
	KT_EXPECT_EQ(saost_tc.tc_frequency, 3686400u);
	KT_EXPECT_EQ(saost_tc.tc_counter_mask, 0xffffffffu);
	KT_EXPECT_EQ(extirq_level[PXA2X0_INT_OST0], IPL_CLOCK);
	KT_EXPECT_EQ(extirq_level[PXA2X0_INT_OST1], IPL_CLOCK);
	// The time counter reads the counter itself.
	const uint32_t a = saost_tc.tc_get_timecount(&saost_tc);
	delay(100);
	const uint32_t b = saost_tc.tc_get_timecount(&saost_tc);
	KT_EXPECT(b - a >= 368u && b - a < 400u);
}

KTEST(saost, hardclock_moves_by_36864_and_statclock_by_57600)
{
	start_clocks();
	delay(100000);
	KT_EXPECT_EQ(hardclocks, 10);
	KT_EXPECT_EQ(statclocks, 6);
	KT_EXPECT_EQ(reg(SAOST_MR0), 36864u * 11);
	KT_EXPECT_EQ(reg(SAOST_MR1), 57600u * 7);
	KT_EXPECT_EQ(reg(SAOST_SR), 0u);
	KT_EXPECT_EQ(softc.sc_clock_count, 36864u * 11);
	KT_EXPECT_EQ(softc.sc_statclock_count, 57600u * 7);
}

KTEST(saost, a_match_already_passed_is_rearmed_ten_ticks_ahead)
{
	start_clocks();
	// Two intervals go by with the clocks held off.
	const int s = splhigh();
	delay(25000);
	KT_EXPECT_EQ(hardclocks, 0);
	splx(s);
	KT_EXPECT_EQ(hardclocks, 1);
	const uint32_t mr0 = reg(SAOST_MR0), cr = reg(SAOST_CR);
	KT_EXPECT(mr0 - cr <= 10u);
	KT_EXPECT(mr0 > 2 * 36864u);
	// The next tick then comes ten ticks on.
	delay(5);
	KT_EXPECT_EQ(hardclocks, 2);
	KT_EXPECT_EQ(reg(SAOST_MR0), mr0 + 36864u);
}

// The host stalls the board between the re-arm's read of the count and
// its write of the match, longer than the ten ticks' margin: the match
// written lies behind the count and would wait a whole wrap. The reads:
// the statistics clock's check (its next match is ahead), the tick's
// check, then the tick's read for the match ten ticks on.
KTEST(saost, a_rearm_stalled_past_its_margin_still_ticks)
{
	start_clocks();
	const int s = splhigh();
	delay(25000);
	KT_EXPECT_EQ(hardclocks, 0);
	KT_EXPECT_EQ(statclocks, 0);
	hw_test_hook("pxa_ost_stall", 3 << 16 | 100);
	splx(s);
	KT_EXPECT_EQ(hardclocks, 1);
	KT_EXPECT_EQ(statclocks, 1);
	const uint32_t cr = reg(SAOST_CR);
	KT_EXPECT((int32_t)(reg(SAOST_MR0) - cr) > 0);
	KT_EXPECT((int32_t)(reg(SAOST_MR1) - cr) > 0);
	delay(10);
	KT_EXPECT_EQ(hardclocks, 2);
}

KTEST(saost, delay_waits_at_least_its_time_also_across_a_counter_wrap)
{
	attach_timer();
	const struct {
		unsigned us;
		uint32_t start;		// counter value at the start
	} cases[] = {
		{0, 0}, {1, 0}, {10000, 0}, {100000, 0}, {1000, 0xffffffffu - 1000},
		{20000, 0xffffffffu - 3}, {123457, 0x80000000u},
	};
	for (const auto &c : cases) {
		bus_space_write_4(&pxa2x0_bs_tag, saost_sc->sc_ioh, SAOST_CR, c.start);
		const uint64_t t0 = hw_clock_ns();
		const uint32_t c0 = reg(SAOST_CR);
		delay(c.us);
		const uint64_t dt = hw_clock_ns() - t0;
		const uint32_t ticks = reg(SAOST_CR) - c0;
		const uint32_t want = (c.us / 10000) * 36864 + ((c.us % 10000) * 36864) / 10000;
		KT_EXPECT(ticks > want);
		KT_EXPECT(ticks <= want + 3);
		KT_EXPECT(dt >= (uint64_t)c.us * 1000);
	}
}

KTEST(saost, setstatclockrate_sets_the_interval_and_rearms_match_1)
{
	start_clocks();
	const struct {
		int rate;
		uint32_t step;
	} cases[] = {{64, 57600}, {1024, 3600}, {100, 36864}};
	for (const auto &c : cases) {
		const uint32_t cr = reg(SAOST_CR);
		setstatclockrate(c.rate);
		KT_EXPECT_EQ(softc.sc_statclock_step, c.step);
		const uint32_t mr1 = reg(SAOST_MR1);
		KT_EXPECT(mr1 - cr >= c.step && mr1 - cr <= c.step + 2);
	}
}

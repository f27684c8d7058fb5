// The S3C2800's clocks from its PLL and soft reset; the system clock on
// its timers 0 and 1: timer 0 the clock tick and the time counter's base,
// timer 1 the statistics clock, both fed at PCLK / 32 through their
// divisors; delay counts timer 0 down.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/s3c2xx0/s3c2800reg.h"
#include "arch/arm/s3c2xx0/s3c2800var.h"

uint32_t timer0_reload_value;
uint32_t timer0_prescaler;
uint32_t timer0_mseccount;
volatile uint32_t s3c2800_base;

namespace {

constexpr uint32_t SRCPND_TIMER0 = 1u << S3C2800_INT_TIMER0;

struct timecounter s3c2800_timecounter = {
	.tc_get_timecount = s3c2800_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = 0xffffffff,
	.tc_frequency = 0,
	.tc_name = "s3c2800",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

inline uint32_t
timer0_count(void)
{
	struct s3c2xx0_softc *sc = s3c2xx0_softc;
	return bus_space_read_4(sc->sc_iot, sc->sc_timer_ioh, TIMER_TMCNT) & 0xffff;
}

inline uint32_t
timer0_pending(void)
{
	struct s3c2xx0_softc *sc = s3c2xx0_softc;
	return bus_space_read_4(sc->sc_iot, sc->sc_intctl_ioh, INTCTL_SRCPND) & SRCPND_TIMER0;
}

// A count at or below the reload value (a read in the middle of the
// reload may give more).
uint32_t
read_timer0(void)
{
	for (;;) {
		const uint32_t v = timer0_count();
		if (v <= timer0_reload_value)
			return v;
	}
}

int
hardintr(void *frame)
{
	atomic_add_32(&s3c2800_base, timer0_reload_value);
	hardclock((struct clockframe *)frame);
	return 1;
}

int
statintr(void *frame)
{
	statclock((struct clockframe *)frame);
	return 1;
}

} // namespace

// FCLK = (MDIV x 6 MHz + 48 MHz) / ((PDIV + 2) << SDIV); HCLK and PCLK
// halve by the clock control word's bits.
void
s3c2800_clock_freq2(vaddr_t clkman, int *fclk, int *hclk, int *pclk)
{
	const uint32_t pllcon = bus_space_read_4(&s3c2xx0_bs_tag, clkman, CLKMAN_PLLCON);
	const uint32_t mdiv = (pllcon >> 12) & 0xff;
	const uint32_t pdiv = (pllcon >> 4) & 0x3f;
	const uint32_t sdiv = pllcon & 3;
	const int f = (int)((mdiv * (uint32_t)S3C2800_XTAL_CLK + 48000000u) / ((pdiv + 2) << sdiv));
	const uint32_t clkcon = bus_space_read_4(&s3c2xx0_bs_tag, clkman, CLKMAN_CLKCON);
	const int h = (clkcon & CLKCON_HCLK_HALF) ? f / 2 : f;
	const int p = (clkcon & CLKCON_PCLK_HALF) ? h / 2 : h;
	if (fclk != nullptr)
		*fclk = f;
	if (hclk != nullptr)
		*hclk = h;
	if (pclk != nullptr)
		*pclk = p;
}

void
s3c2800_clock_freq(struct s3c2xx0_softc *sc)
{
	const vaddr_t clkman =
	    (vaddr_t)(*sc->sc_iot->bs_vaddr)(sc->sc_iot->bs_cookie, sc->sc_clkman_ioh);
	s3c2800_clock_freq2(clkman, &sc->sc_fclk, &sc->sc_hclk, &sc->sc_pclk);
}

// By physical address: the reboot calls it with the MMU off.
void
s3c2800_softreset(void)
{
	(void)hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	(void)hw_reg_write(S3C2800_CLKMAN_BASE + CLKMAN_SWRST, 4, 1);
}

uint32_t
s3c2800_divisor(uint32_t base, int rate, uint32_t *tc)
{
	const uint32_t c = base / (uint32_t)rate;
	uint32_t d = 2;
	while (c / d > 65536)
		d++;
	if (tc != nullptr)
		*tc = c / d;
	return d;
}

// The base the clock tick keeps less what timer 0 has still to count; an
// expiry whose tick has not run yet (its source pending) counted in.
u_int
s3c2800_get_timecount(struct timecounter *)
{
	uint32_t pend, count;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	do {
		pend = timer0_pending();
		count = timer0_count();
		for (uint32_t again = timer0_pending(); again != pend; again = timer0_pending()) {
			pend = again;
			count = timer0_count();
		}
	} while (count > timer0_reload_value);
	const uint32_t base = s3c2800_base;
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
	if (pend == 0)
		return base - count;
	return base - (count - timer0_reload_value);
}

void
cpu_initclocks(void)
{
	struct s3c2xx0_softc *sc = s3c2xx0_softc;
	profhz = stathz = 64;
	bus_space_write_4(sc->sc_iot, sc->sc_timer_ioh, TIMER_TMCON, 0);
	bus_space_write_4(sc->sc_iot, sc->sc_timer1_ioh, TIMER_TMCON, 0);
	const uint32_t t = (uint32_t)sc->sc_pclk / 32;

	uint32_t tc;
	const uint32_t d = s3c2800_divisor(t, hz, &tc);
	bus_space_write_4(sc->sc_iot, sc->sc_timer_ioh, TIMER_TMDAT, (tc - 1) | (d - 1) << 16);
	timer0_reload_value = tc;
	timer0_prescaler = d;
	timer0_mseccount = (t / d) / 1000;
	aprint_normal("clock: hz=%d stathz = %d PCLK=%d prescaler=%d tc=%ld\n", hz, stathz,
	    sc->sc_pclk, (int)d, (long)tc);

	uint32_t sc_tc;
	const uint32_t e = s3c2800_divisor(t, stathz, &sc_tc);
	bus_space_write_4(sc->sc_iot, sc->sc_timer1_ioh, TIMER_TMDAT, (sc_tc - 1) | (e - 1) << 16);

	// The count starts a period down: the first reading is not below 0.
	s3c2800_base = tc;
	(void)s3c2800_intr_establish(S3C2800_INT_TIMER0, IPL_CLOCK, IST_NONE, hardintr, nullptr);
	(void)s3c2800_intr_establish(S3C2800_INT_TIMER1, IPL_HIGH, IST_NONE, statintr, nullptr);
	bus_space_write_4(sc->sc_iot, sc->sc_timer_ioh, TIMER_TMCON, 0xf);
	bus_space_write_4(sc->sc_iot, sc->sc_timer1_ioh, TIMER_TMCON, 0x3);

	// Timer 2 is the boot loader's: stopped.
	bus_space_handle_t t2;
	if (bus_space_map(sc->sc_iot, S3C2800_TIMER2_BASE, S3C2800_TIMER_SIZE, 0, &t2) == 0) {
		bus_space_write_4(sc->sc_iot, t2, TIMER_TMCON, 0);
		bus_space_unmap(sc->sc_iot, t2, S3C2800_TIMER_SIZE);
	}

	s3c2800_timecounter.tc_frequency = t / timer0_prescaler;
	tc_init(&s3c2800_timecounter);
}

void
setstatclockrate(int)
{
}

// At least us microseconds on timer 0, in its counts a millisecond;
// nothing before the clock runs.
void
delay(unsigned int us)
{
	if (timer0_reload_value == 0)
		return;
	uint32_t prev = read_timer0();
	uint32_t n = (uint32_t)((uint64_t)us * timer0_mseccount / 1000);
	while (n != 0) {
		const uint32_t cur = read_timer0();
		int32_t elapsed = (int32_t)prev - (int32_t)cur;
		if (elapsed < 0)
			elapsed += (int32_t)timer0_reload_value;
		if ((uint32_t)elapsed >= n)
			return;
		n -= (uint32_t)elapsed;
		prev = cur;
	}
}

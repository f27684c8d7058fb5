// The S3C24x0's system clock on PWM timers 3 and 4: timer 4 the clock
// tick and the timecounter's base, timer 3 the statistics clock; delay
// counts timer 4 down.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

uint32_t timer4_reload_value;
uint32_t timer4_mseccount;
uint32_t timer4_prescaler;
volatile uint32_t s3c24x0_base;

namespace {

// Timer 4's counts a second.
uint32_t timer4_hz;

} // namespace

namespace {

constexpr uint32_t SRCPND_TIMER4 = 1u << S3C2410_INT_TIMER4;

u_int s3c24x0_get_timecount(struct timecounter *);

struct timecounter s3c24x0_timecounter = {
	.tc_get_timecount = s3c24x0_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = 0xffffffff,
	.tc_frequency = 0,
	.tc_name = "s3c24x0",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

inline uint32_t
timer_read(bus_size_t off)
{
	struct s3c2xx0_softc *sc = s3c2xx0_softc;
	return bus_space_read_4(sc->sc_iot, sc->sc_timer_ioh, off);
}

inline void
timer_write(bus_size_t off, uint32_t v)
{
	struct s3c2xx0_softc *sc = s3c2xx0_softc;
	bus_space_write_4(sc->sc_iot, sc->sc_timer_ioh, off, v);
}

inline uint32_t
timer4_pending(void)
{
	struct s3c2xx0_softc *sc = s3c2xx0_softc;
	return bus_space_read_4(sc->sc_iot, sc->sc_intctl_ioh, INTCTL_SRCPND) & SRCPND_TIMER4;
}

// A count at or below the reload value (the timer may be read in the
// middle of its reload).
uint32_t
read_timer4(void)
{
	for (;;) {
		const uint32_t v = timer_read(TIMER_TCNTO4) & 0xffff;
		if (v <= timer4_reload_value)
			return v;
	}
}

int
hardintr(void *frame)
{
	atomic_add_32(&s3c24x0_base, (int32_t)timer4_reload_value);
	hardclock((struct clockframe *)frame);
	return 1;
}

int
statintr(void *frame)
{
	statclock((struct clockframe *)frame);
	return 1;
}

// The time since boot in timer counts: the base the clock tick keeps
// less what timer 4 has still to count, and a reload whose tick has not
// run yet counted in.
u_int
s3c24x0_get_timecount(struct timecounter *)
{
	int count;
	uint32_t pend;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	for (;;) {
		pend = timer4_pending();
		count = (int)(timer_read(TIMER_TCNTO4) & 0xffff);
		for (;;) {
			const uint32_t again = timer4_pending();
			if (again == pend)
				break;
			pend = again;
			count = (int)(timer_read(TIMER_TCNTO4) & 0xffff);
		}
		if ((uint32_t)count <= timer4_reload_value)
			break;
		printf("Bogus value from timer counter: %d\n", count);
	}
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
	if (pend != 0 && count > 0)
		count -= (int)timer4_reload_value;
	return s3c24x0_base - (uint32_t)count;
}

} // namespace

// The smallest divisor from 2 up that brings the counts of one tick at
// rate within the 16-bit counter; those counts into *tc.
uint32_t
s3c24x0_prescaler(uint32_t base, int rate, uint32_t *tc)
{
	const uint32_t c = base / (uint32_t)rate;
	uint32_t p = 2;
	while (c / p > 65536)
		p++;
	if (tc != nullptr)
		*tc = c / p;
	return p;
}

void
cpu_initclocks(void)
{
	struct s3c2xx0_softc *sc = s3c2xx0_softc;
	profhz = stathz = 64;
	timer_write(TIMER_TCON, 0);
	const uint32_t base = (uint32_t)sc->sc_pclk / 16;
	uint32_t tc;
	const uint32_t p = s3c24x0_prescaler(base, stathz < hz ? stathz : hz, &tc);
	timer4_prescaler = p;
	timer4_reload_value = (base / (uint32_t)hz) / p - 1;
	timer4_mseccount = (base / p) / 1000;
	timer4_hz = base / p;
	timer_write(TIMER_TCNTB4, timer4_reload_value);
	aprint_normal("clock: hz=%d stathz = %d PCLK=%d prescaler=%d tc=%ld\n", hz, stathz,
	    sc->sc_pclk, (int)p, (long)tc);
	timer_write(TIMER_TCNTB3, (base / (uint32_t)stathz) / p);

	(void)s3c24x0_intr_establish(S3C2410_INT_TIMER4, IPL_CLOCK, IST_NONE, hardintr, nullptr);
	(void)s3c24x0_intr_establish(S3C2410_INT_TIMER3, IPL_HIGH, IST_NONE, statintr, nullptr);

	timer_write(TIMER_TCFG0, (timer_read(TIMER_TCFG0) & ~0xff00u) | ((p - 1) << 8));
	timer_write(TIMER_TCFG1, (timer_read(TIMER_TCFG1) & ~0xff000u) | 0x33000u);
	s3c24x0_base = timer4_reload_value;
	timer_write(TIMER_TCON, (timer_read(TIMER_TCON) & ~TCON_MASK34) | TCON_UPDATE34);
	timer_write(TIMER_TCON, (timer_read(TIMER_TCON) & ~TCON_MASK34) | TCON_START34);

	s3c24x0_timecounter.tc_frequency = base / p;
	tc_init(&s3c24x0_timecounter);
}

void
setstatclockrate(int)
{
}

// At least us microseconds on timer 4. A wait longer than the counts of a
// 32-bit product allow goes in pieces below that limit; each piece's
// counts come from the timer's exact rate, rounded up (counts a
// millisecond, rounded down, would end each wait early).
void
delay(unsigned int us)
{
	if (timer4_reload_value == 0 || us == 0)
		return;
	const unsigned int piece = timer4_mseccount != 0 ? 0xffffffffu / timer4_mseccount : us;
	while (us > piece) {
		delay(piece);
		us -= piece;
	}
	uint32_t prev = read_timer4();
	uint32_t ticks = (uint32_t)(((uint64_t)us * timer4_hz + 999999) / 1000000);
	if (ticks == 0)
		return;
	for (;;) {
		const uint32_t cur = read_timer4();
		int delta = (int)prev - (int)cur;
		if (delta < 0)
			delta += (int)timer4_reload_value;
		if ((uint32_t)delta >= ticks)
			return;
		ticks -= (uint32_t)delta;
		prev = cur;
	}
}

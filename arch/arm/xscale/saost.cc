// The OS timer (the SA-11x0-compatible block of the PXA2x0): the clock
// tick from match 0, the statistics clock from match 1, the time counter
// and delay from the free-running counter.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "arch/arm/xscale/saost.h"

struct saost_softc *saost_sc;

namespace {

u_int
saost_tc_get_timecount(struct timecounter *)
{
	return gettick();
}

inline uint32_t
rd(uint32_t off)
{
	return bus_space_read_4(saost_sc->sc_iot, saost_sc->sc_ioh, off);
}

inline void
wr(uint32_t off, uint32_t v)
{
	bus_space_write_4(saost_sc->sc_iot, saost_sc->sc_ioh, off, v);
}

// Whether a match lies at or behind the count: the count reaches it only
// after a whole wrap, some twenty minutes.
inline bool
match_passed(uint32_t match, uint32_t cur)
{
	return (int32_t)(match - cur) <= 0;
}

// One tick: clear the match, move it on by the interval, and when the
// interrupt came so late that the new match has passed, arm it just ahead
// of the count instead of a whole wrap away. Each match is checked after
// it is written: the host may stall the board between reading the count
// and writing the match for longer than the margin.
uint32_t
rearm(uint32_t bit, uint32_t reg, uint32_t oldv, uint32_t interval)
{
	wr(SAOST_SR, bit);
	uint32_t newv = oldv + interval;
	wr(reg, newv);
	if (!match_passed(newv, rd(SAOST_CR)))
		return newv;
	const int s = splhigh();
	do {
		newv = rd(SAOST_CR) + 10;
		wr(reg, newv);
	} while (match_passed(newv, rd(SAOST_CR)));
	splx(s);
	return newv;
}

} // namespace

struct timecounter saost_tc = {
	.tc_get_timecount = saost_tc_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = 0xffffffff,
	.tc_frequency = SAOST_FREQ,
	.tc_name = "saost_count",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

int
saost_match(struct device *, struct cfdata *cf, void *aux)
{
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	return pxa->pxa_name != nullptr && strcmp(pxa->pxa_name, "saost") == 0;
}

void
saost_attach(struct device *, struct device *self, void *aux)
{
	struct saost_softc *sc = (struct saost_softc *)device_private(self);
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_iot = pxa->pxa_iot;
	if (bus_space_map(sc->sc_iot, pxa->pxa_addr, pxa->pxa_size, 0, &sc->sc_ioh) != 0)
		panic("%s: Cannot map registers", device_xname(self));
	saost_sc = sc;
	wr(SAOST_IR, 0);
	wr(SAOST_SR, 0xf);
	aprint_normal(": SA-11x0 OS Timer\n");
}

int
clockintr(void *frame)
{
	struct saost_softc *sc = saost_sc;
	sc->sc_clock_count = rearm(1, SAOST_MR0, sc->sc_clock_count, SAOST_FREQ / hz);
	hardclock((struct clockframe *)frame);
	return 1;
}

int
statintr(void *frame)
{
	struct saost_softc *sc = saost_sc;
	sc->sc_statclock_count = rearm(2, SAOST_MR1, sc->sc_statclock_count,
	    sc->sc_statclock_step);
	statclock((struct clockframe *)frame);
	return 1;
}

void
setstatclockrate(int rate)
{
	struct saost_softc *sc = saost_sc;
	sc->sc_statclock_step = SAOST_FREQ / rate;
	const uint32_t count = rd(SAOST_CR) + sc->sc_statclock_step;
	sc->sc_statclock_count = count;
	wr(SAOST_MR1, count);
}

void
cpu_initclocks(void)
{
	struct saost_softc *sc = saost_sc;
	sc->sc_statclock_step = SAOST_FREQ / 64;
	stathz = profhz = 64;
	aprint_normal("clock: hz=%d stathz=%d\n", hz, stathz);

	sc->sc_clock_count = SAOST_FREQ / hz;
	sc->sc_statclock_count = SAOST_FREQ / stathz;
	(void)pxa2x0_intr_establish(PXA2X0_INT_OST0, IPL_CLOCK, clockintr, nullptr);
	(void)pxa2x0_intr_establish(PXA2X0_INT_OST1, IPL_CLOCK, statintr, nullptr);

	wr(SAOST_SR, 0xf);
	wr(SAOST_IR, 3);
	wr(SAOST_MR0, sc->sc_clock_count);
	wr(SAOST_MR1, sc->sc_statclock_count);
	wr(SAOST_CR, 0);
	tc_init(&saost_tc);
}

uint32_t
gettick(void)
{
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	const uint32_t v = rd(SAOST_CR);
	hw_cpsr_set_if(HW_PSR_I, s);
	return v;
}

// Safe at any level: it only polls the counter. Ticks are 3.6864 a
// microsecond, split so that the product stays within 32 bits, and
// rounded up: the first tick seen may come at once, so only more ticks
// than the wait's whole length make it last its time.
void
delay(unsigned int n)
{
	uint32_t ticks = (n / 10000) * 36864 + ((n % 10000) * 36864 + 9999) / 10000;
	// Before the timer attaches the machine's own busy wait stands in:
	// an empty loop here would take no time at all.
	if (saost_sc == nullptr) {
		hw_delay_ns((uint64_t)n * 1000);
		return;
	}
	// Each pass lets the board's time run for what is left, up to a
	// slice, and then reads the counter, which decides: polling alone
	// cost a register access per 20 ns of board time, as much wall time
	// as the wait itself even where the board's time need not follow the
	// host's. The slice keeps an interrupt due meanwhile as prompt as a
	// clock tick needs it.
	constexpr uint32_t kSliceTicks = SAOST_FREQ / 10000;
	uint32_t last = gettick();
	for (;;) {
		const uint32_t step = (ticks < kSliceTicks ? ticks : kSliceTicks) + 1;
		hw_delay_ns(((uint64_t)step * 1000000000ull + SAOST_FREQ - 1) / SAOST_FREQ);
		const uint32_t cur = gettick();
		const uint32_t elapsed = cur - last;
		if (elapsed > ticks)
			return;
		ticks -= elapsed;
		last = cur;
	}
}

struct cfattach saost_ca = {
	"saost", {nullptr, nullptr}, sizeof(struct saost_softc), DEV_PRIV_SEPARATE, saost_match, saost_attach,
	nullptr, nullptr, nullptr, nullptr,
};

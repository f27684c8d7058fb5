// The BCM2835's system timer: a free-running 1 MHz count, the timecounter
// and delay; compare register 3 (GPU source 3) gives the clock tick.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "arch/arm/broadcom/bcm2835_tmr.h"

extern int hz;

struct bcm2835tmr_softc *bcm2835tmr_sc;
// Counts per clock tick, a real value only after cpu_initclocks.
uint32_t bcm2835tmr_counts_per_hz = ~0u;

namespace {

u_int bcm2835tmr_get_timecount(struct timecounter *);

// The count uses all 32 bits and wraps after about 71 minutes at 1 MHz. The name is filled in at
// attach and tc_priv in cpu_initclocks.
struct timecounter bcm2835tmr_timecounter = {
	.tc_get_timecount = bcm2835tmr_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = ~0u,
	.tc_frequency = 1000000,
	.tc_name = nullptr,
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

inline uint32_t
tmr_read(struct bcm2835tmr_softc *sc, bus_size_t o)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, o);
}

inline void
tmr_write(struct bcm2835tmr_softc *sc, bus_size_t o, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, o, v);
}

u_int
bcm2835tmr_get_timecount(struct timecounter *tc)
{
	struct bcm2835tmr_softc *sc = (struct bcm2835tmr_softc *)tc->tc_priv;
	return tmr_read(sc, BCM2835_STIMER_CLO);
}

// The next tick is armed from now, not from the last compare value: a
// late handler stretches the period, and the timecounter keeps the time.
int
clockhandler(void *arg)
{
	// The softc comes from the global because the argument is used as the interrupted clock frame
	// for hardclock.
	struct bcm2835tmr_softc *sc = bcm2835tmr_sc;
	const uint32_t status = tmr_read(sc, BCM2835_STIMER_CS);
	if ((status & BCM2835_STIMER_M3) == 0)
		return 0;
	// Writing the match bit back as 1 clears it; otherwise the level-triggered interrupt would
	// stay up.
	tmr_write(sc, BCM2835_STIMER_CS, status);
	hardclock((struct clockframe *)arg);
	// The sum wraps just as the counter does. At 100 Hz the step is 10000 counts, so a count of
	// 0xFFFFFF00 sets the compare to 0x2610.
	tmr_write(sc, BCM2835_STIMER_C3,
	    tmr_read(sc, BCM2835_STIMER_CLO) + bcm2835tmr_counts_per_hz);
	return 1;
}

int
bcmtmr_match(device_t, cfdata_t, void *aux)
{
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;
	return strcmp(aaa->aaa_name, "bcmtmr") == 0;
}

void
bcmtmr_attach(device_t, device_t self, void *aux)
{
	struct bcm2835tmr_softc *sc = (struct bcm2835tmr_softc *)device_private(self);
	const struct amba_attach_args *aaa = (const struct amba_attach_args *)aux;

	aprint_naive("\n");
	aprint_normal(": VC System Timer\n");
	sc->sc_dev = self;
	sc->sc_iot = aaa->aaa_iot;
	if (bus_space_map(sc->sc_iot, aaa->aaa_addr, BCM2835_STIMER_SIZE, 0, &sc->sc_ioh) != 0) {
		aprint_error_dev(self, "unable to map device\n");
		return;
	}
	// The first unit to attach serves the clock and delay; until then delay has no counter to
	// read.
	if (bcm2835tmr_sc == nullptr)
		bcm2835tmr_sc = sc;
	bcm2835tmr_timecounter.tc_name = device_xname(self);
}

} // namespace

// Needs an attached timer and panics without one. The period is set before the compare is armed
// and the handler installed, as both use it, and tc_priv before tc_init, since reading the
// timecounter goes through it.
void
cpu_initclocks(void)
{
	struct bcm2835tmr_softc *sc = bcm2835tmr_sc;

	KASSERT(sc != nullptr);
	if (sc == nullptr)
		panic("%s: no system timer", __func__);
	bcm2835tmr_timecounter.tc_priv = sc;
	// Whole counts only: 100 Hz gives 10000, while 1024 Hz would give 976, the fraction dropped.
	bcm2835tmr_counts_per_hz = 1000000 / (uint32_t)hz;
	tmr_write(sc, BCM2835_STIMER_C3,
	    tmr_read(sc, BCM2835_STIMER_CLO) + bcm2835tmr_counts_per_hz);
	if (intr_establish(BCM2835_INT_TIMER3, IPL_CLOCK, IST_LEVEL, clockhandler, nullptr) ==
	    nullptr)
		panic("%s: unable to register timer interrupt", __func__);
	tc_init(&bcm2835tmr_timecounter);
	hw_cpsr_set_if(HW_PSR_I, 0);
}

void
setstatclockrate(int)
{
	// There is no separate statistics clock.
}

// Busy-waits n microseconds, one count each, by adding up the steps between successive reads. The
// sum is 64 bits wide, so it can pass even the largest n. Two reads must be less than one wrap
// apart, or that time is lost.
void
delay(unsigned int n)
{
	struct bcm2835tmr_softc *sc = bcm2835tmr_sc;

	KASSERT(sc != nullptr);
	if (sc == nullptr) {
		// A kernel without assertions still waits.
		hw_delay_ns((uint64_t)n * 1000);
		return;
	}
	uint32_t prev = tmr_read(sc, BCM2835_STIMER_CLO);
	if (n == 0)
		return;
	// Differences modulo 2^32 carry the count across its wrap.
	uint64_t elapsed = 0;
	while (elapsed < n) {
		const uint32_t now = tmr_read(sc, BCM2835_STIMER_CLO);
		// From 0xFFFFFFF0 to 0x10 the 32-bit difference is 0x20, so 32 microseconds are added
		// although the count wrapped.
		elapsed += (uint32_t)(now - prev);
		prev = now;
	}
}

struct cfattach bcmtmr_ca = {
	"bcmtmr", {nullptr, nullptr}, sizeof(struct bcm2835tmr_softc), DEV_PRIV_SEPARATE,
	bcmtmr_match, bcmtmr_attach, nullptr, nullptr, nullptr, nullptr,
};

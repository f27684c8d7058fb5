// The EP93xx's system clock: the 64 Hz tick of the system controller as
// hardclock, and the free-running 983.04 kHz Timer4 as time counter and
// for delay.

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
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/ep93xx/ep93xxreg.h"
#include "arch/arm/ep93xx/ep93xxvar.h"

// Null until the first attach; the time counter, the tick handler and cpu_initclocks all go
// through it unchecked.
struct epclk_softc *epclk_sc;

namespace {

u_int
epclk_get_timecount(struct timecounter *)
{
	// The low 32 bits wrap after about 4369 seconds, which the counter's full 32-bit mask allows
	// for.
	return bus_space_read_4(epclk_sc->sc_iot, epclk_sc->sc_ioh, EP93XX_TIMERS_T4_LOW);
}

// Timer4 at its fixed place: delay works before the clock attaches.
inline uint32_t
timer4_low(void)
{
	return bs_bus_read(EP93XX_TIMERS_BASE + EP93XX_TIMERS_T4_LOW, 4);
}

int
epclk_intr(void *frame)
{
	// Acknowledged before hardclock runs, so a tick arriving meanwhile is not cleared with this
	// one.
	bus_space_write_4(epclk_sc->sc_iot, epclk_sc->sc_teoi_ioh, 0, 1);
	// The handler is established with a null argument, for which ep93xx_intr_dispatch passes the
	// trap frame instead.
	hardclock((struct clockframe *)frame);
	return 1;
}

int
epclk_match(device_t, cfdata_t, void *)
{
	return 2;
}

void
epclk_attach(device_t, device_t self, void *aux)
{
	struct epclk_softc *sc = (struct epclk_softc *)device_private(self);
	struct epsoc_attach_args *sa = (struct epsoc_attach_args *)aux;

	printf("\n");
	sc->sc_iot = sa->sa_iot;
	sc->sc_intr = sa->sa_intr;
	if (epclk_sc == nullptr)
		epclk_sc = sc;
	if (bus_space_map(sa->sa_iot, sa->sa_addr, sa->sa_size, 0, &sc->sc_ioh) != 0)
		panic("%s: Cannot map registers", device_xname(self));
	// The acknowledge register belongs to the system controller, outside the timer block, and
	// needs its own mapping.
	if (bus_space_map(sa->sa_iot, EP93XX_SYSCON_BASE + EP93XX_SYSCON_TEOI, 4, 0,
	    &sc->sc_teoi_ioh) != 0)
		panic("%s: Cannot map registers", device_xname(self));
	// Restarted and enabled.
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, EP93XX_TIMERS_T4_HIGH, 0);
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, EP93XX_TIMERS_T4_HIGH, EP93XX_TIMERS_T4_ENABLE);
	// Registered last, as the counter must be mapped and running before it is read.
	tc_init(&epclk_timecounter);
}

} // namespace

struct timecounter epclk_timecounter = {
	.tc_get_timecount = epclk_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = 0xffffffff,
	.tc_frequency = EP93XX_TIMER4_HZ,
	.tc_name = "epclk",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

void
cpu_initclocks(void)
{
	struct epclk_softc *sc = epclk_sc;
	profhz = stathz = 0;
	// The tick's rate is fixed in hardware, so no other hz could be honoured.
	if (hz != 64)
		panic("HZ must be 64!");
	// Clears a tick already pending before the handler is installed.
	bus_space_write_4(sc->sc_iot, sc->sc_teoi_ioh, 0, 1);
	(void)ep93xx_intr_establish(sc->sc_intr, IPL_CLOCK, epclk_intr, nullptr);
}

void
setstatclockrate(int)
{
}

// Microseconds as counts of the 983.04 kHz counter: n * 0.98304, the
// high word of n * 4222124650.
void
delay(unsigned int n)
{
	// Rounds down: 1000 microseconds give 983 counts, and 1 gives 0, which returns at once. The
	// product needs 64 bits.
	uint32_t ticks = (uint32_t)(((uint64_t)n * 4222124650ull) >> 32);
	uint32_t last = timer4_low();
	while (ticks > 0) {
		const uint32_t cur = timer4_low();
		// The second form covers a wrap: from 0xFFFFFFF0 to 0x10 is 15 + 16 + 1 = 32 counts.
		const uint32_t elapsed = cur >= last ? cur - last : (0xFFFFFFFFu - last) + cur + 1;
		// Stops at zero, since an unsigned subtraction past it would start a huge wait.
		ticks = elapsed >= ticks ? 0 : ticks - elapsed;
		last = cur;
	}
}

struct cfattach epclk_ca = {
	"epclk", {nullptr, nullptr}, sizeof(struct epclk_softc), DEV_PRIV_SEPARATE, epclk_match,
	epclk_attach, nullptr, nullptr, nullptr, nullptr,
};

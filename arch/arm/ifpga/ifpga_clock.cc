// The Integrator's counter/timers: timer 1 gives the clock tick (source
// 6) and, with the ticks accumulated at each of its interrupts, the time
// counter and delay; timer 2 the statistics clock (source 7) with a
// random variance. Both count down at 1500000 Hz (the bus clock divided
// by 16), 16 bits wide.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/ifpga/ifpgareg.h"
#include "arch/arm/ifpga/ifpgavar.h"

// Keeps time from two down-counting timers. cpu_initclocks settles the rates, derives the
// statistics intervals, then installs each handler before starting its timer. From then on
// clockhandler advances ifpga_base by one reload count a tick and ifpga_get_timecount subtracts
// the live count from it, while statclockhandler reloads its timer with a fresh random interval.
// delay polls timer 1 directly and depends on the recorded reload count.
int statvar = 256;
int statmin, profmin, timer2min;
uint32_t statprev;
volatile uint32_t ifpga_base;
int clock_started;

namespace {

u_int ifpga_get_timecount(struct timecounter *);

struct timecounter ifpga_timecounter = {
	.tc_get_timecount = ifpga_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = 0xffffffff,
	.tc_frequency = TIMER_FREQUENCY,
	.tc_name = "ifpga",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

inline uint32_t
tmr_read(bus_size_t timer, bus_size_t reg)
{
	return bus_space_read_4(ifpga_sc->sc_iot, ifpga_sc->sc_tmr_ioh, timer + reg);
}

inline void
tmr_write(bus_size_t timer, bus_size_t reg, uint32_t v)
{
	bus_space_write_4(ifpga_sc->sc_iot, ifpga_sc->sc_tmr_ioh, timer + reg, v);
}

uint32_t
load_timer(bus_size_t timer, uint32_t interval)
{
	if (interval > 0xffff)
		panic("clock: Invalid interval");
	// The reload goes in before the control write starts the count; the last write clears an
	// interrupt left from the earlier setting.
	tmr_write(timer, TIMERx_LOAD, interval);
	tmr_write(timer, TIMERx_CTRL,
	    TIMERx_CTRL_ENABLE | TIMERx_CTRL_MODE_PERIODIC | TIMERx_CTRL_PRESCALE_DIV16);
	tmr_write(timer, TIMERx_CLR, 0);
	return interval;
}

int
clockhandler(void *frame)
{
	// Cleared first: the dispatcher enables the source again once the handlers return, and a
	// request still asserted would come straight back.
	tmr_write(TIMER_1_BASE, TIMERx_CLR, 0);
	atomic_add_32(&ifpga_base, (int32_t)ifpga_sc->sc_clock_count);
	hardclock((struct clockframe *)frame);
	return 0;
}

int
statclockhandler(void *frame)
{
	uint32_t r;
	do {
		// The mask needs statvar to be a power of two. Zero is drawn again, so for 256 r runs from
		// 1 to 255 and averages 128.
		r = (uint32_t)random() & (uint32_t)(statvar - 1);
	} while (r == 0);
	const uint32_t newint = r + (uint32_t)timer2min;
	if (newint > 0xffff)
		panic("statclockhandler: statclock variance too large");
	// Time already run since the reload comes off the new interval, so latency does not add up:
	// statprev 14999 and a count of 14990 give 10, and newint 15000 then loads 14990.
	const uint32_t elapsed = statprev + 1 - tmr_read(TIMER_2_BASE, TIMERx_VALUE);
	if (newint > elapsed) {
		statprev = load_timer(TIMER_2_BASE, newint - elapsed);
		statclock((struct clockframe *)frame);
	} else {
		printf("statclockhandler: Statclock overrun\n");
		statprev = load_timer(TIMER_2_BASE, newint);
		statclock((struct clockframe *)frame);
		statclock((struct clockframe *)frame);
	}
	return 0;
}

u_int
ifpga_get_timecount(struct timecounter *)
{
	uint32_t base, value;
	do {
		// A tick taken between the two reads changes ifpga_base, and the pair is read again.
		base = ifpga_base;
		value = tmr_read(TIMER_1_BASE, TIMERx_VALUE);
	} while (base != ifpga_base);
	return base - value;
}

inline bool
rate_ok(int rate)
{
	return rate >= 50 && TIMER_FREQUENCY % (uint32_t)rate == 0;
}

} // namespace

void
setstatclockrate(int rate)
{
	timer2min = rate == stathz ? statmin : profmin;
}

void
cpu_initclocks(void)
{
	struct ifpga_softc *sc = ifpga_sc;

	if (!rate_ok(hz)) {
		printf("cannot get %d Hz clock; using 100 Hz\n", hz);
		hz = 100;
		tick = 1000000 / hz;
	}
	if (stathz == 0)
		stathz = hz;
	else if (!rate_ok(stathz)) {
		printf("cannot get %d Hz statclock; using 100 Hz\n", stathz);
		stathz = 100;
	}
	if (profhz == 0)
		profhz = stathz * 5;
	else if (profhz < stathz || TIMER_FREQUENCY % (uint32_t)profhz != 0) {
		printf("cannot get %d Hz profclock; using %d Hz\n", profhz, stathz);
		profhz = stathz;
	}
	const int statint = (int)TIMER_FREQUENCY / stathz;
	const int profint = (int)TIMER_FREQUENCY / profhz;
	if (statvar > statint / 2 + 100) {
		while (statvar > statint / 2 + 100)
			statvar >>= 1;
	}
	profmin = profint - statvar / 2 - 1;
	// At 100 Hz this is 15000 - 128 - 1 = 14871; adding r's mean of 128 gives 14999, the plain
	// reload value.
	statmin = statint - statvar / 2 - 1;
	timer2min = statmin;
	statprev = (uint32_t)statint - 1;
	printf("clock: hz=%d stathz = %d profhz = %d\n", hz, stathz, profhz);

	// The null argument makes the dispatcher pass the trap frame, which the handler hands to
	// hardclock.
	sc->sc_clockintr = ifpga_intr_establish(IFPGA_INTR_TIMER1, IPL_CLOCK, clockhandler,
	    nullptr);
	if (sc->sc_clockintr == nullptr)
		panic("%s: Cannot install timer 1 interrupt handler", device_xname(ifpga_dev));
	sc->sc_clock_count = load_timer(TIMER_1_BASE, TIMER_FREQUENCY / (uint32_t)hz - 1);
	sc->sc_clock_ticks_per_256us =
	    (((uint32_t)hz * sc->sc_clock_count / 1000) * 256) / 1000;
	// Set only after sc_clock_count, which delay needs as its period.
	clock_started = 1;

	sc->sc_statclockintr = ifpga_intr_establish(IFPGA_INTR_TIMER2, IPL_HIGH,
	    statclockhandler, nullptr);
	if (sc->sc_statclockintr == nullptr)
		panic("%s: Cannot install timer 2 interrupt handler", device_xname(ifpga_dev));
	(void)load_timer(TIMER_2_BASE, (uint32_t)statint - 1);
	tc_init(&ifpga_timecounter);
}

// At least n microseconds: 1.5 ticks of timer 1 a microsecond, rounded
// up, counted as the timer's decrease modulo its period.
void
delay(unsigned int n)
{
	if (!clock_started || ifpga_sc == nullptr) {
		// Before the clock runs the machine's own busy wait stands in
		// for the calibrated loop, which would take no time here.
		hw_delay_ns((uint64_t)n * 1000);
		return;
	}
	const uint32_t period = ifpga_sc->sc_clock_count;
	uint64_t want = ((uint64_t)n * 3 + 1) / 2;
	uint32_t last = tmr_read(TIMER_1_BASE, TIMERx_VALUE);
	while (want > 0) {
		const uint32_t cur = tmr_read(TIMER_1_BASE, TIMERx_VALUE);
		// A count above the last one means a reload: last 5, cur 14990 and period 14999 make 14.
		// Polls must come less than a period apart, or whole periods go uncounted.
		const uint32_t dec = cur <= last ? last - cur : last + period - cur;
		last = cur;
		if (dec >= want)
			return;
		want -= dec;
	}
}

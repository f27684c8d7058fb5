// The IXP12x0's interval timer: a 24-bit down-counter at the core clock,
// reloaded every tick, as hardclock, time counter and delay. The core
// clock comes from the clock configuration register's low five bits.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/atomic.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/ixp12x0/ixp12x0reg.h"
#include "arch/arm/ixp12x0/ixp12x0var.h"

// Turns one timer into ticks, a time count and busy waits. ixpclk_attach finds the rate and starts
// the counter; cpu_initclocks later restarts it with the interrupt handler in place. At a tick
// ixpclk_intr adds the tick's counts to ixpclk_base, from which ixpclk_get_timecount subtracts the
// running value, while delay polls the counter and needs no interrupt. They use the first timer
// attached, so attachment must come before cpu_initclocks.
struct ixpclk_softc *ixpclk_sc;
// The counts of the ticks completed.
static volatile u_int ixpclk_base;

// In Hz, indexed by the configuration field: 0 gives 29.491 MHz, 11 gives 110.592 MHz and 22 gives
// 232.243 MHz. The position is the hardware's encoding, so entries cannot move.
const uint32_t ccf_to_coreclock[] = {
	29491000, 36865000, 44237000, 51610000, 58982000, 66355000, 73728000, 81101000,
	88474000, 95846000, 103219000, 110592000, 132710000, 147456000, 154829000, 162202000,
	165890000, 176947000, 191693000, 199066000, 206438000, 221184000, 232243000,
};
const size_t ccf_to_coreclock_count = sizeof(ccf_to_coreclock) / sizeof(ccf_to_coreclock[0]);
static_assert(sizeof(ccf_to_coreclock) / sizeof(ccf_to_coreclock[0]) == 23);

namespace {

inline uint32_t
clk_read(struct ixpclk_softc *sc, bus_size_t r)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, r);
}

inline void
clk_write(struct ixpclk_softc *sc, bus_size_t r, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, r, v);
}

// The value falls as time passes, so it is subtracted. With 1000 counts a tick, base 5000 and
// value 300 give 4700; after the tick, base 6000 and value 900 give 5100, the 400 counts between.
u_int
ixpclk_get_timecount(struct timecounter *)
{
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	uint32_t base, value;
	// A reload between the two reads shows as a changed base.
	do {
		base = ixpclk_base;
		value = clk_read(ixpclk_sc, IXPCLK_VALUE) & IXPCLK_VALUE_MASK;
	} while (base != ixpclk_base);
	hw_cpsr_set_if(HW_PSR_I, s);
	return base - value;
}

int
ixpclk_intr(void *frame)
{
	clk_write(ixpclk_sc, IXPCLK_CLEAR, 1);
	// Added before hardclock, so that a time read from there includes the tick just ended.
	atomic_add_int(&ixpclk_base, ixpclk_sc->sc_clock_count);
	// The handler is established with a null argument, for which run_source passes the trap frame.
	hardclock((struct clockframe *)frame);
	return 1;
}

int
ixpclk_match(device_t, cfdata_t, void *)
{
	return 2;
}

void
ixpclk_attach(device_t, device_t self, void *aux)
{
	struct ixpclk_softc *sc = (struct ixpclk_softc *)device_private(self);
	struct ixpsip_attach_args *sa = (struct ixpsip_attach_args *)aux;

	printf("\n");
	sc->sc_iot = sa->sa_iot;
	sc->sc_baseaddr = sa->sa_addr;
	if (ixpclk_sc == nullptr)
		ixpclk_sc = sc;
	if (bus_space_map(sa->sa_iot, sa->sa_addr, sa->sa_size, 0, &sc->sc_ioh) != 0)
		panic("%s: Cannot map registers", device_xname(self));
	// With the timer at 0x42000300 the sum is 0x90000C00, the clock configuration register in the
	// core's block, hence a second mapping.
	if (bus_space_map(sa->sa_iot, sa->sa_addr + IXPCLK_CCF_OFFSET, 4, 0, &sc->sc_pll_ioh) != 0)
		panic("%s: Cannot map registers", device_xname(self));

	clk_write(sc, IXPCLK_CONTROL, IXPCLK_STOP);
	clk_write(sc, IXPCLK_CLEAR, 0);
	// The field holds 23 to 31 too, which select no clock: a timer at an
	// unknown rate would keep no time.
	const uint32_t ccf = bus_space_read_4(sc->sc_iot, sc->sc_pll_ioh, 0) & 0x1F;
	if (ccf >= ccf_to_coreclock_count)
		panic("%s: unknown core clock index %u", device_xname(self), ccf);
	sc->sc_coreclock_freq = ccf_to_coreclock[ccf];
	// One tick's counts, which must fit 24 bits: 232243000 Hz at hz 100 gives 2322430.
	sc->sc_clock_count = sc->sc_coreclock_freq / (uint32_t)hz;
	sc->sc_count_per_usec = sc->sc_coreclock_freq / 1000000;

	clk_write(sc, IXPCLK_CLEAR, 0);
	clk_write(sc, IXPCLK_LOAD, sc->sc_clock_count);
	clk_write(sc, IXPCLK_CONTROL, IXPCLK_RUN);
	if (sc == ixpclk_sc) {
		ixpclk_timecounter.tc_frequency = sc->sc_coreclock_freq;
		tc_init(&ixpclk_timecounter);
	}
	printf("%s: IXP12x0 Interval Timer (core clock %d.%03dMHz)\n", device_xname(self),
	    (int)(sc->sc_coreclock_freq / 1000000), (int)(sc->sc_coreclock_freq % 1000000 / 1000));
}

} // namespace

// The mask covers 32 bits though the hardware counts 24, because ixpclk_base extends the count in
// software.
struct timecounter ixpclk_timecounter = {
	.tc_get_timecount = ixpclk_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = 0xffffffff,
	.tc_frequency = 0,
	.tc_name = "ixpclk",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

void
cpu_initclocks(void)
{
	struct ixpclk_softc *sc = ixpclk_sc;
	stathz = profhz = 0;
	printf("clock: hz = %d stathz = %d\n", hz, stathz);
	// Stopped while the handler goes in, then loaded afresh, so that the first tick is a full one.
	clk_write(sc, IXPCLK_CONTROL, 0);
	clk_write(sc, IXPCLK_CLEAR, 0);
	if (ixp12x0_intr_establish(IXP12X0_INTR_TIMER1, IPL_CLOCK, ixpclk_intr, nullptr) ==
	    nullptr)
		panic("%s: cannot install interrupt handler", "ixpclk");
	clk_write(sc, IXPCLK_LOAD, sc->sc_clock_count);
	clk_write(sc, IXPCLK_CONTROL, IXPCLK_RUN);
}

void
setstatclockrate(int)
{
}

uint32_t
gettick(void)
{
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	const uint32_t v = clk_read(ixpclk_sc, IXPCLK_VALUE) & IXPCLK_VALUE_MASK;
	hw_cpsr_set_if(HW_PSR_I, s);
	return v;
}

// Sums the counts between polls, so polls must come less than a tick apart. With 1000 counts a
// tick, a last value of 100 and a current one of 900 make 100 + 1000 - 900 = 200. Before a timer
// attaches it returns without waiting.
void
delay(unsigned int usecs)
{
	struct ixpclk_softc *sc = ixpclk_sc;
	if (sc == nullptr) {
		printf("delay: called befor start ixpclk\n");
		return;
	}
	uint64_t remaining = (uint64_t)usecs * sc->sc_count_per_usec;
	uint32_t last = gettick();
	for (;;) {
		const uint32_t now = gettick();
		// A count above the last one ran through its reload.
		const uint64_t elapsed = now > last ? (uint64_t)last + sc->sc_clock_count - now :
		    last - now;
		if (elapsed > remaining)
			break;
		remaining -= elapsed;
		last = now;
	}
}

struct cfattach ixpclk_ca = {
	"ixpclk", {nullptr, nullptr}, sizeof(struct ixpclk_softc), DEV_PRIV_SEPARATE, ixpclk_match,
	ixpclk_attach, nullptr, nullptr, nullptr, nullptr,
};

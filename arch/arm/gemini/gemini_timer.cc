// The Gemini's timer block: three 32-bit down-counters at 25 MHz. Timer 1
// ticks the clock and the statistics clock, timer 3 runs free as the
// time counter "gpt" and delay's reference, timer 2 is left alone.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "sys/intr.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/gemini/geminireg.h"
#include "arch/arm/gemini/geminivar.h"

// Attachment identifies a unit by its address and interrupt, maps the shared register block and
// records the softc in the global pointers through which the clock interrupt, the time counter and
// delay find their timer. Timer 3 starts counting as soon as it attaches, so delay works from then
// on. Timer 1 stays stopped until cpu_initclocks has established its handler. The control, mask
// and state registers hold bits of all three timers, so setting up one timer reads them, changes
// its own bits and writes the rest back, with IRQs masked.
struct geminitmr_softc {
	device_t	 sc_dev;
	int		 sc_timerno;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_addr_t	 sc_addr;
	bus_size_t	 sc_size;
	int		 sc_intr;
	// 25 at the 25 MHz clock; delay divides by it.
	uint32_t	 sc_ticks_per_us;
	uint32_t	 sc_enable;	// the control bit that runs this timer
	// The period in ticks, written at the start and again by tick_ack on each interrupt.
	uint32_t	 sc_counter;
	// Equal to sc_counter with autoload, otherwise 0.
	uint32_t	 sc_reload;
	uint32_t	 sc_match1, sc_match2;
};

// Null until the matching timer attaches. clock_sc and stat_sc may be the same softc, and
// comparing them decides whether statistics get an interrupt of their own.
struct geminitmr_softc *clock_sc, *stat_sc, *ref_sc;

namespace {

struct gemini_timer_instance {
	int		 gti_timerno;
	bus_addr_t	 gti_addr;
	int		 gti_intr;
};

// All three share one base address, so only the interrupt tells them apart.
const struct gemini_timer_instance gemini_timer_instances[] = {
	{1, GEMINI_TIMER_BASE, GEMINI_IRQ_TIMER1},
	{2, GEMINI_TIMER_BASE, GEMINI_IRQ_TIMER2},
	{3, GEMINI_TIMER_BASE, GEMINI_IRQ_TIMER3},
};

// Keeps a later unit from repeating the block-wide reset, which would stop a timer 3 that is
// already counting.
bool timers_initialised;

u_int gemini_get_timecount(struct timecounter *);

// All 32 bits count, so at 25 MHz the value wraps after about 171 seconds; it has to be sampled
// more often than that.
struct timecounter gemini_timecounter = {
	.tc_get_timecount = gemini_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = 0xffffffff,
	.tc_frequency = GEMINI_TIMER_CLOCK_FREQ,
	.tc_name = "gpt",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

inline uint32_t
tmr_read(struct geminitmr_softc *sc, bus_size_t o)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, o);
}

inline void
tmr_write(struct geminitmr_softc *sc, bus_size_t o, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, o, v);
}

const struct gemini_timer_instance *
timer_lookup(bus_addr_t addr, int intr)
{
	for (const struct gemini_timer_instance &t : gemini_timer_instances)
		if (t.gti_addr == addr && t.gti_intr == intr)
			return &t;
	return nullptr;
}

// The timer's three state bits cleared, with IRQs masked.
void
clear_state(struct geminitmr_softc *sc)
{
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	const uint32_t r = tmr_read(sc, GEMINI_TIMER_INTRSTATE);
	tmr_write(sc, GEMINI_TIMER_INTRSTATE, r & ~GEMINI_TIMER_BITS(sc->sc_timerno));
	hw_cpsr_set_if(HW_PSR_I, s);
}

// A rate of 0 asks for the longest count, 0xffffffff. Any other rate is divided into the clock:
// 100 Hz gives 250000 ticks. The division truncates, so 1024 Hz gives 24414. The timer's enable
// bit is written last, once its counter, reload and matches are in place.
void
timer_init(struct geminitmr_softc *sc, int schz, bool autoload, bool intr)
{
	const int n = sc->sc_timerno;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);

	sc->sc_enable = GEMINI_TIMER_ENABLE(n);
	sc->sc_counter = schz == 0 ? 0xffffffff : GEMINI_TIMER_CLOCK_FREQ / (uint32_t)schz;
	sc->sc_ticks_per_us = GEMINI_TIMER_CLOCK_FREQ / 1000000;
	sc->sc_reload = autoload ? sc->sc_counter : 0;
	sc->sc_match1 = 0;
	sc->sc_match2 = 0;

	(void)tmr_read(sc, GEMINI_TIMER_TMCR);
	uint32_t r = tmr_read(sc, GEMINI_TIMER_INTRMASK);
	// A set mask bit blocks its interrupt. All three are blocked while stale state is cleared;
	// then, if asked, only the first is opened and the two others stay blocked.
	tmr_write(sc, GEMINI_TIMER_INTRMASK, r | GEMINI_TIMER_BITS(n));
	clear_state(sc);
	if (intr) {
		r = tmr_read(sc, GEMINI_TIMER_INTRMASK);
		tmr_write(sc, GEMINI_TIMER_INTRMASK, r & ~GEMINI_TIMER_ENABLE(n));
	}
	tmr_write(sc, GEMINI_TIMER_COUNTER(n), sc->sc_counter);
	tmr_write(sc, GEMINI_TIMER_LOAD(n), sc->sc_reload);
	tmr_write(sc, GEMINI_TIMER_MATCH1(n), sc->sc_match1);
	tmr_write(sc, GEMINI_TIMER_MATCH2(n), sc->sc_match2);
	r = tmr_read(sc, GEMINI_TIMER_TMCR);
	// For timer 3 this clears 0x1c0 and 0x800, and the next line sets 0x40. With the up/down bit
	// clear the timer counts down, as gemini_get_timecount and delay expect.
	r &= ~(GEMINI_TIMER_BITS(n) | GEMINI_TIMER_UPDOWN(n));
	tmr_write(sc, GEMINI_TIMER_TMCR, r | sc->sc_enable);
	hw_cpsr_set_if(HW_PSR_I, s);
}

// A tick: the state acknowledged, the period restarted.
void
tick_ack(struct geminitmr_softc *sc)
{
	// The interrupt is level-triggered, so its state must go before the handler returns or it
	// would be taken again.
	clear_state(sc);
	tmr_write(sc, GEMINI_TIMER_COUNTER(sc->sc_timerno), sc->sc_counter);
}

int
clockintr(void *frame)
{
	struct geminitmr_softc *const sc = clock_sc;
	tick_ack(sc);
	hardclock((struct clockframe *)frame);
	// With one timer for both, each tick also drives the statistics clock, which is why attachment
	// makes stathz equal to hz.
	if (clock_sc == stat_sc)
		statclock((struct clockframe *)frame);
	return 1;
}

int
statintr(void *frame)
{
	tick_ack(stat_sc);
	statclock((struct clockframe *)frame);
	return 1;
}

u_int
gemini_get_timecount(struct timecounter *)
{
	// The counter runs down: its negation runs up.
	return -tmr_read(ref_sc, GEMINI_TIMER_COUNTER(ref_sc->sc_timerno));
}

void
gemini_microtime_init(void)
{
	if (ref_sc == nullptr)
		panic("microtime reference timer was not configured.");
	// Autoload restarts the count from 0xffffffff after zero, and no interrupt is opened, since
	// the counter is only read.
	timer_init(ref_sc, 0, true, false);
}

int
obiotimer_match(device_t, cfdata_t, void *aux)
{
	const struct obio_attach_args *obio = (const struct obio_attach_args *)aux;

	// The address alone fits every timer, so a missing interrupt locator could not be resolved.
	if (obio->obio_addr == (bus_addr_t)-1 || obio->obio_intr == -1)
		panic("geminitmr must have addr and intr specified in config.");
	return timer_lookup(obio->obio_addr, obio->obio_intr) != nullptr;
}

void
obiotimer_attach(device_t, device_t self, void *aux)
{
	struct geminitmr_softc *const sc = (struct geminitmr_softc *)device_private(self);
	const struct obio_attach_args *obio = (const struct obio_attach_args *)aux;

	const struct gemini_timer_instance *t = timer_lookup(obio->obio_addr, obio->obio_intr);
	if (t == nullptr)
		panic("%s: bad lookup", device_xname(self));
	sc->sc_dev = self;
	sc->sc_timerno = t->gti_timerno;
	sc->sc_iot = obio->obio_iot;
	sc->sc_intr = obio->obio_intr;
	sc->sc_addr = obio->obio_addr;
	// The default of 60 bytes reaches through the mask register at 0x38, the last one used.
	sc->sc_size = obio->obio_size == 0 ? GEMINI_TIMER_SIZE : obio->obio_size;
	if (bus_space_map(sc->sc_iot, sc->sc_addr, sc->sc_size, 0, &sc->sc_ioh) != 0)
		panic("%s: Cannot map registers", device_xname(self));
	aprint_normal("\n");

	if (!timers_initialised) {
		timers_initialised = true;
		tmr_write(sc, GEMINI_TIMER_TMCR, 0);
		// Nine bits, three for each timer: everything is masked.
		tmr_write(sc, GEMINI_TIMER_INTRMASK, 0x1ff);
		tmr_write(sc, GEMINI_TIMER_INTRSTATE, 0);
	}

	switch (sc->sc_timerno) {
	case 1:
		profhz = stathz = hz;
		clock_sc = sc;
		stat_sc = sc;
		break;
	case 2:
		break;
	case 3:
		// Must be set first, because gemini_microtime_init panics on a null ref_sc.
		ref_sc = sc;
		gemini_microtime_init();
		break;
	default:
		panic("bad gemini timer number %d\n", sc->sc_timerno);
	}
}

} // namespace

bool
gemini_timers_attached(void)
{
	return ref_sc != nullptr;
}

void
cpu_initclocks(void)
{
	if (clock_sc == nullptr)
		panic("Clock timer was not configured.");
	if (stat_sc == nullptr)
		panic("Statistics timer was not configured.");
	if (ref_sc == nullptr)
		panic("Microtime reference timer was not configured.");

	printf("clock: hz=%d stathz=%d\n", hz, stathz);
	// The handler goes in before timer_init opens the interrupt, so no tick arrives without one.
	// IRQs are enabled only at the very end.
	if (intr_establish(clock_sc->sc_intr, IPL_CLOCK, IST_LEVEL_HIGH, clockintr, nullptr) ==
	    nullptr)
		panic("%s: unable to establish the clock interrupt", __func__);
	if (stat_sc != clock_sc &&
	    intr_establish(stat_sc->sc_intr, IPL_HIGH, IST_LEVEL_HIGH, statintr, nullptr) ==
	    nullptr)
		panic("%s: unable to establish the statistics interrupt", __func__);

	timer_init(clock_sc, hz, true, true);
	if (stat_sc != clock_sc)
		timer_init(stat_sc, stathz, true, true);
	tc_init(&gemini_timecounter);
	hw_cpsr_set_if(HW_PSR_I, 0);
}

void
setstatclockrate(int schz)
{
	if (stat_sc == nullptr)
		panic("Statistics timer was not configured.");
	if (stat_sc != clock_sc)
		timer_init(stat_sc, schz, true, true);
}

void
delay(unsigned int n)
{
	if (ref_sc == nullptr)
		panic("The timer must be initialized sooner.");
	const int t = ref_sc->sc_timerno;
	uint32_t prev = tmr_read(ref_sc, GEMINI_TIMER_COUNTER(t));
	if (n == 0)
		return;

	uint32_t ticks = 0;
	unsigned int usecs = 0;
	while (usecs < n) {
		// Suppose prev is 5 and cur is 0xfffffffa: the unsigned difference is 11, and one less,
		// 10, is added, 5 down to zero and 5 below the reload value. Only one wrap between two
		// reads can be seen.
		const uint32_t cur = tmr_read(ref_sc, GEMINI_TIMER_COUNTER(t));
		// A count above the last one ran through its reload.
		ticks += cur <= prev ? prev - cur : prev - cur - 1;
		if (ticks > ref_sc->sc_ticks_per_us - 1) {
			// Whole microseconds are moved out and the remainder is carried: 60 ticks add 2 and
			// leave 10, so short polls lose nothing.
			usecs += ticks / ref_sc->sc_ticks_per_us;
			ticks %= ref_sc->sc_ticks_per_us;
		}
		prev = cur;
	}
}

struct cfattach obiotimer_ca = {
	"obiotimer", {nullptr, nullptr}, sizeof(struct geminitmr_softc), DEV_PRIV_SEPARATE,
	obiotimer_match, obiotimer_attach, nullptr, nullptr, nullptr, nullptr,
};

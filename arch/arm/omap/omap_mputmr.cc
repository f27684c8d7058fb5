// The OMAP2's general-purpose timers: 32-bit up-counters at 12 MHz that
// interrupt on overflow and reload. Three of them serve: unit 0 ticks the
// clock, unit 1 the statistics clock, unit 2 runs free from 0 as the time
// counter "gpt". delay counts the ARM11's cycles, which run before any
// timer is attached.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/arm11_pmc.h"
#include "arch/arm/omap/omap2reg.h"
#include "arch/arm/omap/omap2var.h"

// Drives the timers in two stages. During autoconfiguration obiomputmr_match checks a record's
// address and interrupt against a table of the hardware's timers, and obiomputmr_attach maps the
// registers, turns the clocks on and stores the softc in clock_sc, stat_sc or ref_sc by unit
// number. Later cpu_initclocks, which panics if one of the three is unset, programs and starts
// them, installs the handlers and registers the time counter. The interrupt handlers and the time
// counter reach their timer through those globals, so these must be set before interrupts are let
// in.
struct omapmputmr_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	int		 sc_intr;
};

struct omapmputmr_softc *clock_sc, *stat_sc, *ref_sc;

namespace {

struct gptimer_instance {
	int		 gt_timerno;
	bus_addr_t	 gt_addr;
	int		 gt_intr;
	uint32_t	 gt_clksel;
	uint32_t	 gt_fclken;
	uint32_t	 gt_iclken;
};

// Derives a timer's row from its number. Timer 2 sits apart from the rest; timers 3 to 12 follow
// each other 0x2000 bytes apart. Timer 3 gets address 0x48078000, interrupt 39, clock selection 1
// << 4 and enable bit 1 << 5; timer 12 gets 0x4808a000, interrupt 48, 1 << 22 and 1 << 14.
constexpr struct gptimer_instance
gptimer(int n)
{
	return {n, n == 2 ? OMAP2_GPT2_BASE : OMAP2_GPT3_BASE + 0x2000u * (uint32_t)(n - 3),
	    36 + n, 1u << (2 * (n - 1)), 1u << (n + 2), 1u << (n + 2)};
}

const struct gptimer_instance gptimer_instance_tab[] = {
	gptimer(2), gptimer(3), gptimer(4), gptimer(5), gptimer(6), gptimer(7),
	gptimer(8), gptimer(9), gptimer(10), gptimer(11), gptimer(12),
};

struct timer_factors {
	int		 tf_ps;		// prescaler exponent
	uint32_t	 tf_tldr;	// the reload
	uint32_t	 tf_counts_per_usec;
};

// An overflow every 1/rate seconds; rate 0 runs the full 32 bits.
struct timer_factors
calc_timer_factors(int rate)
{
	// A reload of 0 makes the counter pass through all 2^32 values, about 358 seconds at 12 MHz.
	if (rate <= 0)
		return {0, 0, OMAP2_GPT_FREQ / 1000000};
	// The counter runs up to its overflow, so the reload is the negated count: rate 100 needs
	// 120000 counts and reloads 0xfffe2b40. The division drops any remainder, so a rate that does
	// not divide 12 MHz overflows slightly early.
	const uint32_t count = OMAP2_GPT_FREQ / (uint32_t)rate;
	return {0, (uint32_t)(0u - count), count / 1000000 + 1};
}

inline uint32_t
tmr_read(struct omapmputmr_softc *sc, bus_size_t o)
{
	return bus_space_read_4(sc->sc_iot, sc->sc_ioh, o);
}

inline void
tmr_write(struct omapmputmr_softc *sc, bus_size_t o, uint32_t v)
{
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, o, v);
}

// Address and interrupt must belong to the same timer: 0x48078000 with 39 finds timer 3, with 40
// it finds nothing.
const struct gptimer_instance *
timer_lookup(bus_addr_t addr, int intr)
{
	for (const struct gptimer_instance &t : gptimer_instance_tab)
		if (t.gt_addr == addr && t.gt_intr == intr)
			return &t;
	return nullptr;
}

void
setclockrate(struct omapmputmr_softc *sc, int rate)
{
	// The timer is stopped before its reload and counter change. The counter is loaded as well as
	// the reload register, so that the first period already has the full length; auto-reload then
	// repeats it after each overflow.
	tmr_write(sc, OMAP2_GPT_TCLR, tmr_read(sc, OMAP2_GPT_TCLR) & ~OMAP2_GPT_TCLR_ST);
	const struct timer_factors tf = calc_timer_factors(rate);
	tmr_write(sc, OMAP2_GPT_TLDR, tf.tf_tldr);
	tmr_write(sc, OMAP2_GPT_TCRR, tf.tf_tldr);
	const uint32_t ctrl = OMAP2_GPT_TCLR_CE | OMAP2_GPT_TCLR_AR | OMAP2_GPT_TCLR_ST;
	if (tf.tf_ps == 0)
		tmr_write(sc, OMAP2_GPT_TCLR, ctrl);
	else
		tmr_write(sc, OMAP2_GPT_TCLR,
		    (((uint32_t)(tf.tf_ps - 1) << 2) & 0x1c) | OMAP2_GPT_TCLR_PRE | ctrl);
}

// The overflow is acknowledged before hardclock runs; the interrupt is level-triggered and would
// otherwise stay raised. The argument is the interrupted frame, so the timer comes from clock_sc.
int
clockintr(void *frame)
{
	tmr_write(clock_sc, OMAP2_GPT_TISR, OMAP2_GPT_OVF);
	hardclock((struct clockframe *)frame);
	return 1;
}

int
statintr(void *frame)
{
	tmr_write(stat_sc, OMAP2_GPT_TISR, OMAP2_GPT_OVF);
	statclock((struct clockframe *)frame);
	return 1;
}

u_int mpu_get_timecount(struct timecounter *);

// The mask covers the whole 32-bit counter, which matches ref_sc running with reload 0; a shorter
// period would break the wrap-around arithmetic of the time counter code.
struct timecounter mpu_timecounter = {
	.tc_get_timecount = mpu_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = 0xffffffff,
	.tc_frequency = OMAP2_GPT_FREQ,
	.tc_name = "gpt",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

u_int
mpu_get_timecount(struct timecounter *)
{
	return tmr_read(ref_sc, OMAP2_GPT_TCRR);
}

int
obiomputmr_match(device_t, cfdata_t, void *aux)
{
	struct obio_attach_args *const obio = (struct obio_attach_args *)aux;

	if (obio->obio_addr == (bus_addr_t)-1 || obio->obio_intr == -1)
		panic("omapmputmr must have addr and intr specified in config.");
	// The default size is written into the caller's arguments, and obiomputmr_attach maps that
	// many bytes. The bus must therefore pass the same structure to match and attach.
	if (obio->obio_size == 0)
		obio->obio_size = OMAP2_GPT_SIZE;
	return timer_lookup(obio->obio_addr, obio->obio_intr) != nullptr;
}

// The timer's clock selected and its functional and interface clocks on.
void
enable_clocks(bus_space_tag_t iot, const struct gptimer_instance *ip)
{
	bus_space_handle_t cmh;
	const int err = bus_space_map(iot, OMAP2_CM_BASE, OMAP2_CM_SIZE, 0, &cmh);
	KASSERT(err == 0);
	(void)err;
	const struct {
		bus_size_t reg;
		uint32_t bit;
	} sets[] = {
		{OMAP2_CM_CLKSEL2_CORE, ip->gt_clksel},
		{OMAP2_CM_FCLKEN1_CORE, ip->gt_fclken},
		{OMAP2_CM_ICLKEN1_CORE, ip->gt_iclken},
	};
	// Bits are added to what the registers hold, because the other timers' bits share them; a
	// plain write would turn those clocks off. The clock is selected before it is enabled.
	for (const auto &s : sets)
		bus_space_write_4(iot, cmh, s.reg, bus_space_read_4(iot, cmh, s.reg) | s.bit);
	bus_space_unmap(iot, cmh, OMAP2_CM_SIZE);
}

void
obiomputmr_attach(device_t, device_t self, void *aux)
{
	struct omapmputmr_softc *const sc = (struct omapmputmr_softc *)device_private(self);
	const struct obio_attach_args *obio = (const struct obio_attach_args *)aux;

	sc->sc_dev = self;
	sc->sc_iot = obio->obio_iot;
	sc->sc_intr = obio->obio_intr;
	if (bus_space_map(sc->sc_iot, obio->obio_addr, obio->obio_size, 0, &sc->sc_ioh) != 0)
		panic("%s: Cannot map registers", device_xname(self));

	int rate = hz;
	// The unit number gives the role, whichever hardware timer it sits on. Units from 3 on are
	// attached but stored nowhere, so cpu_initclocks does not start them.
	switch (device_unit(self)) {
	case 0:
		clock_sc = sc;
		break;
	case 1:
		stat_sc = sc;
		profhz = stathz = 64;
		rate = stathz;
		break;
	case 2:
		ref_sc = sc;
		break;
	default:
		break;
	}
	aprint_normal(": OMAP MPU Timer");
	const struct gptimer_instance *ip = timer_lookup(obio->obio_addr, obio->obio_intr);
	KASSERT(ip != nullptr);
	aprint_normal(" #%d", ip->gt_timerno);
	// The clocks must be running before the first access to the timer's own registers below.
	enable_clocks(sc->sc_iot, ip);
	aprint_normal("\n");
	aprint_naive("\n");

	tmr_write(sc, OMAP2_GPT_TIOCP_CFG, 0x20);
	const struct timer_factors tf = calc_timer_factors(rate);
	tmr_write(sc, OMAP2_GPT_TISTAT, sc == ref_sc ? 0xffffffffu : tf.tf_tldr);
	tmr_write(sc, OMAP2_GPT_TIOCP_CFG, ((uint32_t)tf.tf_ps << 2) | 0x23);
}

} // namespace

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
	struct omapmputmr_softc *const timers[] = {clock_sc, stat_sc, ref_sc};
	// Overflow interrupts stay masked until the handlers are in place. The reference timer is not
	// unmasked again, since it has no handler and is only read.
	for (struct omapmputmr_softc *sc : timers)
		tmr_write(sc, OMAP2_GPT_TIER, 0);
	setclockrate(clock_sc, hz);
	setclockrate(stat_sc, stathz);
	setclockrate(ref_sc, 0);
	// The handlers treat their argument as a clock frame, so the null given here relies on the
	// interrupt code to pass the frame instead.
	if (intr_establish(clock_sc->sc_intr, IPL_CLOCK, IST_LEVEL, clockintr, nullptr) == nullptr)
		panic("%s: unable to establish the clock interrupt", __func__);
	if (intr_establish(stat_sc->sc_intr, IPL_HIGH, IST_LEVEL, statintr, nullptr) == nullptr)
		panic("%s: unable to establish the statistics interrupt", __func__);
	tmr_write(clock_sc, OMAP2_GPT_TIER, OMAP2_GPT_OVF);
	tmr_write(stat_sc, OMAP2_GPT_TIER, OMAP2_GPT_OVF);
	tc_init(&mpu_timecounter);
	// The core takes interrupts from here on.
	hw_cpsr_set_if(HW_PSR_I, 0);
}

void
setstatclockrate(int rate)
{
	if (stat_sc == nullptr)
		panic("Statistics timer was not configured.");
	// The interrupt enable is left as it was, so a running statistics clock goes on interrupting
	// at the new rate.
	setclockrate(stat_sc, rate);
}

void
delay(unsigned int n)
{
	arm11_pmc_delay(n);
}

// Clean a line by set and way with a zero operand, a data memory barrier,
// then the wait for an interrupt.
void
arm1136_sleep_rev0(int)
{
	hw_cp15_write(7, 0, 10, 2, 0);
	hw_cp15_write(7, 0, 10, 5, 0);
	// The wait comes last because the core halts here until an interrupt arrives; the clean and
	// the barrier have to be issued before it.
	hw_cp15_write(7, 0, 0, 4, 0);
}

struct cfattach obiomputmr_ca = {
	"obiomputmr", {nullptr, nullptr}, sizeof(struct omapmputmr_softc), DEV_PRIV_SEPARATE,
	obiomputmr_match, obiomputmr_attach, nullptr, nullptr, nullptr, nullptr,
};

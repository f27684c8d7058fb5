// The Integrator FPGA's interrupt model and clocks on the board model:
// a source that comes in blocked stays disabled until the level lets it
// through, handlers of one source run in order, a higher level nests
// inside a lower one's handler and not the other way, the clock set-up's rate
// fall-backs and variance, and delay's waits.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/ifpga/ifpgareg.h"
#include "arch/arm/ifpga/ifpgavar.h"
#include "tests/runner/ktest.h"

int hz = 100;
int tick = 10000;
int stathz;
int profhz;
int hardclocks;
int statclocks;
struct timecounter *registered_tc;

extern int statvar, statmin, profmin, timer2min, clock_started;

// The bus's attachment is not linked: its records stand here.
struct ifpga_softc *ifpga_sc;
device_t ifpga_dev;

// Handler records from a pool of their own.
void *
kmem_alloc(size_t size, km_flag_t)
{
	static char pool[64][64];
	static int used;
	return size <= sizeof(pool[0]) && used < 64 ? pool[used++] : nullptr;
}

void
kmem_free(void *, size_t)
{
}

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

// Handles are the registers' bus addresses.
uint32_t
phys_r_4(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	if (hw_reg_read((uint32_t)(h + o), 4, &v) != 0)
		panic("bus error at 0x%lx", (u_long)(h + o));
	return v;
}

void
phys_w_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	if (hw_reg_write((uint32_t)(h + o), 4, v) != 0)
		panic("bus error at 0x%lx", (u_long)(h + o));
}

struct bus_space phys_tag;
struct ifpga_softc softc;
struct device dev;

char console[512];
size_t console_len;
void (*saved_putc)(int);

void
capture(int c)
{
	if (console_len < sizeof(console) - 1)
		console[console_len++] = (char)c;
	console[console_len] = '\0';
}

void
attach_bus(void)
{
	phys_tag = {};
	phys_tag.bs_r_4 = phys_r_4;
	phys_tag.bs_w_4 = phys_w_4;
	softc = {};
	dev = {};
	strlcpy(dev.dv_xname, "ifpga0", sizeof(dev.dv_xname));
	softc.sc_dev = &dev;
	softc.sc_iot = &phys_tag;
	softc.sc_irq_ioh = IFPGA_BASE + IFPGA_IRQ_OFF;
	softc.sc_tmr_ioh = IFPGA_BASE + IFPGA_TMR_OFF;
	ifpga_sc = &softc;
	ifpga_dev = &dev;
	clock_started = 0;
	ifpga_intr_init();
	ifpga_intr_postinit();
}

void
start_clocks(int h, int s, int p)
{
	hz = h;
	stathz = s;
	profhz = p;
	statvar = 256;
	hardclocks = statclocks = 0;
	attach_bus();
	console_len = 0;
	console[0] = '\0';
	saved_putc = v_putc;
	v_putc = capture;
	cpu_initclocks();
	v_putc = saved_putc;
}

void
source(int n, bool level)
{
	hw_test_hook("integrator_source", n | (level ? 0x100 : 0));
}

int calls[8];
int ncalls;

int
first(void *)
{
	if (ncalls < 8)
		calls[ncalls++] = 1;
	source(3, false);
	return 1;
}

int
second(void *)
{
	if (ncalls < 8)
		calls[ncalls++] = 2;
	return 1;
}

// Nesting: each handler records its entry and exit, and may raise another
// source while it runs, then gives the core a delivery point.
int raise_inside = -1;

int
recorded(int id)
{
	if (ncalls < 8)
		calls[ncalls++] = id;
	if (raise_inside >= 0) {
		const int n = raise_inside;
		raise_inside = -1;
		source(n, true);
		hw_delay_ns(1000);
	}
	if (ncalls < 8)
		calls[ncalls++] = -id;
	return 1;
}

int
at_vm(void *)
{
	source(3, false);
	return recorded(3);
}

int
at_clock(void *)
{
	source(6, false);
	return recorded(6);
}

} // namespace

KTEST(ifpga_intr, a_higher_level_source_nests_inside_a_lower_ones_handler)
{
	const struct {
		int first, raised;
		int want[4];
	} cases[] = {
		// The clock's source comes through while the VM level is served.
		{3, 6, {3, 6, -6, -3}},
		// The VM source waits until the clock's handler has returned.
		{6, 3, {6, -6, 3, -3}},
	};
	for (const auto &c : cases) {
		attach_bus();
		KT_ASSERT(ifpga_intr_establish(3, IPL_VM, at_vm, nullptr) != nullptr);
		KT_ASSERT(ifpga_intr_establish(6, IPL_CLOCK, at_clock, nullptr) != nullptr);
		ncalls = 0;
		raise_inside = c.raised;
		source(c.first, true);
		hw_delay_ns(1000);
		hw_delay_ns(1000);
		KT_EXPECT_EQ(ncalls, 4);
		for (int i = 0; i < 4; i++)
			KT_EXPECT_EQ(calls[i], c.want[i]);
		KT_EXPECT_EQ((int)curcpu()->ci_cpl, 0);
		KT_EXPECT_EQ(ifpga_ipending, 0u);
	}
}

KTEST(ifpga_intr, two_handlers_of_a_source_run_in_establishment_order)
{
	attach_bus();
	ncalls = 0;
	KT_ASSERT(ifpga_intr_establish(3, IPL_VM, first, nullptr) != nullptr);
	KT_ASSERT(ifpga_intr_establish(3, IPL_VM, second, nullptr) != nullptr);
	KT_EXPECT_EQ((uint32_t)hw_test_hook("integrator_intc_enable", 0), 1u << 3);
	source(3, true);
	hw_delay_ns(1000);
	KT_EXPECT_EQ(ncalls, 2);
	KT_EXPECT_EQ(calls[0], 1);
	KT_EXPECT_EQ(calls[1], 2);
	KT_EXPECT_EQ(intrq[3].iq_ev.ev_count, 1u);
}

KTEST(ifpga_intr, a_source_blocked_on_arrival_stays_disabled_until_splx_lets_it_through)
{
	attach_bus();
	ncalls = 0;
	KT_ASSERT(ifpga_intr_establish(3, IPL_VM, first, nullptr) != nullptr);
	const int s = splvm();
	KT_EXPECT_EQ((uint32_t)curcpu()->ci_cpl & (1u << 3), 1u << 3);
	source(3, true);
	hw_delay_ns(1000);
	// Taken, found blocked: held pending and off at the controller.
	KT_EXPECT_EQ(ncalls, 0);
	KT_EXPECT_EQ(ifpga_ipending, 1u << 3);
	KT_EXPECT_EQ((uint32_t)hw_test_hook("integrator_intc_enable", 0) & (1u << 3), 0u);
	// A level that still blocks it leaves it so.
	const int t = splsoftclock();
	splx(t);
	hw_delay_ns(1000);
	KT_EXPECT_EQ(ncalls, 0);
	splx(s);
	hw_delay_ns(1000);
	KT_EXPECT_EQ(ncalls, 1);
	KT_EXPECT_EQ(ifpga_ipending, 0u);
	KT_EXPECT_EQ((uint32_t)hw_test_hook("integrator_intc_enable", 0) & (1u << 3), 1u << 3);
}

KTEST(ifpga_intr, the_levels_masks_nest_and_a_source_out_of_range_panics)
{
	attach_bus();
	KT_ASSERT(ifpga_intr_establish(3, IPL_VM, second, nullptr) != nullptr);
	KT_ASSERT(ifpga_intr_establish(6, IPL_CLOCK, second, nullptr) != nullptr);
	KT_ASSERT(ifpga_intr_establish(1, IPL_SERIAL, second, nullptr) != nullptr);
	KT_EXPECT_EQ(ifpga_imask[IPL_VM], 1u << 3);
	KT_EXPECT_EQ(ifpga_imask[IPL_CLOCK], 1u << 3 | 1u << 6);
	KT_EXPECT_EQ(ifpga_imask[IPL_HIGH], 1u << 1 | 1u << 3 | 1u << 6);
	KT_EXPECT_EQ(intrq[3].iq_mask, 1u << 3);
	KT_EXPECT_EQ(intrq[6].iq_mask, 1u << 3 | 1u << 6);
	KT_EXPECT_EQ(strcmp(intrq[13].iq_ev.ev_name, "pci 0"), 0);
}

KTEST(ifpga_clock, rates_fall_back_and_the_variance_sets_the_minimum)
{
	const struct {
		int hz, stathz, profhz;
		const char *said;
		int want_hz, want_stathz, want_profhz, want_statvar, want_statmin;
	} cases[] = {
		{100, 0, 0, "clock: hz=100 stathz = 100 profhz = 500\n", 100, 100, 500, 256, 14871},
		{64, 0, 0, "cannot get 64 Hz clock; using 100 Hz\n"
		    "clock: hz=100 stathz = 100 profhz = 500\n", 100, 100, 500, 256, 14871},
		{100, 64, 0, "cannot get 64 Hz statclock; using 100 Hz\n"
		    "clock: hz=100 stathz = 100 profhz = 500\n", 100, 100, 500, 256, 14871},
		{100, 100, 64, "cannot get 64 Hz profclock; using 100 Hz\n"
		    "clock: hz=100 stathz = 100 profhz = 100\n", 100, 100, 100, 256, 14871},
		// statint 1500: the variance halves to at most 850.
		{1000, 0, 0, "clock: hz=1000 stathz = 1000 profhz = 5000\n", 1000, 1000, 5000, 256, 1371},
	};
	for (const auto &c : cases) {
		start_clocks(c.hz, c.stathz, c.profhz);
		KT_EXPECT_STREQ(console, c.said);
		KT_EXPECT_EQ(hz, c.want_hz);
		KT_EXPECT_EQ(stathz, c.want_stathz);
		KT_EXPECT_EQ(profhz, c.want_profhz);
		KT_EXPECT_EQ(statvar, c.want_statvar);
		KT_EXPECT_EQ(statmin, c.want_statmin);
		KT_EXPECT_EQ(softc.sc_clock_count, 1500000u / (uint32_t)c.want_hz - 1);
		KT_EXPECT(registered_tc != nullptr);
	}
}

KTEST(ifpga_clock, the_clock_ticks_at_hz_and_the_time_counter_runs_at_1500000)
{
	start_clocks(100, 0, 0);
	splx(0);
	const uint32_t a = registered_tc->tc_get_timecount(registered_tc);
	// 100 ms, the clock's interrupts taken as they come.
	for (int i = 0; i < 1000; i++)
		hw_delay_ns(100000);
	const uint32_t b = registered_tc->tc_get_timecount(registered_tc);
	KT_EXPECT(hardclocks >= 9 && hardclocks <= 11);
	KT_EXPECT(statclocks >= 9 && statclocks <= 11);
	KT_EXPECT(b - a >= 149000u && b - a <= 151000u);
}

KTEST(ifpga_clock, delay_waits_at_least_its_time)
{
	start_clocks(100, 0, 0);
	static const unsigned waits[] = {0, 1, 7, 100, 9999, 10000, 10001, 25000, 123457};
	for (unsigned us : waits) {
		const uint64_t t0 = hw_clock_ns();
		delay(us);
		const uint64_t dt = hw_clock_ns() - t0;
		KT_EXPECT(dt >= (uint64_t)us * 1000);
		// And not much more: a couple of ticks, the register reads and
		// the clock interrupts taken meanwhile (a microsecond each).
		KT_EXPECT(dt <= (uint64_t)us * 1000 + 5000 + us / 10);
	}
}

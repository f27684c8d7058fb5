// The BCM2835's interrupt controller and system timer on the RPI's models:
// each source's enable and disable in its own bank's register, what is
// pending found through the basic register's own bits, its copies of GPU
// sources and its two summary bits, and the clock tick on compare 3
// re-armed from the count each time.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "sys/callout.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/pic/picvar.h"
#include "arch/arm/broadcom/bcm2835reg.h"
#include "arch/arm/broadcom/bcm2835var.h"
#include "arch/arm/broadcom/bcm2835_tmr.h"
#include "tests/runner/ktest.h"

extern struct cfattach bcmicu_ca;
extern struct cfattach bcmtmr_ca;
void	cpu_initclocks(void);

int hz = 100;
int stathz;
volatile int hardclock_ticks;

// The scheduler the kernel's locks bring along; nothing here sleeps.
void
callout_schedule(callout_t *, int)
{
	panic("callout_schedule: not in these tests");
}

bool
callout_halt(callout_t *, struct kmutex *)
{
	panic("callout_halt: not in these tests");
}

namespace {

int ticks;
struct timecounter *tc_seen;

} // namespace

void
hardclock(struct clockframe *)
{
	ticks++;
}

void
tc_init(struct timecounter *tc)
{
	tc_seen = tc;
}

// The device's own records, as autoconfiguration keeps them.
void *
device_private(device_t d)
{
	return d->dv_private;
}

const char *
device_xname(device_t d)
{
	return d->dv_xname;
}

void
aprint_error_dev(device_t, const char *, ...)
{
}

namespace {

// The SoC's registers by physical address: a handle is the address.
int
t_map(void *, bus_addr_t a, bus_size_t, int, bus_space_handle_t *h)
{
	*h = a;
	return 0;
}

uint32_t
t_r_4(void *, bus_space_handle_t h, bus_size_t o)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read((uint32_t)(h + o), 4, &v), 0);
	return v;
}

void
t_w_4(void *, bus_space_handle_t h, bus_size_t o, uint32_t v)
{
	KT_EXPECT_EQ(hw_reg_write((uint32_t)(h + o), 4, v), 0);
}

void
t_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

struct bus_space tag = [] {
	struct bus_space t = {};
	t.bs_map = t_map;
	t.bs_barrier = t_barrier;
	t.bs_r_4 = t_r_4;
	t.bs_w_4 = t_w_4;
	return t;
}();

alignas(16) char icu_softc[128], tmr_softc[128];
struct device icu_dev, tmr_dev;

void
attach_one(struct cfattach *ca, struct device *dev, char *softc, const char *name,
    uint32_t addr, uint32_t size)
{
	memset(softc, 0, 128);
	*dev = {};
	dev->dv_private = softc;
	strlcpy(dev->dv_xname, name, sizeof(dev->dv_xname));
	KT_ASSERT((size_t)ca->ca_devsize <= 128);
	struct amba_attach_args aaa = {};
	aaa.aaa_name = ca == &bcmicu_ca ? "icu" : "bcmtmr";
	aaa.aaa_iot = &tag;
	aaa.aaa_addr = addr;
	aaa.aaa_size = size;
	KT_EXPECT_EQ(ca->ca_match(nullptr, nullptr, &aaa), 1);
	aaa.aaa_name = "other";
	KT_EXPECT_EQ(ca->ca_match(nullptr, nullptr, &aaa), 0);
	aaa.aaa_name = ca == &bcmicu_ca ? "icu" : "bcmtmr";
	ca->ca_attach(nullptr, dev, &aaa);
}

void
attach(void)
{
	curcpu()->ci_cpl = IPL_NONE;
	attach_one(&bcmicu_ca, &icu_dev, icu_softc, "bcmicu0", BCM2835_ARMICU_BASE,
	    BCM2835_ARMICU_SIZE);
	hw_cpsr_set_if(HW_PSR_I, 0);
}

int64_t
enabled(int bank)
{
	return hw_test_hook("bcm_enabled", bank);
}

void
line(int src, bool up)
{
	(void)hw_test_hook("bcm_line", src | (up ? 1 << 8 : 0));
	hw_intr_point();
}

int runs[72];

// Logs its run and drops its line.
int
handler(void *arg)
{
	const int src = (int)(uintptr_t)arg - 1;
	runs[src]++;
	(void)hw_test_hook("bcm_line", src);
	return 1;
}

void *
arg_of(int src)
{
	return (void *)(uintptr_t)(src + 1);
}

} // namespace

// Each source's enable goes to its bank's enable register, its removal
// to the bank's disable register, and nothing else changes.
KTEST(bcm2835_intr, each_source_is_enabled_and_disabled_in_its_bank)
{
	attach();
	// {source, bank, bit}
	static const struct {
		int src, bank;
		uint32_t bit;
	} rows[] = {
		{0, 0, 1u << 0}, {3, 0, 1u << 3}, {31, 0, 1u << 31}, {32, 1, 1u << 0},
		{57, 1, 1u << 25}, {63, 1, 1u << 31}, {64, 2, 1u << 0}, {65, 2, 1u << 1},
		{71, 2, 1u << 7},
	};
	for (const auto &r : rows) {
		const int64_t before[3] = {enabled(0), enabled(1), enabled(2)};
		void *ih = intr_establish(r.src, IPL_VM, IST_LEVEL, handler, arg_of(r.src));
		KT_ASSERT(ih != nullptr);
		for (int b = 0; b < 3; b++)
			KT_EXPECT_EQ(enabled(b), b == r.bank ? (before[b] | r.bit) : before[b]);
		intr_disestablish(ih);
		for (int b = 0; b < 3; b++)
			KT_EXPECT_EQ(enabled(b), b == r.bank ? (before[b] & ~(int64_t)r.bit) : before[b]);
	}
}

// A source's line runs its handler once, whichever way the basic register
// shows it: its own ARM bit, the copy of a GPU source (7, 9, 10, 18, 19 of
// bank 1; 53-57 and 62 of bank 2), or the summary bit of a bank's other
// sources. Only the banks the basic register points at are read.
KTEST(bcm2835_intr, each_pending_source_is_found_and_run_once)
{
	attach();
	// {source, pending 1 read, pending 2 read}
	static const struct {
		int src;
		bool p1, p2;
	} rows[] = {
		{64, false, false}, {65, false, false}, {71, false, false},
		{9, true, false}, {3, true, false}, {29, true, false}, {0, true, false},
		{31, true, false}, {57, false, true}, {62, false, true}, {53, false, true},
		{32, false, true}, {49, false, true}, {63, false, true},
	};
	for (const auto &r : rows) {
		void *ih = intr_establish(r.src, IPL_VM, IST_LEVEL, handler, arg_of(r.src));
		KT_ASSERT(ih != nullptr);
		memset(runs, 0, sizeof(runs));
		const int64_t p1 = hw_test_hook("bcm_pending_reads", 1);
		const int64_t p2 = hw_test_hook("bcm_pending_reads", 2);
		line(r.src, true);
		for (int s = 0; s < 72; s++)
			KT_EXPECT_EQ(runs[s], s == r.src ? 1 : 0);
		KT_EXPECT_EQ(hw_test_hook("bcm_pending_reads", 1) > p1, r.p1);
		KT_EXPECT_EQ(hw_test_hook("bcm_pending_reads", 2) > p2, r.p2);
		intr_disestablish(ih);
	}
}

// Sources of both banks and the ARM's at once: each runs once, the
// highest level first.
KTEST(bcm2835_intr, sources_of_every_bank_at_once_run_by_level)
{
	attach();
	static const struct {
		int src, ipl;
	} rows[] = {{9, IPL_VM}, {43, IPL_SCHED}, {65, IPL_BIO}, {57, IPL_HIGH}};
	void *ih[4];
	for (int i = 0; i < 4; i++)
		ih[i] = intr_establish(rows[i].src, rows[i].ipl, IST_LEVEL, handler,
		    arg_of(rows[i].src));
	memset(runs, 0, sizeof(runs));
	const int s = splhigh();
	for (const auto &r : rows)
		(void)hw_test_hook("bcm_line", r.src | 1 << 8);
	hw_intr_point();
	for (const auto &r : rows)
		KT_EXPECT_EQ(runs[r.src], 0);
	splx(s);
	for (const auto &r : rows)
		KT_EXPECT_EQ(runs[r.src], 1);
	for (void *h : ih)
		intr_disestablish(h);
	// Nothing pending: nothing runs and the dispatch reads no bank.
	const int64_t p1 = hw_test_hook("bcm_pending_reads", 1);
	const int64_t p2 = hw_test_hook("bcm_pending_reads", 2);
	KT_EXPECT_EQ((*find_pending_irqs)(), 0);
	KT_EXPECT_EQ(hw_test_hook("bcm_pending_reads", 1), p1);
	KT_EXPECT_EQ(hw_test_hook("bcm_pending_reads", 2), p2);
}

namespace {

uint32_t
stimer(bus_size_t off)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read(BCM2835_STIMER_BASE + (uint32_t)off, 4, &v), 0);
	return v;
}

void
attach_timer(void)
{
	attach();
	bcm2835tmr_sc = nullptr;
	attach_one(&bcmtmr_ca, &tmr_dev, tmr_softc, "bcmtmr0", BCM2835_STIMER_BASE,
	    BCM2835_STIMER_SIZE);
}

} // namespace

// The clock: compare 3 armed one tick (10000 counts at hz 100) from the
// count, its source enabled, the timecounter the 1 MHz count under the
// device's name; each tick clears its match and re-arms from the count.
KTEST(bcm2835_tmr, the_clock_ticks_on_compare_3_at_hz)
{
	attach_timer();
	KT_ASSERT(bcm2835tmr_sc == (struct bcm2835tmr_softc *)tmr_softc);
	ticks = 0;
	tc_seen = nullptr;
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	const uint32_t clo = stimer(BCM2835_STIMER_CLO);
	cpu_initclocks();
	const uint32_t c3 = stimer(BCM2835_STIMER_C3);
	KT_EXPECT_EQ(bcm2835tmr_counts_per_hz, 10000u);
	KT_EXPECT(c3 - clo >= 10000u && c3 - clo <= 10050u);
	KT_EXPECT_EQ(enabled(0) & (1 << 3), 1 << 3);
	KT_ASSERT(tc_seen != nullptr);
	KT_EXPECT_EQ(tc_seen->tc_frequency, 1000000u);
	KT_EXPECT_STREQ(tc_seen->tc_name, "bcmtmr0");
	const u_int t0 = tc_seen->tc_get_timecount(tc_seen);
	hw_delay_ns(2000000);
	const u_int t1 = tc_seen->tc_get_timecount(tc_seen);
	KT_EXPECT(t1 - t0 >= 2000u && t1 - t0 <= 2100u);
	(void)s;
	// cpu_initclocks opened the interrupts: ticks come every 10 ms.
	for (int ms = 0; ms < 55; ms++) {
		hw_delay_ns(1000000);
		hw_intr_point();
	}
	KT_EXPECT_GE(ticks, 5);
	KT_EXPECT_LE(ticks, 6);
	KT_EXPECT_EQ(stimer(BCM2835_STIMER_CS) & BCM2835_STIMER_M3, 0u);
	const uint32_t next = stimer(BCM2835_STIMER_C3) - stimer(BCM2835_STIMER_CLO);
	KT_EXPECT(next >= 1 && next <= 10000u);
}

// delay waits its count of microseconds and no more; delay(0) returns at
// once.
KTEST(bcm2835_tmr, delay_waits_its_microseconds)
{
	attach_timer();
	static const unsigned waits[] = {0, 1, 7, 1000, 25000};
	for (unsigned us : waits) {
		const uint64_t t0 = hw_clock_ns();
		delay(us);
		const uint64_t took = hw_clock_ns() - t0;
		// The count runs at 1 MHz of the machine's time: not a
		// microsecond more.
		KT_EXPECT_GE(took, (uint64_t)us * 1000);
		KT_EXPECT_LT(took, (uint64_t)us * 1000 + 1000);
	}
}

// The Kirkwood's main interrupt controller (two banks, the second summed
// into the first, the bridge cascaded on source 1), its clocks from the
// sample-at-reset word and its real-time clock, on the Kirkwood form of
// the Orion model.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"
#include "sys/device.h"

#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/pic/picvar.h"
#include "arch/arm/marvell/mvsocreg.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/arch/arm/marvell/orion_test.h"
#include "tests/runner/ktest.h"

// Checks the kernel's Kirkwood code by setting up the simulated SoC through test hooks and
// register writes, running the kernel routine, and comparing registers, globals or strings with
// fixed values. Each test calls boot() itself; those that need the interrupt controllers call
// start_intr() after it. Interrupt tests raise a source with line() and let the core take it at
// hw_intr_point(), and the handler leaves its results in runs and ipl_seen. The calendar test
// calls the clock's routines on a softc filled in by hand.
enum : uint32_t {
	REGBASE = 0xF1000000,
	MASK_LO = 0x20204,
	MASK_HI = 0x20214,
	BRIDGE_MASK = 0x20114,
	RTC = 0x10300,
};

// The Orion tests' register access and clock stand-ins serve here too.
static uint32_t
reg(uint32_t off)
{
	return orion_reg(off);
}

static void
set_reg(uint32_t off, uint32_t v)
{
	orion_set_reg(off, v);
}

static void
line(unsigned n, bool level)
{
	// The hook takes source and level in one argument, the level in bit 0: raising source 33
	// passes 67, lowering it 66.
	hw_test_hook("orion.line", (int64_t)(n << 1 | (level ? 1 : 0)));
}

static void
boot(void)
{
	kirkwood_test_boot();
}

static void
start_intr(void)
{
	kirkwood_test_intr();
}

KTEST(kirkwood, bootstrap_masks_every_source_and_hooks_its_init)
{
	// All three masks start out nonzero, so the zeros read after boot() must have been written by
	// the bootstrap.
	set_reg(MASK_LO, 0xffffffff);
	set_reg(MASK_HI, 0xffffffff);
	set_reg(BRIDGE_MASK, 0x3f);
	boot();
	KT_EXPECT_EQ(reg(MASK_LO), 0u);
	KT_EXPECT_EQ(reg(MASK_HI), 0u);
	KT_EXPECT_EQ(reg(BRIDGE_MASK), 0u);
	KT_EXPECT(mvsoc_intr_init == kirkwood_intr_init);
	KT_EXPECT(kirkwood_model(0x6180) && kirkwood_model(0x6192) && kirkwood_model(0x6281));
	KT_EXPECT(!kirkwood_model(0x6183) && !kirkwood_model(0x5182));
}

KTEST(kirkwood, clocks_come_from_the_sample_at_reset_word)
{
	// In the 0x6281 and 0x6192 rows, bits 5 to 7 of sar give the ratio of pclk to sysclk: 0x60 is
	// 2.5 (1200 to 480 MHz), 0x80 is 3 and 0xc0 is 4. Bit 22 counts towards the CPU clock: with
	// 0xc0, 0x400008 gives 800 MHz and 0x8 gives 600 MHz.
	static const struct {
		uint16_t devid;
		uint32_t sar;
		int pclk, sysclk, tclk;
	} cases[] = {
		{0x6180, 0x14, 600000000, 200000000, 166666667},
		{0x6180, 0x18, 800000000, 200000000, 166666667},
		{0x6281, 0x4000c8, 800000000, 200000000, 200000000},
		{0x6281, 0x40000a | 0x80, 1000000000, 333333333, 200000000},
		{0x6192, 0x2 | 0x60, 1200000000, 480000000, 166666667},
		{0x6192, 0x12 | 0xc0, 1200000000, 300000000, 166666667},
		{0x6281, 0x18 | 0x80, 1200000000, 400000000, 200000000},
		{0x6281, 0x8 | 0xc0, 600000000, 150000000, 200000000},
	};
	boot();
	for (const auto &c : cases) {
		hw_test_hook("orion.devid", c.devid);
		hw_test_hook("orion.sar", c.sar);
		// Cleared so that a value left by boot() or the case before cannot pass for this one's.
		mvPclk = mvSysclk = mvTclk = 0;
		kirkwood_getclks(REGBASE);
		KT_EXPECT_EQ(mvPclk, c.pclk);
		KT_EXPECT_EQ(mvSysclk, c.sysclk);
		KT_EXPECT_EQ(mvTclk, c.tclk);
	}
}

static void
getclks(void *)
{
	kirkwood_getclks(REGBASE);
}

// One panic a process: one test each.
KTEST(kirkwood, an_unlisted_cpu_strap_panics)
{
	boot();
	hw_test_hook("orion.devid", 0x6180);
	hw_test_hook("orion.sar", 0x1c);
	KT_EXPECT_STREQ(panic_catch(getclks, nullptr), "unknown mvPclk\n");
}

KTEST(kirkwood, an_unlisted_system_clock_strap_panics)
{
	boot();
	// 0x400008 is the CPU strap of the 800 MHz case above, so the CPU clock is found and the ratio
	// bits, 0x20, cause the panic.
	hw_test_hook("orion.sar", 0x400008 | 0x20);
	KT_EXPECT_STREQ(panic_catch(getclks, nullptr), "unknown mvSysclk\n");
}

KTEST(kirkwood, identification_lines)
{
	static const struct {
		uint16_t devid;
		uint8_t rev;
		const char *line;
	} cases[] = {
		{0x6281, 2, ": Marvell MV88F6281 Rev. A0  Kirkwood\n"},
		{0x6180, 3, ": Marvell MV88F6180 Rev. A1  Kirkwood\n"},
		{0x6192, 0, ": Marvell MV88F6192 Rev. Z0  Kirkwood\n"},
	};
	boot();
	for (const auto &c : cases) {
		hw_test_hook("orion.devid", c.devid);
		hw_test_hook("orion.rev", c.rev);
		const struct mvsoc_name *nm = mvsoc_lookup_name(mvsoc_model(), mvsoc_rev());
		KT_ASSERT(nm != nullptr);
		char buf[80];
		mvsoc_idstr(buf, sizeof(buf), nm);
		KT_EXPECT_STREQ(buf, c.line);
	}
}

KTEST(kirkwood, sources_are_named_with_their_numbers)
{
	static const struct {
		int irq;
		const char *name;
	} cases[] = {
		{0, "MainHighSum(0)"}, {1, "Bridge(1)"}, {4, "Reserved_4(4)"}, {11, "GbE0Sum(11)"},
		{28, "SDIOInt(28)"}, {33, "Uart0Int(33)"}, {52, "Reserved(52)"}, {53, "RTCInt(53)"},
		{63, "Reserved(63)"},
	};
	boot();
	start_intr();
	for (const auto &c : cases) {
		char buf[32];
		kirkwood_pic.pic_ops->pic_source_name(&kirkwood_pic, c.irq, buf, sizeof(buf));
		KT_EXPECT_STREQ(buf, c.name);
	}
	// The bridge's controller follows at 64.
	KT_EXPECT_EQ(mvsoc_bridge_pic.pic_irqbase, 64u);
	// Only the cascade is unmasked, at source 1.
	KT_EXPECT_EQ(reg(MASK_LO), 1u << 1);
	KT_EXPECT_EQ(reg(MASK_HI), 0u);
}

// Indexed by source number over both banks. The counts are not cleared between cases, which the
// splx check on source 33 relies on.
static int runs[64];
static int ipl_seen[64];

static int
handler(void *arg)
{
	int n = (int)(intptr_t)arg;
	runs[n]++;
	ipl_seen[n] = curcpu()->ci_cpl;
	// The source is level-triggered: left high, it would interrupt again once it is unmasked.
	line((unsigned)n, false);
	return 1;
}

KTEST(kirkwood, sources_of_both_banks_reach_their_handlers)
{
	static const struct {
		int irq, ipl;
		// Sources from 32 up sit in the high bank at bit irq - 32, so 33 is bit 1 and 53 is bit
		// 21.
		uint32_t mask_reg, bit;
	} cases[] = {
		{28, IPL_VM, MASK_LO, 1u << 28},
		{11, IPL_NET, MASK_LO, 1u << 11},
		{33, IPL_SERIAL, MASK_HI, 1u << 1},
		{53, IPL_CLOCK, MASK_HI, 1u << 21},
	};
	boot();
	start_intr();
	for (const auto &c : cases) {
		KT_ASSERT(intr_establish(c.irq, c.ipl, IST_LEVEL, handler,
		    (void *)(intptr_t)c.irq) != nullptr);
		KT_EXPECT_EQ(reg(c.mask_reg) & c.bit, c.bit);
		line((unsigned)c.irq, true);
		hw_intr_point();
		KT_EXPECT_EQ(runs[c.irq], 1);
		KT_EXPECT_EQ(ipl_seen[c.irq], c.ipl);
		// The source has to be unmasked again once its handler has returned.
		KT_EXPECT_EQ(reg(c.mask_reg) & c.bit, c.bit);
	}
	// A high source held at a level that blocks it waits for splx.
	int s = splraise(IPL_HIGH);
	line(33, true);
	hw_intr_point();
	// Still the one run from the loop. The blocked source was not handled but masked at the
	// controller, as the next check shows.
	KT_EXPECT_EQ(runs[33], 1);
	KT_EXPECT_EQ(reg(MASK_HI) & (1u << 1), 0u);
	splx(s);
	// No hw_intr_point() comes between, so splx itself must get the waiting source handled before
	// it returns.
	KT_EXPECT_EQ(runs[33], 2);
	KT_EXPECT_EQ(reg(MASK_HI) & (1u << 1), 1u << 1);
}

KTEST(kirkwood, rtc_reads_and_sets_the_calendar_in_bcd)
{
	static struct mvsocrtc_softc sc;
	sc.sc_iot = &mvsoc_bs_tag;
	sc.sc_ioh = REGBASE + RTC;
	// The calendar routines are passed only the sc_todr handle; its cookie leads back to the
	// softc.
	sc.sc_todr.cookie = &sc;
	boot();
	static const struct clock_ymdhms cases[] = {
		{2026, 12, 31, 4, 23, 59, 30},
		{2000, 1, 1, 6, 0, 0, 0},
		{2099, 2, 28, 6, 12, 34, 56},
	};
	for (const auto &c : cases) {
		struct clock_ymdhms set = c;
		KT_EXPECT_EQ(mvsocrtc_todr_settime(&sc.sc_todr, &set), 0);
		// The registers hold BCD as the chip keeps it (the model counts
		// the weekday from the date: the cases' are the calendar's).
		uint32_t t = reg(RTC), d = reg(RTC + 4);
		// The mask leaves out the seconds byte, as the clock may tick between the write and the
		// read. For the first case, Thursday 23:59, the rest is 0x04235900.
		KT_EXPECT_EQ(t & 0x073f7f00u, (bintobcd(c.dt_min) << 8 | bintobcd(c.dt_hour) << 16 |
		    bintobcd(c.dt_wday) << 24));
		// 31 December 2026 reads 0x261231. Only two year digits are stored, so reading back must
		// restore the century.
		KT_EXPECT_EQ(d, bintobcd(c.dt_day) | bintobcd(c.dt_mon) << 8 |
		    bintobcd(c.dt_year % 100) << 16);
		struct clock_ymdhms got = {};
		KT_EXPECT_EQ(mvsocrtc_todr_gettime(&sc.sc_todr, &got), 0);
		KT_EXPECT_EQ(got.dt_year, c.dt_year);
		KT_EXPECT_EQ(got.dt_mon, c.dt_mon);
		KT_EXPECT_EQ(got.dt_day, c.dt_day);
		KT_EXPECT_EQ(got.dt_hour, c.dt_hour);
		KT_EXPECT_EQ(got.dt_min, c.dt_min);
		// One tick is allowed for. No case starts at second 59, so it cannot carry into the
		// minutes compared above.
		KT_EXPECT(got.dt_sec >= c.dt_sec && got.dt_sec <= c.dt_sec + 1);
	}
}

// The clock's attachment is not run here (no autoconfiguration): these
// tests call its calendar routines; what the attachment calls only has to
// link.
void
todr_attach(todr_chip_handle_t)
{
	KT_EXPECT(false);
}

void *
device_private(device_t)
{
	KT_EXPECT(false);
	return nullptr;
}

void
aprint_error_dev(device_t, const char *, ...)
{
	KT_EXPECT(false);
}

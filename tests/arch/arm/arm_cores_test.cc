// The coprocessor 15 registers and operations of the other cores as the
// kernel reaches them, and the ARM1136 cycle-counter delay at the board's
// clock.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "arch/arm/include/arm11_pmc.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/cpufunc_arm11.h"
#include "tests/arch/arm/arm_cores.h"
#include "tests/arch/arm/cp15_ops.h"
#include "tests/runner/ktest.h"

// No LWP starts here; the context-switch code only needs the name.
void
lwp_startup(struct lwp *, struct lwp *)
{
	KT_EXPECT(false);
}

namespace {

constexpr uint32_t PMC_FLAG_CCNT = 0x400;

uint32_t
pmc_ctrl(void)
{
	return hw_cp15_read(15, 0, 12, 0);
}

void
arm1136_at(uint64_t hz)
{
	arm_core_select(CORE_ARM1136);
	hw_test_hook("arm_core_hz", (int64_t)hz);
	arm11_pmc_ccnt_init();
}

} // namespace

KTEST(arm1136_pmc, delay_takes_its_time_at_the_board_clock)
{
	struct delaycase {
		uint64_t	 hz;
		u_int		 us;
		uint64_t	 ns;	// what it takes
	};
	// The loop assumes 266 cycles a microsecond: on a core twice as fast
	// it takes half the time.
	static const struct delaycase cases[] = {
		{266000000, 1, 1000},
		{266000000, 10, 10000},
		{266000000, 1000, 1000000},
		{266000000, 4321, 4321000},
		{532000000, 1000, 500000},
		{133000000, 100, 200000},
	};
	for (const struct delaycase &c : cases) {
		arm1136_at(c.hz);
		const uint64_t t0 = hw_clock_ns();
		arm11_pmc_delay(c.us);
		const uint64_t dt = hw_clock_ns() - t0;
		// Each pass reads two registers at 20 ns an access.
		KT_EXPECT_GE(dt, c.ns);
		KT_EXPECT_LT(dt, c.ns + 100);
	}
	const uint64_t t0 = hw_clock_ns();
	arm11_pmc_delay(0);
	KT_EXPECT_LT(hw_clock_ns() - t0, 100u);
}

KTEST(arm1136_pmc, an_overflow_between_two_reads_counts_once)
{
	arm1136_at(266000000);
	struct wrapcase {
		uint32_t	 before;	// cycles left to the wrap
		u_int		 us;
	};
	static const struct wrapcase cases[] = {
		{266 * 50, 100},
		{1, 10},
		{266 * 999, 1000},
	};
	for (const struct wrapcase &c : cases) {
		hw_cp15_write(15, 0, 12, 1, 0u - c.before);
		const uint64_t t0 = hw_clock_ns();
		arm11_pmc_delay(c.us);
		const uint64_t dt = hw_clock_ns() - t0;
		KT_EXPECT_GE(dt, c.us * 1000ull);
		KT_EXPECT_LT(dt, c.us * 1000ull + 100);
		// The delay took the flag down.
		KT_EXPECT_EQ(pmc_ctrl() & PMC_FLAG_CCNT, 0u);
		KT_EXPECT_LT(hw_cp15_read(15, 0, 12, 1), 266u * (c.us + 1));
	}
}

KTEST(arm1136_pmc, cycle_counter_wraps_with_one_flag_cleared_by_a_one)
{
	arm1136_at(266000000);
	KT_EXPECT_EQ(pmc_ctrl() & 0xfu, 1u);	// enabled; the reset bits read 0
	hw_cp15_write(15, 0, 12, 1, 0xFFFFFF00u);
	hw_delay_ns(10000);	// 2660 cycles: past the wrap
	const uint32_t after = hw_cp15_read(15, 0, 12, 1);
	KT_EXPECT_LT(after, 2660u);
	KT_EXPECT_GT(after, 2000u);
	KT_EXPECT_EQ(pmc_ctrl() & PMC_FLAG_CCNT, PMC_FLAG_CCNT);
	// A zero leaves the flag; a one clears it.
	hw_cp15_write(15, 0, 12, 0, 1);
	KT_EXPECT_EQ(pmc_ctrl() & PMC_FLAG_CCNT, PMC_FLAG_CCNT);
	hw_cp15_write(15, 0, 12, 0, 1 | PMC_FLAG_CCNT);
	KT_EXPECT_EQ(pmc_ctrl() & PMC_FLAG_CCNT, 0u);
	// Disabled, the count stands.
	hw_cp15_write(15, 0, 12, 0, 0);
	const uint32_t held = hw_cp15_read(15, 0, 12, 1);
	hw_delay_ns(100000);
	KT_EXPECT_EQ(hw_cp15_read(15, 0, 12, 1), held);
}

KTEST(arm_cores, own_registers_leave_the_control_register_alone)
{
	struct regcase {
		arm_core	 core;
		uint32_t	 crn, op1, crm, op2;
		uint32_t	 val;
		uint32_t	 reads;	// what it reads back
	};
	static const struct regcase cases[] = {
		// The FA526's extension control register.
		{CORE_FA526, 1, 0, 1, 0, 1, 1},
		// The Sheeva's extra-features register.
		{CORE_SHEEVA, 15, 1, 1, 0, 0x30000000, 0x30000000},
		// Elsewhere these name nothing of their own.
		{CORE_ARM926, 15, 1, 1, 0, 0x30000000, 0},
		{CORE_ARM926, 15, 0, 12, 1, 0x1234, 0},
		{CORE_SHEEVA, 15, 0, 12, 0, 7, 0},
	};
	for (const struct regcase &c : cases) {
		arm_core_select(c.core);
		hw_cp15_write(1, 0, 0, 0, 0x0005317f);
		const uint32_t ctrl = hw_cp15_read(1, 0, 0, 0);
		hw_cp15_write(c.crn, c.op1, c.crm, c.op2, c.val);
		KT_EXPECT_EQ(hw_cp15_read(c.crn, c.op1, c.crm, c.op2), c.reads);
		KT_EXPECT_EQ(hw_cp15_read(1, 0, 0, 0), ctrl);
	}
}

KTEST(arm_cores, sheeva_range_operations_count_their_lines)
{
	arm_core_select(CORE_SHEEVA);
	struct rangecase {
		uint32_t	 crm;
		uint32_t	 first, last;
		cp15_op		 op;
		int64_t		 lines;
	};
	static const struct rangecase cases[] = {
		{15, 0xc0001000, 0xc0001fff, CP_DC_WBINV_LINE, 128},
		{14, 0xc0001000, 0xc000101f, CP_DC_INV_LINE, 1},
		{13, 0xc0000ff8, 0xc0001007, CP_DC_WB_LINE, 2},
		{15, 0xc0000fff, 0xc0000fff, CP_DC_WBINV_LINE, 1},
	};
	for (const struct rangecase &c : cases) {
		cp15_ops_reset();
		hw_cp15_write(15, 5, c.crm, 0, c.first);
		hw_cp15_write(15, 5, c.crm, 1, c.last);
		KT_EXPECT_EQ(cp15_ops(c.op), c.lines);
		KT_EXPECT_EQ(cp15_ops(CP_DC_WB_LINE) + cp15_ops(CP_DC_INV_LINE) +
		    cp15_ops(CP_DC_WBINV_LINE), c.lines);
	}
}

KTEST(arm_cores, DISABLED_a_range_end_without_its_start_stops_the_machine)
{
	arm_core_select(CORE_SHEEVA);
	hw_cp15_write(15, 5, 15, 1, 0xc0001fff);
	KT_EXPECT(false);
}

KTEST(i80200_icu, external_irq_reaches_the_core_as_enabled_and_steered)
{
	arm_core_select(CORE_I80200);
	struct icucase {
		uint32_t	 intctl, intstr;
		int		 in;		// the external IRQ input
		uint32_t	 pending;	// the core's lines
		uint32_t	 intsrc;
	};
	static const struct icucase cases[] = {
		{0x0, 0x0, 0, 0, 0},
		{0x0, 0x0, 1, 0, 0},		// not enabled: held back
		{0x2, 0x0, 1, HW_PENDING_IRQ, 0x40000000},
		{0x2, 0x2, 1, HW_PENDING_FIQ, 0x40000000},
		{0x6, 0x0, 1, HW_PENDING_IRQ, 0x40000000},
		{0x4, 0x0, 1, 0, 0},		// only the monitor enabled
		{0x2, 0x0, 0, 0, 0},
		{0x2, 0x4, 1, HW_PENDING_IRQ, 0x40000000},
	};
	for (const struct icucase &c : cases) {
		KT_ASSERT_EQ(hw_cp_write(13, 0, 0, 0, 0, c.intctl), 0);
		KT_ASSERT_EQ(hw_cp_write(13, 8, 0, 0, 0, c.intstr), 0);
		hw_test_hook("i80200_extirq", c.in);
		KT_EXPECT_EQ(hw_intr_pending, c.pending);
		uint32_t v = 0;
		KT_ASSERT_EQ(hw_cp_read(13, 4, 0, 0, 0, &v), 0);
		KT_EXPECT_EQ(v, c.intsrc);
		KT_ASSERT_EQ(hw_cp_read(13, 0, 0, 0, 0, &v), 0);
		KT_EXPECT_EQ(v, c.intctl);
		KT_ASSERT_EQ(hw_cp_read(13, 8, 0, 0, 0, &v), 0);
		KT_EXPECT_EQ(v, c.intstr);
	}
	// Disabling takes the line down while the input stays up.
	hw_cp_write(13, 0, 0, 0, 0, 0x2);
	hw_test_hook("i80200_extirq", 1);
	KT_EXPECT_EQ(hw_intr_pending, (uint32_t)HW_PENDING_IRQ);
	hw_cp_write(13, 0, 0, 0, 0, 0x0);
	KT_EXPECT_EQ(hw_intr_pending, 0u);
}

KTEST(i80200_icu, only_the_i80200_answers_coprocessor_13)
{
	struct undefcase {
		arm_core	 core;
		uint32_t	 crn;
		bool		 write;
		int		 result;
	};
	static const struct undefcase cases[] = {
		{CORE_I80200, 4, true, HW_CP_UNDEF},	// the sources are read only
		{CORE_I80200, 1, false, HW_CP_UNDEF},
		{CORE_I80200, 0, false, 0},
		{CORE_ARM926, 0, false, HW_CP_UNDEF},
		{CORE_SA110, 0, true, HW_CP_UNDEF},
	};
	for (const struct undefcase &c : cases) {
		arm_core_select(c.core);
		uint32_t v = 0;
		const int r = c.write ? hw_cp_write(13, c.crn, 0, 0, 0, 0) :
		    hw_cp_read(13, c.crn, 0, 0, 0, &v);
		KT_EXPECT_EQ(r, c.result);
	}
	// The interrupt unit's registers beside the XScale's coprocessor 14.
	arm_core_select(CORE_I80200);
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_cp_read(14, 0, 0, 0, 0, &v), 0);
}

KTEST(arm_cores, the_arm1136_takes_the_arm11_table_and_its_geometry)
{
	arm_core_select(CORE_ARM1136);
	cputype = 0;
	KT_ASSERT_EQ(set_cpufuncs(), 0);
	KT_EXPECT_EQ(cputype, 0x4117b360u);
	KT_EXPECT(cpufuncs.cf_setup == arm11_cpufuncs.cf_setup);
	KT_EXPECT(cpufuncs.cf_setttb == arm11_cpufuncs.cf_setttb);
	KT_EXPECT_EQ(arm_pdcache_size, 16384);
	KT_EXPECT_EQ(arm_pdcache_line_size, 32);
	KT_EXPECT_EQ(arm_pdcache_ways, 4);
	KT_EXPECT_EQ(arm_picache_size, 16384);
	KT_EXPECT_EQ(arm_dcache_align, 32);
	// Ways of a page: no colours to keep apart.
	KT_EXPECT_EQ(arm_cache_prefer_mask, 0u);
}

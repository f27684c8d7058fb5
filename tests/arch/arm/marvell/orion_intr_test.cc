// The main and bridge interrupt controllers under the interrupt framework:
// lazy masking, the cascade, source names.

#include "sys/types.h"
#include "sys/hw.h"
#include "sys/systm.h"

#include "arch/arm/include/cpu.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/pic/picvar.h"
#include "arch/arm/marvell/mvsocreg.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "tests/arch/arm/marvell/orion_test.h"
#include "tests/runner/ktest.h"

enum : uint32_t { MAIN_MASK = 0x20204, BRIDGE_CAUSE = 0x20110, BRIDGE_MASK = 0x20114 };

static int uart_runs;
static int uart_ipl;

static void
line(unsigned n, bool level)
{
	hw_test_hook("orion.line", (int64_t)(n << 1 | (level ? 1 : 0)));
}

// A device handler: it services its unit, which drops the line.
static int
uart_intr(void *arg)
{
	uart_runs++;
	uart_ipl = curcpu()->ci_cpl;
	line(3, false);
	return 1;
}

KTEST(orion_intr, source_above_the_level_runs_at_once)
{
	static const int levels[] = {IPL_NONE, IPL_SOFTCLOCK, IPL_SOFTSERIAL};
	orion_test_boot();
	orion_test_intr();
	KT_ASSERT(intr_establish(3, IPL_VM, IST_LEVEL, uart_intr, &uart_runs) != nullptr);
	KT_EXPECT_EQ(orion_reg(MAIN_MASK) & (1u << 3), 1u << 3);
	int n = 0;
	for (int level : levels) {
		int s = splraise(level);
		line(3, true);
		hw_intr_point();
		KT_EXPECT_EQ(uart_runs, ++n);
		KT_EXPECT_EQ(uart_ipl, IPL_VM);
		KT_EXPECT_EQ(curcpu()->ci_cpl, level);
		// Unmasked again once it has run.
		KT_EXPECT_EQ(orion_reg(MAIN_MASK) & (1u << 3), 1u << 3);
		splx(s);
	}
}

KTEST(orion_intr, source_at_or_below_the_level_is_masked_until_splx)
{
	static const int levels[] = {IPL_VM, IPL_SCHED, IPL_HIGH};
	orion_test_boot();
	orion_test_intr();
	KT_ASSERT(intr_establish(3, IPL_VM, IST_LEVEL, uart_intr, &uart_runs) != nullptr);
	int n = 0;
	for (int level : levels) {
		int s = splraise(level);
		line(3, true);
		hw_intr_point();
		KT_EXPECT_EQ(uart_runs, n);
		KT_EXPECT_EQ(orion_reg(MAIN_MASK) & (1u << 3), 0u);
		splx(s);
		KT_EXPECT_EQ(uart_runs, ++n);
		KT_EXPECT_EQ(uart_ipl, IPL_VM);
		KT_EXPECT_EQ(orion_reg(MAIN_MASK) & (1u << 3), 1u << 3);
	}
}

static int selfint_runs;
static int selfint_ipl;

static int
selfint_intr(void *arg)
{
	selfint_runs++;
	selfint_ipl = curcpu()->ci_cpl;
	// Its cause is still latched while it runs: it is cleared on unblock.
	KT_EXPECT_EQ(orion_reg(BRIDGE_CAUSE) & 1u, 1u);
	return 1;
}

KTEST(orion_intr, bridge_source_runs_at_its_own_level_and_its_cause_is_cleared)
{
	orion_test_boot();
	orion_test_intr();
	KT_ASSERT(mvsoc_bridge_intr_establish(MVSOC_MLMB_MLMBI_CPUSELFINT, IPL_VM, selfint_intr,
	    &selfint_runs) != nullptr);
	KT_EXPECT_EQ(orion_reg(BRIDGE_MASK), 1u);
	KT_EXPECT_EQ(orion_reg(MAIN_MASK) & 1u, 1u);

	// The bridge latches the CPU's self interrupt while the clock is above
	// its level.
	int s = splsched();
	orion_set_reg(BRIDGE_CAUSE, 0);
	hw_test_hook("orion.bridge_cause", 1);
	hw_intr_point();
	KT_EXPECT_EQ(selfint_runs, 0);
	// The cascade ran at IPL_HIGH and masked the bridge source.
	KT_EXPECT_EQ(orion_reg(BRIDGE_MASK), 0u);
	splx(s);
	KT_EXPECT_EQ(selfint_runs, 1);
	KT_EXPECT_EQ(selfint_ipl, IPL_VM);
	KT_EXPECT_EQ(orion_reg(BRIDGE_CAUSE), 0u);
	KT_EXPECT_EQ(orion_reg(BRIDGE_MASK), 1u);
	KT_EXPECT_EQ(orion_reg(MAIN_MASK) & 1u, 1u);
}

KTEST(orion_intr, sources_are_named_after_the_soc)
{
	orion_test_boot();
	orion_test_intr();
	static const struct {
		int irq;
		const char *name;
	} cases[] = {
		{0, "Bridge(0)"}, {3, "UART0(3)"}, {12, "PEX1Err/USBCnt1"}, {31, "XOR1(31)"},
		{32, "CPUSelfInt"}, {33, "CPUTimer0IntReq"}, {35, "CPUWDTimerIntReq"},
	};
	for (const auto &c : cases) {
		struct pic_softc *pic = c.irq < 32 ? &orion_pic : &mvsoc_bridge_pic;
		char buf[32];
		pic->pic_ops->pic_source_name(pic, c.irq - pic->pic_irqbase, buf, sizeof(buf));
		KT_EXPECT_STREQ(buf, c.name);
	}
	// Everything is masked until a source is established.
	KT_EXPECT_EQ(orion_reg(MAIN_MASK), 1u);	// the cascade only
	KT_EXPECT_EQ(orion_reg(BRIDGE_MASK), 0u);
}

static int uart1_runs;
static int uart1_ipl;
static int uart1_seen_inside;

static int
uart1_intr(void *arg)
{
	uart1_runs++;
	uart1_ipl = curcpu()->ci_cpl;
	line(4, false);
	return 1;
}

// UART0's handler raises UART1, above its level, and gives it a chance.
static int
uart0_raises_uart1(void *arg)
{
	uart_runs++;
	line(3, false);
	line(4, true);
	hw_intr_point();
	uart1_seen_inside = uart1_runs;
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_VM);
	return 1;
}

KTEST(orion_intr, higher_source_nests_inside_a_running_handler)
{
	orion_test_boot();
	orion_test_intr();
	KT_ASSERT(intr_establish(3, IPL_VM, IST_LEVEL, uart0_raises_uart1, &uart_runs) !=
	    nullptr);
	KT_ASSERT(intr_establish(4, IPL_HIGH, IST_LEVEL, uart1_intr, &uart1_runs) != nullptr);
	line(3, true);
	hw_intr_point();
	KT_EXPECT_EQ(uart_runs, 1);
	KT_EXPECT_EQ(uart1_runs, 1);
	KT_EXPECT_EQ(uart1_seen_inside, 1);
	KT_EXPECT_EQ(uart1_ipl, IPL_HIGH);
	KT_EXPECT_EQ(curcpu()->ci_cpl, IPL_NONE);
}

// A source masked by the level stays masked while another is taken and
// unmasked around it, raising no interrupt of its own, and runs at the
// splx; a source nobody established is never marked pending by another's
// interrupt: the mask is built from what was blocked and unblocked, and
// the cause is read under it.
KTEST(orion_intr, masking_one_source_leaves_the_others_as_they_were)
{
	orion_test_boot();
	orion_test_intr();
	KT_ASSERT(intr_establish(3, IPL_VM, IST_LEVEL, uart_intr, &uart_runs) != nullptr);
	KT_ASSERT(intr_establish(4, IPL_HIGH, IST_LEVEL, uart1_intr, &uart1_runs) != nullptr);
	struct cpu_info *ci = curcpu();
	int runs = uart_runs, runs1 = uart1_runs;
	int s = splvm();
	line(3, true);
	hw_intr_point();
	KT_EXPECT_EQ(uart_runs, runs);
	KT_EXPECT_EQ(orion_reg(MAIN_MASK) & (1u << 3 | 1u << 4), 1u << 4);
	line(5, true);	// the second UART's neighbour: no handler, masked
	uint64_t nintr = ci->ci_data.cpu_nintr;
	line(4, true);
	hw_intr_point();
	KT_EXPECT_EQ(uart1_runs, runs1 + 1);
	KT_EXPECT_EQ(ci->ci_data.cpu_nintr, nintr + 1);
	KT_EXPECT_EQ(uart_runs, runs);
	KT_EXPECT_EQ(orion_reg(MAIN_MASK) & (1u << 3 | 1u << 4 | 1u << 5), 1u << 4);
	KT_EXPECT_EQ(orion_pic.pic_pending_irqs[0] & (1u << 5), 0u);
	splx(s);
	KT_EXPECT_EQ(uart_runs, runs + 1);
	KT_EXPECT_EQ(orion_reg(MAIN_MASK) & (1u << 3 | 1u << 4 | 1u << 5), 1u << 3 | 1u << 4);
	KT_EXPECT_EQ(orion_pic.pic_pending_irqs[0] & (1u << 5), 0u);
	line(5, false);
}

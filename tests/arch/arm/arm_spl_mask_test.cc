// The mask model of the priority levels, on a board that supplies its own
// level changes over the test interrupt controller: ci_cpl is the set of
// blocked sources, and lowering it unmasks the sources held pending.

#include "sys/types.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "tests/arch/arm/mask_board.h"
#include "tests/arch/arm/tpic_regs.h"
#include "tests/runner/ktest.h"

#ifndef ZORVEX_INTR_MASK
#error "built with the mask model only"
#endif

namespace {

struct run {
	int	 irq;
	uint32_t blocked;
};
struct run runs[16];
int nruns;

int
handler(void *arg)
{
	const int irq = (int)(uintptr_t)arg;
	if (nruns < (int)__arraycount(runs))
		runs[nruns++] = {irq, (uint32_t)curcpu()->ci_cpl};
	hw_reg_write(TPIC_BASE + TPIC_CAUSE, 4, 1u << irq);
	return 1;
}

void
setup(void)
{
	nruns = 0;
	mask_board_attach();
	KT_EXPECT_EQ(mask_board_establish(1, IPL_VM, handler, (void *)1), 0);
	KT_EXPECT_EQ(mask_board_establish(2, IPL_SCHED, handler, (void *)2), 0);
	KT_EXPECT_EQ(mask_board_establish(3, IPL_SOFTSERIAL, handler, (void *)3), 0);
}

uint32_t
ctl_mask(void)
{
	uint32_t v = 0;
	hw_reg_read(TPIC_BASE + TPIC_MASK, 4, &v);
	return v;
}

void
raise_line(int irq)
{
	hw_test_hook("arm_tpic_assert", irq);
	hw_intr_point();
}

} // namespace

KTEST(arm_spl_mask, levels_block_the_sources_established_at_or_below_them)
{
	setup();
	KT_EXPECT_EQ(mask_board_imask[IPL_NONE], 0u);
	KT_EXPECT_EQ(mask_board_imask[IPL_SOFTSERIAL], 0x8u);
	KT_EXPECT_EQ(mask_board_imask[IPL_VM], 0xau);
	KT_EXPECT_EQ(mask_board_imask[IPL_SCHED], 0xeu);
	KT_EXPECT_EQ(mask_board_imask[IPL_HIGH], ~0u);

	// The spl routines hand back the set, and splx restores it.
	const int s0 = splvm();
	KT_EXPECT_EQ(s0, 0);
	KT_EXPECT_EQ((uint32_t)curcpu()->ci_cpl, 0xau);
	const int s1 = splsched();
	KT_EXPECT_EQ((uint32_t)s1, 0xau);
	KT_EXPECT_EQ((uint32_t)curcpu()->ci_cpl, 0xeu);
	splx(s1);
	KT_EXPECT_EQ((uint32_t)curcpu()->ci_cpl, 0xau);
	splx(s0);
	KT_EXPECT_EQ(curcpu()->ci_cpl, 0);
}

KTEST(arm_spl_mask, blocked_sources_held_at_the_controller_until_the_lowering)
{
	setup();
	const int s = splvm();
	raise_line(1);		// at the level: held, masked
	raise_line(3);		// below it: held
	KT_EXPECT_EQ(nruns, 0);
	KT_EXPECT_EQ(mask_board_ipending, 0xau);
	KT_EXPECT_EQ(ctl_mask(), 0x4u);

	raise_line(2);		// above it: runs at once, with its own level's set
	KT_ASSERT_EQ(nruns, 1);
	KT_EXPECT_EQ(runs[0].irq, 2);
	KT_EXPECT_EQ(runs[0].blocked, 0xeu);
	KT_EXPECT_EQ((uint32_t)curcpu()->ci_cpl, 0xau);

	// Lowering to the soft-serial level lets only the VM source through.
	KT_EXPECT_EQ((uint32_t)_spllower(IPL_SOFTSERIAL), 0xau);
	KT_ASSERT_EQ(nruns, 2);
	KT_EXPECT_EQ(runs[1].irq, 1);
	KT_EXPECT_EQ(runs[1].blocked, 0xau);
	KT_EXPECT_EQ(mask_board_ipending, 0x8u);
	KT_EXPECT_EQ(ctl_mask(), 0x6u);

	splx(s);
	KT_ASSERT_EQ(nruns, 3);
	KT_EXPECT_EQ(runs[2].irq, 3);
	KT_EXPECT_EQ(runs[2].blocked, 0x8u);
	KT_EXPECT_EQ(mask_board_ipending, 0u);
	KT_EXPECT_EQ(ctl_mask(), 0xeu);
	KT_EXPECT_EQ(curcpu()->ci_cpl, 0);
}

// A line raised with no delivery point while blocked is taken at the
// lowering, and the fast path that kernel code uses (splx_nocall, then
// splx_call) is the board's splx.
KTEST(arm_spl_mask, line_raised_without_a_delivery_point_is_taken_at_splx)
{
	setup();
	const int s = splhigh();
	hw_test_hook("arm_tpic_assert", 2);
	KT_EXPECT_EQ(hw_intr_pending, HW_PENDING_IRQ);
	KT_EXPECT(!splx_nocall(s));
	splx_call(s);
	KT_ASSERT_EQ(nruns, 1);
	KT_EXPECT_EQ(runs[0].irq, 2);
	KT_EXPECT_EQ(hw_intr_pending, 0u);
	KT_EXPECT_EQ(curcpu()->ci_cpl, 0);
}

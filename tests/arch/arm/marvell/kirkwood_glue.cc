// The Kirkwood tests' set-up: the SoC as the board start-up leaves it,
// the controllers registered and the IRQ entry installed.

#include "sys/types.h"
#include "sys/hw.h"

#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/marvell/mvsocvar.h"
#include "tests/arch/arm/marvell/orion_test.h"
#include "tests/runner/ktest.h"

uint32_t
kirkwood_reg(uint32_t off)
{
	uint32_t v = 0;
	KT_EXPECT_EQ(hw_reg_read(ORION_REGBASE + off, 4, &v), 0);
	return v;
}

void
kirkwood_test_boot(void)
{
	mvsoc_bootstrap(ORION_REGBASE);
	kirkwood_intr_bootstrap();
	nwindow = 8;
	nremap = 4;
	kirkwood_getclks(ORION_REGBASE);
	curcpu()->ci_cpl = IPL_NONE;
}

static void
kirkwood_irq_entry(void *)
{
	static struct trapframe tf;
	mvsoc_irq_handler(&tf);
}

void
kirkwood_test_intr(void)
{
	kirkwood_intr_init();
	hw_set_entry(HW_EXC_IRQ, kirkwood_irq_entry);
	hw_cpsr_set_if(HW_PSR_I, 0);
}

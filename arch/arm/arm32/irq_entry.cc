// The IRQ exception entry: builds the trap frame of the interrupted state
// and hands it to the board's dispatcher through the pic framework.

#include "sys/types.h"
#include "sys/hw.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/arm32/irq_frame.h"
#include "arch/arm/pic/picvar.h"

static void
irq_entry(void *uregs)
{
	struct trapframe tf;

	arm32_irq_frame(uregs, &tf);
	pic_irq_dispatch(&tf);
}

void
arm_irq_init(void)
{
	hw_set_entry(HW_EXC_IRQ, irq_entry);
}

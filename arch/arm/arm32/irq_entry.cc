// The IRQ exception entry: builds the trap frame of the interrupted state
// and hands it to the board's dispatcher through the pic framework.

#include "sys/types.h"
#include "sys/hw.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/pic/picvar.h"

static void
irq_entry(void *uregs)
{
	struct trapframe tf = {};

	if (uregs != nullptr) {
		const struct hw_uregs *u = (const struct hw_uregs *)uregs;
		uint32_t *r = &tf.tf_r0;
		for (int i = 0; i < 13; i++)
			r[i] = u->r[i];
		tf.tf_usr_sp = u->r[13];
		tf.tf_usr_lr = u->r[14];
		tf.tf_pc = u->r[15];
		tf.tf_spsr = u->cpsr;
	} else {
		// Taken in supervisor mode, where IRQs were enabled.
		tf.tf_spsr = (hw_cpsr_read() & ~HW_PSR_I & ~PSR_MODE) | PSR_SVC32_MODE;
	}
	pic_irq_dispatch(&tf);
}

void
arm_irq_init(void)
{
	hw_set_entry(HW_EXC_IRQ, irq_entry);
}

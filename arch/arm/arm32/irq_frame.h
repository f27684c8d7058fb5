#ifndef _ARM32_IRQ_FRAME_H_
#define _ARM32_IRQ_FRAME_H_

// The trap frame of the state an IRQ interrupted, which every IRQ entry
// hands to its dispatcher, whatever the image's interrupt model.

#include "sys/types.h"
#include "sys/hw.h"
#include "arch/arm/include/frame.h"

// uregs is the user state the exception saved, or null when it was taken
// in supervisor mode.
inline void
arm32_irq_frame(const void *uregs, struct trapframe *tf)
{
	*tf = {};
	if (uregs != nullptr) {
		const struct hw_uregs *u = (const struct hw_uregs *)uregs;
		uint32_t *r = &tf->tf_r0;
		for (int i = 0; i < 13; i++)
			r[i] = u->r[i];
		tf->tf_usr_sp = u->r[13];
		tf->tf_usr_lr = u->r[14];
		tf->tf_pc = u->r[15];
		tf->tf_spsr = u->cpsr;
	} else {
		// Taken in supervisor mode, where IRQs were enabled.
		tf->tf_spsr = (hw_cpsr_read() & ~HW_PSR_I & ~PSR_MODE) | PSR_SVC32_MODE;
	}
}

#endif

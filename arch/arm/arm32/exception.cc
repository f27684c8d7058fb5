// The exception entry and exit. On the board the vector page's code builds
// a trap frame on the SVC stack, calls the C handler and, on the way back
// to user mode, takes ASTs. Here the core model runs user mode: the
// return to user hands it the frame's registers, and the exception that
// ends user mode comes back as its record, from which the frame is built
// exactly as the vector code would build it.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/pic/picvar.h"

static void
abortprefetch(struct trapframe *tf)
{
	panic("abortprefetch");
}

static void
abortdata(struct trapframe *tf)
{
	panic("abortdata");
}

// The vector page's handler words: board code may redirect them.
void (*prefetch_abort_handler_address)(struct trapframe *) = abortprefetch;
void (*data_abort_handler_address)(struct trapframe *) = abortdata;
void (*undefined_handler_address)(struct trapframe *) = undefinedinstruction;

// The frame of an exception from user mode. The record's r15 is the link
// register the exception left; the frame keeps the resume address.
static void
frame_from_uregs(struct trapframe *tf, const struct hw_uregs *u, uint32_t exc)
{
	uint32_t *r = &tf->tf_r0;
	for (int i = 0; i < 13; i++)
		r[i] = u->r[i];
	tf->tf_usr_sp = u->r[13];
	tf->tf_usr_lr = u->r[14];
	tf->tf_spsr = u->cpsr;
	tf->tf_svc_lr = 0;
	tf->tf_svc_sp = (uint32_t)(vaddr_t)(tf + 1);
	switch (exc) {
	case HW_EXC_DABT:
		tf->tf_pc = u->r[15] - 8;
		break;
	case HW_EXC_PABT:
	case HW_EXC_IRQ:
	case HW_EXC_FIQ:
		tf->tf_pc = u->r[15] - 4;
		break;
	default:	// SWI: after the instruction; undefined: corrected by its handler
		tf->tf_pc = u->r[15];
		break;
	}
}

static void
uregs_from_frame(struct hw_uregs *u, const struct trapframe *tf)
{
	const uint32_t *r = &tf->tf_r0;
	for (int i = 0; i < 13; i++)
		u->r[i] = r[i];
	u->r[13] = tf->tf_usr_sp;
	u->r[14] = tf->tf_usr_lr;
	u->r[15] = tf->tf_pc;
	u->cpsr = tf->tf_spsr;
}

void
exception_exit(struct trapframe *tf)
{
	struct cpu_info * const ci = curcpu();

	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	if ((tf->tf_spsr & PSR_MODE) != PSR_USR32_MODE)
		return;
	while (ci->ci_astpending != 0) {
		ci->ci_astpending = 0;
		hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
		ast(tf);
		hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	}
}

void
user_return(struct lwp *l, struct trapframe *tf)
{
	for (;;) {
		exception_exit(tf);
		struct hw_uregs u = {};
		uregs_from_frame(&u, tf);
		const uint32_t exc = hw_user_run(&u);
		frame_from_uregs(tf, &u, exc);
		switch (exc) {
		case HW_EXC_SWI:
			swi_handler(tf);
			break;
		case HW_EXC_UNDEF:
			(*undefined_handler_address)(tf);
			break;
		case HW_EXC_PABT:
			(*prefetch_abort_handler_address)(tf);
			break;
		case HW_EXC_DABT:
			(*data_abort_handler_address)(tf);
			break;
		case HW_EXC_IRQ:
#if defined(ZORVEX_INTR_MASK)
			intr_mask_irq_dispatch(tf);
#else
			pic_irq_dispatch(tf);
#endif
			break;
		default:
			// The FIQ vector returns at once while nothing claims it.
			break;
		}
	}
}

void
arm_trap_init(void)
{
	prefetch_abort_handler_address = prefetch_abort_handler;
	data_abort_handler_address = data_abort_handler;
	undefined_handler_address = undefinedinstruction;
	lwp_trampoline_return = user_return;
	onfault_user_fault = user_access_fault;
	hw_set_kernel_abort(kernel_abort);
}

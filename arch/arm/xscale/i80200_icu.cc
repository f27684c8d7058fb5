// The i80200's interrupt unit: INTCTL is only ever written from its copy,
// with IRQ and FIQ off, so a change made by an interrupt handler between
// the read and the write cannot be lost.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/arm32/irq_frame.h"
#include "arch/arm/xscale/i80200_intr.h"
#include "arch/arm/xscale/xscale_pmc.h"

uint32_t i80200_intctl;

namespace {

inline void
intctl_write(uint32_t v)
{
	(void)hw_cp_write(13, 0, 0, 0, 0, v);
}

inline void
intstr_write(uint32_t v)
{
	(void)hw_cp_write(13, 8, 0, 0, 0, v);
}

[[noreturn]] void
i80200_default_extirq_dispatch(struct trapframe *)
{
	panic("external IRQ with no dispatch routine");
}

void
irq_entry(void *uregs)
{
	struct trapframe tf;

	arm32_irq_frame(uregs, &tf);
	struct cpu_info * const ci = curcpu();
	ci->ci_intr_depth++;
	const uint32_t src = i80200_intsrc_read();
	if (src & I80200_INTSRC_PM)
		(void)xscale_pmc_dispatch(&tf);
	if (src & I80200_INTSRC_IRQ)
		(*i80200_extirq_dispatch)(&tf);
	ci->ci_intr_depth--;
}

} // namespace

void (*i80200_extirq_dispatch)(struct trapframe *) = i80200_default_extirq_dispatch;

uint32_t
i80200_intsrc_read(void)
{
	uint32_t v = 0;
	(void)hw_cp_read(13, 4, 0, 0, 0, &v);
	return v;
}

void
i80200_icu_init(void)
{
	i80200_intctl = 0;
	intctl_write(0);
	intstr_write(0);	// every source to IRQ
	i80200_extirq_dispatch = i80200_default_extirq_dispatch;
}

void
i80200_intr_enable(uint32_t bits)
{
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	i80200_intctl |= bits;
	intctl_write(i80200_intctl);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
}

void
i80200_intr_disable(uint32_t bits)
{
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	i80200_intctl &= ~bits;
	intctl_write(i80200_intctl);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
}

void
i80200_irq_init(void)
{
	hw_set_entry(HW_EXC_IRQ, irq_entry);
}

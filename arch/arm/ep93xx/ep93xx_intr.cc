// The EP93xx's two vectored interrupt controllers driven directly, and
// the kernel's priority levels over them: per-source handler lists, a
// mask per level and controller, and the dispatcher. Raising the level
// only records it; the controllers are reprogrammed when an interrupt
// arrives at a raised level or when the level drops below the one last
// programmed.
//
// The image builds with the mask model of "machine/intr.h", whose level
// changes are the board's: here ci_cpl holds the level.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/evcnt.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/arm32/irq_frame.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/ep93xx/ep93xxreg.h"
#include "arch/arm/ep93xx/ep93xxvar.h"

const char intr_model_owner[] = "mask";

struct intrq intrq[NIRQ];
uint32_t vic1_imask[NIPL], vic2_imask[NIPL];
uint32_t vic1_intr_enabled, vic2_intr_enabled;
int hardware_spl_level;

namespace {

inline void
vic_write(uint32_t vic, uint32_t reg, uint32_t v)
{
	bs_bus_write(vic + reg, 4, v);
}

inline uint32_t
vic_read(uint32_t vic, uint32_t reg)
{
	return bs_bus_read(vic + reg, 4);
}

inline uint32_t
disable_interrupts(void)
{
	return hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
}

inline void
restore_interrupts(uint32_t old)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, old & (HW_PSR_I | HW_PSR_F));
}

// The masks of level ipl into both controllers, VIC1 first.
void
set_hardware_mask(int ipl)
{
	vic_write(EP93XX_VIC1_BASE, VIC_INTENCLEAR, vic1_imask[ipl]);
	vic_write(EP93XX_VIC1_BASE, VIC_INTENABLE, vic1_intr_enabled & ~vic1_imask[ipl]);
	vic_write(EP93XX_VIC2_BASE, VIC_INTENCLEAR, vic2_imask[ipl]);
	vic_write(EP93XX_VIC2_BASE, VIC_INTENABLE, vic2_intr_enabled & ~vic2_imask[ipl]);
}

// With IRQs disabled.
void
ep93xx_intr_calculate_masks(void)
{
	for (int irq = 0; irq < NIRQ; irq++) {
		struct intrq *iq = &intrq[irq];
		if (irq < 32) {
			vic_write(EP93XX_VIC1_BASE, VIC_INTENCLEAR, 1u << irq);
			vic1_intr_enabled &= ~(1u << irq);
		} else {
			vic_write(EP93XX_VIC2_BASE, VIC_INTENCLEAR, 1u << (irq - 32));
			vic2_intr_enabled &= ~(1u << (irq - 32));
		}
		int levels = 0;
		struct intrhand *ih;
		TAILQ_FOREACH(ih, &iq->iq_list, ih_list)
			levels |= 1 << ih->ih_ipl;
		iq->iq_levels = levels;
	}
	for (int ipl = 0; ipl < NIPL; ipl++) {
		uint32_t v1 = 0, v2 = 0;
		for (int irq = 0; irq < NIRQ; irq++)
			if (intrq[irq].iq_levels & (1 << ipl)) {
				if (irq < 32)
					v1 |= 1u << irq;
				else
					v2 |= 1u << (irq - 32);
			}
		vic1_imask[ipl] = v1;
		vic2_imask[ipl] = v2;
	}
	for (int ipl = IPL_NONE; ipl <= IPL_SOFTSERIAL; ipl++)
		KASSERT(vic1_imask[ipl] == 0 && vic2_imask[ipl] == 0);
	vic1_imask[IPL_SCHED] |= vic1_imask[IPL_VM];
	vic2_imask[IPL_SCHED] |= vic2_imask[IPL_VM];
	vic1_imask[IPL_HIGH] |= vic1_imask[IPL_SCHED];
	vic2_imask[IPL_HIGH] |= vic2_imask[IPL_SCHED];
	for (int irq = 0; irq < NIRQ; irq++) {
		if (TAILQ_EMPTY(&intrq[irq].iq_list))
			continue;
		if (irq < 32) {
			vic1_intr_enabled |= 1u << irq;
			vic_write(EP93XX_VIC1_BASE, VIC_INTENABLE, 1u << irq);
		} else {
			vic2_intr_enabled |= 1u << (irq - 32);
			vic_write(EP93XX_VIC2_BASE, VIC_INTENABLE, 1u << (irq - 32));
		}
	}
}

void
irq_entry(void *uregs)
{
	struct trapframe tf;

	arm32_irq_frame(uregs, &tf);
	struct cpu_info * const ci = curcpu();
	ci->ci_intr_depth++;
	ep93xx_intr_dispatch(&tf);
	ci->ci_intr_depth--;
}

// The level lowered to ipl: the controllers follow when they hold
// another level's masks; what they let through now interrupts.
void
lower_to(int ipl)
{
	struct cpu_info * const ci = curcpu();
	const uint32_t s = disable_interrupts();
	ci->ci_cpl = ipl;
	const bool changed = ipl != hardware_spl_level;
	if (changed) {
		hardware_spl_level = ipl;
		set_hardware_mask(ipl);
	}
	restore_interrupts(s);
	if (changed || __predict_false(hw_intr_pending != 0))
		hw_intr_point();
}

} // namespace

void
ep93xx_intr_init(void)
{
	vic1_intr_enabled = vic2_intr_enabled = 0;
	for (int irq = 0; irq < NIRQ; irq++) {
		struct intrq *iq = &intrq[irq];
		TAILQ_INIT(&iq->iq_list);
		snprintf(iq->iq_name, sizeof(iq->iq_name), "irq %d", irq);
		evcnt_attach_dynamic(&iq->iq_ev, EVCNT_TYPE_INTR, nullptr,
		    irq < 32 ? "vic1" : "vic2", iq->iq_name);
	}
	struct cpu_info * const ci = curcpu();
	hardware_spl_level = 0;
	ci->ci_intr_depth = 0;
	vic_write(EP93XX_VIC1_BASE, VIC_INTSELECT, 0);
	vic_write(EP93XX_VIC2_BASE, VIC_INTSELECT, 0);
	ci->ci_cpl = IPL_NONE;
	ep93xx_intr_calculate_masks();
	hw_set_entry(HW_EXC_IRQ, irq_entry);
	hw_cpsr_set_if(HW_PSR_I, 0);
}

void *
ep93xx_intr_establish(int irq, int ipl, int (*func)(void *), void *arg)
{
	if (irq < 0 || irq >= NIRQ)
		panic("ep93xx_intr_establish: IRQ %d out of range", irq);
	if (ipl < 0 || ipl >= NIPL)
		panic("ep93xx_intr_establish: IPL %d out of range", ipl);
	struct intrhand *ih = (struct intrhand *)malloc(sizeof(*ih), M_DEVBUF, M_NOWAIT);
	if (ih == nullptr)
		return nullptr;
	ih->ih_func = func;
	ih->ih_arg = arg;
	ih->ih_ipl = ipl;
	ih->ih_irq = irq;
	const uint32_t s = disable_interrupts();
	TAILQ_INSERT_TAIL(&intrq[irq].iq_list, ih, ih_list);
	ep93xx_intr_calculate_masks();
	// The sources just enabled stay off while the level blocks them.
	set_hardware_mask(hardware_spl_level);
	restore_interrupts(s);
	return ih;
}

void
ep93xx_intr_disestablish(void *cookie)
{
	struct intrhand *ih = (struct intrhand *)cookie;
	const uint32_t s = disable_interrupts();
	TAILQ_REMOVE(&intrq[ih->ih_irq].iq_list, ih, ih_list);
	ep93xx_intr_calculate_masks();
	set_hardware_mask(hardware_spl_level);
	restore_interrupts(s);
	free(ih, M_DEVBUF);
}

// Called with IRQs disabled; serves one source per call, VIC1 first.
void
ep93xx_intr_dispatch(struct trapframe *frame)
{
	struct cpu_info * const ci = curcpu();
	const int pcpl = ci->ci_cpl;
	const uint32_t s1 = vic_read(EP93XX_VIC1_BASE, VIC_IRQSTATUS);
	const uint32_t s2 = vic_read(EP93XX_VIC2_BASE, VIC_IRQSTATUS);

	hardware_spl_level = pcpl;
	vic_write(EP93XX_VIC1_BASE, VIC_INTENCLEAR, s1 | vic1_imask[pcpl]);
	vic_write(EP93XX_VIC1_BASE, VIC_INTENABLE, vic1_intr_enabled & ~(s1 | vic1_imask[pcpl]));
	vic_write(EP93XX_VIC2_BASE, VIC_INTENCLEAR, s2 | vic2_imask[pcpl]);
	vic_write(EP93XX_VIC2_BASE, VIC_INTENABLE, vic2_intr_enabled & ~(s2 | vic2_imask[pcpl]));

	int irq = -1;
	if ((s1 & ~vic1_imask[pcpl]) != 0)
		irq = __builtin_ctz(s1 & ~vic1_imask[pcpl]);
	else if ((s2 & ~vic2_imask[pcpl]) != 0)
		irq = 32 + __builtin_ctz(s2 & ~vic2_imask[pcpl]);
	if (irq >= 0) {
		struct intrq *iq = &intrq[irq];
		iq->iq_ev.ev_count++;
		ci->ci_data.cpu_nintr++;
		// A handler may remove itself: the next record is taken first.
		struct intrhand *ih, *next;
		TAILQ_FOREACH_SAFE(ih, &iq->iq_list, ih_list, next) {
			ci->ci_cpl = ih->ih_ipl;
			const uint32_t old = hw_cpsr_set_if(HW_PSR_I, 0);
			(void)(*ih->ih_func)(ih->ih_arg != nullptr ? ih->ih_arg : (void *)frame);
			restore_interrupts(old);
		}
	}
	hardware_spl_level = pcpl;
	set_hardware_mask(pcpl);
	ci->ci_cpl = pcpl;
}

int
_ep93xx_splraise(int ipl)
{
	struct cpu_info * const ci = curcpu();
	const uint32_t s = disable_interrupts();
	const int old = ci->ci_cpl;
	ci->ci_cpl = ipl;
	restore_interrupts(s);
	return old;
}

int
_ep93xx_spllower(int ipl)
{
	const int old = curcpu()->ci_cpl;
	if (ipl >= old)
		return old;
	lower_to(ipl);
	return old;
}

void
ep93xx_splx(int ipl)
{
	lower_to(ipl);
}

// The mask model's entries, which "machine/intr.h" inlines.
int
intr_mask_splraise(int ipl)
{
	return _ep93xx_splraise(ipl);
}

int
intr_mask_spllower(int ipl)
{
	return _ep93xx_spllower(ipl);
}

void
intr_mask_splx(int saved)
{
	ep93xx_splx(saved);
}

void
intr_mask_irq_dispatch(struct trapframe *tf)
{
	ep93xx_intr_dispatch(tf);
}

void *
intr_establish(int irq, int ipl, int, int (*func)(void *), void *arg)
{
	return ep93xx_intr_establish(irq, ipl, func, arg);
}

void
intr_disestablish(void *ih)
{
	ep93xx_intr_disestablish(ih);
}

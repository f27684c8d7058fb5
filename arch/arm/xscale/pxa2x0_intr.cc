// The PXA2x0 interrupt controller and the priority levels over it.
//
// The image builds with the mask model of "machine/intr.h": the level
// changes are these, ci_cpl holds the level, and each change writes that
// level's mask into the controller.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/arm32/irq_frame.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0var.h"

const char intr_model_owner[] = "mask";

vaddr_t pxaic_base;
struct pxa2x0_intr_handler handler[PXA2X0_NIRQ];
int extirq_level[PXA2X0_NIRQ];
uint32_t pxa2x0_imask[NIPL];
uint32_t intr_mask;
int pxaintc_attached;

namespace {

inline void
write_icu(uint32_t off, uint32_t v)
{
	bs_reg_write(pxaic_base + off, 4, v);
}

inline uint32_t
read_icu(uint32_t off)
{
	return bs_reg_read(pxaic_base + off, 4);
}

inline uint32_t
disable_interrupts(void)
{
	return hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
}

inline void
restore_interrupts(uint32_t old)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, old & (HW_PSR_I | HW_PSR_F));
}

// With IRQs disabled: the level and its mask, one critical section.
inline void
set_level(int level)
{
	curcpu()->ci_cpl = level;
	intr_mask = pxa2x0_imask[level];
	write_icu(PXA2X0_ICMR, intr_mask);
}

// A PXA27x has sources below 7 as well (the USB host's is 3).
inline int
irq_min(void)
{
	return (hw_cp15_read(0, 0, 0, 0) >> 13 & 7) == 2 ? 0 : PXA2X0_IRQ_MIN;
}

inline void
check_irq(int irqno, const char *what)
{
	if (irqno < irq_min() || irqno >= PXA2X0_NIRQ)
		panic("%s: bogus irq number %d", what, irqno);
}

void
irq_entry(void *uregs)
{
	struct trapframe tf;

	arm32_irq_frame(uregs, &tf);
	struct cpu_info * const ci = curcpu();
	ci->ci_intr_depth++;
	pxa2x0_irq_handler(&tf);
	ci->ci_intr_depth--;
}

} // namespace

void
pxa2x0_intr_bootstrap(vaddr_t addr)
{
	pxaic_base = addr;
	hw_set_entry(HW_EXC_IRQ, irq_entry);
}

int
pxaintc_match(struct device *, struct cfdata *, void *aux)
{
	struct pxaip_attach_args *pxa = (struct pxaip_attach_args *)aux;
	if (pxaintc_attached || pxa->pxa_addr != PXA2X0_INTCTL_BASE)
		return 0;
	return 1;
}

void
pxaintc_attach(struct device *, struct device *, void *)
{
	pxaintc_attached = 1;
	aprint_normal(": Interrupt Controller\n");
	write_icu(PXA2X0_ICCR, 1);
	write_icu(PXA2X0_ICMR, 0);
	for (int i = 0; i < PXA2X0_NIRQ; i++) {
		handler[i].func = stray_interrupt;
		handler[i].arg = (void *)(intptr_t)i;
		extirq_level[i] = IPL_HIGH;
	}
	for (int i = 0; i < NIPL; i++)
		pxa2x0_imask[i] = 0;
	intr_mask = 0;
	if (curcpu()->ci_cpl < IPL_HIGH)
		(void)_splraise(IPL_HIGH);
	hw_cpsr_set_if(HW_PSR_I, 0);
}

// The source leaves every level's mask too: the dispatcher's return to
// the interrupted level rewrites that level's mask, which would let the
// still-asserted source in again at once, for ever.
int
stray_interrupt(void *cookie)
{
	const int irqno = (int)(intptr_t)cookie;
	printf("stray interrupt %d\n", irqno);
	if (irqno >= irq_min() && irqno < PXA2X0_NIRQ) {
		const uint32_t s = disable_interrupts();
		for (int i = 0; i < NIPL; i++)
			pxa2x0_imask[i] &= ~(1u << irqno);
		intr_mask &= ~(1u << irqno);
		write_icu(PXA2X0_ICMR, intr_mask);
		restore_interrupts(s);
	}
	return 0;
}

// With IRQs disabled. A level of 0 or below enables the source nowhere.
void
pxa2x0_update_intr_masks(int irqno, int level)
{
	const uint32_t bit = 1u << irqno;
	if (level <= 0) {
		for (int i = 0; i < IPL_HIGH; i++)
			pxa2x0_imask[i] &= ~bit;
	} else {
		for (int i = 0; i < level && i < IPL_HIGH; i++)
			pxa2x0_imask[i] |= bit;
		for (int i = level; i < IPL_HIGH; i++)
			pxa2x0_imask[i] &= ~bit;
	}
	pxa2x0_imask[IPL_SCHED] &= pxa2x0_imask[IPL_VM];
	pxa2x0_imask[IPL_HIGH] &= pxa2x0_imask[IPL_SCHED];
	intr_mask = pxa2x0_imask[curcpu()->ci_cpl];
	write_icu(PXA2X0_ICMR, intr_mask);
}

void *
pxa2x0_intr_establish(int irqno, int level, int (*func)(void *), void *arg)
{
	check_irq(irqno, "intr_establish");
	const uint32_t s = disable_interrupts();
	handler[irqno].func = func;
	handler[irqno].arg = arg;
	extirq_level[irqno] = level;
	pxa2x0_update_intr_masks(irqno, level);
	restore_interrupts(s);
	return &handler[irqno];
}

// A free source is enabled at no level: one still asserted stays masked
// instead of reaching stray_interrupt at every level change.
void
pxa2x0_intr_disestablish(void *cookie)
{
	const int irqno = (int)((struct pxa2x0_intr_handler *)cookie - handler);
	check_irq(irqno, "intr_disestablish");
	const uint32_t s = disable_interrupts();
	handler[irqno].func = stray_interrupt;
	handler[irqno].arg = (void *)(intptr_t)irqno;
	extirq_level[irqno] = IPL_HIGH;
	pxa2x0_update_intr_masks(irqno, 0);
	restore_interrupts(s);
}

void *
sa11x0_intr_establish(void *, int irq, int, int level, int (*func)(void *), void *arg)
{
	return pxa2x0_intr_establish(irq, level, func, arg);
}

// Called with IRQs disabled; handlers run so, and do not nest. What
// becomes pending meanwhile is the next IRQ's.
void
pxa2x0_irq_handler(struct trapframe *frame)
{
	struct cpu_info * const ci = curcpu();
	const int saved = ci->ci_cpl;
	uint32_t pending = read_icu(PXA2X0_ICIP);
	while (pending != 0) {
		const int irqno = 31 - __builtin_clz(pending);
		pending &= ~(1u << irqno);
		if (saved < extirq_level[irqno])
			set_level(extirq_level[irqno]);
		ci->ci_data.cpu_nintr++;
		void *arg = handler[irqno].arg != nullptr ? handler[irqno].arg : (void *)frame;
		(void)(*handler[irqno].func)(arg);
	}
	set_level(saved);
}

void
pxa2x0_splx(int level)
{
	const uint32_t s = disable_interrupts();
	set_level(level);
	restore_interrupts(s);
}

// The mask model's entries, which "machine/intr.h" inlines.
int
intr_mask_splraise(int ipl)
{
	const int old = curcpu()->ci_cpl;
	if (ipl > old)
		pxa2x0_splx(ipl);
	return old;
}

int
intr_mask_spllower(int ipl)
{
	const int old = curcpu()->ci_cpl;
	pxa2x0_splx(ipl);
	return old;
}

void
intr_mask_splx(int saved)
{
	pxa2x0_splx(saved);
}

void
intr_mask_irq_dispatch(struct trapframe *tf)
{
	pxa2x0_irq_handler(tf);
}

void *
intr_establish(int irq, int ipl, int, int (*func)(void *), void *arg)
{
	return pxa2x0_intr_establish(irq, ipl, func, arg);
}

void
intr_disestablish(void *ih)
{
	pxa2x0_intr_disestablish(ih);
}

struct cfattach pxaintc_ca = {
	"pxaintc", {nullptr, nullptr}, sizeof(struct device), 0, pxaintc_match, pxaintc_attach,
	nullptr, nullptr, nullptr, nullptr,
};

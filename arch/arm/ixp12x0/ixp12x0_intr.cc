// The IXP12x0's interrupts and the kernel's priority levels over them:
// the core's system sources (of which the UART, which the core cannot
// mask: its own control register's enables are cleared instead) and the
// PCI unit's 32 sources behind its enable registers. Raising the level
// only records it; the hardware follows when an interrupt arrives at a
// raised level or when the level drops below the one last programmed.
// One dispatch serves every pending unmasked source, system sources
// first.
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
#include "arch/arm/ixp12x0/ixp12x0reg.h"
#include "arch/arm/ixp12x0/ixp12x0var.h"

const char intr_model_owner[] = "mask";

struct intrq intrq[NIRQ];
uint32_t imask[NIPL], pci_imask[NIPL];
uint32_t pci_intr_enabled;
int hardware_spl_level;
uint64_t ixp12x0_stray_intrs;

namespace {

constexpr uint32_t UART_IRQ_BIT = 1u << IXP12X0_INTR_UART;

inline void
pci_write(uint32_t reg, uint32_t v)
{
	bs_bus_write(IXP12X0_PCI_HWBASE + reg, 4, v);
}

inline uint32_t
pci_read(uint32_t reg)
{
	return bs_bus_read(IXP12X0_PCI_HWBASE + reg, 4);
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

void
ixp12x0_disable_uart_irq(void)
{
	ixpcom_imask = CR_RIE | CR_XIE;
	if (ixpcom_sc != nullptr)
		ixpcom_write_cr(ixpcom_cr & ~ixpcom_imask);
}

void
ixp12x0_enable_uart_irq(void)
{
	ixpcom_imask = 0;
	if (ixpcom_sc != nullptr)
		ixpcom_write_cr(ixpcom_cr);
}

// With IRQs disabled.
void
calculate_masks(void)
{
	for (int irq = 0; irq < NIRQ; irq++) {
		struct intrq *iq = &intrq[irq];
		if (irq >= 32) {
			pci_intr_enabled &= ~(1u << (irq - 32));
			pci_write(IXPPCI_IRQ_ENABLE_CLEAR, 1u << (irq - 32));
		} else if (irq == IXP12X0_INTR_UART) {
			ixp12x0_disable_uart_irq();
		}
		int levels = 0;
		struct intrhand *ih;
		TAILQ_FOREACH(ih, &iq->iq_list, ih_list)
			levels |= 1 << ih->ih_ipl;
		iq->iq_levels = levels;
	}
	for (int ipl = 0; ipl < NIPL; ipl++) {
		uint32_t sys = 0, pci = 0;
		for (int irq = 0; irq < NIRQ; irq++)
			if (intrq[irq].iq_levels & (1 << ipl)) {
				if (irq < 32)
					sys |= 1u << irq;
				else
					pci |= 1u << (irq - 32);
			}
		imask[ipl] = sys;
		pci_imask[ipl] = pci;
	}
	for (int ipl = IPL_NONE; ipl <= IPL_SOFTSERIAL; ipl++)
		KASSERT(imask[ipl] == 0 && pci_imask[ipl] == 0);
	imask[IPL_SCHED] |= imask[IPL_VM];
	pci_imask[IPL_SCHED] |= pci_imask[IPL_VM];
	imask[IPL_HIGH] |= imask[IPL_SCHED];
	pci_imask[IPL_HIGH] |= pci_imask[IPL_SCHED];
	for (int irq = 0; irq < NIRQ; irq++) {
		if (TAILQ_EMPTY(&intrq[irq].iq_list))
			continue;
		if (irq >= 32) {
			pci_intr_enabled |= 1u << (irq - 32);
			pci_write(IXPPCI_IRQ_ENABLE_SET, 1u << (irq - 32));
		} else if (irq == IXP12X0_INTR_UART) {
			ixp12x0_enable_uart_irq();
		} else if (irq != 2) {
			panic("enable_irq:bad IRQ %d", irq);
		}
	}
}

void
set_hardware_mask(int ipl)
{
	ixp12x0_set_intrmask(imask[ipl], pci_imask[ipl]);
}

void
irq_entry(void *uregs)
{
	struct trapframe tf;

	arm32_irq_frame(uregs, &tf);
	struct cpu_info * const ci = curcpu();
	ci->ci_intr_depth++;
	ixp12x0_intr_dispatch(&tf);
	ci->ci_intr_depth--;
}

// The level lowered to ipl: the hardware follows when it holds another
// level's masks; what it lets through now interrupts.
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

// The handlers of one source, each at its own level with IRQs on.
void
run_source(struct cpu_info *ci, int irq, struct trapframe *frame)
{
	struct intrq *iq = &intrq[irq];
	iq->iq_ev.ev_count++;
	ci->ci_data.cpu_nintr++;
	if (TAILQ_EMPTY(&iq->iq_list)) {
		ixp12x0_stray_intrs++;
		return;
	}
	// A handler may remove itself: the next record is taken first.
	struct intrhand *ih, *next;
	TAILQ_FOREACH_SAFE(ih, &iq->iq_list, ih_list, next) {
		ci->ci_cpl = ih->ih_ipl;
		const uint32_t old = hw_cpsr_set_if(HW_PSR_I, 0);
		(void)(*ih->ih_func)(ih->ih_arg != nullptr ? ih->ih_arg : (void *)frame);
		restore_interrupts(old);
	}
}

} // namespace

void
ixp12x0_set_intrmask(uint32_t sys_mask, uint32_t pci_mask)
{
	if (sys_mask & UART_IRQ_BIT)
		ixp12x0_disable_uart_irq();
	else
		ixp12x0_enable_uart_irq();
	pci_write(IXPPCI_IRQ_ENABLE_CLEAR, pci_mask);
	pci_write(IXPPCI_IRQ_ENABLE_SET, pci_intr_enabled & ~pci_mask);
}

void
ixp12x0_intr_init(void)
{
	pci_intr_enabled = 0;
	for (int irq = 0; irq < NIRQ; irq++) {
		struct intrq *iq = &intrq[irq];
		TAILQ_INIT(&iq->iq_list);
		snprintf(iq->iq_name, sizeof(iq->iq_name), "ipl %d", irq);
		evcnt_attach_dynamic(&iq->iq_ev, EVCNT_TYPE_INTR, nullptr, "ixpintr", iq->iq_name);
	}
	struct cpu_info * const ci = curcpu();
	ci->ci_intr_depth = 0;
	ci->ci_cpl = IPL_NONE;
	hardware_spl_level = 0;
	calculate_masks();
	hw_set_entry(HW_EXC_IRQ, irq_entry);
	hw_cpsr_set_if(HW_PSR_I, 0);
}

void *
ixp12x0_intr_establish(int irq, int ipl, int (*func)(void *), void *arg)
{
	printf("ixp12x0_intr_establish(irq=%d, ipl=%d, ih_func=%08x, arg=%08x)\n", irq, ipl,
	    (uint32_t)(uintptr_t)func, (uint32_t)(uintptr_t)arg);
	if (irq < 0 || irq >= NIRQ)
		panic("ixp12x0_intr_establish: IRQ %d out of range", irq);
	if (ipl < 0 || ipl >= NIPL)
		panic("ixp12x0_intr_establish: IPL %d out of range", ipl);
	struct intrhand *ih = (struct intrhand *)malloc(sizeof(*ih), M_DEVBUF, M_NOWAIT);
	if (ih == nullptr)
		return nullptr;
	ih->ih_func = func;
	ih->ih_arg = arg;
	ih->ih_ipl = ipl;
	ih->ih_irq = irq;
	const uint32_t s = disable_interrupts();
	TAILQ_INSERT_TAIL(&intrq[irq].iq_list, ih, ih_list);
	calculate_masks();
	// The sources just enabled stay off while the level blocks them.
	set_hardware_mask(hardware_spl_level);
	restore_interrupts(s);
	return ih;
}

void
ixp12x0_intr_disestablish(void *cookie)
{
	struct intrhand *ih = (struct intrhand *)cookie;
	const uint32_t s = disable_interrupts();
	TAILQ_REMOVE(&intrq[ih->ih_irq].iq_list, ih, ih_list);
	calculate_masks();
	set_hardware_mask(hardware_spl_level);
	restore_interrupts(s);
	free(ih, M_DEVBUF);
}

// Called with IRQs disabled.
void
ixp12x0_intr_dispatch(struct trapframe *frame)
{
	struct cpu_info * const ci = curcpu();
	const int pcpl = ci->ci_cpl;
	const uint32_t sys = bs_bus_read(IXP12X0_SYS_HWBASE + IXPREG_IRQ_STATUS, 4) &
	    IXP12X0_INTR_MASK;
	const uint32_t pci = pci_read(IXPPCI_IRQ_STATUS);

	// What is pending stays off while it is served.
	hardware_spl_level = pcpl;
	ixp12x0_set_intrmask(sys | imask[pcpl], pci | pci_imask[pcpl]);

	for (uint32_t s = sys & ~imask[pcpl]; s != 0; s &= s - 1)
		run_source(ci, __builtin_ctz(s), frame);
	for (uint32_t p = pci & ~pci_imask[pcpl]; p != 0; p &= p - 1)
		run_source(ci, 32 + __builtin_ctz(p), frame);

	ci->ci_cpl = pcpl;
	hardware_spl_level = pcpl;
	set_hardware_mask(pcpl);
}

int
ixp12x0_splraise(int ipl)
{
	struct cpu_info * const ci = curcpu();
	const uint32_t s = disable_interrupts();
	const int old = ci->ci_cpl;
	ci->ci_cpl = ipl;
	restore_interrupts(s);
	return old;
}

int
ixp12x0_spllower(int ipl)
{
	const int old = curcpu()->ci_cpl;
	if (ipl >= old)
		return old;
	lower_to(ipl);
	return old;
}

void
ixp12x0_splx(int ipl)
{
	lower_to(ipl);
}

// The mask model's entries, which "machine/intr.h" inlines.
int
intr_mask_splraise(int ipl)
{
	return ixp12x0_splraise(ipl);
}

int
intr_mask_spllower(int ipl)
{
	return ixp12x0_spllower(ipl);
}

void
intr_mask_splx(int saved)
{
	ixp12x0_splx(saved);
}

void
intr_mask_irq_dispatch(struct trapframe *tf)
{
	ixp12x0_intr_dispatch(tf);
}

void *
intr_establish(int irq, int ipl, int, int (*func)(void *), void *arg)
{
	return ixp12x0_intr_establish(irq, ipl, func, arg);
}

void
intr_disestablish(void *ih)
{
	ixp12x0_intr_disestablish(ih);
}

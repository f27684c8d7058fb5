// The Integrator FPGA's interrupt controller and the priority levels over
// it. The image builds with the mask model of "machine/intr.h": ci_cpl is
// the set of sources blocked at the current level. A source that comes in
// blocked is disabled at the controller and held pending; the lowering
// that lets it through enables it again, and the controller raises it
// again while it is still asserted.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/bus.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/arm32/irq_frame.h"
#include "arch/arm/ifpga/ifpgareg.h"
#include "arch/arm/ifpga/ifpgavar.h"

static_assert(sizeof(int) * 8 >= IFPGA_NIRQ, "a blocked set of 32 sources fits ci_cpl");

const char intr_model_owner[] = "mask";

struct intrq intrq[IFPGA_NIRQ];
uint32_t ifpga_imask[NIPL];
uint32_t ifpga_ipending;
uint32_t intr_enabled;

const char *const ifpga_irqnames[IFPGA_NIRQ] = {
	"soft", "uart 0", "uart 1", "kbd", "mouse", "tmr 0", "tmr 1 hard", "tmr 2 stat",
	"rtc", "exp 0", "exp 1", "exp 2", "exp 3", "pci 0", "pci 1", "pci 2",
	"pci 3", "V3 br", "deg", "enum", "pci lb", "autoPC", "irq 22", "irq 23",
	"irq 24", "irq 25", "irq 26", "irq 27", "irq 28", "irq 29", "irq 30", "irq 31",
};

namespace {

inline uint32_t
disable_interrupts(void)
{
	return hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
}

inline void
restore_interrupts(uint32_t old)
{
	hw_cpsr_set_if(HW_PSR_I, old & HW_PSR_I);
}

// The controller follows intr_enabled: clear what is not in it, then set
// what is.
void
ifpga_set_intrmask(void)
{
	if (ifpga_sc == nullptr)
		return;
	bus_space_write_4(ifpga_sc->sc_iot, ifpga_sc->sc_irq_ioh, IFPGA_INTR_ENABLECLR,
	    ~intr_enabled & IFPGA_INTR_HWMASK);
	bus_space_write_4(ifpga_sc->sc_iot, ifpga_sc->sc_irq_ioh, IFPGA_INTR_ENABLESET,
	    intr_enabled & IFPGA_INTR_HWMASK);
}

inline uint32_t
intr_status(void)
{
	return bus_space_read_4(ifpga_sc->sc_iot, ifpga_sc->sc_irq_ioh, IFPGA_INTR_STATUS);
}

// With IRQs disabled.
void
ifpga_intr_calculate_masks(void)
{
	for (int irq = 0; irq < IFPGA_NIRQ; irq++) {
		struct intrq *iq = &intrq[irq];
		intr_enabled &= ~(1u << irq);
		uint32_t levels = 0;
		struct intrhand *ih;
		TAILQ_FOREACH(ih, &iq->iq_list, ih_list)
			levels |= 1u << ih->ih_ipl;
		iq->iq_levels = levels;
	}
	for (int ipl = 0; ipl < NIPL; ipl++) {
		uint32_t irqs = 0;
		for (int irq = 0; irq < IFPGA_NIRQ; irq++)
			if (intrq[irq].iq_levels & (1u << ipl))
				irqs |= 1u << irq;
		ifpga_imask[ipl] = irqs;
	}
	// What the clock blocks the devices' level blocks too, and the top
	// level everything.
	ifpga_imask[IPL_SCHED] |= ifpga_imask[IPL_VM];
	ifpga_imask[IPL_HIGH] |= ifpga_imask[IPL_SCHED];
	for (int irq = 0; irq < IFPGA_NIRQ; irq++) {
		struct intrq *iq = &intrq[irq];
		uint32_t irqs = 1u << irq;
		if (!TAILQ_EMPTY(&iq->iq_list)) {
			struct intrhand *ih;
			TAILQ_FOREACH(ih, &iq->iq_list, ih_list)
				irqs |= ifpga_imask[ih->ih_ipl];
			intr_enabled |= 1u << irq;
		}
		iq->iq_mask = irqs;
	}
	ifpga_set_intrmask();
}

void
irq_entry(void *uregs)
{
	struct trapframe tf;

	arm32_irq_frame(uregs, &tf);
	struct cpu_info * const ci = curcpu();
	ci->ci_intr_depth++;
	ifpga_intr_dispatch(&tf);
	ci->ci_intr_depth--;
}

} // namespace

void
ifpga_intr_init(void)
{
	for (int i = 0; i < IFPGA_NIRQ; i++) {
		struct intrq *iq = &intrq[i];
		TAILQ_INIT(&iq->iq_list);
		iq->iq_mask = 0;
		iq->iq_levels = 0;
		iq->iq_ist = IST_LEVEL;
		evcnt_attach_dynamic(&iq->iq_ev, EVCNT_TYPE_INTR, nullptr, "ifpga",
		    ifpga_irqnames[i]);
	}
	// Nothing is blocked until a level says so; nothing is enabled at
	// the controller until a handler is there.
	curcpu()->ci_cpl = 0;
	hw_set_entry(HW_EXC_IRQ, irq_entry);
}

void
ifpga_intr_postinit(void)
{
	const uint32_t s = disable_interrupts();
	ifpga_intr_calculate_masks();
	restore_interrupts(s);
	hw_cpsr_set_if(HW_PSR_I, 0);
}

void *
ifpga_intr_establish(int irq, int ipl, int (*func)(void *), void *arg)
{
	if (irq < 0 || irq >= IFPGA_NIRQ)
		panic("ifpga_intr_establish: IRQ %d out of range", irq);
	if (ipl < 0 || ipl >= NIPL)
		panic("ifpga_intr_establish: level %d out of range", ipl);
	struct intrhand *ih = (struct intrhand *)kmem_alloc(sizeof(*ih), KM_NOSLEEP);
	if (ih == nullptr)
		return nullptr;
	ih->ih_func = func;
	ih->ih_arg = arg;
	ih->ih_ipl = ipl;
	ih->ih_irq = irq;
	struct intrq *iq = &intrq[irq];
	iq->iq_ist = IST_LEVEL;
	const uint32_t s = disable_interrupts();
	TAILQ_INSERT_TAIL(&iq->iq_list, ih, ih_list);
	ifpga_intr_calculate_masks();
	restore_interrupts(s);
	return ih;
}

void
ifpga_intr_disestablish(void *cookie)
{
	struct intrhand *ih = (struct intrhand *)cookie;
	struct intrq *iq = &intrq[ih->ih_irq];
	const uint32_t s = disable_interrupts();
	TAILQ_REMOVE(&iq->iq_list, ih, ih_list);
	ifpga_intr_calculate_masks();
	restore_interrupts(s);
	kmem_free(ih, sizeof(*ih));
}

// Entered with IRQs disabled. Each source runs with its block mask added;
// the held ones its return lets through are taken in the same pass.
void
ifpga_intr_dispatch(struct trapframe *frame)
{
	struct cpu_info * const ci = curcpu();
	const uint32_t oldirqstate = hw_cpsr_read();
	const uint32_t pcpl = (uint32_t)ci->ci_cpl;
	uint32_t hwpend = intr_status() & IFPGA_INTR_HWMASK;

	// Off at the controller until served; the status follows at once.
	intr_enabled &= ~hwpend;
	ifpga_set_intrmask();
	while ((intr_status() & hwpend) != 0)
		continue;

	while (hwpend != 0) {
		const int irq = __builtin_ctz(hwpend);
		const uint32_t ibit = 1u << irq;
		hwpend &= ~ibit;
		if (pcpl & ibit) {
			ifpga_ipending |= ibit;
			continue;
		}
		struct intrq *iq = &intrq[irq];
		iq->iq_ev.ev_count++;
		ci->ci_data.cpu_nintr++;
		ifpga_ipending &= ~ibit;
		ci->ci_cpl = (int)(pcpl | iq->iq_mask);
		hw_cpsr_set_if(HW_PSR_I, 0);
		struct intrhand *ih;
		TAILQ_FOREACH(ih, &iq->iq_list, ih_list)
			(void)(*ih->ih_func)(ih->ih_arg != nullptr ? ih->ih_arg : (void *)frame);
		hw_cpsr_set_if(HW_PSR_I, oldirqstate & HW_PSR_I);
		intr_enabled |= ibit;
		ci->ci_cpl = (int)pcpl;
		ifpga_set_intrmask();
		hwpend |= ifpga_ipending & IFPGA_INTR_HWMASK & ~pcpl;
	}
}

void
ifpga_splx(int newspl)
{
	const uint32_t s = disable_interrupts();
	curcpu()->ci_cpl = newspl;
	const uint32_t pending = ifpga_ipending & IFPGA_INTR_HWMASK & ~(uint32_t)newspl;
	if (pending != 0) {
		// Enabled again, the controller raises what is still asserted.
		ifpga_ipending &= ~pending;
		intr_enabled |= pending;
		ifpga_set_intrmask();
	}
	restore_interrupts(s);
}

// The mask model's entries, which "machine/intr.h" inlines.
int
intr_mask_splraise(int ipl)
{
	struct cpu_info * const ci = curcpu();
	const int old = ci->ci_cpl;
	ci->ci_cpl = (int)((uint32_t)old | ifpga_imask[ipl]);
	return old;
}

int
intr_mask_spllower(int ipl)
{
	const int old = curcpu()->ci_cpl;
	ifpga_splx((int)ifpga_imask[ipl]);
	return old;
}

void
intr_mask_splx(int saved)
{
	ifpga_splx(saved);
}

void
intr_mask_irq_dispatch(struct trapframe *tf)
{
	ifpga_intr_dispatch(tf);
}

void *
intr_establish(int irq, int ipl, int, int (*func)(void *), void *arg)
{
	return ifpga_intr_establish(irq, ipl, func, arg);
}

void
intr_disestablish(void *ih)
{
	ifpga_intr_disestablish(ih);
}

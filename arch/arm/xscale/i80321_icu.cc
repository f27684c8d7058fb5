// The i80321's interrupt unit and the priority levels over it: handler
// lists per source, the per-level masks, the IRQ dispatcher and the level
// changes.
//
// The image builds with the mask model of "machine/intr.h", whose level
// changes are the board's: here they keep a level in ci_cpl.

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
#include "arch/arm/xscale/i80321_intr.h"

const char intr_model_owner[] = "mask";

struct intrq intrq[ICU_LEN];
uint32_t i80321_imask[NIPL];
uint32_t i80321_ipending;
uint32_t intr_enabled;
uint32_t intr_steer;

const char *const i80321_irqnames[ICU_LEN] = {
	"DMA0 EOT", "DMA0 EOC", "DMA1 EOT", "DMA1 EOC", "irq 4", "irq 5", "AAU EOT", "AAU EOC",
	"core PMU", "TMR0 (hardclock)", "TMR1", "I2C0", "I2C1", "MU", "BIST", "periph PMU",
	"XScale PMU", "BIU error", "ATU error", "MCU error", "DMA0 error", "DMA1 error", "irq 22",
	"AAU error", "MU error", "SSP", "irq 26", "irq 27", "irq 28", "irq 29", "irq 30", "irq 31",
};

namespace {

// Sources whose handlers the dispatcher is running.
uint32_t in_service;

inline void
intctl_write(uint32_t v)
{
	(void)hw_cp_write(6, 0, 0, 0, 0, v & ICU_INT_HWMASK);
}

inline void
intstr_write(uint32_t v)
{
	(void)hw_cp_write(6, 4, 0, 0, 0, v);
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
irq_entry(void *uregs)
{
	struct trapframe tf;

	arm32_irq_frame(uregs, &tf);
	struct cpu_info * const ci = curcpu();
	ci->ci_intr_depth++;
	i80321_intr_dispatch(&tf);
	ci->ci_intr_depth--;
}

// With IRQs disabled.
void
calculate_masks(void)
{
	for (int irq = 0; irq < ICU_LEN; irq++) {
		struct intrq *iq = &intrq[irq];
		intr_enabled &= ~(1u << irq);
		intctl_write(intr_enabled);
		int levels = 0;
		struct intrhand *ih;
		TAILQ_FOREACH(ih, &iq->iq_list, ih_list)
			levels |= 1 << ih->ih_ipl;
		iq->iq_levels = levels;
	}
	for (int ipl = 0; ipl < NIPL; ipl++) {
		uint32_t irqs = 0;
		for (int irq = 0; irq < ICU_LEN; irq++)
			if (intrq[irq].iq_levels & (1 << ipl))
				irqs |= 1u << irq;
		i80321_imask[ipl] = irqs;
	}
	KASSERT(i80321_imask[IPL_NONE] == 0);
	KASSERT(i80321_imask[IPL_SOFTCLOCK] == 0);
	KASSERT(i80321_imask[IPL_SOFTBIO] == 0);
	KASSERT(i80321_imask[IPL_SOFTNET] == 0);
	KASSERT(i80321_imask[IPL_SOFTSERIAL] == 0);
	i80321_imask[IPL_SCHED] |= i80321_imask[IPL_VM];
	i80321_imask[IPL_HIGH] |= i80321_imask[IPL_SCHED];
	for (int irq = 0; irq < ICU_LEN; irq++) {
		struct intrq *iq = &intrq[irq];
		uint32_t irqs = 1u << irq;
		// A source being served stays off until its dispatch ends,
		// whatever its handlers establish or remove meanwhile.
		if (!TAILQ_EMPTY(&iq->iq_list) && !(in_service & (1u << irq))) {
			intr_enabled |= 1u << irq;
			intctl_write(intr_enabled);
		}
		struct intrhand *ih;
		TAILQ_FOREACH(ih, &iq->iq_list, ih_list)
			irqs |= i80321_imask[ih->ih_ipl];
		iq->iq_mask = irqs;
	}
}

} // namespace

uint32_t
i80321_intctl_read(void)
{
	uint32_t v = 0;
	(void)hw_cp_read(6, 0, 0, 0, 0, &v);
	return v;
}

uint32_t
i80321_iintsrc_read(void)
{
	uint32_t v = 0;
	(void)hw_cp_read(6, 8, 0, 0, 0, &v);
	return v;
}

void
i80321_icu_init(void)
{
	intr_enabled = 0;
	intctl_write(0);
	intr_steer = 0;
	intstr_write(0);
}

void
i80321_intr_init(void)
{
	intr_enabled = 0;
	i80321_ipending = 0;
	in_service = 0;
	for (int irq = 0; irq < ICU_LEN; irq++) {
		struct intrq *iq = &intrq[irq];
		TAILQ_INIT(&iq->iq_list);
		iq->iq_ist = IST_NONE;
	}
	calculate_masks();
	hw_set_entry(HW_EXC_IRQ, irq_entry);
	hw_cpsr_set_if(HW_PSR_I, 0);
}

void
i80321_intr_evcnt_attach(void)
{
	for (int irq = 0; irq < ICU_LEN; irq++)
		evcnt_attach_dynamic(&intrq[irq].iq_ev, EVCNT_TYPE_INTR, nullptr, "iop321",
		    i80321_irqnames[irq]);
}

void *
i80321_intr_establish(int irq, int ipl, int (*func)(void *), void *arg)
{
	if (irq < 0 || irq >= ICU_LEN)
		panic("i80321_intr_establish: IRQ %d out of range", irq);
	struct intrhand *ih = (struct intrhand *)malloc(sizeof(*ih), M_DEVBUF, M_NOWAIT);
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
	calculate_masks();
	restore_interrupts(s);
	return ih;
}

void
i80321_intr_disestablish(void *cookie)
{
	struct intrhand *ih = (struct intrhand *)cookie;
	struct intrq *iq = &intrq[ih->ih_irq];
	const uint32_t s = disable_interrupts();
	TAILQ_REMOVE(&iq->iq_list, ih, ih_list);
	if (TAILQ_EMPTY(&iq->iq_list))
		iq->iq_ist = IST_NONE;
	calculate_masks();
	restore_interrupts(s);
	free(ih, M_DEVBUF);
}

// Called with IRQs disabled; handlers run with them enabled, so a source
// the running handler's level lets through nests.
void
i80321_intr_dispatch(struct trapframe *frame)
{
	struct cpu_info * const ci = curcpu();
	const int pcpl = ci->ci_cpl;
	const uint32_t mask = i80321_imask[pcpl];

	uint32_t hwpend = i80321_iintsrc_read() & intr_enabled;
	intr_enabled &= ~hwpend;
	intctl_write(intr_enabled);

	while (hwpend != 0) {
		const int irq = __builtin_ctz(hwpend);
		const uint32_t ibit = 1u << irq;
		hwpend &= ~ibit;
		if (mask & ibit) {
			i80321_ipending |= ibit;
			continue;
		}
		ci->ci_data.cpu_nintr++;
		struct intrq *iq = &intrq[irq];
		iq->iq_ev.ev_count++;
		i80321_ipending &= ~ibit;
		// A handler may remove itself (a button that fires once): the
		// next record is taken before the call.
		struct intrhand *ih, *next;
		in_service |= ibit;
		TAILQ_FOREACH_SAFE(ih, &iq->iq_list, ih_list, next) {
			ci->ci_cpl = ih->ih_ipl;
			const uint32_t oldirqstate = hw_cpsr_set_if(HW_PSR_I, 0);
			(void)(*ih->ih_func)(ih->ih_arg != nullptr ? ih->ih_arg : (void *)frame);
			restore_interrupts(oldirqstate);
		}
		in_service &= ~ibit;
		ci->ci_cpl = pcpl;
		if (!TAILQ_EMPTY(&iq->iq_list)) {
			intr_enabled |= ibit;
			intctl_write(intr_enabled);
		}
		hwpend |= (i80321_ipending & ICU_INT_HWMASK) & ~mask;
	}
}

int
i80321_splraise(int ipl)
{
	struct cpu_info * const ci = curcpu();
	const int old = ci->ci_cpl;
	ci->ci_cpl = ipl;
	return old;
}

void
i80321_splx(int ipl)
{
	curcpu()->ci_cpl = ipl;
	__insn_barrier();
	const uint32_t through = i80321_ipending & ~i80321_imask[ipl] & ICU_INT_HWMASK;
	if (__predict_true(through == 0)) {
		// A lowering is a delivery point for what the lines hold.
		if (__predict_false(hw_intr_pending != 0))
			hw_intr_point();
		return;
	}
	const uint32_t s = disable_interrupts();
	intr_enabled |= through;
	intctl_write(intr_enabled);
	restore_interrupts(s);
	// The re-enabled sources interrupt again here.
	hw_intr_point();
}

int
i80321_spllower(int ipl)
{
	const int old = curcpu()->ci_cpl;
	i80321_splx(ipl);
	return old;
}

// The mask model's entries, which "machine/intr.h" inlines.
int
intr_mask_splraise(int ipl)
{
	return i80321_splraise(ipl);
}

int
intr_mask_spllower(int ipl)
{
	return i80321_spllower(ipl);
}

void
intr_mask_splx(int saved)
{
	i80321_splx(saved);
}

void
intr_mask_irq_dispatch(struct trapframe *tf)
{
	i80321_intr_dispatch(tf);
}

void *
intr_establish(int irq, int ipl, int type, int (*func)(void *), void *arg)
{
	return i80321_intr_establish(irq, ipl, func, arg);
}

void
intr_disestablish(void *ih)
{
	i80321_intr_disestablish(ih);
}

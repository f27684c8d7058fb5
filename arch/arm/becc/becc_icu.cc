// The BECC's interrupt controller: 32 sources on the core's external IRQ,
// handler queues per source and the priority masks over them. The image
// builds with the mask model of "machine/intr.h": ci_cpl is the set of
// sources blocked at the current level. A source that arrives while
// blocked is remembered and left masked in the controller; the drop to a
// mask without it unmasks it, and, still asserted, it interrupts again.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/evcnt.h"
#include "sys/queue.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/xscale/i80200_intr.h"
#include "arch/arm/becc/beccvar.h"

const char intr_model_owner[] = "mask";

const char *const becc_irqnames[BECC_NIRQ] = {
	"soft", "timer A", "timer B", "irq 3", "irq 4", "irq 5", "irq 6", "diagerr",
	"DMA EOT", "DMA PERR", "DMA TABT", "DMA MABT", "irq 12", "irq 13", "irq 14", "irq 15",
	"PCI PERR", "irq 17", "irq 18", "PCI SERR", "PCI OAPE", "PCI OATA", "PCI OAMA", "irq 23",
	"irq 24", "irq 25", "irq 26", "irq 27", "irq 28", "irq 29", "pushbutton", "irq 31",
};

uint32_t becc_imask[8];
uint32_t becc_ipending;
uint32_t becc_intr_enabled;
uint32_t becc_intr_steer;

namespace {

struct intrhand {
	TAILQ_ENTRY(intrhand) ih_list;
	int	(*ih_func)(void *);
	void	*ih_arg;
	int	ih_ipl;
	int	ih_irq;
};

struct intrq {
	TAILQ_HEAD(, intrhand) iq_list;
	struct evcnt iq_ev;
	uint32_t iq_levels;	// bit n: a handler at level n
};

struct intrq intrq[BECC_NIRQ];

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

inline void
mask_write(void)
{
	becc_write(BECC_ICMR, ~becc_intr_enabled & ICU_VALID_MASK);
}

// With IRQs disabled.
void
calculate_masks(void)
{
	for (int irq = 0; irq < BECC_NIRQ; irq++) {
		struct intrq *iq = &intrq[irq];
		becc_intr_enabled &= ~(1u << irq);
		mask_write();
		uint32_t levels = 0;
		struct intrhand *ih;
		TAILQ_FOREACH(ih, &iq->iq_list, ih_list)
			levels |= 1u << ih->ih_ipl;
		iq->iq_levels = levels;
	}
	for (int ipl = 0; ipl < NIPL; ipl++) {
		uint32_t irqs = 0;
		for (int irq = 0; irq < BECC_NIRQ; irq++)
			if (intrq[irq].iq_levels & (1u << ipl))
				irqs |= 1u << irq;
		becc_imask[ipl] = irqs;
	}
	becc_imask[IPL_NONE] = 0;
	becc_imask[IPL_VM] |= becc_imask[IPL_SOFTSERIAL];
	becc_imask[IPL_SCHED] |= becc_imask[IPL_VM];
	becc_imask[IPL_HIGH] |= becc_imask[IPL_SCHED];
	for (int irq = 0; irq < BECC_NIRQ; irq++) {
		if (!TAILQ_EMPTY(&intrq[irq].iq_list)) {
			becc_intr_enabled |= 1u << irq;
			mask_write();
		}
	}
}

// Unmasks what was remembered while blocked and is no longer.
inline void
unblock_pending(uint32_t mask)
{
	const uint32_t now = becc_ipending & ~mask;
	if (now != 0) {
		const uint32_t s = disable_interrupts();
		becc_intr_enabled |= now;
		mask_write();
		restore_interrupts(s);
		hw_intr_point();
	} else if (__predict_false(hw_intr_pending != 0)) {
		hw_intr_point();
	}
}

} // namespace

void
becc_icu_init(void)
{
	becc_intr_enabled = 0;
	becc_write(BECC_ICMR, ICU_VALID_MASK);
	becc_intr_steer = 0;
	becc_write(BECC_ICSTR, becc_intr_steer);
	i80200_extirq_dispatch = becc_intr_dispatch;
	i80200_intr_enable(I80200_INTCTL_IM);
}

void
becc_intr_init(void)
{
	becc_intr_enabled = 0;
	becc_ipending = 0;
	for (int irq = 0; irq < BECC_NIRQ; irq++) {
		struct intrq *iq = &intrq[irq];
		TAILQ_INIT(&iq->iq_list);
		evcnt_attach_dynamic(&iq->iq_ev, EVCNT_TYPE_INTR, nullptr, "becc",
		    becc_irqnames[irq]);
	}
	curcpu()->ci_cpl = 0;
	calculate_masks();
	i80200_irq_init();
	hw_cpsr_set_if(HW_PSR_I, 0);
}

void *
becc_intr_establish(int irq, int ipl, int (*func)(void *), void *arg)
{
	if (irq < 0 || irq >= BECC_NIRQ)
		panic("becc_intr_establish: IRQ %d out of range", irq);
	// The level indexes the mask table: one past it would mask at random.
	if (ipl < 0 || ipl >= NIPL)
		panic("becc_intr_establish: IPL %d out of range", ipl);
	struct intrhand *ih = (struct intrhand *)kmem_alloc(sizeof(*ih), KM_NOSLEEP);
	if (ih == nullptr)
		return nullptr;
	ih->ih_func = func;
	ih->ih_arg = arg;
	ih->ih_ipl = ipl;
	ih->ih_irq = irq;
	const uint32_t s = disable_interrupts();
	TAILQ_INSERT_TAIL(&intrq[irq].iq_list, ih, ih_list);
	calculate_masks();
	restore_interrupts(s);
	return ih;
}

void
becc_intr_disestablish(void *cookie)
{
	struct intrhand *ih = (struct intrhand *)cookie;
	const uint32_t s = disable_interrupts();
	TAILQ_REMOVE(&intrq[ih->ih_irq].iq_list, ih, ih_list);
	calculate_masks();
	restore_interrupts(s);
	kmem_free(ih, sizeof(*ih));
}

// The core's external IRQ: entered with IRQs disabled. Sources are served
// lowest first; a blocked one stays masked until a drop unblocks it.
void
becc_intr_dispatch(struct trapframe *frame)
{
	struct cpu_info * const ci = curcpu();
	const uint32_t pcpl = (uint32_t)ci->ci_cpl;
	uint32_t hwpend = becc_read(BECC_ICSR) & becc_intr_enabled;
	becc_intr_enabled &= ~hwpend;
	mask_write();

	while (hwpend != 0) {
		const int irq = __builtin_ctz(hwpend);
		const uint32_t ibit = 1u << irq;
		hwpend &= ~ibit;
		if (pcpl & ibit) {
			becc_ipending |= ibit;
			continue;
		}
		becc_ipending &= ~ibit;
		struct intrq *iq = &intrq[irq];
		iq->iq_ev.ev_count++;
		ci->ci_data.cpu_nintr++;
		struct intrhand *ih, *next;
		TAILQ_FOREACH_SAFE(ih, &iq->iq_list, ih_list, next) {
			ci->ci_cpl = (int)(pcpl | becc_imask[ih->ih_ipl]);
			const uint32_t oldirqstate = hw_cpsr_set_if(HW_PSR_I, 0);
			(void)(*ih->ih_func)(ih->ih_arg != nullptr ? ih->ih_arg : (void *)frame);
			restore_interrupts(oldirqstate);
		}
		becc_intr_enabled |= ibit;
		mask_write();
		ci->ci_cpl = (int)pcpl;
	}
	const uint32_t now = becc_ipending & ~pcpl;
	if (now != 0) {
		becc_intr_enabled |= now;
		mask_write();
	}
}

void
becc_splx(int mask)
{
	curcpu()->ci_cpl = mask;
	__insn_barrier();
	unblock_pending((uint32_t)mask);
}

// The mask model's entries, which "machine/intr.h" inlines.
int
intr_mask_splraise(int ipl)
{
	struct cpu_info * const ci = curcpu();
	const int old = ci->ci_cpl;
	ci->ci_cpl = (int)((uint32_t)old | becc_imask[ipl]);
	return old;
}

int
intr_mask_spllower(int ipl)
{
	const int old = curcpu()->ci_cpl;
	becc_splx((int)becc_imask[ipl]);
	return old;
}

void
intr_mask_splx(int saved)
{
	becc_splx(saved);
}

void
intr_mask_irq_dispatch(struct trapframe *tf)
{
	becc_intr_dispatch(tf);
}

void *
intr_establish(int irq, int ipl, int, int (*func)(void *), void *arg)
{
	return becc_intr_establish(irq, ipl, func, arg);
}

void
intr_disestablish(void *ih)
{
	becc_intr_disestablish(ih);
}

// The IQ80310-family board interrupts: the board logic's sources (status
// and mask bytes, the IQ80310's three more in a byte of their own) on the
// core's external IRQ, handler queues per source and the priority levels
// over them. The image builds with the mask model of "machine/intr.h":
// ci_cpl is the set of sources blocked at the current level. While a
// blocked source is pending the external IRQ stays off at the core; the
// drop to a level blocking no source turns it on again.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/bus.h"
#include "sys/evcnt.h"
#include "sys/queue.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/intr.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/xscale/i80200_intr.h"
#include "arch/brimos/iopobio/obiovar.h"
#include "arch/brimos/iq80310/iq80310var.h"

const char intr_model_owner[] = "mask";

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
	uint32_t iq_mask;	// sources blocked while its handlers run
	uint32_t iq_levels;	// bit n: a handler at level n
	int	 iq_ist;
	char	 iq_name[16];
};

struct intrq intrq[IQ80310_NIRQ];

// The mask register covers sources 0-4 only.
constexpr uint32_t XINT3_SOURCES = 0x1f;
constexpr uint32_t I80200_SOURCES = I80200_INTCTL_IM | I80200_INTCTL_PM;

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
	bus_space_write_1(&obio_bs_tag, IQ80310_XINT3_MASK, 0,
	    (uint8_t)(~iq80310_intr_enabled & XINT3_SOURCES));
}

uint32_t
board_status(void)
{
	uint32_t s = bus_space_read_1(&obio_bs_tag, IQ80310_XINT3_STATUS, 0) & XINT3_SOURCES;
	if (iq80310_board.sources & ~XINT3_SOURCES)
		s |= (uint32_t)(bus_space_read_1(&obio_bs_tag, IQ80310_XINT0_STATUS, 0) & 0x7) << 5;
	return s;
}

// The sources with no mask bit are always enabled.
inline uint32_t
always_enabled(void)
{
	return iq80310_board.sources & ~XINT3_SOURCES;
}

// With IRQs disabled.
void
iq80310_intr_calculate_masks(void)
{
	for (int irq = 0; irq < IQ80310_NIRQ; irq++) {
		struct intrq *iq = &intrq[irq];
		iq80310_intr_enabled &= ~(1u << irq);
		iq80310_intr_enabled |= always_enabled();
		mask_write();
		uint32_t levels = 0;
		struct intrhand *ih;
		TAILQ_FOREACH(ih, &iq->iq_list, ih_list)
			levels |= 1u << ih->ih_ipl;
		iq->iq_levels = levels;
	}
	for (int ipl = 0; ipl < NIPL; ipl++) {
		uint32_t irqs = 0;
		for (int irq = 0; irq < IQ80310_NIRQ; irq++)
			if (intrq[irq].iq_levels & (1u << ipl))
				irqs |= 1u << irq;
		iq80310_imask[ipl] = irqs;
	}
	iq80310_imask[IPL_NONE] = 0;
	iq80310_imask[IPL_SOFTCLOCK] = 0;
	iq80310_imask[IPL_SOFTNET] = 0;
	iq80310_imask[IPL_SOFTSERIAL] = iq80310_imask[IPL_VM];
	iq80310_imask[IPL_SCHED] |= iq80310_imask[IPL_VM];
	iq80310_imask[IPL_HIGH] |= iq80310_imask[IPL_SCHED];
	for (int irq = 0; irq < IQ80310_NIRQ; irq++) {
		struct intrq *iq = &intrq[irq];
		uint32_t irqs = 1u << irq;
		if (!TAILQ_EMPTY(&iq->iq_list)) {
			iq80310_intr_enabled |= 1u << irq;
			mask_write();
		}
		struct intrhand *ih;
		TAILQ_FOREACH(ih, &iq->iq_list, ih_list)
			irqs |= iq80310_imask[ih->ih_ipl];
		iq->iq_mask = irqs;
	}
}

// After a drop: with no source blocked and one pending, the core takes
// the external IRQ again and the source, still asserted, comes in.
inline void
reenable_test(uint32_t mask)
{
	if ((mask & iq80310_board.sources) == 0 && iq80310_ipending != 0) {
		i80200_intr_enable(I80200_SOURCES);
		hw_intr_point();
	} else if (__predict_false(hw_intr_pending != 0)) {
		hw_intr_point();
	}
}

} // namespace

uint32_t iq80310_imask[NIPL];
uint32_t iq80310_ipending;
uint32_t iq80310_intr_enabled;

void
iq80310_intr_init(void)
{
	for (int irq = 0; irq < IQ80310_NIRQ; irq++) {
		struct intrq *iq = &intrq[irq];
		TAILQ_INIT(&iq->iq_list);
		snprintf(iq->iq_name, sizeof(iq->iq_name), "irq %d", irq);
	}
	iq80310_intr_enabled = always_enabled();
	iq80310_ipending = 0;
	curcpu()->ci_cpl = 0;
	iq80310_intr_calculate_masks();
	i80200_extirq_dispatch = iq80310_intr_dispatch;
	i80200_irq_init();
	i80200_intr_enable(I80200_SOURCES);
	hw_cpsr_set_if(HW_PSR_I, 0);
}

void
iq80310_intr_evcnt_attach(void)
{
	for (int irq = 0; irq < IQ80310_NIRQ; irq++)
		evcnt_attach_dynamic(&intrq[irq].iq_ev, EVCNT_TYPE_INTR, nullptr, "iq80310",
		    intrq[irq].iq_name);
}

void *
iq80310_intr_establish(int irq, int ipl, int (*func)(void *), void *arg)
{
	if (irq < 0 || irq >= IQ80310_NIRQ)
		panic("iq80310_intr_establish: IRQ %d out of range", irq);
	// The level indexes the mask table: one past it would mask at random.
	if (ipl < 0 || ipl >= NIPL)
		panic("iq80310_intr_establish: IPL %d out of range", ipl);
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
	iq80310_intr_calculate_masks();
	restore_interrupts(s);
	return ih;
}

void
iq80310_intr_disestablish(void *cookie)
{
	struct intrhand *ih = (struct intrhand *)cookie;
	struct intrq *iq = &intrq[ih->ih_irq];
	const uint32_t s = disable_interrupts();
	TAILQ_REMOVE(&iq->iq_list, ih, ih_list);
	iq80310_intr_calculate_masks();
	restore_interrupts(s);
	kmem_free(ih, sizeof(*ih));
}

// The core's external IRQ: entered with IRQs disabled.
void
iq80310_intr_dispatch(struct trapframe *frame)
{
	struct cpu_info * const ci = curcpu();
	i80200_intr_disable(I80200_SOURCES);
	uint32_t active = board_status() & iq80310_intr_enabled & iq80310_board.sources;
	const uint32_t pcpl = (uint32_t)ci->ci_cpl;

	while (active != 0) {
		const int irq = __builtin_ctz(active);
		const uint32_t ibit = 1u << irq;
		active &= ~ibit;
		if (pcpl & ibit) {
			iq80310_ipending |= ibit;
			continue;
		}
		struct intrq *iq = &intrq[irq];
		iq->iq_ev.ev_count++;
		ci->ci_data.cpu_nintr++;
		iq80310_ipending &= ~ibit;
		ci->ci_cpl = (int)(pcpl | iq->iq_mask);
		const uint32_t oldirqstate = hw_cpsr_set_if(HW_PSR_I, 0);
		struct intrhand *ih, *next;
		TAILQ_FOREACH_SAFE(ih, &iq->iq_list, ih_list, next)
			(void)(*ih->ih_func)(ih->ih_arg != nullptr ? ih->ih_arg : (void *)frame);
		restore_interrupts(oldirqstate);
		ci->ci_cpl = (int)pcpl;
	}
	if (iq80310_ipending == 0)
		i80200_intr_enable(I80200_SOURCES);
}

void
iq80310_splx(int mask)
{
	curcpu()->ci_cpl = mask;
	__insn_barrier();
	reenable_test((uint32_t)mask);
}

// The mask model's entries, which "machine/intr.h" inlines.
int
intr_mask_splraise(int ipl)
{
	struct cpu_info * const ci = curcpu();
	const int old = ci->ci_cpl;
	ci->ci_cpl = (int)((uint32_t)old | iq80310_imask[ipl]);
	return old;
}

int
intr_mask_spllower(int ipl)
{
	const int old = curcpu()->ci_cpl;
	iq80310_splx((int)iq80310_imask[ipl]);
	return old;
}

void
intr_mask_splx(int saved)
{
	iq80310_splx(saved);
}

void
intr_mask_irq_dispatch(struct trapframe *tf)
{
	iq80310_intr_dispatch(tf);
}

void *
intr_establish(int irq, int ipl, int, int (*func)(void *), void *arg)
{
	return iq80310_intr_establish(irq, ipl, func, arg);
}

void
intr_disestablish(void *ih)
{
	iq80310_intr_disestablish(ih);
}

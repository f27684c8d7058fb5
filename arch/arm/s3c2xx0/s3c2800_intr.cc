// The S3C2800 interrupt controller: 29 sources, a set INTMSK bit enabling
// its source; the IRQ dispatcher over IRQPND, highest source first, handler
// registration and the external interrupts' trigger codes.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/arm32/irq_frame.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/s3c2xx0/s3c2800reg.h"
#include "arch/arm/s3c2xx0/s3c2800var.h"

// By interrupt type, as the S3C24x0's codes.
const uint8_t s3c2800_ist[7] = {0, 2, 2, 0, 1, 4, 6};

namespace {

inline uint32_t
icu_read(uint32_t off)
{
	return bs_reg_read(intctl_base + off, 4);
}

inline void
icu_write(uint32_t off, uint32_t v)
{
	bs_reg_write(intctl_base + off, 4, v);
}

inline uint32_t
pending(void)
{
	return icu_read(INTCTL_IRQPND) & ((1u << S3C2800_NIRQ) - 1);
}

void
irq_entry(void *uregs)
{
	struct trapframe tf;

	arm32_irq_frame(uregs, &tf);
	struct cpu_info * const ci = curcpu();
	ci->ci_intr_depth++;
	s3c2800_irq_handler(&tf);
	ci->ci_intr_depth--;
}

} // namespace

void
s3c2800_intr_init(struct s3c2xx0_softc *sc)
{
	intctl_base = (vaddr_t)(*sc->sc_iot->bs_vaddr)(sc->sc_iot->bs_cookie, sc->sc_intctl_ioh);
	s3c2xx0_intr_mask_reg = intctl_base + INTCTL_INTMSK;
	s3c2xx0_intr_mask_enables = true;
	icu_write(INTCTL_SRCPND, ~0u);
	for (int i = 0; i < NIPL; i++)
		s3c2xx0_imask[i] = 0;
	hw_set_entry(HW_EXC_IRQ, irq_entry);
	s3c2xx0_intr_init(handler, S3C2800_NIRQ);
}

// Called with IRQs disabled; a handler runs with them enabled at its own
// level at least.
void
s3c2800_irq_handler(struct trapframe *frame)
{
	struct cpu_info * const ci = curcpu();
	const int saved = ci->ci_cpl;
	for (uint32_t p = pending(); p != 0; p = pending()) {
		const int n = 31 - __builtin_clz(p);
		struct s3c2xx0_intr_handler *h = &handler[n];
		if (h->level > saved)
			s3c2xx0_splx(h->level);
		if (((1u << n) & S3C2800_SRCPND_KEEP) == 0)
			icu_write(INTCTL_SRCPND, 1u << n);
		hw_cpsr_set_if(HW_PSR_I, 0);
		(void)(*h->func)(h->cookie != nullptr ? h->cookie : (void *)frame);
		hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
		s3c2xx0_splx(saved);
	}
}

void *
s3c2800_intr_establish(int irq, int level, int type, int (*func)(void *), void *cookie)
{
	if (irq < 0 || irq >= S3C2800_NIRQ || type < IST_NONE || type > IST_EDGE_RISING)
		panic("intr_establish: bogus irq or type");
	// The dispatcher raises to the handler's level through the mask table.
	if (level < 0 || level >= NIPL)
		panic("intr_establish: bogus level %d", level);
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	handler[irq].func = func;
	handler[irq].cookie = cookie;
	handler[irq].level = level;
	s3c2xx0_update_intr_masks(irq, level);
	if (irq <= S3C2800_INT_EXT_MAX) {
		struct s3c2xx0_softc *sc = s3c2xx0_softc;
		const u_int sh = 4 * (u_int)irq;
		uint32_t v = bus_space_read_4(sc->sc_iot, sc->sc_gpio_ioh, GPIO_EXTINTR);
		v = (v & ~(0xfu << sh)) | ((uint32_t)s3c2800_ist[type] << sh);
		bus_space_write_4(sc->sc_iot, sc->sc_gpio_ioh, GPIO_EXTINTR, v);
	}
	s3c2xx0_splx(curcpu()->ci_cpl);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
	return &handler[irq];
}

// With IRQs disabled: the sources a driver turns off and on at the
// controller, through the mask every level change applies.
void
s3c2800_intr_disable(uint32_t bits)
{
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	global_intr_mask &= ~bits;
	s3c2xx0_splx(curcpu()->ci_cpl);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
}

void
s3c2800_intr_enable(uint32_t bits)
{
	const uint32_t s = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	global_intr_mask |= bits;
	s3c2xx0_splx(curcpu()->ci_cpl);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, s & (HW_PSR_I | HW_PSR_F));
}

// What the drivers call.
void *
intr_establish(int irq, int ipl, int type, int (*func)(void *), void *arg)
{
	return s3c2800_intr_establish(irq, ipl, type, func, arg);
}

void
intr_disestablish(void *)
{
	panic("intr_disestablish: not supported");
}

void
intr_mask_irq_dispatch(struct trapframe *tf)
{
	s3c2800_irq_handler(tf);
}

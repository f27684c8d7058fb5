// The S3C2410 interrupt controller: the IRQ dispatcher over INTPND and
// INTOFFSET, the cascade of the UARTs' and the ADC's sub-sources, handler
// registration and the external interrupts' trigger set-up.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/arm32/irq_frame.h"
#include "arch/arm/arm32/bus_space_access.h"
#include "arch/arm/s3c2xx0/s3c2410reg.h"
#include "arch/arm/s3c2xx0/s3c2xx0var.h"

// The SoC's trigger set-up of external interrupts 0-3 (the S3C2440's
// also selects the pin's function).
void (*s3c24x0_setup_extint)(int extint, int type) = s3c2410_setup_extint;

// By interrupt type (none, pulse, edge, level, high level, falling edge,
// rising edge, both edges): low level 0, high level 1, falling edge 2,
// rising edge 4, both edges 6.
const uint8_t s3c24x0_ist[8] = {0, 2, 2, 0, 1, 2, 4, 6};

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
disable_interrupts(uint32_t bits)
{
	return hw_cpsr_set_if(bits, bits);
}

inline void
restore_interrupts(uint32_t old)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, old & (HW_PSR_I | HW_PSR_F));
}

// The main source of each sub-source.
constexpr int subirq_to_main[11] = {
	S3C2410_INT_UART0, S3C2410_INT_UART0, S3C2410_INT_UART0,
	S3C2410_INT_UART1, S3C2410_INT_UART1, S3C2410_INT_UART1,
	S3C2410_INT_UART2, S3C2410_INT_UART2, S3C2410_INT_UART2,
	S3C2410_INT_ADCTC, S3C2410_INT_ADCTC,
};

// A group's pending sub-sources, each acknowledged and served with the
// interrupts as they were on entry.
int
cascade_irq_handler(void *cookie)
{
	const int group = (int)(intptr_t)cookie;
	const uint32_t s = disable_interrupts(HW_PSR_I);
	uint32_t pending = icu_read(INTCTL_SUBSRCPND) & ~icu_read(INTCTL_INTSUBMSK) &
	    (7u << (3 * (group - 1)));
	for (int bit = 3 * (group - 1); pending != 0 && bit < 11; bit++) {
		const uint32_t b = 1u << bit;
		if ((pending & b) == 0)
			continue;
		icu_write(INTCTL_SUBSRCPND, b);
		pending &= ~b;
		restore_interrupts(s);
		struct s3c2xx0_intr_handler *h = &handler[S3C2410_SUBIRQ_MIN + bit];
		(void)(*h->func)(h->cookie);
		disable_interrupts(HW_PSR_I);
	}
	restore_interrupts(s);
	return 1;
}

void
irq_entry(void *uregs)
{
	struct trapframe tf;

	arm32_irq_frame(uregs, &tf);
	struct cpu_info * const ci = curcpu();
	ci->ci_intr_depth++;
	s3c2410_irq_handler(&tf);
	ci->ci_intr_depth--;
}

} // namespace

void
s3c2410_intr_init(struct s3c2xx0_softc *sc)
{
	intctl_base = (vaddr_t)(*sc->sc_iot->bs_vaddr)(sc->sc_iot->bs_cookie, sc->sc_intctl_ioh);
	s3c2xx0_intr_mask_reg = intctl_base + INTCTL_INTMSK;
	icu_write(INTCTL_SRCPND, ~0u);
	icu_write(INTCTL_INTPND, ~0u);
	icu_write(INTCTL_INTSUBMSK, 0x7ff);
	for (int i = 0; i < NIPL; i++)
		s3c2xx0_imask[i] = 0;
	hw_set_entry(HW_EXC_IRQ, irq_entry);
	s3c2xx0_intr_init(handler, S3C2XX0_NSLOTS);
}

// Called with IRQs disabled; a handler runs with them enabled at its own
// level at least.
void
s3c2410_irq_handler(struct trapframe *frame)
{
	struct cpu_info * const ci = curcpu();
	const int saved = ci->ci_cpl;
	while (icu_read(INTCTL_INTPND) != 0) {
		const int n = (int)(icu_read(INTCTL_INTOFFSET) & 31);
		struct s3c2xx0_intr_handler *h = &handler[n];
		if (h->level > ci->ci_cpl)
			s3c2xx0_splx(h->level);
		icu_write(INTCTL_SRCPND, 1u << n);
		icu_write(INTCTL_INTPND, 1u << n);
		ci->ci_data.cpu_nintr++;
		h->ev.ev_count++;
		hw_cpsr_set_if(HW_PSR_I, 0);
		(void)(*h->func)(h->cookie != nullptr ? h->cookie : (void *)frame);
		hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
		s3c2xx0_splx(saved);
	}
}

void *
s3c24x0_intr_establish(int irq, int level, int type, int (*func)(void *), void *cookie)
{
	if (irq < 0 || irq > S3C2410_SUBIRQ_MAX || type < IST_NONE || type > IST_EDGE_RISING)
		panic("intr_establish: bogus irq or type");
	// The dispatcher raises to the handler's level through the mask table.
	if (level < 0 || level >= NIPL)
		panic("intr_establish: bogus level %d", level);
	const uint32_t s = disable_interrupts(HW_PSR_I);
	handler[irq].func = func;
	handler[irq].cookie = cookie;
	handler[irq].level = level;
	if (irq < S3C2410_SUBIRQ_MIN) {
		s3c2xx0_update_intr_masks(irq, level);
		if (irq < 4)
			(*s3c24x0_setup_extint)(irq, type);
		s3c2xx0_splx(curcpu()->ci_cpl);
	} else {
		const int sub = irq - S3C2410_SUBIRQ_MIN;
		const int main = subirq_to_main[sub];
		if (handler[main].func != cascade_irq_handler)
			(void)s3c24x0_intr_establish(main, level, type, cascade_irq_handler,
			    (void *)(intptr_t)(sub / 3 + 1));
		icu_write(INTCTL_INTSUBMSK, icu_read(INTCTL_INTSUBMSK) & ~(1u << sub));
	}
	restore_interrupts(s);
	return &handler[irq];
}

void
s3c2410_mask_subinterrupts(uint32_t bits)
{
	const uint32_t s = disable_interrupts(HW_PSR_I | HW_PSR_F);
	icu_write(INTCTL_INTSUBMSK, icu_read(INTCTL_INTSUBMSK) | bits);
	restore_interrupts(s);
}

void
s3c2410_unmask_subinterrupts(uint32_t bits)
{
	const uint32_t s = disable_interrupts(HW_PSR_I | HW_PSR_F);
	icu_write(INTCTL_INTSUBMSK, icu_read(INTCTL_INTSUBMSK) & ~bits);
	restore_interrupts(s);
}

void
s3c2410_setup_extint(int extint, int type)
{
	struct s3c2xx0_softc *sc = s3c2xx0_softc;
	const uint32_t s = disable_interrupts(HW_PSR_I);
	const bus_size_t reg = GPIO_EXTINT0 + 4 * (uint32_t)(extint / 8);
	const u_int sh = 4 * (u_int)(extint % 8);
	uint32_t v = bus_space_read_4(sc->sc_iot, sc->sc_gpio_ioh, reg);
	v = (v & ~(7u << sh)) | ((uint32_t)s3c24x0_ist[type] << sh);
	bus_space_write_4(sc->sc_iot, sc->sc_gpio_ioh, reg, v);
	restore_interrupts(s);
}

// What the drivers call.
void *
intr_establish(int irq, int ipl, int type, int (*func)(void *), void *arg)
{
	return s3c24x0_intr_establish(irq, ipl, type, func, arg);
}

void
intr_disestablish(void *)
{
	panic("intr_disestablish: not supported");
}

void
intr_mask_irq_dispatch(struct trapframe *tf)
{
	s3c2410_irq_handler(tf);
}

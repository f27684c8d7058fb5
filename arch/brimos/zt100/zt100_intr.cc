// The ZT100's mask model of the interrupt levels over its controller, its
// IRQ dispatcher and establish routine, and its clock: the timer's period
// interrupt, the free-running count as time counter, delay.
//
// ci_cpl is the set of blocked sources. Raising the level only adds to it;
// a source that comes in blocked is masked at the controller and held
// pending, and the lowering that lets it through unmasks it, so the
// controller delivers it again.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/timetc.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/arm32/irq_frame.h"
#include "arch/arm/include/intr.h"
#include "arch/brimos/zt100/zt100var.h"

static_assert(sizeof(int) * 8 >= 32, "a blocked set of 32 sources fits ci_cpl");

const char intr_model_owner[] = "mask";

extern int hz;

namespace {

struct zt100_handler {
	int	(*func)(void *);
	void	*arg;
	int	ipl;
};
struct zt100_handler handlers[32];
// The sources blocked at each level: those established at it or below.
uint32_t imask[NIPL];
uint32_t ipending;

inline uint32_t
reg_read(bus_addr_t a)
{
	uint32_t v = 0;
	hw_reg_read((uint32_t)a, 4, &v);
	return v;
}

inline void
reg_write(bus_addr_t a, uint32_t v)
{
	hw_reg_write((uint32_t)a, 4, v);
}

inline uint32_t
blocked(void)
{
	return (uint32_t)curcpu()->ci_cpl;
}

void
irq_entry(void *uregs)
{
	struct trapframe tf;

	arm32_irq_frame(uregs, &tf);
	intr_mask_irq_dispatch(&tf);
}

u_int
zt100_get_timecount(struct timecounter *)
{
	return reg_read(ZT100_TIMER + ZT100_TMR_FREE);
}

struct timecounter zt100_timecounter = {
	.tc_get_timecount = zt100_get_timecount,
	.tc_poll_pps = nullptr,
	.tc_counter_mask = 0xffffffff,
	.tc_frequency = ZT100_TMR_HZ,
	.tc_name = "zt100tmr",
	.tc_quality = 100,
	.tc_priv = nullptr,
	.tc_next = nullptr,
};

int
clockhandler(void *arg)
{
	reg_write(ZT100_TIMER + ZT100_TMR_STATUS, 1);
	hardclock((struct clockframe *)arg);
	return 1;
}

} // namespace

// Sources are taken lowest number first; each runs with the set of its
// own level added, so what it blocks waits for it.
void
intr_mask_irq_dispatch(struct trapframe *tf)
{
	struct cpu_info * const ci = curcpu();
	const uint32_t mask = reg_read(ZT100_INTC + ZT100_INTC_MASK);
	const uint32_t asserted = reg_read(ZT100_INTC + ZT100_INTC_CAUSE) & mask;
	const uint32_t held = asserted & blocked();

	if (held != 0) {
		ipending |= held;
		reg_write(ZT100_INTC + ZT100_INTC_MASK, mask & ~held);
	}
	uint32_t run = asserted & ~held;
	ci->ci_intr_depth++;
	while (run != 0) {
		const int irq = __builtin_ctz(run);
		run &= run - 1;
		const struct zt100_handler *h = &handlers[irq];
		const int saved = ci->ci_cpl;
		ci->ci_cpl = (int)(blocked() | imask[h->ipl]);
		// Established with a null argument: the interrupted context.
		if (h->func != nullptr)
			(*h->func)(h->arg != nullptr ? h->arg : (void *)tf);
		ci->ci_cpl = saved;
	}
	ci->ci_intr_depth--;
}

void
zt100_intr_init(void)
{
	memset(handlers, 0, sizeof(handlers));
	memset(imask, 0, sizeof(imask));
	imask[IPL_HIGH] = ~0u;
	ipending = 0;
	reg_write(ZT100_INTC + ZT100_INTC_MASK, 0);
	curcpu()->ci_cpl = 0;
	hw_set_entry(HW_EXC_IRQ, irq_entry);
}

void *
intr_establish(int irq, int ipl, int type, int (*func)(void *), void *arg)
{
	if (irq < 0 || irq >= 32 || ipl <= IPL_NONE || ipl >= NIPL)
		return nullptr;
	const int s = splhigh();
	handlers[irq] = {func, arg, ipl};
	for (int l = ipl; l < NIPL; l++)
		imask[l] |= 1u << irq;
	reg_write(ZT100_INTC + ZT100_INTC_MASK,
	    reg_read(ZT100_INTC + ZT100_INTC_MASK) | 1u << irq);
	splx(s);
	return &handlers[irq];
}

void
intr_disestablish(void *ih)
{
	struct zt100_handler *h = (struct zt100_handler *)ih;
	const int irq = (int)(h - handlers);
	const int s = splhigh();
	reg_write(ZT100_INTC + ZT100_INTC_MASK,
	    reg_read(ZT100_INTC + ZT100_INTC_MASK) & ~(1u << irq));
	for (int l = 0; l < NIPL; l++)
		imask[l] &= ~(1u << irq);
	imask[IPL_HIGH] = ~0u;
	*h = {};
	splx(s);
}

int
intr_mask_splraise(int ipl)
{
	struct cpu_info * const ci = curcpu();
	const int old = ci->ci_cpl;
	ci->ci_cpl = (int)(blocked() | imask[ipl]);
	return old;
}

int
intr_mask_spllower(int ipl)
{
	const int old = curcpu()->ci_cpl;
	intr_mask_splx((int)imask[ipl]);
	return old;
}

void
intr_mask_splx(int savedmask)
{
	curcpu()->ci_cpl = savedmask;
	__insn_barrier();
	const uint32_t through = ipending & ~(uint32_t)savedmask;
	if (__predict_true(through == 0 && hw_intr_pending == 0))
		return;
	if (through != 0) {
		ipending &= ~through;
		reg_write(ZT100_INTC + ZT100_INTC_MASK,
		    reg_read(ZT100_INTC + ZT100_INTC_MASK) | through);
	}
	hw_intr_point();
}

void
cpu_initclocks(void)
{
	aprint_normal("zt100tmr0 at mainbus0: %d Hz clock\n", hz);
	reg_write(ZT100_TIMER + ZT100_TMR_LOAD, (uint32_t)(ZT100_TMR_HZ / hz));
	reg_write(ZT100_TIMER + ZT100_TMR_CTRL, ZT100_TMR_EN | ZT100_TMR_PERIODIC | ZT100_TMR_IE);
	if (intr_establish(ZT100_IRQ_TIMER, IPL_CLOCK, IST_LEVEL, clockhandler, nullptr) == nullptr)
		panic("cpu_initclocks: unable to register timer interrupt");
	tc_init(&zt100_timecounter);
	hw_cpsr_set_if(HW_PSR_I, 0);
}

void
setstatclockrate(int rate)
{
	// There is no separate statistics clock.
}

void
delay(unsigned int us)
{
	hw_delay_ns((uint64_t)us * 1000);
}

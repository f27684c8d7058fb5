// A mask-model board over the test interrupt controller. Raising the
// level only adds to the blocked set; a source that comes in blocked is
// masked at the controller and held pending, and the lowering that lets it
// through unmasks it, so the machine delivers it again.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/hw.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "tests/arch/arm/mask_board.h"
#include "tests/arch/arm/tpic_regs.h"

static_assert(sizeof(int) * 8 >= 32, "a blocked set of 32 sources fits ci_cpl");

const char intr_model_owner[] = "mask";

uint32_t mask_board_imask[NIPL];
uint32_t mask_board_ipending;

namespace {

struct mask_handler {
	int	(*func)(void *);
	void	*arg;
	int	ipl;
};
struct mask_handler handlers[32];

uint32_t
ctl_read(uint32_t off)
{
	uint32_t v = 0;
	hw_reg_read(TPIC_BASE + off, 4, &v);
	return v;
}

void
ctl_write(uint32_t off, uint32_t v)
{
	hw_reg_write(TPIC_BASE + off, 4, v);
}

inline uint32_t
blocked(void)
{
	return (uint32_t)curcpu()->ci_cpl;
}

// Sources are taken lowest number first; each runs with the set of its
// own level added, so what it blocks waits for it.
void
mask_irq_entry(void *uregs)
{
	struct cpu_info * const ci = curcpu();
	const uint32_t asserted = ctl_read(TPIC_CAUSE) & ctl_read(TPIC_MASK);
	const uint32_t held = asserted & blocked();

	if (held != 0) {
		mask_board_ipending |= held;
		ctl_write(TPIC_MASK, ctl_read(TPIC_MASK) & ~held);
	}
	uint32_t run = asserted & ~held;
	ci->ci_intr_depth++;
	while (run != 0) {
		const int irq = __builtin_ctz(run);
		run &= run - 1;
		const struct mask_handler *h = &handlers[irq];
		const int saved = ci->ci_cpl;
		ci->ci_cpl = (int)(blocked() | mask_board_imask[h->ipl]);
		if (h->func != nullptr)
			(*h->func)(h->arg);
		ci->ci_cpl = saved;
	}
	ci->ci_intr_depth--;
}

} // namespace

void
mask_board_attach(void)
{
	memset(handlers, 0, sizeof(handlers));
	memset(mask_board_imask, 0, sizeof(mask_board_imask));
	mask_board_imask[IPL_HIGH] = ~0u;
	mask_board_ipending = 0;
	curcpu()->ci_cpl = 0;
	hw_set_entry(HW_EXC_IRQ, mask_irq_entry);
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
}

int
mask_board_establish(int irq, int ipl, int (*func)(void *), void *arg)
{
	if (irq < 0 || irq >= 32 || ipl <= IPL_NONE || ipl >= NIPL)
		return EINVAL;
	handlers[irq] = {func, arg, ipl};
	for (int l = ipl; l < NIPL; l++)
		mask_board_imask[l] |= 1u << irq;
	ctl_write(TPIC_MASK, ctl_read(TPIC_MASK) | 1u << irq);
	return 0;
}

int
intr_mask_splraise(int ipl)
{
	struct cpu_info * const ci = curcpu();
	const int old = ci->ci_cpl;

	KASSERT(ipl >= 0 && ipl < NIPL);
	ci->ci_cpl = (int)(blocked() | mask_board_imask[ipl]);
	return old;
}

int
intr_mask_spllower(int ipl)
{
	const int old = curcpu()->ci_cpl;

	KASSERT(ipl >= 0 && ipl < NIPL);
	intr_mask_splx((int)mask_board_imask[ipl]);
	return old;
}

void
intr_mask_splx(int savedmask)
{
	curcpu()->ci_cpl = savedmask;
	__insn_barrier();
	const uint32_t through = mask_board_ipending & ~(uint32_t)savedmask;
	// A line raised with no delivery point since is known to the machine
	// only: the delivery point sorts it.
	if (__predict_true(through == 0 && hw_intr_pending == 0))
		return;
	if (through != 0) {
		mask_board_ipending &= ~through;
		ctl_write(TPIC_MASK, ctl_read(TPIC_MASK) | through);
	}
	hw_intr_point();
}

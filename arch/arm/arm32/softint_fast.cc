// Fast soft interrupts: when the level drops below a pending soft level,
// that level's LWP runs at once on its own stack with the interrupted LWP
// pinned underneath, and the two switch directly, without the scheduler,
// unless a handler blocks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "sys/atomic.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/frame.h"

void	dosoftints(void);
void	softint_switch(struct lwp *, int);

// Each soft level's IPL; its pending bit is 1 << (IPL - IPL_SOFTCLOCK).
static constexpr int softint_ipl[SOFTINT_COUNT] = {
	[SOFTINT_BIO] = IPL_SOFTBIO,
	[SOFTINT_CLOCK] = IPL_SOFTCLOCK,
	[SOFTINT_SERIAL] = IPL_SOFTSERIAL,
	[SOFTINT_NET] = IPL_SOFTNET,
};

static constexpr uint32_t
softint_bit(u_int level)
{
	return 1u << (softint_ipl[level] - IPL_SOFTCLOCK);
}

static_assert(softint_bit(SOFTINT_CLOCK) == 0x1 && softint_bit(SOFTINT_BIO) == 0x2 &&
    softint_bit(SOFTINT_NET) == 0x4 && softint_bit(SOFTINT_SERIAL) == 0x8);

void
softint_init_md(struct lwp *l, u_int level, uintptr_t *machdep)
{
	struct cpu_info *ci = l->l_cpu;
	struct lwp **lp = &ci->ci_softlwps[level];

	KASSERTMSG(*lp == nullptr || *lp == l, "*lp == NULL || *lp == l");
	*lp = l;
	*machdep = softint_bit(level);
	KASSERT(level != SOFTINT_CLOCK || *machdep == (1 << (IPL_SOFTCLOCK - IPL_SOFTCLOCK)));
	KASSERT(level != SOFTINT_BIO || *machdep == (1 << (IPL_SOFTBIO - IPL_SOFTCLOCK)));
	KASSERT(level != SOFTINT_NET || *machdep == (1 << (IPL_SOFTNET - IPL_SOFTCLOCK)));
	KASSERT(level != SOFTINT_SERIAL || *machdep == (1 << (IPL_SOFTSERIAL - IPL_SOFTCLOCK)));
}

void
softint_trigger(uintptr_t machdep)
{
	struct cpu_info *ci = curcpu();

	ci->ci_softints = ci->ci_softints | (uint32_t)machdep;
}

void
dosoftints(void)
{
	struct cpu_info * const ci = curcpu();
	const int opl = ci->ci_cpl;
	static const u_int order[] = {SOFTINT_SERIAL, SOFTINT_NET, SOFTINT_BIO, SOFTINT_CLOCK};

	(void)splhigh();
	for (;;) {
		const uint32_t softints = ci->ci_softints & (0xFu << opl);
		KASSERT((softints != 0) == ((ci->ci_softints >> opl) != 0));
		KASSERT(opl == IPL_NONE || (softints & (1u << (opl - IPL_SOFTCLOCK))) == 0);
		if (softints == 0) {
			splx(opl);
			return;
		}
		bool ran = false;
		for (u_int level : order) {
			if ((softints & softint_bit(level)) == 0)
				continue;
			ci->ci_softints = ci->ci_softints & ~softint_bit(level);
			softint_switch(ci->ci_softlwps[level], softint_ipl[level]);
			ran = true;
			break;
		}
		if (!ran)
			panic("dosoftints wtf (softints=%u?, ipl=%d)", softints, opl);
	}
}

// What the soft LWP's fresh context starts with.
struct softint_start {
	struct lwp	*ss_pinned;
	int		 ss_ipl;
};

static void
softint_tramp_start(void *v)
{
	const struct softint_start *ss = (const struct softint_start *)v;
	struct lwp * const pinned = ss->ss_pinned;

	softint_dispatch(pinned, ss->ss_ipl);
	// No handler blocked: straight back to the pinned LWP, whose
	// softint_switch is waiting where it left.
	struct lwp * const l = curlwp;
	hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	hw_ctx_switch(lwp_getpcb(l)->pcb_ctx, lwp_getpcb(pinned)->pcb_ctx);
	panic("softint_switch: soft LWP resumed past its run");
}

void
softint_switch(struct lwp *l, int ipl)
{
	struct cpu_info * const ci = curcpu();
	struct lwp * const pinned = ci->ci_curlwp;
	struct pcb * const ppcb = lwp_getpcb(pinned);
	struct pcb * const spcb = lwp_getpcb(l);

	const uint32_t psr = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	ci->ci_curlwp = l;
	ci->ci_curpcb = spcb;
	// The soft LWP starts from the top of its stack every run.
	struct softint_start ss = {pinned, ipl};
	const vaddr_t stack_lo = roundup((vaddr_t)spcb + sizeof(*spcb), 16);
	const vaddr_t top = (vaddr_t)spcb->pcb_tf & ~(vaddr_t)15;
	hw_ctx_init(spcb->pcb_ctx, (void *)stack_lo, (uint32_t)(top - stack_lo), softint_tramp_start,
	    &ss);
	hw_cpsr_set_if(HW_PSR_I, 0);
	hw_ctx_switch(ppcb->pcb_ctx, spcb->pcb_ctx);

	hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	if (l->l_ctxswtch != 0) {
		// A handler blocked and the scheduler resumed us through its
		// switch: take back the spin-mutex count it crossed with.
		ci->ci_mtx_count++;
		membar_sync();
		l->l_ctxswtch = 0;
	}
	ci->ci_curlwp = pinned;
	ci->ci_curpcb = ppcb;
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, psr);
}

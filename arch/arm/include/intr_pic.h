#ifndef _ARM_INTR_PIC_H_
#define _ARM_INTR_PIC_H_

// The pic model of "machine/intr.h": ci_cpl holds the level number.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"

// Raising and lowering the level are a few instructions, as on the board:
// a lowering calls out only when something could be delivered, namely a
// level above the new one held pending by the pic layer, or an interrupt
// line the machine sees asserted.
extern volatile uint32_t pic_pending_ipls;
void	spl_lower_pending(int newipl);

inline int
_splraise(int newipl)
{
	struct cpu_info * const ci = curcpu();
	const int oldipl = ci->ci_cpl;

	KASSERT(newipl < NIPL);
	if (newipl > oldipl)
		ci->ci_cpl = newipl;
	return oldipl;
}

inline bool
spl_deliverable(int newipl)
{
	return __predict_false((pic_pending_ipls >> (newipl + 1)) != 0 || hw_intr_pending != 0 ||
	    (curcpu()->ci_softints >> newipl) != 0);
}

// The level is stored before the check, so an interrupt that comes in
// between is delivered at the new level rather than marked pending and
// left behind.
inline void
spl_lower(struct cpu_info *ci, int newipl)
{
	ci->ci_cpl = newipl;
	__insn_barrier();
	if (spl_deliverable(newipl))
		spl_lower_pending(newipl);
}

inline int
_spllower(int newipl)
{
	struct cpu_info * const ci = curcpu();
	const int oldipl = ci->ci_cpl;

	KASSERT(panicstr != nullptr || newipl <= oldipl);
	if (newipl < oldipl)
		spl_lower(ci, newipl);
	return oldipl;
}

// The part of splx that needs no call: true when done; false leaves the
// rest to splx_call(savedipl). A fast path that ends in splx_call as a tail
// call keeps nothing live across a call. A lowering needs no assertion: the
// new level is below the current one.
inline bool
splx_nocall(int savedipl)
{
	struct cpu_info * const ci = curcpu();

	if (savedipl < ci->ci_cpl) {
		ci->ci_cpl = savedipl;
		__insn_barrier();
		return !spl_deliverable(savedipl);
	}
	if (__predict_false(savedipl >= NIPL))
		return false;
	ci->ci_cpl = savedipl;
	return true;
}
void	splx_call(int savedipl);

inline void
splx(int savedipl)
{
	if (__predict_false(!splx_nocall(savedipl)))
		splx_call(savedipl);
}

#endif

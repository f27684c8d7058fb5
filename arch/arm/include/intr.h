#ifndef _ARM_INTR_H_
#define _ARM_INTR_H_

// Interrupt priority levels. Priority is a software notion: raising the
// level only records it in ci_cpl; an interrupt that arrives at or below
// the current level is held pending with its source masked, and lowering
// the level runs what became deliverable.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpu.h"

enum : int {
	IPL_NONE = 0,
	IPL_SOFTCLOCK = 1,
	IPL_SOFTBIO = 2,
	IPL_SOFTNET = 3,
	IPL_SOFTSERIAL = 4,
	IPL_VM = 5,
	IPL_SCHED = 6,
	IPL_HIGH = 7,
	NIPL = 8,
};

// The aliases the drivers use.
enum : int {
	IPL_BIO = IPL_VM,
	IPL_NET = IPL_VM,
	IPL_TTY = IPL_VM,
	IPL_SERIAL = IPL_HIGH,
	IPL_CLOCK = IPL_SCHED,
	IPL_STATCLOCK = IPL_SCHED,
};

// Trigger types handed to intr_establish.
enum : int {
	IST_NONE = 0,
	IST_PULSE = 1,
	IST_EDGE = 2,
	IST_LEVEL = 3,
	IST_LEVEL_LOW = IST_LEVEL,
	IST_LEVEL_HIGH = 4,
	IST_EDGE_FALLING = 5,
	IST_EDGE_RISING = 6,
	IST_EDGE_BOTH = 7,
};

typedef int ipl_t;
typedef struct {
	ipl_t _ipl;
} ipl_cookie_t;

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
	return __predict_false((pic_pending_ipls >> (newipl + 1)) != 0 || hw_intr_pending != 0);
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

inline int splraise(int ipl) { return _splraise(ipl); }
inline int spl0(void) { return _spllower(IPL_NONE); }
inline int splsoftclock(void) { return _splraise(IPL_SOFTCLOCK); }
inline int splsoftbio(void) { return _splraise(IPL_SOFTBIO); }
inline int splsoftnet(void) { return _splraise(IPL_SOFTNET); }
inline int splsoftserial(void) { return _splraise(IPL_SOFTSERIAL); }
inline int splvm(void) { return _splraise(IPL_VM); }
inline int splbio(void) { return _splraise(IPL_BIO); }
inline int splnet(void) { return _splraise(IPL_NET); }
inline int spltty(void) { return _splraise(IPL_TTY); }
inline int splserial(void) { return _splraise(IPL_SERIAL); }
inline int splsched(void) { return _splraise(IPL_SCHED); }
inline int splclock(void) { return _splraise(IPL_CLOCK); }
inline int splstatclock(void) { return _splraise(IPL_STATCLOCK); }
inline int splhigh(void) { return _splraise(IPL_HIGH); }

inline ipl_cookie_t
makeiplcookie(ipl_t ipl)
{
	return ipl_cookie_t{ipl};
}

inline int
splraiseipl(ipl_cookie_t icookie)
{
	return _splraise(icookie._ipl);
}

// Interrupt handlers on global IRQ numbers (the pic framework).
void	*intr_establish(int irq, int ipl, int type, int (*func)(void *), void *arg);
void	 intr_disestablish(void *ih);

#endif

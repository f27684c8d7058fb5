#ifndef _ARM_INTR_H_
#define _ARM_INTR_H_

// Interrupt priority levels. Priority is a software notion: raising the
// level only records it in ci_cpl; an interrupt that arrives at or below
// the current level is held pending with its source masked, and lowering
// the level runs what became deliverable. What ci_cpl holds (a level or a
// set of blocked sources) is the model's.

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

// The image's interrupt-level model: the pic framework's levels unless
// the image's libraries are all built with the mask model of its board
// (ZORVEX_INTR_MASK, see zorvex_intr_mask). Each model's implementation
// defines intr_model_owner, so an image holding both fails to link.
extern const char intr_model_owner[];
#if defined(ZORVEX_INTR_MASK)
#include "arch/arm/include/intr_mask.h"
#else
#include "arch/arm/include/intr_pic.h"
#endif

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

// Interrupt handlers on global IRQ numbers (the pic framework, or the
// mask-model board's own establish routine).
void	*intr_establish(int irq, int ipl, int type, int (*func)(void *), void *arg);
void	 intr_disestablish(void *ih);

#endif

#ifndef _SYS_INTR_H_
#define _SYS_INTR_H_

// Interrupt priority levels and interrupt handlers: the machine's own.

#include "machine/intr.h"

#endif

// Soft interrupts (kern/kern_softint.cc).
#ifndef _SYS_INTR_SOFTINT_
#define _SYS_INTR_SOFTINT_
#include "sys/link_set.h"
struct cpu_info;
struct lwp;

enum : u_int {
	SOFTINT_BIO = 0x00,
	SOFTINT_CLOCK = 0x01,
	SOFTINT_SERIAL = 0x02,
	SOFTINT_NET = 0x03,
	SOFTINT_COUNT = 0x04,
	SOFTINT_LEVELMASK = 0xff,
	SOFTINT_NOLOCK = 0x0100,
	SOFTINT_MPSAFE = SOFTINT_NOLOCK,
	SOFTINT_PENDING = 0x1000,
	SOFTINT_ACTIVE = 0x2000,
	SOFTINT_IMPMASK = 0xf000,
};

void	softint_init(struct cpu_info *);
void	*softint_establish(u_int, void (*)(void *), void *);
void	softint_disestablish(void *);
void	softint_schedule(void *);
void	schednetisr(int);
struct lwp *softint_picklwp(void);
void	softint_overlay(void);
void	softint_block(struct lwp *);
// One run of the current soft-interrupt LWP over the pinned one, at IPL s
// for its handlers (ports with fast soft interrupts).
void	softint_dispatch(struct lwp *pinned, int s);

// A network protocol's input handler: its record joins the link set
// netisrs beside the handler, and the first CPU's soft interrupts
// establish each one the image holds under its NETISR_ number.
struct netisr {
	int	ni_isr;
	void	(*ni_fn)(void *);
};
#define NETISR_HANDLER(isr, fn)                                              \
	static const struct netisr netisr_##fn = {isr, fn};                    \
	__link_set_add_rodata(netisrs, netisr_##fn)
__link_set_decl(netisrs, const struct netisr);
#endif

// The kernel side of the test interrupt controller: a root pic over the
// model's registers, its IRQ entry, and a log of the handlers that ran.
#ifndef _TESTS_ARCH_ARM_TPIC_H_
#define _TESTS_ARCH_ARM_TPIC_H_

#include "sys/types.h"
#include "arch/arm/pic/picvar.h"

extern struct pic_softc tpic;

// Registers the controller at global IRQ base 0, installs the IRQ entry and
// enables IRQs in the status register.
void	tpic_attach(void);
void	tpic_assert(int irq);
uint32_t tpic_mask(void);
void	tpic_clear(int irq);

// One handler run: its IRQ and the level it ran at.
struct tpic_run {
	int	irq;
	int	cpl;
};
extern struct tpic_run tpic_log[16];
extern int tpic_nlog;

// A handler that logs its run and clears its line; arg is the IRQ + 1.
int	tpic_handler(void *arg);
inline void *tpic_arg(int irq) { return (void *)(uintptr_t)(irq + 1); }

#endif

// A mask-model board over the test interrupt controller: its own level
// changes, establish routine and IRQ dispatcher, with ci_cpl the set of
// blocked sources.
#ifndef _TESTS_ARCH_ARM_MASK_BOARD_H_
#define _TESTS_ARCH_ARM_MASK_BOARD_H_

#include "sys/types.h"
#include "sys/intr.h"

// The sources blocked at each level: those established at it or below.
extern uint32_t mask_board_imask[NIPL];
// Sources that came in blocked, masked at the controller until a lowering
// lets them through.
extern uint32_t mask_board_ipending;

// Installs the IRQ entry, empties the tables and enables IRQs.
void	mask_board_attach(void);
int	mask_board_establish(int irq, int ipl, int (*func)(void *), void *arg);

#endif

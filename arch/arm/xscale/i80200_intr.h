#ifndef _ARM_XSCALE_I80200_INTR_H_
#define _ARM_XSCALE_I80200_INTR_H_

// The i80200 core's interrupt unit in coprocessor 13: two sources (the
// external IRQ, which a board's logic feeds, and the performance
// monitor), their enables and their steering to IRQ or FIQ.

#include "sys/types.h"

enum : uint32_t {
	I80200_INTCTL_IM = 0x2,		// external IRQ enabled
	I80200_INTCTL_PM = 0x4,		// performance monitor enabled
	I80200_INTSRC_PM = 0x10000000u,
	I80200_INTSRC_IRQ = 0x40000000u,
};

struct trapframe;

// The board's routine for the external IRQ; until a board installs one
// an external IRQ panics.
extern void (*i80200_extirq_dispatch)(struct trapframe *);
// The copy INTCTL is written from.
extern uint32_t i80200_intctl;

void	i80200_icu_init(void);
void	i80200_intr_enable(uint32_t bits);
void	i80200_intr_disable(uint32_t bits);
// The core's IRQ entry: the performance monitor, then the external IRQ.
void	i80200_irq_init(void);
uint32_t i80200_intsrc_read(void);

#endif

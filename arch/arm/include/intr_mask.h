#ifndef _ARM_INTR_MASK_H_
#define _ARM_INTR_MASK_H_

// The mask model of "machine/intr.h": the board supplies the level
// changes, and ci_cpl holds what its model keeps: the set of sources
// blocked at the current level (bit n: source n), or the level itself (the
// i80321's). Its splx stores that and enables, at its controller, the
// sources held pending that the new level lets through.

#include "sys/types.h"

int	intr_mask_splraise(int ipl);	// the old set
int	intr_mask_spllower(int ipl);	// the old set
void	intr_mask_splx(int savedmask);
// The board's IRQ dispatcher, for an interrupt taken in user mode.
struct trapframe;
void	intr_mask_irq_dispatch(struct trapframe *tf);

inline int _splraise(int ipl) { return intr_mask_splraise(ipl); }
inline int _spllower(int ipl) { return intr_mask_spllower(ipl); }
inline void splx(int savedmask) { intr_mask_splx(savedmask); }

// The pic model's split of splx, for callers that keep the call off their
// fast path: here all of splx is the board's call.
inline bool splx_nocall(int savedmask) { return false; }
inline void splx_call(int savedmask) { intr_mask_splx(savedmask); }

#endif

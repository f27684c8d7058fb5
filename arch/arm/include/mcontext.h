#ifndef _ARM_MCONTEXT_H_
#define _ARM_MCONTEXT_H_

// The machine context: a user's registers wherever a context crosses the
// user/kernel boundary (signal frames, getcontext, setcontext, new LWPs).

#include "sys/types.h"

enum {
	_REG_R0 = 0,
	_REG_R12 = 12,
	_REG_SP = 13,
	_REG_LR = 14,
	_REG_PC = 15,
	_REG_CPSR = 16,
	_NGREG = 17,
};

typedef uint32_t __gregset_t[_NGREG];

typedef struct {
	__gregset_t	 __gregs;
	uint8_t		 __fpu[140];	// no floating-point state on this CPU class
	uint32_t	 _mc_tlsbase;	// the thread pointer
} mcontext_t;
static_assert(sizeof(mcontext_t) == 212);
static_assert(offsetof(mcontext_t, __fpu) == 68);
static_assert(offsetof(mcontext_t, _mc_tlsbase) == 208);

#endif

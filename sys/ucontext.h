#ifndef _SYS_UCONTEXT_H_
#define _SYS_UCONTEXT_H_

// A user context: signal mask, stack, machine registers (256 bytes).

#include "sys/types.h"
#include "sys/signal.h"
#include "machine/mcontext.h"

typedef struct {
	uint32_t	 uc_flags;	// _UC_*
	uint32_t	 uc_link;	// the context to resume after this one
	sigset_t	 uc_sigmask;
	stack_t		 uc_stack;
	mcontext_t	 uc_mcontext;
	uint32_t	 __uc_pad[2];
} ucontext_t;
static_assert(sizeof(ucontext_t) == 256);
static_assert(offsetof(ucontext_t, uc_sigmask) == 8);
static_assert(offsetof(ucontext_t, uc_stack) == 24);
static_assert(offsetof(ucontext_t, uc_mcontext) == 36);

enum : uint32_t {
	_UC_SIGMASK = 0x1,
	_UC_CPU = 0x4,
	_UC_SETSTACK = 0x20000,
	_UC_CLRSTACK = 0x40000,
	_UC_TLSBASE = 0x80000,
};

#endif

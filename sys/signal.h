#ifndef _SYS_SIGNAL_H_
#define _SYS_SIGNAL_H_

// Signal numbers, masks and alternate stacks as programs see them.

#include "sys/types.h"

enum : int {
	SIGHUP = 1,
	SIGINT = 2,
	SIGQUIT = 3,
	SIGILL = 4,
	SIGTRAP = 5,
	SIGABRT = 6,
	SIGEMT = 7,
	SIGFPE = 8,
	SIGKILL = 9,
	SIGBUS = 10,
	SIGSEGV = 11,
	SIGSYS = 12,
	SIGPIPE = 13,
	SIGALRM = 14,
	SIGTERM = 15,
	NSIG = 64,
};

typedef struct {
	uint32_t __bits[4];
} sigset_t;
static_assert(sizeof(sigset_t) == 16);

// An alternate signal stack (the board's 32-bit layout).
typedef struct {
	uint32_t ss_sp;
	uint32_t ss_size;
	int32_t	 ss_flags;	// SS_*
} stack_t;
static_assert(sizeof(stack_t) == 12);

enum : int {
	SS_ONSTACK = 0x1,	// in use
	SS_DISABLE = 0x4,
};

// sa_flags
enum : int {
	SA_ONSTACK = 0x1,
	SA_RESTART = 0x2,
	SA_RESETHAND = 0x4,
	SA_NODEFER = 0x10,
	SA_SIGINFO = 0x40,
};

#endif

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
	SIGURG = 16,
	SIGSTOP = 17,
	SIGTSTP = 18,
	SIGCONT = 19,
	SIGCHLD = 20,
	SIGTTIN = 21,
	SIGTTOU = 22,
	SIGIO = 23,
	SIGXCPU = 24,
	SIGXFSZ = 25,
	SIGVTALRM = 26,
	SIGPROF = 27,
	SIGWINCH = 28,
	SIGINFO = 29,
	SIGUSR1 = 30,
	SIGUSR2 = 31,
	SIGPWR = 32,
	SIGRTMIN = 33,
	SIGRTMAX = 63,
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
	MINSIGSTKSZ = 8192,
};

// sa_flags
enum : int {
	SA_ONSTACK = 0x1,
	SA_RESTART = 0x2,
	SA_RESETHAND = 0x4,
	SA_NOCLDSTOP = 0x8,
	SA_NODEFER = 0x10,
	SA_NOCLDWAIT = 0x20,
	SA_SIGINFO = 0x40,
	SA_ALLBITS = 0xff,
};

// Handler values.
enum : uint32_t {
	SIG_DFL = 0,
	SIG_IGN = 1,
	SIG_CATCH = 2,	// internal: a user handler
};

// sigprocmask's how.
enum : int {
	SIG_BLOCK = 1,
	SIG_UNBLOCK = 2,
	SIG_SETMASK = 3,
};

// A signal action as programs give it (24 bytes).
struct sigaction {
	uint32_t sa_handler;	// SIG_DFL, SIG_IGN or a user address
	sigset_t sa_mask;
	int32_t	 sa_flags;
};
static_assert(sizeof(struct sigaction) == 24);
static_assert(offsetof(struct sigaction, sa_mask) == 4);
static_assert(offsetof(struct sigaction, sa_flags) == 20);

// The bit of signal n and its word.
inline uint32_t
__sigmask(int n)
{
	return 1u << ((n - 1) & 31);
}

inline int
__sigword(int n)
{
	return (n - 1) >> 5;
}

inline void
sigemptyset(sigset_t *s)
{
	s->__bits[0] = s->__bits[1] = s->__bits[2] = s->__bits[3] = 0;
}

inline void
sigfillset(sigset_t *s)
{
	s->__bits[0] = s->__bits[1] = s->__bits[2] = s->__bits[3] = 0xffffffffu;
}

inline void
sigaddset(sigset_t *s, int n)
{
	s->__bits[__sigword(n)] |= __sigmask(n);
}

inline void
sigdelset(sigset_t *s, int n)
{
	s->__bits[__sigword(n)] &= ~__sigmask(n);
}

inline bool
sigismember(const sigset_t *s, int n)
{
	return (s->__bits[__sigword(n)] & __sigmask(n)) != 0;
}

inline bool
sigisempty(const sigset_t *s)
{
	return (s->__bits[0] | s->__bits[1] | s->__bits[2] | s->__bits[3]) == 0;
}

inline void
sigplusset(const sigset_t *from, sigset_t *to)
{
	for (int i = 0; i < 4; i++)
		to->__bits[i] |= from->__bits[i];
}

inline void
sigminusset(const sigset_t *from, sigset_t *to)
{
	for (int i = 0; i < 4; i++)
		to->__bits[i] &= ~from->__bits[i];
}

#endif

// The signal calls of releases 1.3 and 4.3: one 32-bit mask word for
// signals 1-32, and the old action, vector, stack and context records.
#ifndef _COMPAT_COMMON_COMPAT_SIG_H_
#define _COMPAT_COMMON_COMPAT_SIG_H_

#include "sys/types.h"
#include "sys/signal.h"

// Defines the 32-bit signal records of the old calls, the converters between them and the native
// forms, and the argument blocks of the handlers. The one-word mask is shared by the action,
// vector and context records, so its width fixes their offsets. Assertions hold each record to its
// old size, since these bytes are copied directly to and from user memory.
typedef uint32_t sigset13_t;

struct sigaction13 {
	uint32_t osa_handler;
	sigset13_t osa_mask;
	int32_t osa_flags;
};
static_assert(sizeof(struct sigaction13) == 12);

struct sigvec43 {
	uint32_t sv_handler;
	sigset13_t sv_mask;
	int32_t sv_flags;
};
static_assert(sizeof(struct sigvec43) == 12);

struct sigaltstack13 {
	uint32_t ss_sp;
	uint32_t ss_size;
	int32_t ss_flags;
};
static_assert(sizeof(struct sigaltstack13) == 12);

// No size member exists, so converting to a native stack has to supply one.
struct sigstack43 {
	uint32_t ss_sp;
	int32_t ss_onstack;
};
static_assert(sizeof(struct sigstack43) == 8);

// The release-1.3 ARM signal context.
struct sigcontext13 {
	// Three words come before the thirteen registers, which start at 12 and end at 64; four more
	// words bring the total to 80.
	int32_t sc_onstack;
	sigset13_t sc_mask;
	uint32_t sc_spsr;
	uint32_t sc_r[13];
	uint32_t sc_usr_sp;
	uint32_t sc_usr_lr;
	uint32_t sc_svc_lr;
	uint32_t sc_pc;
};
static_assert(sizeof(struct sigcontext13) == 80);
static_assert(__builtin_offsetof(struct sigcontext13, sc_spsr) == 8);
static_assert(__builtin_offsetof(struct sigcontext13, sc_r) == 12);
static_assert(__builtin_offsetof(struct sigcontext13, sc_usr_sp) == 64);
static_assert(__builtin_offsetof(struct sigcontext13, sc_pc) == 76);

// The converters take the source first and the destination second, in both directions.
void	native_sigset_to_sigset13(const sigset_t *, sigset13_t *);
void	native_sigset13_to_sigset(const sigset13_t *, sigset_t *);
void	native_sigaction_to_sigaction13(const struct sigaction *, struct sigaction13 *);
void	native_sigaction13_to_sigaction(const struct sigaction13 *, struct sigaction *);
void	native_sigaction_to_sigvec43(const struct sigaction *, struct sigvec43 *);
void	native_sigvec43_to_sigaction(const struct sigvec43 *, struct sigaction *);
void	native_sigstack43_to_sigaltstack(const struct sigstack43 *, stack_t *);
void	native_sigaltstack_to_sigstack43(const stack_t *, struct sigstack43 *);

struct lwp;
// Creates the argument block and the handler prototype from one list, with user addresses held as
// 32-bit words.
#define COMPAT_SIG_CALL(name, ...) \
	struct name##_args { __VA_ARGS__; }; \
	int name(struct lwp *, const struct name##_args *, register_t *)
COMPAT_SIG_CALL(compat_13_sys_sigaction, int32_t signum; uint32_t nsa; uint32_t osa);
COMPAT_SIG_CALL(compat_13_sys_sigprocmask, int32_t how; uint32_t mask);
COMPAT_SIG_CALL(compat_13_sys_sigsuspend, uint32_t mask);
COMPAT_SIG_CALL(compat_13_sys_sigaltstack, uint32_t nss; uint32_t oss);
COMPAT_SIG_CALL(compat_13_sys_sigreturn, uint32_t sigcntxp);
COMPAT_SIG_CALL(compat_43_sys_sigvec, int32_t signum; uint32_t nsv; uint32_t osv);
COMPAT_SIG_CALL(compat_43_sys_sigblock, uint32_t mask);
COMPAT_SIG_CALL(compat_43_sys_sigsetmask, uint32_t mask);
COMPAT_SIG_CALL(compat_43_sys_sigstack, uint32_t nss; uint32_t oss);
COMPAT_SIG_CALL(compat_43_sys_killpg, int32_t pgid; int32_t signum);
#undef COMPAT_SIG_CALL
// Declared by hand because the call has no arguments and so no argument block.
int	compat_13_sys_sigpending(struct lwp *, const void *, register_t *);

#endif

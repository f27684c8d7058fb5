// The Linux signal records and their conversions.
#ifndef _COMPAT_LINUX_COMMON_LINUX_SIGNAL_H_
#define _COMPAT_LINUX_COMMON_LINUX_SIGNAL_H_

#include "sys/types.h"
#include "sys/signal.h"

struct _ksiginfo;
struct proc;
struct lwp;
struct ksiginfo;

// 64 signals in two words, signal n at bit n - 1.
typedef struct {
	uint32_t sig[2];
} linux_sigset_t;
static_assert(sizeof(linux_sigset_t) == 8);

struct linux_sigaction {
	uint32_t handler;
	uint32_t flags;
	uint32_t restorer;
	linux_sigset_t mask;
};
static_assert(sizeof(struct linux_sigaction) == 20);

struct linux_old_sigaction {
	uint32_t handler;
	uint32_t mask;
	uint32_t flags;
	uint32_t restorer;
};
static_assert(sizeof(struct linux_old_sigaction) == 16);

struct linux_sigaltstack {
	uint32_t ss_sp;
	int32_t ss_flags;
	uint32_t ss_size;
};
static_assert(sizeof(struct linux_sigaltstack) == 12);

// 128 bytes of little-endian words; see native_to_linux_siginfo.
struct linux_siginfo {
	uint32_t w[32];
};
static_assert(sizeof(struct linux_siginfo) == 128);

int	native_to_linux_signo(int);
int	linux_to_native_signo(int);
void	linux_to_native_sigset(const linux_sigset_t *, sigset_t *);
void	native_to_linux_sigset(const sigset_t *, linux_sigset_t *);
// The old one-word set and the signal frame's extra word (signals 33-64);
// a missing extra word reads as 0 and is not written.
void	linux_old_extra_to_native_sigset(const uint32_t *old, const uint32_t *extra, sigset_t *);
void	native_to_linux_old_extra_sigset(const sigset_t *, uint32_t *old, uint32_t *extra);
int	linux_to_native_sigflags(uint32_t);
uint32_t native_to_linux_sigflags(int);
int	native_to_linux_si_code(int);
int	native_to_linux_si_status(int, int);
void	native_to_linux_siginfo(const struct _ksiginfo *, struct linux_siginfo *);
// Maps the trampoline into a new Linux process; its address in *addr.
int	linux_sigcode_map(struct proc *, uint32_t *addr);
// The emulation's trap-signal routine: a blocked trap signal ends the
// process rather than staying pending.
void	linux_trapsignal(struct lwp *, struct ksiginfo *);

#endif

// The spawn call's records as user programs pass them.
#pragma once

#include "sys/types.h"
#include "sys/signal.h"

// These values arrive from user programs in fae_action, so renumbering one changes the call's
// binary interface.
enum {
	FAE_OPEN = 0,
	FAE_DUP2 = 1,
	FAE_CLOSE = 2,
};

struct posix_spawn_file_actions_entry {
	uint32_t fae_action;
	int32_t	 fae_fildes;
	// The path and the new descriptor share offset 8, so fae_action has to be examined before
	// either is read.
	union {
		uint32_t fae_path;	// open: const char *
		int32_t	 fae_newfildes;	// dup2
	};
	int32_t	 fae_oflag;
	uint32_t fae_mode;
};
static_assert(sizeof(struct posix_spawn_file_actions_entry) == 20);

struct posix_spawn_file_actions {
	uint32_t fa_size;
	uint32_t fa_len;
	uint32_t fa_entries;	// struct posix_spawn_file_actions_entry *
};
static_assert(sizeof(struct posix_spawn_file_actions) == 12);

enum {
	POSIX_SPAWN_RESETIDS = 0x01,
	POSIX_SPAWN_SETPGROUP = 0x02,
	POSIX_SPAWN_SETSCHEDPARAM = 0x04,
	POSIX_SPAWN_SETSCHEDULER = 0x08,
	POSIX_SPAWN_SETSIGDEF = 0x10,
	POSIX_SPAWN_SETSIGMASK = 0x20,
	POSIX_SPAWN_RETURNERROR = 0x40,
};

// The two 16-bit members and three 32-bit ones fill 16 bytes, and each signal set takes 16 more,
// giving 48. The sa_pad member spells out the two bytes that bring sa_pgroup to offset 4.
struct posix_spawnattr {
	uint16_t sa_flags;
	uint16_t sa_pad;
	int32_t	 sa_pgroup;
	int32_t	 sa_schedprio;
	int32_t	 sa_schedpolicy;
	sigset_t sa_sigdefault;
	sigset_t sa_sigmask;
};
static_assert(sizeof(struct posix_spawnattr) == 48);
static_assert(offsetof(struct posix_spawnattr, sa_sigdefault) == 16);
static_assert(offsetof(struct posix_spawnattr, sa_sigmask) == 32);

struct lwp;
// The entries pointer here is a real pointer, unlike the 32-bit fa_entries of the user's record.
int do_posix_spawn(struct lwp *, pid_t *, const char *, struct posix_spawn_file_actions_entry *,
                   char **, size_t, const struct posix_spawnattr *, const char *const *,
                   const char *const *, int (*)(const void *, size_t, void *));
void posix_spawn_fa_free(struct posix_spawn_file_actions_entry *, char **, size_t);

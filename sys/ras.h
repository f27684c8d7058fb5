#ifndef _SYS_RAS_H_
#define _SYS_RAS_H_

// Restartable atomic sequences: user address ranges that a process's LWPs
// restart from the beginning when switched back in halfway through.

#include "sys/types.h"

struct proc;

struct ras {
	struct ras	*ras_next;
	vaddr_t		 ras_startaddr;
	vaddr_t		 ras_endaddr;	// one past the last byte
};

// rasctl operations.
enum : int {
	RAS_OP_INSTALL = 0,
	RAS_OP_PURGE = 1,
	RAS_OP_PURGE_ALL = 2,
};

extern const int ras_per_proc;

// The start of p's sequence strictly containing pc, or all ones.
vaddr_t	ras_lookup(struct proc *p, vaddr_t pc);
int	ras_fork(struct proc *p1, struct proc *p2);
int	ras_purgeall(void);

#endif

#ifndef _ARM_PROC_H_
#define _ARM_PROC_H_

// Machine-dependent parts of struct lwp and struct proc.

#include "sys/types.h"

struct lwp;
struct trapframe;

enum : int {
	MDLWP_NOALIGNFLT = 0x1,	// alignment faults off; inherited by a forked LWP
	MDLWP_VFPUSED = 0x4,	// used the VFP unit since its last exec; inherited
};

struct mdlwp {
	int	md_flags;
};

struct mdproc {
	// The system-call dispatcher of the process's emulation.
	void	(*md_syscall)(struct trapframe *, struct lwp *, uint32_t);
	// The performance counters the process has enabled and configured
	// (bit per counter), and their state record.
	uint32_t pmc_enabled;
	uint32_t pmc_configured;
	void	*pmc_state;
};

#endif

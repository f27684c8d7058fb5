// Test support: an ARM program of tests/userprog run in user mode in the
// trap environment (tests/arch/arm/trap_env*.cc: page tables written
// directly, or the VM system's) until it ends. The library stands in for
// the exit call and for the signal code's entries that a program's end
// reaches, and keeps what the run did in trap_run (tests/arch/arm/trap_run.h):
// its status is the exit status, -1 when a trap signal ended it (the
// signal in trap_run.sig), -2 for sigexit. Writes go through the real
// descriptor layer, or into trap_run.out with tsup_prog_write.cc linked,
// or with trap_fdout_install.
#ifndef _TESTS_SUPPORT_TSUP_PROG_H_
#define _TESTS_SUPPORT_TSUP_PROG_H_

#include "sys/types.h"

struct lwp;
struct proc;
struct trapframe;

// trap_env_setup, then NAME.zorvex.elf loaded for lwp0: its frame, or
// null when it could not be loaded.
struct trapframe *tsup_prog_load(const char *name);

// Enters user mode on tf as l until the program ends; the run's status.
// The log starts afresh.
int	tsup_prog_enter(struct lwp *l, struct trapframe *tf);

// Both, with r0 and r1 set for the program; -98 when it was not loaded.
int	tsup_prog_run(const char *name, uint32_t r0 = 0, uint32_t r1 = 0);

// tsup_prog_run with -1000 - the signal when a trap signal ended the run.
int	trap_prog_run(const char *name);

// In tsup_prog_proc, over the trap environment without the VM system: lwp0 leaves process 0
// for a copy of it whose address space is a stand-in (so the calls' copies
// go to user memory), with credentials, limits (64 descriptors, no file
// size limit) and a descriptor table of its own. Needs the thread
// services, kauth_init and fd_sys_init.
struct proc *tsup_prog_own_process(void);

#endif

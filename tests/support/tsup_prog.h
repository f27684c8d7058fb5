// Test support: an ARM program of tests/userprog run in user mode in the
// trap environment (tests/arch/arm/trap_env*.cc: page tables written
// directly, or the VM system's) until it ends. What the run did is kept in
// trap_run (tests/arch/arm/trap_run.h): its status is the exit status, -1
// when a trap signal ended it (the signal in trap_run.sig), -2 for
// sigexit; what the program wrote is in trap_run.out when the writes reach
// the log (tsup_prog_write, or trap_fdout_install over the descriptor
// layer).
//
// Libraries: tsup_runner, the run itself; tsup_prog, the runner and the
// stand-ins for the exit call and the signal code's entries that a
// program's end reaches (a test linking the real signal code takes the
// runner alone and ends the run from a stand-in of its own);
// tsup_prog_write, every write(2) into the log, for runs without
// descriptors; tsup_prog_proc, tsup_prog_own_process.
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

// tsup_prog_run, with -1000 - the signal when a trap signal ended it.
int	trap_prog_run(const char *name);

// Ends the run with that status.
[[noreturn]] void tsup_prog_end(int status);

// Over the trap environment without the VM system: lwp0 leaves process 0
// for a copy of it whose address space is a stand-in (so the calls' copies
// go to user memory), with credentials, limits (64 descriptors, no file
// size limit) and a descriptor table of its own. Needs the thread
// services, kauth_init and fd_sys_init.
struct proc *tsup_prog_own_process(void);

#endif

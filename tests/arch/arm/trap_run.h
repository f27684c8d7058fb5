// The trap tests' run of an ARM program: what it did, the stand-ins for
// the system calls it makes and for the signal code, and the case runner.
// The address space comes from trap_env (page tables written directly, or
// the VM system's, by the executable's choice).
#ifndef _TESTS_ARCH_ARM_TRAP_RUN_H_
#define _TESTS_ARCH_ARM_TRAP_RUN_H_

#include "sys/types.h"
#include "sys/signal.h"
#include "sys/siginfo.h"

struct trap_run_log {
	char	 out[4096];
	size_t	 outlen;
	int	 status;	// exit status; -1 a trap signal ended it, -2 sigexit
	int	 nsig;
	ksiginfo_t sig;		// the last trap signal
	uint32_t sig_usr_sp;	// the user sp when it was posted
	int	 nsigsys;	// SIGSYS posted by sys_nosys
	int	 restarts;
	int	 nfault;	// the fault stand-in's calls, when it is linked
	vaddr_t	 fault_va;
	int	 fault_type;
	vaddr_t	 handler, tramp;
	bool	 deliver;	// trap signals run the handler instead of ending the run
	int	 saflags;	// the action's flags
};
extern struct trap_run_log trap_run;
extern void *trap_exit_jmp[5];
// The alternate stack and mask the signal stand-ins report.
extern stack_t trap_sigstk;
extern sigset_t trap_mask;

// Runs case `which` of the trap program until it exits or a signal ends it;
// the log starts afresh but for deliver and saflags.
void	trap_run_case(int which);
// The program's name: "trap", or the same program built for a level.
extern const char *trap_run_prog;
bool	trap_run_out_has(const char *s);
// With trap_fdout.cc (programs over the real descriptor layer): makes
// descriptors 0-2 write into the log.
struct proc;
bool	trap_fdout_install(struct proc *);

// The program image read through the machine's hook, its loadable
// segments and its symbols.
bool	trap_image_read(const char *name, uint32_t *entry);
typedef void trap_segment_fn(vaddr_t va, const uint8_t *data, uint32_t filesz,
    uint32_t memsz, bool writable);
void	trap_image_segments(trap_segment_fn *fn);

#endif

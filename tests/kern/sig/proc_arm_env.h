// ARM programs as real processes on a mounted tmpfs: tmpfs as root with
// built programs written into it, the signal code and the ELF and script
// formats; each program runs in a process forked from process 0 and ends
// through the process layer. Its writes (and its children's writes to
// closed descriptors) are caught as the run's output.
#ifndef _TESTS_KERN_SIG_PROC_ARM_ENV_H_
#define _TESTS_KERN_SIG_PROC_ARM_ENV_H_

#include "sys/types.h"

struct proc;

struct prog_file {
	const char *path, *prog; // where in tmpfs, which built program
};

// Once per test process; /bin and /libexec exist afterwards. False when a
// file could not be written or a format registered.
bool	proc_arm_boot(const struct prog_file *files, size_t n);
// Forks the program's process, loads PROG there and starts it with r0 =
// ARG; waits for it and gives its wait status (its pid through pidp).
int	proc_arm_run(const char *prog, uint32_t arg, pid_t *pidp = nullptr);
// The output caught so far, NUL-terminated.
const char *proc_arm_out(void);
// The program's process of the last run (freed once it was collected).
extern struct proc *proc_arm_prog;

#endif

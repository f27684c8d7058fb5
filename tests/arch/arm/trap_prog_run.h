// Runs an ARM program of tests/userprog in the trap environment over the
// real system calls until it exits: its exit status, -1000 - signal when a
// trap signal ended it, -2 for sigexit, -98 when it could not be loaded.
// The file that defines it stands in for the exit call and the signal
// code's entries that a program's end reaches.
#ifndef _TESTS_ARCH_ARM_TRAP_PROG_RUN_H_
#define _TESTS_ARCH_ARM_TRAP_PROG_RUN_H_

int	trap_prog_run(const char *name);

#endif

/*
 * Runs a user program to its end on the calling thread: tsup_prog_enter saves a jump point and
 * enters user mode, and tsup_prog_end stores the status in trap_run and jumps back there.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "lib/libkern/libkern.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/arch/arm/trap_run.h"
#include "tests/support/tsup_prog.h"

struct trap_run_log trap_run;
void *trap_exit_jmp[5];

void
tsup_prog_end(int status)
{
	trap_run.status = status;
	__builtin_longjmp(trap_exit_jmp, 1);
}

bool
trap_run_out_has(const char *s)
{
	// Terminated at outlen, or at the last byte once the log is full.
	trap_run.out[MIN(trap_run.outlen, sizeof(trap_run.out) - 1)] = '\0';
	return strstr(trap_run.out, s) != nullptr;
}

struct trapframe *
tsup_prog_load(const char *name)
{
	trap_env_setup();
	struct trapframe *tf = lwp_getpcb(curlwp)->pcb_tf;
	return trap_env_load(name, tf) ? tf : nullptr;
}

int
tsup_prog_enter(struct lwp *l, struct trapframe *tf)
{
	memset(&trap_run, 0, sizeof(trap_run));
	trap_run.status = -99;
	if (__builtin_setjmp(trap_exit_jmp) == 0)
		user_return(l, tf);
	// Volatile forces a fresh load, as the status was stored before the jump back.
	return ((volatile struct trap_run_log &)trap_run).status;
}

int
tsup_prog_run(const char *name, uint32_t r0, uint32_t r1)
{
	struct trapframe *tf = tsup_prog_load(name);
	if (tf == nullptr)
		return -98;
	tf->tf_r0 = r0;
	tf->tf_r1 = r1;
	return tsup_prog_enter(curlwp, tf);
}

int
trap_prog_run(const char *name)
{
	const int status = tsup_prog_run(name);
	// A status of -1 gives way to the signal: signal 11 returns -1011.
	return status == -1 ? -1000 - trap_run.sig.ksi_signo : status;
}

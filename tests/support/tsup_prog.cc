// The stand-ins a program's end reaches when the signal code and the exit
// call are not linked.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/siginfo.h"
#include "lib/libkern/libkern.h"
#include "tests/arch/arm/trap_run.h"
#include "tests/support/tsup_prog.h"
#include "sys/syscallvar.h"

stack_t trap_sigstk = {0, 0, SS_DISABLE};
sigset_t trap_mask;

// The program's end: exit is not the process layer's in these runs.
struct sys_exit_args;

int
sys_exit(struct lwp *, const struct sys_exit_args *uap, register_t *)
{
	tsup_prog_end((int)((const uint32_t *)uap)[0]);
}

// Nor are signals: a trap signal ends the run.
void
trapsignal(struct lwp *, ksiginfo_t *ksi)
{
	trap_run.sig = *ksi;
	tsup_prog_end(-1);
}

void
psignal(struct proc *, int)
{
}

void
sendsig_reset(struct lwp *, int)
{
}

void
sigexit(struct lwp *, int)
{
	tsup_prog_end(-2);
}

void
sigdelivery_get(struct lwp *, int, struct sigdelivery *sd)
{
	memset(sd, 0, sizeof(*sd));
}

// Its system calls' records.
SYSCALL_RECORD(SYS_exit, sys_exit, const struct sys_exit_args *);

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/siginfo.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "lib/libkern/libkern.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/arch/arm/trap_run.h"
#include "tests/support/tsup_prog.h"

struct trap_run_log trap_run;
void *trap_exit_jmp[5];
stack_t trap_sigstk = {0, 0, SS_DISABLE};
sigset_t trap_mask;

namespace {

[[noreturn]] void
end_run(int status)
{
	trap_run.status = status;
	__builtin_longjmp(trap_exit_jmp, 1);
}

} // namespace

// The program's end: exit is not the process layer's in these runs.
struct sys_exit_args;

int
sys_exit(struct lwp *, const struct sys_exit_args *uap, register_t *)
{
	end_run((int)((const uint32_t *)uap)[0]);
}

// Nor are signals: a trap signal ends the run.
void
trapsignal(struct lwp *, ksiginfo_t *ksi)
{
	trap_run.sig = *ksi;
	end_run(-1);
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
	end_run(-2);
}

void
sigdelivery_get(struct lwp *, int, struct sigdelivery *sd)
{
	memset(sd, 0, sizeof(*sd));
}

bool
trap_run_out_has(const char *s)
{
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
	return status == -1 ? -1000 - trap_run.sig.ksi_signo : status;
}

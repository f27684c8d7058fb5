#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "sys/signalvar.h"
#include "sys/siginfo.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/arch/arm/trap_prog_run.h"

namespace {

void *exit_jmp[5];
int exit_status = -99;

} // namespace

int
trap_prog_run(const char *name)
{
	trap_env_setup();
	struct trapframe *tf = lwp_getpcb(curlwp)->pcb_tf;
	if (!trap_env_load(name, tf))
		return -98;
	exit_status = -99;
	if (__builtin_setjmp(exit_jmp) == 0)
		user_return(curlwp, tf);
	return exit_status;
}

struct sys_exit_args;

int
sys_exit(struct lwp *l, const struct sys_exit_args *uap, register_t *rv)
{
	exit_status = (int)*(const uint32_t *)uap;
	__builtin_longjmp(exit_jmp, 1);
}

void
trapsignal(struct lwp *l, ksiginfo_t *ksi)
{
	// Kept apart from exit codes: SIGSEGV, signal 11, gives -1011.
	exit_status = -1000 - ksi->ksi_signo;
	__builtin_longjmp(exit_jmp, 1);
}

void
sendsig_reset(struct lwp *l, int sig)
{
}

void
sigexit(struct lwp *l, int sig)
{
	exit_status = -2;
	__builtin_longjmp(exit_jmp, 1);
}

void
sigdelivery_get(struct lwp *l, int sig, struct sigdelivery *sd)
{
	memset(sd, 0, sizeof(*sd));
}

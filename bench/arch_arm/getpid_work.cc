// Kernel side of the null system-call benchmark: the getpid loop program
// runs in user mode on the core model, every call through the software
// interrupt, the native dispatcher and the return to user mode.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"
#include "tests/arch/arm/trap_env.h"
#include "sys/syscallvar.h"

static void *exit_jmp[5];
static char out[256];
static size_t outlen;
static int exit_status;

struct sys_exit_args;
struct sys_write_args;

int
sys_exit(struct lwp *l, const struct sys_exit_args *uap, register_t *rv)
{
	exit_status = (int)*(const uint32_t *)uap;
	__builtin_longjmp(exit_jmp, 1);
}

int
sys_write(struct lwp *l, const struct sys_write_args *uap, register_t *rv)
{
	const uint32_t *a = (const uint32_t *)uap;
	const size_t n = MIN((size_t)a[2], sizeof(out) - 1 - outlen);
	const int error = copyin((const void *)(vaddr_t)a[1], out + outlen, n);
	if (error != 0)
		return error;
	outlen += n;
	rv[0] = a[2];
	return 0;
}

int
sys_getpid_with_ppid(struct lwp *l, const void *uap, register_t *rv)
{
	rv[0] = l->l_proc->p_pid != 0 ? l->l_proc->p_pid : 1;
	rv[1] = 0;
	return 0;
}

// No signals in this program: any would end the run.
void
trapsignal(struct lwp *l, ksiginfo_t *ksi)
{
	exit_status = -1;
	__builtin_longjmp(exit_jmp, 1);
}

void
psignal(struct proc *p, int sig)
{
}

void
sendsig_reset(struct lwp *l, int sig)
{
}

void
sigexit(struct lwp *l, int sig)
{
	exit_status = -1;
	__builtin_longjmp(exit_jmp, 1);
}

void
sigdelivery_get(struct lwp *l, int sig, struct sigdelivery *sd)
{
}

// Runs the program; returns its exit status and its output in *text.
int
getpid_bench_run(const char **text)
{
	trap_env_setup();
	struct trapframe *tf = lwp_getpcb(curlwp)->pcb_tf;
	outlen = 0;
	exit_status = -99;
	if (!trap_env_load("getpid", tf))
		return -98;
	if (__builtin_setjmp(exit_jmp) == 0)
		user_return(curlwp, tf);
	out[outlen] = '\0';
	*text = out;
	return exit_status;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_exit, sys_exit, const struct sys_exit_args *);
SYSCALL_RECORD(SYS_write, sys_write, const struct sys_write_args *);
SYSCALL_RECORD(SYS_getpid, sys_getpid_with_ppid, const void *);

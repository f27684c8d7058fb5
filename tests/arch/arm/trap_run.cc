// The trap tests' run of an ARM program and the stand-ins it needs.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/signalvar.h"
#include "sys/ucontext.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/kvm.h"
#include "tests/arch/arm/trap_env.h"
#include "tests/arch/arm/trap_run.h"
#include "sys/syscallvar.h"

// --- What the program did.
struct trap_run_log trap_run;
// Tests that enter user mode or post a signal without trap_run_case must set this buffer
// themselves first.
void *trap_exit_jmp[5];
static struct trap_run_log &R = trap_run;

// Needs a live setjmp on trap_exit_jmp. The jump skips the frames in between without any cleanup,
// so a lock taken before it stays held until the code at the setjmp drops it.
[[noreturn]] static void
end_run(int status)
{
	R.status = status;
	__builtin_longjmp(trap_exit_jmp, 1);
}

// The argument structures are only declared here, so handlers read their arguments as consecutive
// 32-bit words.
static const uint32_t *
words(const void *uap)
{
	return (const uint32_t *)uap;
}

// --- Stand-ins for the handlers the program calls.
struct sys_exit_args;
struct sys_write_args;
struct sys_sendto_args;
struct sys_ovadvise_args;
struct sys_setcontext_args;
struct sys___sigaction_sigtramp_args;

int
sys_exit(struct lwp *l, const struct sys_exit_args *uap, register_t *rv)
{
	end_run((int)words(uap)[0]);
}

int
sys_write(struct lwp *l, const struct sys_write_args *uap, register_t *rv)
{
	const uint32_t *a = words(uap);
	if (a[0] != 1)
		return EBADF;
	// Comparing with the room left avoids a sum that could wrap. A write that exactly fills the
	// log is accepted, so outlen can reach sizeof(R.out).
	if (a[2] > sizeof(R.out) - R.outlen)
		return EFBIG;
	const int error = copyin((const void *)(vaddr_t)a[1], R.out + R.outlen, a[2]);
	if (error != 0)
		return error;
	R.outlen += a[2];
	rv[0] = a[2];
	return 0;
}

int
sys_getpid_with_ppid(struct lwp *l, const void *uap, register_t *rv)
{
	rv[0] = 42;
	rv[1] = 7;
	return 0;
}

int
sys_sendto(struct lwp *l, const struct sys_sendto_args *uap, register_t *rv)
{
	const uint32_t *a = words(uap);
	// The sum shows that all six words arrived: 1 + 2 + 3 + 4 + 0x50 + 0x600 is 0x65a.
	rv[0] = a[0] + a[1] + a[2] + a[3] + a[4] + a[5];
	return 0;
}

int
sys_ovadvise(struct lwp *l, const struct sys_ovadvise_args *uap, register_t *rv)
{
	const uint32_t *a = words(uap);
	// Every call is restarted once: an even count asks for the restart, the odd one after it
	// succeeds. Two calls from the program therefore leave the count at 4.
	if (R.restarts++ % 2 == 0)
		return ERESTART;
	rv[0] = a[0] + a[1] + a[2] + a[3];
	return 0;
}

int
sys___sigaction_sigtramp(struct lwp *l, const struct sys___sigaction_sigtramp_args *uap,
    register_t *rv)
{
	// One handler and trampoline serve all signals, as the signal number in word 0 is ignored;
	// sigdelivery_get hands both back.
	R.handler = words(uap)[1];
	R.tramp = words(uap)[3];
	return 0;
}

int
sys_setcontext(struct lwp *l, const struct sys_setcontext_args *uap, register_t *rv)
{
	ucontext_t uc;
	int error = copyin((const void *)(vaddr_t)words(uap)[0], &uc, sizeof(uc));
	if (error != 0)
		return error;
	error = cpu_setmcontext(l, &uc.uc_mcontext, uc.uc_flags);
	// EJUSTRETURN keeps the system call's return path from writing a result over the registers
	// just loaded.
	return error != 0 ? error : EJUSTRETURN;
}

// --- Stand-ins for the signal code.
stack_t trap_sigstk = {0, 0, SS_DISABLE};
sigset_t trap_mask = {{0x11, 0x22, 0x33, 0x44}};

void
trapsignal(struct lwp *l, ksiginfo_t *ksi)
{
	R.nsig++;
	R.sig = *ksi;
	// Sampled before sendsig_siginfo moves the stack pointer, so that a test can work out where
	// the frame must lie.
	R.sig_usr_sp = lwp_getpcb(l)->pcb_tf->tf_usr_sp;
	if (!R.deliver)
		end_run(-1);
	mutex_enter(&l->l_proc->p_lock);
	sendsig_siginfo(ksi, &trap_mask);
	mutex_exit(&l->l_proc->p_lock);
}

void
psignal(struct proc *p, int sig)
{
	if (sig == SIGSYS)
		R.nsigsys++;
}

void
sendsig_reset(struct lwp *l, int sig)
{
}

void
sigexit(struct lwp *l, int sig)
{
	end_run(-2);
}

void
sigdelivery_get(struct lwp *l, int sig, struct sigdelivery *sd)
{
	sd->sd_handler = R.handler;
	sd->sd_tramp = R.tramp;
	sd->sd_flags = R.saflags;
	sd->sd_sigstk = &trap_sigstk;
	// A recognisable value that tests look for in the context's link word.
	sd->sd_ctxlink = 0x5150;
}

const char *trap_run_prog = "trap";

void
trap_run_case(int which)
{
	// What the test asked of the signal stand-ins stays.
	const bool deliver = R.deliver;
	const int saflags = R.saflags;
	memset(&R, 0, sizeof(R));
	R.deliver = deliver;
	R.saflags = saflags;
	// Stays if the run ends through neither exit nor a signal.
	R.status = -99;
	trap_env_setup();
	struct trapframe *tf = lwp_getpcb(curlwp)->pcb_tf;
	if (!trap_env_load(trap_run_prog, tf))
		panic("trap program not loaded");
	// Set after the load, which is handed the same frame; the program finds its case number in r0.
	tf->tf_r0 = (uint32_t)which;
	if (__builtin_setjmp(trap_exit_jmp) == 0)
		user_return(curlwp, tf);
}

bool
trap_run_out_has(const char *s)
{
	// The log is not terminated as it grows. When it is full, at 4096 bytes, the terminator
	// replaces the last byte, at index 4095.
	R.out[MIN(R.outlen, sizeof(R.out) - 1)] = '\0';
	return strstr(R.out, s) != nullptr;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_exit, sys_exit, const struct sys_exit_args *);
SYSCALL_RECORD(SYS_write, sys_write, const struct sys_write_args *);
SYSCALL_RECORD(SYS_getpid, sys_getpid_with_ppid, const void *);
SYSCALL_RECORD(SYS_ovadvise, sys_ovadvise, const struct sys_ovadvise_args *);
SYSCALL_RECORD(SYS_sendto, sys_sendto, const struct sys_sendto_args *);
SYSCALL_RECORD(SYS_setcontext, sys_setcontext, const struct sys_setcontext_args *);
SYSCALL_RECORD(SYS___sigaction_sigtramp, sys___sigaction_sigtramp, const struct sys___sigaction_sigtramp_args *);

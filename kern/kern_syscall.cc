// The answers of empty system-call slots and the native emulation record.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/savar.h"

// The signal code and the machine's register and dispatch setup, when the
// image has them.
#pragma weak psignal
#pragma weak trapsignal
// The activations' operations, where the image has them.
#pragma weak saemul_zorvex
void	sendsig_siginfo(const struct ksiginfo *, const void *) __attribute__((weak));
void	setregs(struct lwp *, struct exec_package *, vaddr_t) __attribute__((weak));
void	syscall_intern(struct proc *) __attribute__((weak));
void	startlwp(void *) __attribute__((weak));

int
sys_nosys(struct lwp *l, const void *v, register_t *retval)
{
	if (psignal != nullptr)
		psignal(l->l_proc, SIGSYS);
	return ENOSYS;
}

int
sys_nomodule(struct lwp *l, const void *v, register_t *retval)
{
	return sys_nosys(l, v, retval);
}

struct emul emul_zorvex = {
	.e_name = "zorvex",
	.e_path = nullptr,
	.e_sysent = sysent,
	.e_syscallnames = syscallnames,
	.e_sendsig = sendsig_siginfo,
	.e_trapsignal = trapsignal,
	.e_tracesig = nullptr,
	.e_sigcode = nullptr,
	.e_esigcode = nullptr,
	.e_sigobject = nullptr,
	.e_setregs = setregs,
	.e_proc_exec = nullptr,
	.e_proc_fork = nullptr,
	.e_proc_exit = nullptr,
	.e_lwp_fork = nullptr,
	.e_lwp_exit = nullptr,
	.e_syscall_intern = syscall_intern,
	.e_sysctlovly = nullptr,
	.e_fault = nullptr,
	.e_vm_default_addr = nullptr,
	.e_usertrap = nullptr,
	.e_sa = &saemul_zorvex,
	.e_ucsize = 256,
	.e_startlwp = startlwp,
};

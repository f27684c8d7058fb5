// The answers of empty system-call slots and the native emulation record.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/savar.h"
#include "machine/trap.h"

// The activations' operations, where the image has them (an option).
#pragma weak saemul_zorvex

int
sys_nosys(struct lwp *l, const void *v, register_t *retval)
{
	// The signal goes to the whole process; ENOSYS is what the caller sees if the process survives
	// it.
	psignal(l->l_proc, SIGSYS);
	return ENOSYS;
}

int
sys_nomodule(struct lwp *l, const void *v, register_t *retval)
{
	// An empty slot without a module to fill it answers just like an unknown call, signal
	// included.
	return sys_nosys(l, v, retval);
}

// Null members are operations this emulation does without. e_sa comes from a weak symbol, so it is
// null when the image has no activations.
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

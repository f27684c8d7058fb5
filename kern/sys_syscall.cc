// The indirect system calls: another call, named by number.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallvar.h"
#include "sys/syscallargs.h"

// Runs another system call by number through the process's own table, serving both a plain number
// and the low word of a wider one.
static int
syscall_indirect(struct lwp *l, uint32_t code, const uint32_t *args, register_t *retval)
{
	const struct emul *e = l->l_proc->p_emul;

	if (e == nullptr || e->e_sysent == nullptr)
		return ENOSYS;
	const struct sysent *callp = &e->e_sysent[code & (SYS_NSYSENT - 1)];
	// An indirect call cannot name another indirect one, which keeps the nesting to one level.
	if ((callp->sy_flags & SYCALL_INDIRECT) != 0)
		return ENOSYS;
	const struct sysent *outer = l->l_sysent;
	// The called handler sees its own entry in l_sysent; the outer entry is put back once it
	// returns, on success or error.
	l->l_sysent = callp;
	int error = (*callp->sy_call)(l, args, retval);
	l->l_sysent = outer;
	return error;
}

int
sys_syscall(struct lwp *l, const struct sys_syscall_args *uap, register_t *retval)
{
	return syscall_indirect(l, (uint32_t)uap->code, uap->args, retval);
}

int
sys___syscall(struct lwp *l, const struct sys___syscall_args *uap, register_t *retval)
{
	return syscall_indirect(l, uap->code_lo, uap->args, retval);
}

// Its system calls' records.
SYSCALL_RECORD(SYS_syscall, sys_syscall, const struct sys_syscall_args *);
SYSCALL_RECORD(SYS___syscall, sys___syscall, const struct sys___syscall_args *);

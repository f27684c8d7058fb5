// The machine's part of process tracing for Linux programs: the register
// requests, with the Linux record (the native one and r0 once more, the
// value r0 had on entry to a system call).
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "machine/trap.h"

struct linux_reg {
	uint32_t uregs[18];	// r0-r12, sp, lr, pc, cpsr, r0
};
static_assert(sizeof(struct linux_reg) == 72);

int	linux_ptrace_arch(struct lwp *, int, int, uint32_t, uint32_t, register_t *);

int
linux_ptrace_arch(struct lwp *l, int req, int pid, uint32_t addr, uint32_t data, register_t *rv)
{
	enum { LINUX_PTRACE_GETREGS = 12, LINUX_PTRACE_SETREGS = 13 };
	if (req != LINUX_PTRACE_GETREGS && req != LINUX_PTRACE_SETREGS)
		return EIO;
	struct linux_reg lr;
	struct reg r;
	int error;
	if (req == LINUX_PTRACE_SETREGS) {
		error = copyin((const void *)(vaddr_t)data, &lr, sizeof(lr));
		if (error != 0)
			return error;
		memcpy(r.r, lr.uregs, sizeof(r.r));
		r.r_sp = lr.uregs[13];
		r.r_lr = lr.uregs[14];
		r.r_pc = lr.uregs[15];
		r.r_cpsr = lr.uregs[16];
	}
	mutex_enter(proc_lock);
	struct proc *t = proc_find(pid);
	if (t == nullptr) {
		mutex_exit(proc_lock);
		return ESRCH;
	}
	mutex_enter(&t->p_lock);
	if ((t->p_slflag & PSL_TRACED) == 0)
		error = EPERM;
	else if (t->p_pptr != l->l_proc || (t->p_slflag & PSL_FSTRACE) != 0 ||
	    t->p_stat != SSTOP || !t->p_waited)
		error = EBUSY;
	else if (t->p_nlwps != 1)
		error = ENOSYS;
	else {
		struct lwp *lt = LIST_FIRST(&t->p_lwps);
		if (req == LINUX_PTRACE_GETREGS)
			error = process_read_regs(lt, &r);
		else
			error = process_write_regs(lt, &r);
	}
	mutex_exit(&t->p_lock);
	mutex_exit(proc_lock);
	if (error != 0 || req == LINUX_PTRACE_SETREGS)
		return error;
	memcpy(lr.uregs, r.r, sizeof(r.r));
	lr.uregs[13] = r.r_sp;
	lr.uregs[14] = r.r_lr;
	lr.uregs[15] = r.r_pc;
	lr.uregs[16] = r.r_cpsr;
	lr.uregs[17] = r.r[0];
	rv[0] = 0;
	return copyout(&lr, (void *)(vaddr_t)data, sizeof(lr));
}

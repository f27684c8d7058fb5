// The user registers of an LWP: those of a freshly executed program, and
// the debugger's view of them.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "sys/exec.h"
#include "arch/arm/include/vfp.h"

// The VFP unit's hook, in kernels that have the unit's support.
#pragma weak vfp_saveregs_lwp

void
setregs(struct lwp *l, struct exec_package *pack, vaddr_t stack)
{
	struct trapframe * const tf = lwp_trapframe(l);
	const vaddr_t entry = exec_entry_point(pack);

	memset(tf, 0, sizeof(*tf));
	tf->tf_r0 = (uint32_t)proc_psstrp(l->l_proc);
	tf->tf_r12 = (uint32_t)stack;
	tf->tf_usr_sp = (uint32_t)stack;
	tf->tf_usr_lr = (uint32_t)entry;
	tf->tf_svc_lr = 0x77777777;	// marks a frame made by exec
	tf->tf_pc = (uint32_t)entry;
	tf->tf_spsr = PSR_USR32_MODE | ((entry & 1) ? (uint32_t)PSR_T_bit : 0u);
	lwp_getpcb(l)->pcb_flags = 0;
	// A new program starts without VFP context: its first use is a first.
	if (vfp_saveregs_lwp != nullptr)
		vfp_saveregs_lwp(l, 0);
	l->l_md.md_flags &= ~MDLWP_VFPUSED;
}

int
process_read_regs(struct lwp *l, struct reg *regs)
{
	const struct trapframe * const tf = lwp_trapframe(l);

	memcpy(regs->r, &tf->tf_r0, sizeof(regs->r));
	regs->r_sp = tf->tf_usr_sp;
	regs->r_lr = tf->tf_usr_lr;
	regs->r_pc = tf->tf_pc;
	regs->r_cpsr = tf->tf_spsr;
	if (tf->tf_spsr & PSR_T_bit)
		regs->r_pc |= 1;
	return 0;
}

int
process_write_regs(struct lwp *l, const struct reg *regs)
{
	struct trapframe * const tf = lwp_trapframe(l);

	memcpy(&tf->tf_r0, regs->r, sizeof(regs->r));
	tf->tf_usr_sp = regs->r_sp;
	tf->tf_usr_lr = regs->r_lr;
	tf->tf_pc = regs->r_pc;
	// Only the condition flags and the state come from the record: the
	// mode and the interrupt bits stay those of user mode.
	tf->tf_spsr = (tf->tf_spsr & ~(PSR_FLAGS | PSR_T_bit)) | (regs->r_cpsr & PSR_FLAGS);
	if ((regs->r_pc & 1) || (regs->r_cpsr & PSR_T_bit))
		tf->tf_spsr |= PSR_T_bit;
	return 0;
}

int
process_read_fpregs(struct lwp *l, struct fpreg *regs)
{
	memset(regs, 0, sizeof(*regs));
	return 0;
}

int
process_write_fpregs(struct lwp *l, const struct fpreg *regs)
{
	return 0;
}

int
process_set_pc(struct lwp *l, vaddr_t addr)
{
	struct trapframe * const tf = lwp_trapframe(l);

	tf->tf_pc = (uint32_t)addr;
	if (addr & 1)
		tf->tf_spsr |= PSR_T_bit;
	else
		tf->tf_spsr &= ~PSR_T_bit;
	return 0;
}

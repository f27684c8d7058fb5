// System-call dispatch: the software-interrupt handler and the native
// dispatcher.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"
#include "kern/kern_subr.h"

// The system-call trace hooks, when the image has them.

enum : uint32_t {
	SWI_OS_MASK = 0x00f00000,
	SWI_OS_ZORVEX = 0x00a00000,
	// Nine bits, so the index into e_sysent runs from 0 to 511 and the table must cover that
	// range.
	SWI_CODE_MASK = 0x000001ff,
	INSN_SWI = 0xef000000,
};

static inline uint32_t
swi_insn_size(const struct trapframe *tf)
{
	return (tf->tf_spsr & PSR_T_bit) ? 2 : 4;
}

void
swi_handler(struct trapframe *tf)
{
	struct lwp * const l = curlwp;
	uint32_t insn;

	// Puts the interrupt masks back to the caller's state before user memory is fetched, which can
	// fault.
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, tf->tf_spsr);
	if (tf->tf_spsr & PSR_T_bit) {
		// The Thumb form names the call in its 8 bits, or in r12.
		const int hw = fusword((const void *)(vaddr_t)(tf->tf_pc - 2));
		// A failed fetch counts as number 0 and so falls back to r12. The result is recast in the
		// ARM form: a Thumb call 5 becomes 0xef000005, whose zero OS field syscall() accepts.
		uint32_t num = hw < 0 ? 0 : (uint32_t)hw & 0xff;
		if (num == 0)
			num = tf->tf_r12;
		insn = INSN_SWI | (num & 0x00ffffff);
	} else {
		const long w = fuword((const void *)(vaddr_t)(tf->tf_pc - 4));
		// A failed fetch yields 0xffffffff, whose OS field 0x00f00000 makes syscall() raise
		// SIGILL.
		insn = (uint32_t)w;
	}
	lwp_getpcb(l)->pcb_tf = tf;
	curcpu()->ci_data.cpu_nsyscall++;
	trap_refresh_creds(l);
	(*l->l_proc->p_md.md_syscall)(tf, l, insn);
}

// The carry flag tells user code that r0 holds an error number and not a result.
static void
syscall_error(struct trapframe *tf, int error)
{
	tf->tf_r0 = (uint32_t)error;
	tf->tf_spsr |= PSR_C_bit;
}

void
trap_signal(struct lwp *l, ksiginfo_t *ksi)
{
	const struct proc *const p = l->l_proc;
	const struct emul *const e = p != nullptr && p->p_emul != nullptr ? p->p_emul : &emul_zorvex;
	if (e->e_trapsignal != nullptr)
		(*e->e_trapsignal)(l, ksi);
	else
		trapsignal(l, ksi);
}

void
syscall(struct trapframe *tf, struct lwp *l, uint32_t insn)
{
	struct proc * const p = l->l_proc;

	const uint32_t os = insn & SWI_OS_MASK;
	if (os != SWI_OS_ZORVEX && os != 0) {
		ksiginfo_t ksi;
		trap_ksiginfo(&ksi, SIGILL, ILL_ILLTRP, tf->tf_pc - swi_insn_size(tf), insn);
		trap_signal(l, &ksi);
		userret(l);
		return;
	}

	const uint32_t code = insn & SWI_CODE_MASK;
	const struct emul * const e = p->p_emul != nullptr ? p->p_emul : &emul_zorvex;
	const struct sysent * const callp = &e->e_sysent[code];

	// r0-r3 lie one after the other in the frame; the rest is on the
	// user stack.
	uint32_t copyargs[SYSCALL_MAXARGS];
	// Up to four arguments are read in place from the frame. A call with six copies r0-r3 and then
	// 8 bytes from the user stack, so sy_narg must not exceed SYSCALL_MAXARGS.
	const void *args = &tf->tf_r0;
	if (callp->sy_narg > 4) {
		memcpy(copyargs, &tf->tf_r0, 4 * sizeof(uint32_t));
		const int error = copyin((const void *)(vaddr_t)tf->tf_usr_sp, &copyargs[4],
		    (callp->sy_narg - 4) * sizeof(uint32_t));
		if (error != 0) {
			syscall_error(tf, error);
			userret(l);
			return;
		}
		args = copyargs;
	}

	// Indirect calls are traced as the call they carry.
	const bool traced = trace_is_enabled(p) &&
	    (callp->sy_flags & SYCALL_INDIRECT) == 0;
	register_t rval[2] = {0, 0};
	int error = 0;
	if (traced) {
		register_t targs[SYSCALL_MAXARGS];
		const uint32_t *a32 = (const uint32_t *)args;
		for (int i = 0; i < callp->sy_narg && i < SYSCALL_MAXARGS; i++)
			targs[i] = a32[i];
		// An error from the trace hook skips the call and becomes its result.
		error = trace_enter(code, targs, callp->sy_narg);
	}
	if (error == 0) {
		l->l_sysent = callp;
		error = (*callp->sy_call)(l, args, rval);
		l->l_sysent = nullptr;
	}
	if (traced)
		trace_exit(code, rval, error);

	switch (error) {
	case 0:
		tf->tf_r0 = (uint32_t)rval[0];
		tf->tf_r1 = (uint32_t)rval[1];
		tf->tf_spsr &= ~PSR_C_bit;
		break;
	// The frame is left as the handler set it.
	case EJUSTRETURN:
		break;
	// Backing up the pc runs the call instruction again. r0 and r1 are not written, so the
	// arguments are still in place.
	case ERESTART:
		tf->tf_pc -= swi_insn_size(tf);
		break;
	default:
		syscall_error(tf, error);
		break;
	}
	userret(l);
}

void
syscall_intern(struct proc *p)
{
	p->p_md.md_syscall = syscall;
}

// Gives the new LWP a successful result of 0 in its own frame; a null arg means the current LWP.
void
child_return(void *arg)
{
	struct lwp * const l = arg != nullptr ? (struct lwp *)arg : curlwp;
	struct trapframe * const tf = lwp_getpcb(l)->pcb_tf;

	tf->tf_r0 = 0;
	tf->tf_spsr &= ~PSR_C_bit;
	userret(l);
}

void
cpu_spawn_return(struct lwp *l)
{
	userret(l);
}

// The release-1.3 signal return of the ARM port: the registers and the
// old mask word of an 80-byte context.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/signalvar.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/pcb.h"
#include "compat/common/compat_sig.h"

int
compat_13_sys_sigreturn(struct lwp *l, const struct compat_13_sys_sigreturn_args *uap,
    register_t *)
{
	struct sigcontext13 sc;
	if (uap->sigcntxp == 0 || copyin(syscallarg_uptr(uap->sigcntxp), &sc, sizeof(sc)) != 0)
		return EFAULT;
	// User mode with IRQ and FIQ enabled; the Thumb bit may be either.
	if ((sc.sc_spsr & 0xdf) != PSR_USR32_MODE)
		return EINVAL;
	struct trapframe * const tf = lwp_getpcb(l)->pcb_tf;
	memcpy(&tf->tf_r0, sc.sc_r, sizeof(sc.sc_r));
	tf->tf_usr_sp = sc.sc_usr_sp;
	tf->tf_usr_lr = sc.sc_usr_lr;
	tf->tf_svc_lr = sc.sc_svc_lr;
	tf->tf_pc = sc.sc_pc;
	tf->tf_spsr = sc.sc_spsr;

	struct proc * const p = l->l_proc;
	mutex_enter(&p->p_lock);
	// As the release-1.6 return: the code returned to is on the alternate
	// stack only when its own sp lies inside it.
	stack_t * const ss = &l->l_sigstk;
	const vaddr_t sp = sc.sc_usr_sp, lo = (vaddr_t)ss->ss_sp;
	if ((sc.sc_onstack & 1) && sp > lo && sp <= lo + ss->ss_size)
		ss->ss_flags |= SS_ONSTACK;
	else
		ss->ss_flags &= ~SS_ONSTACK;
	sigset_t mask;
	native_sigset13_to_sigset(&sc.sc_mask, &mask);
	(void)sigprocmask1(l, SIG_SETMASK, &mask, nullptr);
	mutex_exit(&p->p_lock);
	return EJUSTRETURN;
}

SYSCALL_RECORD(SYS_compat_13_sigreturn, compat_13_sys_sigreturn,
    const struct compat_13_sys_sigreturn_args *);

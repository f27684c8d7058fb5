// The release-1.6 signal frame: a sigcontext record on the user stack, the
// handler called with (signal, code, record), and the return through
// __sigreturn14 that restores the registers the record holds.
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/signalvar.h"
#include "sys/syscallargs.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/uaccess.h"
#include "compat/common/compat_old.h"
#include "sys/syscallvar.h"

struct sigcontext {
	int32_t	 sc_onstack;
	int32_t	 __sc_mask13;
	uint32_t sc_spsr;
	uint32_t sc_r[13];
	uint32_t sc_usr_sp;
	uint32_t sc_usr_lr;
	uint32_t sc_svc_lr;
	uint32_t sc_pc;
	sigset_t sc_mask;
};
static_assert(sizeof(struct sigcontext) == 96);
static_assert(offsetof(struct sigcontext, sc_usr_sp) == 64);
static_assert(offsetof(struct sigcontext, sc_pc) == 76);
static_assert(offsetof(struct sigcontext, sc_mask) == 80);

void
sendsig_sigcontext(const ksiginfo_t *ksi, const sigset_t *mask)
{
	struct lwp * const l = curlwp;
	struct proc * const p = l->l_proc;
	struct trapframe * const tf = lwp_getpcb(l)->pcb_tf;
	const int sig = ksi->ksi_signo;
	struct sigdelivery sd = {};

	KASSERT(mutex_owned(&p->p_lock));
	sigdelivery_get(l, sig, &sd);
	const int vers = p->p_sigacts->sa_sigdesc[sig].sd_vers;
	const stack_t * const ss = sd.sd_sigstk;
	const bool onstack = ss != nullptr && (ss->ss_flags & (SS_DISABLE | SS_ONSTACK)) == 0 &&
	    (sd.sd_flags & SA_ONSTACK) != 0;
	const vaddr_t top = onstack ? (vaddr_t)ss->ss_sp + ss->ss_size : tf->tf_usr_sp;
	const vaddr_t fp = (top - sizeof(struct sigcontext)) & ~(vaddr_t)7;

	struct sigcontext sc;
	memset(&sc, 0, sizeof(sc));
	// The handler learns that it runs on the alternate stack.
	sc.sc_onstack = onstack || (ss != nullptr && (ss->ss_flags & SS_ONSTACK) != 0);
	sc.sc_spsr = tf->tf_spsr;
	memcpy(sc.sc_r, &tf->tf_r0, sizeof(sc.sc_r));
	sc.sc_usr_sp = tf->tf_usr_sp;
	sc.sc_usr_lr = tf->tf_usr_lr;
	sc.sc_svc_lr = tf->tf_svc_lr;
	sc.sc_pc = tf->tf_pc;
	sc.sc_mask = *mask;
	sendsig_reset(l, sig);

	mutex_exit(&p->p_lock);
	const int error = copyout(&sc, (void *)fp, sizeof(sc));
	mutex_enter(&p->p_lock);
	if (error != 0)
		sigexit(l, SIGILL);

	// Version 0 returns through signal code mapped into the process; this
	// system maps none, so such a handler could only return to nowhere.
	if (vers != 1 || sd.sd_tramp == 0)
		sigexit(l, SIGILL);
	if (cpufuncs.cf_icache_sync_all != nullptr)
		cpufuncs.cf_icache_sync_all();

	if (sd.sd_handler & 1)
		tf->tf_spsr |= PSR_T_bit;
	else
		tf->tf_spsr &= ~PSR_T_bit;
	tf->tf_r0 = (uint32_t)sig;
	tf->tf_r1 = KSI_TRAP_P(ksi) ? (uint32_t)ksi->ksi_trap : 0;
	tf->tf_r2 = (uint32_t)fp;
	tf->tf_pc = (uint32_t)sd.sd_handler;
	tf->tf_usr_sp = (uint32_t)fp;
	tf->tf_usr_lr = (uint32_t)sd.sd_tramp;
	if (onstack)
		sd.sd_sigstk->ss_flags |= SS_ONSTACK;
}

int
compat_16_sys___sigreturn14(struct lwp *l, const struct compat_16_sys___sigreturn14_args *uap,
    register_t *)
{
	struct sigcontext sc;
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
	// The word says the handler ran on the alternate stack; the code it
	// returns to is on that stack only when its own sp lies inside it.
	stack_t * const ss = &l->l_sigstk;
	const vaddr_t sp = sc.sc_usr_sp, lo = (vaddr_t)ss->ss_sp;
	if ((sc.sc_onstack & 1) && sp > lo && sp <= lo + ss->ss_size)
		ss->ss_flags |= SS_ONSTACK;
	else
		ss->ss_flags &= ~SS_ONSTACK;
	(void)sigprocmask1(l, SIG_SETMASK, &sc.sc_mask, nullptr);
	mutex_exit(&p->p_lock);
	return EJUSTRETURN;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_compat_16___sigreturn14, compat_16_sys___sigreturn14, const struct compat_16_sys___sigreturn14_args *);

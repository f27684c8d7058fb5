// Signal frames and the machine context: what a handler finds on its
// stack, and the registers a context saves and restores.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/signalvar.h"
#include "sys/ucontext.h"
#include "sys/savar.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "arch/arm/include/uaccess.h"
#include "sys/ras.h"


// The frame on the user stack: the handler's siginfo and the context it
// returns through.
struct sigframe_siginfo {
	siginfo_t	sf_si;
	ucontext_t	sf_uc;
};
static_assert(sizeof(struct sigframe_siginfo) == 384);
static_assert(offsetof(struct sigframe_siginfo, sf_uc) == 128);
static_assert(offsetof(struct sigframe_siginfo, sf_uc.uc_mcontext) == 164);
static_assert(offsetof(struct sigframe_siginfo, sf_uc.uc_mcontext._mc_tlsbase) == 372);

// Where the frame goes: below the top of the alternate stack when the
// action asks for it and the stack is usable, else below the user sp.
static vaddr_t
getframe(struct lwp *l, const struct sigdelivery *sd, bool *onstack)
{
	const stack_t * const ss = sd->sd_sigstk;

	*onstack = ss != nullptr && (ss->ss_flags & (SS_DISABLE | SS_ONSTACK)) == 0 &&
	    (sd->sd_flags & SA_ONSTACK) != 0;
	if (*onstack)
		return (vaddr_t)ss->ss_sp + ss->ss_size;
	return lwp_trapframe(l)->tf_usr_sp;
}

void
sendsig_siginfo(const struct ksiginfo *ksi, const void *mask)
{
	struct lwp * const l = curlwp;
	struct proc * const p = l->l_proc;
	struct trapframe * const tf = lwp_trapframe(l);
	const int sig = ksi->ksi_signo;
	struct sigdelivery sd = {};
	bool onstack;

	KASSERT(mutex_owned(&p->p_lock));
	sigdelivery_get(l, sig, &sd);
	const vaddr_t fp = (getframe(l, &sd, &onstack) - sizeof(struct sigframe_siginfo)) &
	    ~(vaddr_t)7;

	struct sigframe_siginfo frame;
	memset(&frame, 0, sizeof(frame));
	frame.sf_si._info = ksi->ksi_info;
	const bool was_onstack = sd.sd_sigstk != nullptr && (sd.sd_sigstk->ss_flags & SS_ONSTACK);
	frame.sf_uc.uc_flags = _UC_SIGMASK | (was_onstack ? _UC_SETSTACK : _UC_CLRSTACK);
	frame.sf_uc.uc_link = sd.sd_ctxlink;
	memcpy(&frame.sf_uc.uc_sigmask, mask, sizeof(sigset_t));
	sendsig_reset(l, sig);

	mutex_exit(&p->p_lock);
	cpu_getmcontext(l, &frame.sf_uc.uc_mcontext, &frame.sf_uc.uc_flags);
	const int error = copyout(&frame, (void *)fp, sizeof(frame));
	mutex_enter(&p->p_lock);
	if (error != 0)
		sigexit(l, SIGILL);

	tf->tf_r0 = (uint32_t)sig;
	tf->tf_r1 = (uint32_t)fp;
	tf->tf_r2 = (uint32_t)(fp + offsetof(struct sigframe_siginfo, sf_uc));
	tf->tf_r5 = tf->tf_r2;
	tf->tf_usr_sp = (uint32_t)fp;
	tf->tf_usr_lr = (uint32_t)sd.sd_tramp;
	tf->tf_pc = (uint32_t)sd.sd_handler;
	if (sd.sd_handler & 1)
		tf->tf_spsr |= PSR_T_bit;
	else
		tf->tf_spsr &= ~PSR_T_bit;

	if (onstack)
		sd.sd_sigstk->ss_flags |= SS_ONSTACK;
}

// An upcall of the activations: the library's entry runs on the upcall
// stack with (type, activations, events, interrupted) and the argument
// pointer pushed.
void
cpu_upcall(struct lwp *l, int type, int nevents, int ninterrupted, void *sas, void *ap,
    void *sp, void *upcall)
{
	struct trapframe * const tf = lwp_trapframe(l);
	const uint32_t arg = (uint32_t)(vaddr_t)ap;
	const uint32_t usp = (uint32_t)(vaddr_t)sp - 4;

	if (copyout(&arg, (void *)(vaddr_t)usp, sizeof(arg)) != 0) {
		mutex_enter(&l->l_proc->p_lock);
		sigexit(l, SIGILL);
	}
	tf->tf_r0 = (uint32_t)type;
	tf->tf_r1 = (uint32_t)(vaddr_t)sas;
	tf->tf_r2 = (uint32_t)nevents;
	tf->tf_r3 = (uint32_t)ninterrupted;
	const uint32_t pc = (uint32_t)(vaddr_t)upcall;
	tf->tf_pc = pc;
	if (pc & 1)
		tf->tf_spsr |= PSR_T_bit;
	else
		tf->tf_spsr &= ~PSR_T_bit;
	tf->tf_usr_sp = usp;
	tf->tf_usr_lr = 0;
}

void
cpu_getmcontext(struct lwp *l, mcontext_t *mc, u_int *flags)
{
	const struct trapframe * const tf = lwp_trapframe(l);
	uint32_t * const gr = mc->__gregs;

	memcpy(&gr[_REG_R0], &tf->tf_r0, 13 * sizeof(uint32_t));
	gr[_REG_SP] = tf->tf_usr_sp;
	gr[_REG_LR] = tf->tf_usr_lr;
	gr[_REG_PC] = tf->tf_pc;
	// Inside a restartable sequence the context resumes at its start.
	struct proc * const p = l->l_proc;
	if (p != nullptr && p->p_raslist != nullptr) {
		const vaddr_t ras = ras_lookup(p, tf->tf_pc);
		if (ras != (vaddr_t)-1)
			gr[_REG_PC] = (uint32_t)ras;
	}
	gr[_REG_CPSR] = tf->tf_spsr;
	*flags |= _UC_CPU;
	mc->_mc_tlsbase = (uint32_t)(vaddr_t)l->l_private;
	*flags |= _UC_TLSBASE;
}

int
cpu_mcontext_validate(struct lwp *l, const mcontext_t *mc)
{
	// User mode with IRQ and FIQ enabled; the Thumb bit may be either.
	if ((mc->__gregs[_REG_CPSR] & 0xdf) != PSR_USR32_MODE)
		return EINVAL;
	return 0;
}

int
cpu_setmcontext(struct lwp *l, const mcontext_t *mc, u_int flags)
{
	struct trapframe * const tf = lwp_trapframe(l);
	struct proc * const p = l->l_proc;

	if (flags & _UC_CPU) {
		const int error = cpu_mcontext_validate(l, mc);
		if (error != 0)
			return error;
		const uint32_t * const gr = mc->__gregs;
		memcpy(&tf->tf_r0, &gr[_REG_R0], 13 * sizeof(uint32_t));
		tf->tf_usr_sp = gr[_REG_SP];
		tf->tf_usr_lr = gr[_REG_LR];
		tf->tf_pc = gr[_REG_PC];
		tf->tf_spsr = gr[_REG_CPSR];
	}
	if (flags & _UC_TLSBASE)
		lwp_setprivate(l, (void *)(vaddr_t)mc->_mc_tlsbase);
	if (flags & (_UC_SETSTACK | _UC_CLRSTACK)) {
		struct sigdelivery sd = {};
		mutex_enter(&p->p_lock);
		sigdelivery_get(l, 0, &sd);
		if (sd.sd_sigstk != nullptr) {
			if (flags & _UC_SETSTACK)
				sd.sd_sigstk->ss_flags |= SS_ONSTACK;
			if (flags & _UC_CLRSTACK)
				sd.sd_sigstk->ss_flags &= ~SS_ONSTACK;
		}
		mutex_exit(&p->p_lock);
	}
	return 0;
}

// An LWP created from a user context starts here, with the context in
// kernel memory.
void
startlwp(void *arg)
{
	ucontext_t * const uc = (ucontext_t *)arg;
	struct lwp * const l = curlwp;

	const int error = cpu_setmcontext(l, &uc->uc_mcontext, uc->uc_flags);
	KASSERT(error == 0);
	(void)error;
	kmem_free(uc, sizeof(ucontext_t));
	userret(l);
}

// The supervisor-mode status register as the kernel may change it: only
// the interrupt-disable bits reach the machine.
uint32_t
SetCPSR(uint32_t clear, uint32_t toggle)
{
	const uint32_t old = hw_cpsr_read();
	const uint32_t nv = (old & ~clear) ^ toggle;
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, nv);
	return old;
}

uint32_t
GetCPSR(void)
{
	return hw_cpsr_read();
}

// The exception modes' stacks: the machine builds every frame on the
// current kernel stack, so these only keep what the start-up code set.
static u_int mode_stackptr[32];

void
set_stackptr(u_int mode, u_int sp)
{
	mode_stackptr[mode & 0x1f] = sp;
}

u_int
get_stackptr(u_int mode)
{
	return mode_stackptr[mode & 0x1f];
}

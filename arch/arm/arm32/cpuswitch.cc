// The context switch and the birth of a new LWP.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/ras.h"
#include "arch/arm/include/param.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/vfp.h"
#include "arch/arm/xscale/xscale_pmc.h"

// The VFP unit's and the performance counters' hooks, in kernels that
// have their support.
#pragma weak vfp_saveregs_lwp
#pragma weak vfp_savecontext
#pragma weak vfp_loadcontext
#pragma weak xscale_pmc_switch
#pragma weak xscale_pmc_proc_fork
#pragma weak xscale_pmc_proc_exit

struct lwp *pmap_previous_active_lwp;
void (*lwp_trampoline_return)(struct lwp *, struct trapframe *);

// The LWP switched away from, handed across the switch to the context that
// resumes: the one CPU runs one switch at a time, with IRQs never touching
// it.
static struct lwp *cpu_switch_prev;

// Where the host context of an exiting LWP goes: nothing resumes it.
static uint64_t cpu_exit_ctx[HW_CTX_WORDS];

// Present whenever a process can have sequences registered.

// What a new LWP's first switch finds below its trap frame.
struct setfunc_frame {
	void		(*sf_func)(void *);
	void		*sf_arg;
	struct lwp	*sf_lwp;
};

struct lwp *
cpu_switchto(struct lwp *oldl, struct lwp *newl, bool returning)
{
	struct cpu_info * const ci = curcpu();
	struct pcb * const npcb = lwp_getpcb(newl);

	// An interrupt handler sees both or neither changed.
	const uint32_t psw = hw_cpsr_set_if(HW_PSR_I, HW_PSR_I);
	ci->ci_curlwp = newl;
	ci->ci_curpcb = npcb;
	hw_cpsr_set_if(HW_PSR_I, psw);

	pmap_previous_active_lwp = oldl;

	// An LWP interrupted inside a restartable sequence starts it again.
	struct proc * const np = newl->l_proc;
	if (np != nullptr && np->p_raslist != nullptr && npcb->pcb_tf != nullptr) {
		const vaddr_t pc = ras_lookup(np, npcb->pcb_tf->tf_pc);
		if (pc != (vaddr_t)-1)
			npcb->pcb_tf->tf_pc = (uint32_t)pc;
	}

	// The unit keeps its owner's registers; only its owner runs with it
	// enabled.
	if (vfp_savecontext != nullptr) {
		vfp_savecontext();
		vfp_loadcontext(newl);
	}

	// The performance counters count for the process that runs.
	if (xscale_pmc_switch != nullptr)
		xscale_pmc_switch(oldl, newl);

	cpu_switch_prev = oldl;
	hw_ctx_switch(oldl != nullptr ? lwp_getpcb(oldl)->pcb_ctx : cpu_exit_ctx,
	    npcb->pcb_ctx);
	// Resumed by a later switch: it recorded who ran before.
	return cpu_switch_prev;
}

static void
lwp_trampoline(void *v)
{
	struct setfunc_frame * const sf = (struct setfunc_frame *)v;
	struct lwp * const l = sf->sf_lwp;

	lwp_startup(cpu_switch_prev, l);
	(*sf->sf_func)(sf->sf_arg);
	if (lwp_trampoline_return == nullptr)
		panic("lwp_trampoline: no way back to user mode");
	(*lwp_trampoline_return)(l, lwp_getpcb(l)->pcb_tf);
	panic("lwp_trampoline: returned from user mode");
}

void
cpu_setfunc(struct lwp *l, void (*func)(void *), void *arg)
{
	struct pcb * const pcb = lwp_getpcb(l);
	const vaddr_t stack_lo = roundup((vaddr_t)pcb + sizeof(*pcb), 16);
	vaddr_t sp = ((vaddr_t)pcb->pcb_tf - sizeof(struct setfunc_frame)) & ~(vaddr_t)15;
	struct setfunc_frame * const sf = (struct setfunc_frame *)sp;

	sf->sf_func = func;
	sf->sf_arg = arg;
	sf->sf_lwp = l;
	pcb->pcb_arm32.pcb32_sp = sp;
	hw_ctx_init(pcb->pcb_ctx, (void *)stack_lo, sp - stack_lo, lwp_trampoline, sf);
}

void
cpu_lwp_fork(struct lwp *l1, struct lwp *l2, void *stack, size_t stacksize,
    void (*func)(void *), void *arg)
{
	struct pcb * const pcb1 = lwp_getpcb(l1);
	struct pcb * const pcb2 = lwp_getpcb(l2);

	// The parent's VFP registers into its PCB, so that the child starts
	// with a copy of them.
	if (vfp_saveregs_lwp != nullptr)
		vfp_saveregs_lwp(l1, 1);
	l2->l_md.md_flags = l1->l_md.md_flags & (MDLWP_NOALIGNFLT | MDLWP_VFPUSED);
	*pcb2 = *pcb1;
	pcb2->pcb_vfpcpu = nullptr;
	// The parent's recovery records live on the parent's stack.
	pcb2->pcb_onfault = nullptr;

	const vaddr_t top = (vaddr_t)pcb2 + USPACE;
	struct trapframe * const tf = (struct trapframe *)(top - sizeof(struct trapframe));
	pcb2->pcb_arm32.pcb32_sp = top;
	pcb2->pcb_tf = tf;
	if (pcb1->pcb_tf != nullptr)
		*tf = *pcb1->pcb_tf;
	else
		memset(tf, 0, sizeof(*tf));
	if (stack != nullptr)
		tf->tf_usr_sp = (uint32_t)((vaddr_t)stack + stacksize);

	cpu_setfunc(l2, func, arg);
}

void
cpu_proc_fork(struct proc *p1, struct proc *p2)
{
	if (xscale_pmc_proc_fork != nullptr)
		xscale_pmc_proc_fork(p1, p2);
}

void
cpu_lwp_free(struct lwp *l, int proc)
{
	if (vfp_saveregs_lwp != nullptr)
		vfp_saveregs_lwp(l, 0);
	// The counts of an exiting process go to its parent's totals.
	if (proc && xscale_pmc_proc_exit != nullptr)
		xscale_pmc_proc_exit(l->l_proc);
}

void
cpu_lwp_free2(struct lwp *l)
{
}

int
cpu_lwp_setprivate(struct lwp *l, void *addr)
{
	return 0;
}

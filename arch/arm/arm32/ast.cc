// Asynchronous system traps and the last step before user mode.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/trap.h"
#include "sys/ktrace.h"

// Switch records for traced processes, where the image has tracing.
#pragma weak ktrace_on
#pragma weak ktr_csw

// LWP flags that ask for work before user mode: pending signals, exit,
// suspension, core dumps and the rest of that family.
static constexpr int LW_USERRET = 0x9DA0002;

void
userret(struct lwp *l)
{
	struct cpu_info * const ci = l->l_cpu != nullptr ? l->l_cpu : curcpu();

	if ((l->l_flag & LW_USERRET) != 0 || ci->ci_data.cpu_softints != 0)
		lwp_userret(l);
	l->l_kpriority = false;
	ci->ci_schedstate.spc_curpriority = l->l_priority;
}

void
ast(struct trapframe *tf)
{
	struct lwp * const l = curlwp;
	struct cpu_info * const ci = curcpu();

	ci->ci_data.cpu_ntrap++;
	if ((l->l_pflag & LP_OWEUPC) != 0) {
		struct proc *p = l->l_proc;
		l->l_pflag &= ~LP_OWEUPC;
		addupc_task(l, p->p_prof.pr_addr, p->p_prof.pr_ticks);
		p->p_prof.pr_ticks = 0;
	}
	struct cpu_info * const lci = l->l_cpu != nullptr ? l->l_cpu : ci;
	if (lci->ci_want_resched != 0) {
		// Preempted on the way to user mode: a switch from user mode.
		const bool trace = &ktrace_on != nullptr && ktrace_on != 0 && ktr_csw != nullptr;
		if (trace)
			ktr_csw(1, 1);
		preempt();
		if (trace)
			ktr_csw(0, 1);
	}
	userret(curlwp);
}

// The LWP code's calls into the performance counters: a process's
// counters follow it across switches, a child inherits them at fork, and
// an exiting process's counts go to its parent's totals.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "arch/arm/xscale/xscale_pmc.h"

void
xscale_pmc_switch(struct lwp *oldl, struct lwp *newl)
{
	if (arm_pmc == nullptr)
		return;
	struct proc *op = oldl != nullptr ? oldl->l_proc : nullptr;
	struct proc *np = newl != nullptr ? newl->l_proc : nullptr;
	if (op == np)
		return;
	if (op != nullptr && op->p_md.pmc_enabled != 0)
		arm_pmc->save_context(op);
	if (np != nullptr && np->p_md.pmc_enabled != 0)
		arm_pmc->restore_context(np);
}

void
xscale_pmc_proc_fork(struct proc *p1, struct proc *p2)
{
	if (arm_pmc != nullptr && p1->p_md.pmc_enabled != 0) {
		arm_pmc->fork(p1, p2);
		return;
	}
	p2->p_md.pmc_enabled = 0;
	p2->p_md.pmc_configured = 0;
	p2->p_md.pmc_state = nullptr;
}

void
xscale_pmc_proc_exit(struct proc *p)
{
	if (arm_pmc == nullptr || p->p_md.pmc_state == nullptr)
		return;
	if (p->p_md.pmc_enabled != 0) {
		arm_pmc->save_context(p);
		if (p->p_pptr != nullptr)
			arm_pmc->accumulate(p->p_pptr, p);
	}
	arm_pmc->process_exit(p);
}

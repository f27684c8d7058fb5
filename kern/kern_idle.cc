// The idle LWP of each CPU: runs when nothing else is runnable and waits
// for the next interrupt in between.

#include "sys/types.h"
#include "uvm/uvm_extern.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/kthread.h"

// Zeroes a free page while idle, once the VM system is in the image.

void
idle_loop(void *)
{
	struct cpu_info *ci = curcpu();
	struct schedstate_percpu *spc = &ci->ci_schedstate;
	struct lwp *l = curlwp;

	kcpuset_atomic_set(kcpuset_running, cpu_index(ci));
	ci->ci_data.cpu_onproc = l;
	lwp_lock(l);
	l->l_stime = sched_clock_ns();
	lwp_unlock(l);

	int s = splsched();
	spc->spc_flags |= SPCF_CPU_RUNNING;
	splx(s);
	_spllower(IPL_NONE);
	l->l_stat = LSONPROC;
	l->l_pflag |= LP_RUNNING;

	for (;;) {
		sched_idle();
		if (!sched_curcpu_runnable_p()) {
			if ((spc->spc_flags & SPCF_OFFLINE) == 0)
				uvm_pageidlezero();
			if (!sched_curcpu_runnable_p()) {
				cpu_idle();
				if (!sched_curcpu_runnable_p() && ci->ci_want_resched == 0)
					continue;
			}
		}
		lwp_lock(l);
		mi_switch(l);
	}
}

int
create_idle_lwp(struct cpu_info *ci)
{
	struct lwp *l;

	KASSERT(ci->ci_data.cpu_idlelwp == nullptr);
	int error = kthread_create(PRI_IDLE, KTHREAD_MPSAFE | KTHREAD_NOSTART, ci,
	    idle_loop, nullptr, &l, "idle/%u", cpu_index(ci));
	if (error != 0)
		panic("create_idle_lwp: error %d", error);
	lwp_lock(l);
	l->l_flag |= LW_IDLE;
	lwp_unlock(l);
	l->l_cpu = ci;
	ci->ci_data.cpu_idlelwp = l;
	return 0;
}

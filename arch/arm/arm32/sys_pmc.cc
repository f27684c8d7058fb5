// The performance-counter system calls over the CPU's back-end table:
// configure, start and stop a process's counters, the kernel's profiling
// clock (the superuser's only), and what the counters hold.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallargs.h"
#include "arch/arm/xscale/xscale_pmc.h"

namespace {

enum : int {
	PMC_OP_START = 1,
	PMC_OP_STOP = 2,
	PMC_OP_CONFIGURE = 3,
	PMC_OP_PROFSTART = 4,
	PMC_OP_PROFSTOP = 5,
	// These codes belong to sys_pmc_get_info and reuse the numbers of the operations above, so a
	// value has meaning only together with its call.
	PMC_INFO_NCOUNTERS = 1,
	PMC_INFO_CPUCTR_TYPE = 2,
	PMC_INFO_ACCUMULATED_VALUE = 3,
	PMC_INFO_CHILDREN_VALUE = 4,
};

inline void *
user_addr(uint32_t a)
{
	return (void *)(uintptr_t)a;
}

} // namespace

int
sys_pmc_control(struct lwp *l, const struct sys_pmc_control_args *uap, register_t *)
{
	struct proc *p = l->l_proc;
	struct pmc_counter_cfg cfg;
	const int ctr = uap->ctr;
	int error;

	if (arm_pmc == nullptr)
		return ENXIO;
	switch (uap->op) {
	// A counter must be configured before it can start, and starting a running one is an error
	// rather than a restart.
	case PMC_OP_START:
		if (!arm_pmc->counter_isconfigured(p, ctr))
			return ENXIO;
		if (arm_pmc->counter_isrunning(p, ctr))
			return EINPROGRESS;
		arm_pmc->enable_counter(p, ctr);
		return 0;
	// Stopping a configured counter that is already stopped succeeds without touching the back
	// end.
	case PMC_OP_STOP:
		if (!arm_pmc->counter_isconfigured(p, ctr))
			return ENXIO;
		if (!arm_pmc->counter_isrunning(p, ctr))
			return 0;
		arm_pmc->disable_counter(p, ctr);
		return 0;
	case PMC_OP_CONFIGURE:
		// The counter is stopped before the new configuration is read, so it stays stopped even if
		// the copyin fails.
		if (arm_pmc->counter_isrunning(p, ctr) == 1)
			arm_pmc->disable_counter(p, ctr);
		if ((error = copyin(user_addr(uap->args), &cfg, sizeof(cfg))) != 0)
			return error;
		return arm_pmc->configure_counter(p, ctr, &cfg);
	case PMC_OP_PROFSTART:
	case PMC_OP_PROFSTOP:
		// The profiling clock is the whole system's.
		if (kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0)
			return EPERM;
		// Stopping takes no configuration, so uap->args is not read for it.
		if (uap->op == PMC_OP_PROFSTOP)
			return arm_pmc->stop_profiling(ctr);
		if ((error = copyin(user_addr(uap->args), &cfg, sizeof(cfg))) != 0)
			return error;
		return arm_pmc->start_profiling(ctr, &cfg);
	default:
		return EINVAL;
	}
}

int
sys_pmc_get_info(struct lwp *l, const struct sys_pmc_get_info_args *uap, register_t *)
{
	struct proc *p = l->l_proc;
	const int ctr = uap->ctr;

	if (arm_pmc == nullptr)
		return ENXIO;
	switch (uap->op) {
	case PMC_INFO_NCOUNTERS: {
		// A fixed 32-bit copy sets how many bytes land in the user's buffer; ctr plays no part in
		// this query.
		const int32_t n = arm_pmc->num_counters();
		return copyout(&n, user_addr(uap->args), sizeof(n));
	}
	case PMC_INFO_CPUCTR_TYPE: {
		const int32_t t = arm_pmc->counter_type(ctr);
		return copyout(&t, user_addr(uap->args), sizeof(t));
	}
	case PMC_INFO_ACCUMULATED_VALUE:
	case PMC_INFO_CHILDREN_VALUE: {
		// Valid counters run from 0 to num_counters() - 1: with four, 3 passes and 4 gives EINVAL.
		if (ctr < 0 || ctr >= arm_pmc->num_counters())
			return EINVAL;
		uint64_t v = 0;
		// The flag picks the children's total (1) or the process's own (0). The 64-bit result is
		// copied out only if the back end succeeds.
		const int error = arm_pmc->get_counter_value(p, ctr,
		    uap->op == PMC_INFO_CHILDREN_VALUE ? 1 : 0, &v);
		if (error != 0)
			return error;
		return copyout(&v, user_addr(uap->args), sizeof(v));
	}
	default:
		return EINVAL;
	}
}

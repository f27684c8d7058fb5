// The machine's watchdog against a kernel path that spins with interrupts
// off: nothing it does reaches the machine, so only the watchdog can end
// the run, and its report names the LWP and the spinning function.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/hw.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

static volatile uint32_t spins;

__attribute__((noinline)) static void
watchdog_spin_with_interrupts_off(void)
{
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	for (;;)
		spins = spins + 1;
}

// Run by expect_failure with a bound of one second: it must end with the
// report, never by itself.
KTEST(watchdog, DISABLED_a_spin_with_interrupts_off_is_reported)
{
	proc_boot(false);
	struct proc *p = proc_spawn(&proc0, 0, 0);
	KT_ASSERT(p != nullptr);
	memcpy(p->p_comm, "spinner", 8);
	proc_become(p);
	// The start-up step that installs the report is not part of this
	// environment.
	hw_set_where(lwp_where);
	watchdog_spin_with_interrupts_off();
}

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/callout.h"
#include "sys/kthread.h"
#include "sys/once.h"
#include "sys/percpu.h"
#include "sys/pserialize.h"
#include "sys/xcall.h"
#include "sys/lock.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/kern/thread/thread_env.h"

int	kpause(const char *, bool, int, kmutex_t *);
extern int hz;

void (*thread_tick_hook)(void);

void
thread_tick(void)
{
	if (thread_tick_hook != nullptr) {
		thread_tick_hook();
		return;
	}
	hardclock_ticks = hardclock_ticks + 1;
	callout_hardclock();
}

static void
thread_idle(void *)
{
	struct cpu_info *ci = curcpu();
	struct lwp *l = curlwp;
	int idle = 0;

	for (;;) {
		if (sched_curcpu_runnable_p() || ci->ci_want_resched != 0) {
			idle = 0;
			lwp_lock(l);
			mi_switch(l);
			continue;
		}
		// A test whose LWPs all wait for each other ends here.
		if (++idle > 1000000)
			panic("thread_env: nothing runnable for a million ticks");
		hw_delay_ns(1000000000ull / hz);
		thread_tick();
	}
}

void
thread_sleep(int n)
{
	(void)kpause("tsleep", false, n, nullptr);
	curlwp->l_kpriority = false;
}

namespace {
bool thread_booted;
}

bool
thread_env_booted(void)
{
	return thread_booted;
}

void
thread_boot(void)
{
	struct cpu_info *ci = curcpu();

	// Environments built on this one each ask for it (the network's and
	// the USB controller's in one test): a second boot would make lwp0,
	// the idle LWP and the callout wheel again under what runs on them.
	if (thread_booted)
		return;
	thread_booted = true;
	mem_fixture_init();
	lwpinit();
	lwp0_init();
	kthread_sysinit();
	once_init();
	mi_cpu_init();
	kcpuset_sysinit();
	percpu_init();
	pserialize_init();
	kernel_lock_init();
	callout_startup();

	ci->ci_data.cpu_index = 0;
	ncpu = ncpuonline = 1;
	ci->ci_schedstate.spc_flags |= SPCF_CPU_RUNNING;
	percpu_init_cpu(ci);
	softint_init(ci);
	callout_init_cpu(ci);
	int error = xc_init_cpu(ci);
	KASSERT(error == 0);

	struct lwp *idle;
	error = kthread_create(PRI_IDLE, KTHREAD_MPSAFE | KTHREAD_NOSTART, ci,
	    thread_idle, nullptr, &idle, "idle/%u", 0);
	KASSERT(error == 0);
	idle->l_flag |= LW_IDLE;
	ci->ci_data.cpu_idlelwp = idle;
	// Let the level LWPs and the cross-call thread reach their waits.
	thread_sleep(1);
}

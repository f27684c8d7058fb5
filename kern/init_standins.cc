// What a kernel image needs of subsystems that are not in the tree yet:
// the first process and LWP with their set-up, the clock's globals and its
// tick, and the time-counter and watchdog registrations. Every definition is weak, so
// the subsystem's own takes its place when it joins the image.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/callout.h"
#include "sys/vmem.h"
#include "sys/condvar.h"
#include "sys/sched.h"
#include "sys/cpu.h"
#include "sys/sleepq.h"
#include "sys/syncobj.h"
#include "sys/turnstile.h"
#include "sys/param.h"
#include "arch/arm/marvell/mvsoctmrvar.h"

__attribute__((weak)) struct lwp lwp0;
__attribute__((weak)) struct proc proc0;
__attribute__((weak)) struct proclist allproc;
__attribute__((weak)) struct lwplist alllwp;
static kmutex_t standin_proc_lock;
__attribute__((weak)) kmutex_t *proc_lock = &standin_proc_lock;

// Process 0 and its LWP, the boot LWP that kernel_main runs as.
__attribute__((weak)) void
proc0_init(void)
{
	struct proc *p = &proc0;

	mutex_init(&standin_proc_lock, MUTEX_DEFAULT, IPL_NONE);
	LIST_INIT(&allproc);
	mutex_init(&p->p_lock, MUTEX_DEFAULT, IPL_NONE);
	LIST_INIT(&p->p_lwps);
	p->p_flag = PK_SYSTEM;
	p->p_stat = SACTIVE;
	p->p_nice = NZERO;
	cv_init(&p->p_lwpcv, "lwpwait");
	LIST_INSERT_HEAD(&allproc, p, p_list);
}

__attribute__((weak)) void
lwp0_init(void)
{
	struct lwp *l = &lwp0;

	l->l_cpu = curcpu();
	l->l_proc = &proc0;
	l->l_lid = 1;
	l->l_flag = LW_SYSTEM;
	l->l_stat = LSONPROC;
	l->l_class = SCHED_OTHER;
	l->l_kpribase = PRI_KERNEL;
	l->l_priority = MAXPRI_USER;
	l->l_inheritedprio = PRI_NONE;
	l->l_syncobj = &sched_syncobj;
	l->l_ts = &turnstile0;
	SLIST_INIT(&l->l_pi_lenders);
	callout_init(&l->l_timeout_ch, CALLOUT_MPSAFE);
	callout_setfunc(&l->l_timeout_ch, sleepq_timeout, l);
	LIST_INSERT_HEAD(&proc0.p_lwps, l, l_sibling);
	proc0.p_nlwps++;
	curcpu()->ci_data.cpu_onproc = l;
}

__attribute__((weak)) int hz = HZ;
__attribute__((weak)) int stathz;
__attribute__((weak)) volatile int hardclock_ticks;

__attribute__((weak)) void
hardclock(struct clockframe *frame)
{
	hardclock_ticks = hardclock_ticks + 1;
	callout_hardclock();
}

__attribute__((weak)) void
tc_init(struct timecounter *tc)
{
}

__attribute__((weak)) int
sysmon_wdog_register(struct sysmon_wdog *smw)
{
	return 0;
}

// Kernel memory before the VM system: there is none.
__attribute__((weak)) vmem_t *kmem_arena;
__attribute__((weak)) vmem_t *kmem_va_arena;

__attribute__((weak)) int
uvm_km_kmem_alloc(vmem_t *vm, vmem_size_t size, vm_flag_t flags, vmem_addr_t *addr)
{
	panic("kernel memory requested before the VM system exists");
}

__attribute__((weak)) void
uvm_km_kmem_free(vmem_t *vm, vmem_addr_t addr, vmem_size_t size)
{
	panic("kernel memory freed before the VM system exists");
}

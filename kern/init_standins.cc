// What a kernel image needs of subsystems that are not in the tree yet:
// the first process and LWP, the clock's globals and its tick, and the
// time-counter and watchdog registrations. Every definition is weak, so
// the subsystem's own takes its place when it joins the image.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/mutex.h"
#include "sys/callout.h"
#include "sys/vmem.h"
#include "sys/param.h"
#include "arch/arm/marvell/mvsoctmrvar.h"

__attribute__((weak)) struct lwp lwp0;
__attribute__((weak)) struct proc proc0;
__attribute__((weak)) struct proclist allproc;
__attribute__((weak)) struct lwplist alllwp;
static kmutex_t standin_proc_lock;
__attribute__((weak)) kmutex_t *proc_lock = &standin_proc_lock;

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

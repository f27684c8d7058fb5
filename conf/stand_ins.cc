// What the DE2120 images need of services that are not in the tree yet:
// weak definitions, each replaced by the real one as its subsystem joins
// the image. None of these is reached before the board's start-up code
// exists.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/vmem.h"
#include "sys/mutex.h"
#include "arch/arm/marvell/mvsoctmrvar.h"

__attribute__((weak)) int hz = 100;
__attribute__((weak)) int stathz;
__attribute__((weak)) volatile int hardclock_ticks;
__attribute__((weak)) struct proclist allproc;
__attribute__((weak)) kmutex_t *proc_lock;
__attribute__((weak)) struct proc proc0;
__attribute__((weak)) struct lwp lwp0;
__attribute__((weak)) vmem_t *kmem_arena;
__attribute__((weak)) vmem_t *kmem_va_arena;

__attribute__((weak)) int
uvm_km_kmem_alloc(vmem_t *, vmem_size_t, vm_flag_t, vmem_addr_t *)
{
	return ENOMEM;
}

__attribute__((weak)) void
uvm_km_kmem_free(vmem_t *, vmem_addr_t, vmem_size_t)
{
}

__attribute__((weak)) void
hardclock(struct clockframe *)
{
}

__attribute__((weak)) void
tc_init(struct timecounter *)
{
}

// What a kernel image needs of subsystems that are not in the tree yet:
// the clock's globals and its tick, I/O buffer headers, the
// time-counter and watchdog registrations, and u-areas before the VM
// system. Every definition is weak, so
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
#include "sys/kmem.h"
#include "sys/buf.h"
#include "sys/signalvar.h"
#include "machine/cpu.h"
#include "machine/param.h"
#include "uvm/uvm_extern.h"
#include "sys/timetc.h"
#include "sys/timevar.h"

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

// u-areas and the process glue before the VM system: kernel memory for the
// stacks, and a child shares its parent's address space.
__attribute__((weak)) vaddr_t
uvm_uarea_alloc(void)
{
	return (vaddr_t)kmem_zalloc(USPACE, KM_SLEEP);
}

__attribute__((weak)) vaddr_t
uvm_uarea_system_alloc(void)
{
	return (vaddr_t)kmem_zalloc(USPACE, KM_SLEEP);
}

__attribute__((weak)) void
uvm_uarea_free(vaddr_t va)
{
	kmem_free((void *)va, USPACE);
}

__attribute__((weak)) void
uvm_uarea_system_free(vaddr_t va)
{
	kmem_free((void *)va, USPACE);
}

__attribute__((weak)) vaddr_t
uvm_lwp_getuarea(struct lwp *l)
{
	return (vaddr_t)l->l_addr;
}

__attribute__((weak)) void
uvm_lwp_setuarea(struct lwp *l, vaddr_t va)
{
	l->l_addr = (struct pcb *)va;
}

__attribute__((weak)) void
uvm_lwp_fork(struct lwp *l1, struct lwp *l2, void *stack, size_t stacksize,
    void (*func)(void *), void *arg)
{
	cpu_lwp_fork(l1, l2, stack, stacksize, func, arg);
}

__attribute__((weak)) void
uvm_lwp_exit(struct lwp *l)
{
	const vaddr_t va = uvm_lwp_getuarea(l);

	if ((l->l_flag & LW_SYSTEM) != 0)
		uvm_uarea_system_free(va);
	else
		uvm_uarea_free(va);
	uvm_lwp_setuarea(l, 0);
}

__attribute__((weak)) void
uvm_proc_fork(struct proc *p1, struct proc *p2, bool shared)
{
	p2->p_vmspace = p1->p_vmspace;
}

__attribute__((weak)) void
uvmspace_free(struct vmspace *)
{
}

// Signals before the signal code: a trap's signal ends the kernel, since
// nothing could deliver it or take the process down.
__attribute__((weak)) void
trapsignal(struct lwp *l, ksiginfo_t *ksi)
{
	panic("trapsignal: signal %d with no signal code in this kernel", ksi->ksi_signo);
}

__attribute__((weak)) void
sendsig_reset(struct lwp *l, int sig)
{
}

__attribute__((weak)) void
sigexit(struct lwp *l, int sig)
{
	panic("sigexit: signal %d with no signal code in this kernel", sig);
}

__attribute__((weak)) void
sigdelivery_get(struct lwp *l, int sig, struct sigdelivery *sd)
{
	panic("sigdelivery_get: signal %d with no signal code in this kernel", sig);
}

// I/O buffer headers and their completion, until the buffer cache joins.
static kmutex_t iobuf_standin_lock;
static bool iobuf_standin_inited;

__attribute__((weak)) struct buf *
getiobuf(struct vnode *, bool)
{
	if (!iobuf_standin_inited) {
		mutex_init(&iobuf_standin_lock, MUTEX_DEFAULT, IPL_NONE);
		iobuf_standin_inited = true;
	}
	struct buf *bp = (struct buf *)kmem_zalloc(sizeof(*bp), KM_SLEEP);
	cv_init(&bp->b_done, "biowait");
	bp->b_objlock = &iobuf_standin_lock;
	return bp;
}

__attribute__((weak)) void
putiobuf(struct buf *bp)
{
	cv_destroy(&bp->b_done);
	kmem_free(bp, sizeof(*bp));
}

__attribute__((weak)) int
biowait(struct buf *bp)
{
	mutex_enter(bp->b_objlock);
	while (!(bp->b_oflags & BO_DONE))
		cv_wait(&bp->b_done, bp->b_objlock);
	mutex_exit(bp->b_objlock);
	return bp->b_error;
}

__attribute__((weak)) void
biodone(struct buf *bp)
{
	mutex_enter(bp->b_objlock);
	bp->b_oflags |= BO_DONE;
	void (*done)(struct buf *) = bp->b_iodone;
	if (done != nullptr) {
		bp->b_iodone = nullptr;
		mutex_exit(bp->b_objlock);
		done(bp);
		return;
	}
	cv_broadcast(&bp->b_done);
	mutex_exit(bp->b_objlock);
}

// The buffer cache's lock and busy marking of a caller's buffer.
__attribute__((weak)) kmutex_t bufcache_lock;

__attribute__((weak)) int
bbusy(struct buf *bp, bool, int, kmutex_t *)
{
	bp->b_cflags |= BC_BUSY;
	return 0;
}

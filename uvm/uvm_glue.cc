// Process-level glue: u-areas (each LWP's kernel stack and machine state),
// the VM side of fork and exit, wiring of user buffers, the boot thread's
// last loop, and the user mapping that other subsystems copy out through.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/pool.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/resource.h"
#include "machine/cpu.h"
#include "machine/param.h"
#include "machine/vmparam.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"

int maxslp = 20;

// Process 0's address space: the kernel's pmap, no user mappings. Kernel
// processes forked from process 0 get copies of it.
struct vmspace vmspace0;

void
uvm_proc0_init(void)
{
	if (proc0.p_vmspace != nullptr)
		return;
	uvmspace_init(&vmspace0, pmap_kernel(), VM_MIN_ADDRESS,
	    VM_MAXUSER_ADDRESS, false);
	proc0.p_vmspace = &vmspace0;
}

static pool_cache_t uvm_uarea_cache;
static pool_cache_t uvm_uarea_system_cache;

static void *
uarea_poolpage_alloc(struct pool *, int prflags)
{
	uvm_flag_t flags = UVM_KMF_WIRED;
	if (prflags & PR_WAITOK)
		flags |= UVM_KMF_WAITVA;
	else
		flags |= UVM_KMF_NOWAIT | UVM_KMF_TRYLOCK;
	return (void *)uvm_km_alloc(kernel_map, USPACE, 0, flags);
}

static void
uarea_poolpage_free(struct pool *, void *addr)
{
	uvm_km_free(kernel_map, (vaddr_t)addr, USPACE, UVM_KMF_WIRED);
}

static struct pool_allocator uvm_uarea_allocator = {
	uarea_poolpage_alloc, uarea_poolpage_free, USPACE, {}, {}, 0, 0, 0,
};
static struct pool_allocator uvm_uarea_system_allocator = {
	uarea_poolpage_alloc, uarea_poolpage_free, USPACE, {}, {}, 0, 0, 0,
};

void
uvm_uarea_init(void)
{
	// The item flag 0x800: items need not be aligned to their size.
	uvm_uarea_cache = pool_cache_init(USPACE, 0, 0, PR_NOTOUCH | 0x800,
	    "uarea", &uvm_uarea_allocator, IPL_NONE, nullptr, nullptr, nullptr);
	uvm_uarea_system_cache = pool_cache_init(USPACE, 0, 0, PR_NOTOUCH | 0x800,
	    "uareasys", &uvm_uarea_system_allocator, IPL_NONE, nullptr, nullptr,
	    nullptr);
}

vaddr_t
uvm_uarea_alloc(void)
{
	return (vaddr_t)pool_cache_get(uvm_uarea_cache, PR_WAITOK);
}

vaddr_t
uvm_uarea_system_alloc(void)
{
	return (vaddr_t)pool_cache_get(uvm_uarea_system_cache, PR_WAITOK);
}

void
uvm_uarea_free(vaddr_t uaddr)
{
	pool_cache_put(uvm_uarea_cache, (void *)uaddr);
}

void
uvm_uarea_system_free(vaddr_t uaddr)
{
	pool_cache_put(uvm_uarea_system_cache, (void *)uaddr);
}

vaddr_t
uvm_lwp_getuarea(struct lwp *l)
{
	return (vaddr_t)l->l_addr;
}

void
uvm_lwp_setuarea(struct lwp *l, vaddr_t addr)
{
	l->l_addr = (struct pcb *)addr;
}

void
uvm_proc_fork(struct proc *p1, struct proc *p2, bool shared)
{
	if (shared || p1->p_vmspace == nullptr)
		uvmspace_share(p1, p2);
	else
		p2->p_vmspace = uvmspace_fork(p1->p_vmspace);
	cpu_proc_fork(p1, p2);
}

void
uvm_lwp_fork(struct lwp *l1, struct lwp *l2, void *stack, size_t stacksize,
    void (*func)(void *), void *arg)
{
	cpu_lwp_fork(l1, l2, stack, stacksize, func, arg);
}

void
uvm_proc_exit(struct proc *p)
{
	struct lwp *l = curlwp;
	struct vmspace *ovm = p->p_vmspace;
	if (ovm == proc0.p_vmspace)
		return;
	kpreempt_disable();
	pmap_deactivate(l);
	p->p_vmspace = proc0.p_vmspace;
	pmap_activate(l);
	kpreempt_enable();
	uvmspace_free(ovm);
}

void
uvm_lwp_exit(struct lwp *l)
{
	vaddr_t va = uvm_lwp_getuarea(l);
	if (l->l_flag & LW_SYSTEM)
		uvm_uarea_system_free(va);
	else
		uvm_uarea_free(va);
	uvm_lwp_setuarea(l, 0);
}


void
uvm_init_limits(struct proc *p)
{
	struct rlimit *rl = p->p_limit->pl_rlimit;
	rl[RLIMIT_STACK].rlim_cur = 0x200000;
	rl[RLIMIT_STACK].rlim_max = maxsmap;
	rl[RLIMIT_DATA].rlim_cur = 0x8000000;
	rl[RLIMIT_DATA].rlim_max = maxdmap;
	rl[RLIMIT_AS].rlim_cur = rl[RLIMIT_AS].rlim_max = RLIM_INFINITY;
	rlim_t rss = (rlim_t)uvmexp.free * PAGE_SIZE;
	rl[RLIMIT_RSS].rlim_cur = rss < 0xC0000000ULL ? rss : 0xC0000000ULL;
}

int
uvm_vslock(struct vmspace *vs, void *addr, size_t len, vm_prot_t access_type)
{
	struct vm_map *map = &vs->vm_map;
	vaddr_t start = trunc_page((vaddr_t)addr);
	vaddr_t end = round_page((vaddr_t)addr + len);
	return uvm_fault_wire(map, start, end, access_type, 0);
}

void
uvm_vsunlock(struct vmspace *vs, void *addr, size_t len)
{
	uvm_fault_unwire(&vs->vm_map, trunc_page((vaddr_t)addr),
	    round_page((vaddr_t)addr + len));
}

void
uvm_scheduler(void)
{
	struct lwp *l = curlwp;
	lwp_lock(l);
	l->l_class = SCHED_FIFO;
	sched_changepri(l, PRI_KTHREAD + 29);	// 125
	lwp_unlock(l);
	for (;;) {
		sched_pstats();
		(void)kpause("uvm", false, HZ, nullptr);
	}
}

// An anonymous read/write mapping of size bytes anywhere in the process's
// address space, for data the kernel hands to a program.
int
uvm_mmap_anon(struct proc *p, vaddr_t *addrp, vsize_t size)
{
	if (p->p_vmspace == nullptr)
		return EOPNOTSUPP;
	struct vm_map *map = &p->p_vmspace->vm_map;
	vaddr_t va = vm_map_min(map) > PAGE_SIZE ? vm_map_min(map) : PAGE_SIZE;
	size = round_page(size);
	if (size == 0)
		return EINVAL;
	int error = uvm_map(map, &va, size, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_COW));
	if (error == 0)
		*addrp = va;
	return error;
}

int
uvm_unmap_user(struct proc *p, vaddr_t addr, vsize_t size)
{
	if (p->p_vmspace == nullptr)
		return EOPNOTSUPP;
	uvm_unmap(&p->p_vmspace->vm_map, trunc_page(addr), round_page(addr + size));
	return 0;
}

// Per-CPU storage: each CPU owns one contiguous area; an allocation is an
// offset into every area, handed out by a vmem arena whose import grows
// all areas at once.

#include "sys/types.h"
#include "kern/init_main.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/vmem.h"
#include "sys/mutex.h"
#include "sys/rwlock.h"
#include "sys/lwp.h"
#include "sys/intr.h"
#include "sys/cpu.h"
#include "sys/xcall.h"
#include "sys/percpu.h"


// Hands out per-CPU memory as opaque handles, which percpu_getref and percpu_getptr_remote turn
// into addresses within one CPU's area. percpu_alloc draws an offset from the arena; when the
// arena runs short, percpu_backend_alloc raises percpu_nextoff and has percpu_cpu_swap install a
// larger area on each CPU it finds. An area moves when it grows, so percpu_foreach holds
// percpu_swap_lock as a reader while it visits the areas, and percpu_getref keeps its caller on
// one CPU until percpu_putref. percpu_init has to run before the first allocation.
static krwlock_t percpu_swap_lock;	// writer replaces an area; readers traverse
static kmutex_t percpu_allocation_lock;	// percpu_nextoff
static vmem_t *percpu_offset_arena;
static unsigned int percpu_nextoff;

#ifdef DIAGNOSTIC
// Handles are offsets under a marker, so that a value the allocator did
// not hand out is caught at its first use.
static constexpr uintptr_t PERCPU_MARKER = 0xCA5EF00D;

// XOR with the marker undoes itself, so percpu_offset gets the offset back: 0x40 becomes
// 0xCA5EF04D and then 0x40 again.
static inline percpu_t *
percpu_handle(uintptr_t off)
{
	return (percpu_t *)(off ^ PERCPU_MARKER);
}

static inline uintptr_t
percpu_offset(percpu_t *pc)
{
	const uintptr_t off = (uintptr_t)pc ^ PERCPU_MARKER;
	KASSERT(off < percpu_nextoff);
	return off;
}
#else
static inline percpu_t *
percpu_handle(uintptr_t off)
{
	return (percpu_t *)off;
}

static inline uintptr_t
percpu_offset(percpu_t *pc)
{
	return (uintptr_t)pc;
}
#endif

static inline void *
cpu_percpu_ptr(struct cpu_info *ci, percpu_t *pc)
{
	KASSERT(ci->ci_data.cpu_percpu.pcc_size >= percpu_offset(pc));
	return (uint8_t *)ci->ci_data.cpu_percpu.pcc_data + percpu_offset(pc);
}

// On the CPU whose area it is: install the larger area, hand back the
// one to free.
static void
percpu_cpu_swap(void *p1, void *p2)
{
	struct cpu_info *ci = (struct cpu_info *)p1;
	struct percpu_cpu *newpcc = (struct percpu_cpu *)p2;
	struct percpu_cpu *pcc = &ci->ci_data.cpu_percpu;

	rw_enter(&percpu_swap_lock, RW_WRITER);
	// Two growths may arrive out of order. An area no larger than the current one stays in newpcc,
	// and percpu_backend_alloc frees it.
	if (newpcc->pcc_size > pcc->pcc_size) {
		struct percpu_cpu tmp = *pcc;
		// Interrupts stay out from the copy until the new pointer is in place, or a handler's
		// update to the old area would be lost.
		int s = splhigh();
		if (tmp.pcc_size != 0)
			memcpy(newpcc->pcc_data, tmp.pcc_data, tmp.pcc_size);
		pcc->pcc_data = newpcc->pcc_data;
		// The pointer goes out before the size, so that the larger size is not visible ahead of
		// the area that backs it.
		membar_producer();
		pcc->pcc_size = newpcc->pcc_size;
		splx(s);
		*newpcc = tmp;
	}
	rw_exit(&percpu_swap_lock);
}

static int
percpu_backend_alloc(vmem_t *, vmem_size_t size, vmem_size_t *resultsize,
    vm_flag_t vmflags, vmem_addr_t *addrp)
{
	if ((vmflags & VM_NOSLEEP) != 0)
		return 12;	// ENOMEM: growing the areas sleeps

	size = roundup(size, PERCPU_IMPORT_SIZE);
	mutex_enter(&percpu_allocation_lock);
	unsigned int offset = percpu_nextoff;
	percpu_nextoff = offset + (unsigned int)size;
	unsigned int nextoff = percpu_nextoff;
	mutex_exit(&percpu_allocation_lock);

	for (u_int i = 0; i < ncpu; i++) {
		struct cpu_info *ci = cpu_lookup(i);
		if (ci == nullptr)
			continue;
		struct percpu_cpu pcc;
		pcc.pcc_size = nextoff;
		pcc.pcc_data = kmem_alloc(pcc.pcc_size, KM_SLEEP);
		if (mp_online)
			xc_wait(xc_unicast(0, percpu_cpu_swap, ci, &pcc, ci));
		else
			percpu_cpu_swap(ci, &pcc);
		// After the swap pcc describes the area to free; size 0 means this CPU had none before.
		if (pcc.pcc_size != 0)
			kmem_free(pcc.pcc_data, pcc.pcc_size);
	}
	*resultsize = size;
	*addrp = offset;
	return 0;
}

void
percpu_init(void)
{
	rw_init(&percpu_swap_lock);
	mutex_init(&percpu_allocation_lock, MUTEX_DEFAULT, IPL_NONE);
	// Offset 0 is kept back: without DIAGNOSTIC its handle would be null, which percpu_alloc
	// returns for failure.
	percpu_nextoff = PERCPU_QUANTUM_SIZE;
	percpu_offset_arena = vmem_xcreate("percpu", 0, 0, PERCPU_QUANTUM_SIZE,
	    percpu_backend_alloc, nullptr, nullptr, 0, VM_SLEEP, IPL_NONE);
}
INIT_STEP(percpu_init);

void
percpu_init_cpu(struct cpu_info *ci)
{
	struct percpu_cpu *pcc = &ci->ci_data.cpu_percpu;

	// A CPU set up after some growth starts with room for each offset reserved so far.
	pcc->pcc_size = percpu_nextoff;
	pcc->pcc_data = pcc->pcc_size != 0 ? kmem_zalloc(pcc->pcc_size, KM_SLEEP) : nullptr;
}

static void
percpu_zero_cb(void *vp, void *vp2, struct cpu_info *)
{
	memset(vp, 0, *(size_t *)vp2);
}

percpu_t *
percpu_alloc(size_t size)
{
	vmem_addr_t offset;

	if (vmem_alloc(percpu_offset_arena, size, VM_SLEEP | VM_BESTFIT, &offset) != 0)
		return nullptr;
	percpu_t *pc = percpu_handle((uintptr_t)offset);
	// Clears the range in each CPU's area, since grown areas come from kmem_alloc and a reused
	// offset still holds its former user's data.
	percpu_foreach(pc, percpu_zero_cb, &size);
	return pc;
}

void
percpu_free(percpu_t *pc, size_t size)
{
	vmem_free(percpu_offset_arena, percpu_offset(pc), size);
}

void *
percpu_getref(percpu_t *pc)
{
	KPREEMPT_DISABLE(curlwp);
	return cpu_percpu_ptr(curcpu(), pc);
}

void
percpu_putref(percpu_t *)
{
	KPREEMPT_ENABLE(curlwp);
}

void *
percpu_getptr_remote(percpu_t *pc, struct cpu_info *ci)
{
	return cpu_percpu_ptr(ci, pc);
}

void
percpu_traverse_enter(void)
{
	rw_enter(&percpu_swap_lock, RW_READER);
}

void
percpu_traverse_exit(void)
{
	rw_exit(&percpu_swap_lock);
}

void
percpu_foreach(percpu_t *pc, percpu_callback_t cb, void *arg)
{
	percpu_traverse_enter();
	for (u_int i = 0; i < ncpu; i++) {
		struct cpu_info *ci = cpu_lookup(i);
		if (ci != nullptr)
			(*cb)(percpu_getptr_remote(pc, ci), arg, ci);
	}
	percpu_traverse_exit();
}

// The guard-page allocator of the debugging build: each object ends at
// (or a word before) an unmapped page, so an overrun faults; a freed
// range stays unmapped until depth more frees have passed, so a late use
// faults too.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/atomic.h"
#include "sys/vmem.h"
#include "sys/debug_check.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"

namespace {

// Gives each small object a page of its own with an unmapped page behind it, and checks a word
// stored just in front of the object when it is freed. Init fixes the depth; alloc and free apply
// the same test and turn the request away when it is zero or the length is too large. Free unmaps
// the range and parks its address in a ring, which later frees push out again.
constexpr uint32_t KMGUARD_CANARY = 0x5AFEC0DE;

inline uint32_t
CANARY(vaddr_t va, size_t len)
{
	return (uint32_t)va ^ KMGUARD_CANARY ^ (uint32_t)len;
}

inline vaddr_t
object_at(vaddr_t va, size_t len)
{
	// Rounding down keeps the start on a four-byte boundary: with 4096-byte pages, a len of 10
	// starts at offset 4084 and ends two bytes short of the guard page.
	return (va + PAGE_SIZE - len) & ~(vaddr_t)3;
}

} // namespace

void
uvm_kmguard_init(struct uvm_kmguard *kg, u_int *depth, size_t *size, struct vmem *vm)
{
	vaddr_t va = 0;
	if (*depth != 0) {
		*depth = roundup(*depth, 1024u);
		KASSERT(*depth != 0);
		va = uvm_km_alloc(kernel_map, round_page(*depth * sizeof(uintptr_t)), PAGE_SIZE,
		    UVM_KMF_WIRED | UVM_KMF_ZERO);
		if (va == 0) {
			*depth = 0;
			*size = 0;
		} else {
			*size = KMGUARD_MAXSIZE;
		}
	}
	kg->kg_depth = *depth;
	kg->kg_depth_queue = (uintptr_t *)va;
	kg->kg_rotor = 0;
	kg->kg_vmem = vm;
	printf("uvm_kmguard(%p): depth %d\n", kg, *depth);
}

void *
uvm_kmguard_alloc(struct uvm_kmguard *kg, size_t len, bool waitok)
{
	if (len > KMGUARD_MAXSIZE || kg->kg_depth == 0)
		return nullptr;
	vmem_addr_t va;
	if (vmem_alloc(kg->kg_vmem, 2 * PAGE_SIZE,
	        VM_INSTANTFIT | (waitok ? VM_SLEEP : VM_NOSLEEP), &va) != 0)
		return nullptr;
	struct vm_page *pg;
	while ((pg = uvm_pagealloc(nullptr, 0, nullptr, 0)) == nullptr) {
		if (!waitok) {
			vmem_free(kg->kg_vmem, va, 2 * PAGE_SIZE);
			return nullptr;
		}
		uvm_wait("kmguard");
	}
	pmap_kenter_pa(va, VM_PAGE_TO_PHYS(pg), VM_PROT_READ | VM_PROT_WRITE, 0);
	pmap_update(pmap_kernel());
	uint32_t *c = (uint32_t *)object_at(va, len);
	c[-1] = CANARY(va, len);
	return c;
}

bool
uvm_kmguard_free(struct uvm_kmguard *kg, size_t len, void *p)
{
	if (len > KMGUARD_MAXSIZE || kg->kg_depth == 0)
		return false;
	const vaddr_t va = trunc_page((vaddr_t)p);
	uint32_t *c = (uint32_t *)object_at(va, len);
	KASSERT(p == (void *)c);
	KASSERT(c[-1] == CANARY(va, len));
	KASSERT(pmap_extract(pmap_kernel(), va, NULL));
	KASSERT(!pmap_extract(pmap_kernel(), va + PAGE_SIZE, NULL));
	paddr_t pa = 0;
	(void)pmap_extract(pmap_kernel(), va, &pa);
	pmap_kremove(va, 2 * PAGE_SIZE);
	pmap_update(pmap_kernel());
	// The physical page is reusable at once; only the address range is held back.
	uvm_pagefree(PHYS_TO_VM_PAGE(pa));

	// With depth 1024 the first free takes slot 1, and the 1024th free after it lands there again
	// and releases that range.
	const u_int rotor = atomic_inc_uint_nv(&kg->kg_rotor) % kg->kg_depth;
	const uintptr_t old = atomic_swap_ulong((volatile unsigned long *)&kg->kg_depth_queue[rotor], va);
	// The queue was allocated zeroed, so zero marks a slot not yet used.
	if (old != 0)
		vmem_free(kg->kg_vmem, (vmem_addr_t)old, 2 * PAGE_SIZE);
	return true;
}

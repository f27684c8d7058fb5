// The debugging build's VM checks: kernel ranges that must be empty, map
// entries that must be well formed, the map's own sanity walks, and pages
// kept as known-zero that must be.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/debug_check.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_object.h"

// Panics the kernel when a VM invariant is broken; these checks repair nothing and return no
// error. The two map walks run only when their switch is nonzero, while the other checks run at
// each call. The page check borrows one kernel address, uvm_zerocheckkva, which must be set before
// its first use.
int uvm_debug_check_map;
int uvm_debug_check_rbtree;
vaddr_t uvm_zerocheckkva;

namespace {

// The map code whose lines the entry check reports.
constexpr const char *UVM_MAP_SOURCE = "uvm/uvm_map.cc";

} // namespace

void
uvm_km_check_empty(struct vm_map *map, vaddr_t start, vaddr_t end)
{
	KASSERT(VM_MAP_IS_KERNEL(map));
	KASSERT(vm_map_min(map) <= start);
	KASSERT(start < end);
	KASSERT(end <= vm_map_max(map));
	for (vaddr_t va = start; va < end; va += PAGE_SIZE) {
		paddr_t pa;
		// A mapping alone makes the range non-empty, even with no object page behind it, so the
		// pmap is asked first.
		if (pmap_extract(pmap_kernel(), va, &pa))
			panic("uvm_km_check_empty: va %p has pa 0x%llx", (void *)va,
			    (unsigned long long)pa);
		// For an interrupt-safe map the pmap test is the whole check, and the kernel object's lock
		// is not taken.
		if ((map->flags & VM_MAP_INTRSAFE) != 0)
			continue;
		mutex_enter(uvm_kernel_object->vmobjlock);
		struct vm_page *pg = uvm_pagelookup(uvm_kernel_object, va - vm_map_min(kernel_map));
		mutex_exit(uvm_kernel_object->vmobjlock);
		if (pg != nullptr)
			panic("uvm_km_check_empty: has page hashed at %p", (void *)va);
	}
}

void
_uvm_mapent_check(const struct vm_map_entry *e, int line)
{
	bool bad = e->start >= e->end;
	// The type flags decide what the object field must hold: an object, a submap at offset 0, or,
	// with neither flag, null and offset 0.
	if ((e->etype & UVM_ET_OBJ) != 0)
		bad = bad || e->object.uvm_obj == nullptr;
	else if ((e->etype & UVM_ET_SUBMAP) != 0)
		bad = bad || e->object.sub_map == nullptr || e->offset != 0;
	else
		bad = bad || e->object.uvm_obj != nullptr || e->offset != 0;
	if (bad)
		panic("%s: bad entry %p (%s:%d)", "_uvm_mapent_check", e, UVM_MAP_SOURCE, line);
}

void
_uvm_map_check(struct vm_map *map, const char *name, int line)
{
	if ((uvm_debug_check_map && _uvm_map_sanity(map) != 0) ||
	    (uvm_debug_check_rbtree && _uvm_tree_sanity(map) != 0))
		panic("uvm_map_check failed: \"%s\" map=%p (%s:%d)", name, map, UVM_MAP_SOURCE, line);
}

void
uvm_pagezerocheck(struct vm_page *pg)
{
	KASSERT(uvm_zerocheckkva != 0);
	// This lock covers the whole scan, so two callers cannot use the single window at once.
	KASSERT(mutex_owned(&uvm_fpageqlock));
	pmap_kenter_pa(uvm_zerocheckkva, VM_PAGE_TO_PHYS(pg), VM_PROT_READ, 0);
	const uint32_t *p = (const uint32_t *)uvm_zerocheckkva;
	for (size_t i = 0; i < PAGE_SIZE / sizeof(*p); i++)
		if (p[i] != 0)
			panic("PG_ZERO page isn't zero-filled");
	pmap_kremove(uvm_zerocheckkva, PAGE_SIZE);
	pmap_update(pmap_kernel());
}

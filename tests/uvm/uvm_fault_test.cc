// The fault handler: zero fill, copy-on-write after a fork, the errors,
// the read-around window.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_object.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"

namespace {

// The address is only a hint here, so callers must use the returned one. The entry has no amap
// until a fault or amap_copy gives it one.
vaddr_t
map_anon(struct vm_map *map, vsize_t size, vm_prot_t prot, vm_prot_t maxprot,
    int advice = UVM_ADV_NORMAL, vm_inherit_t inh = MAP_INHERIT_COPY)
{
	vaddr_t va = 0x100000;
	int error = uvm_map(map, &va, size, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(prot, maxprot, inh, advice, UVM_FLAG_COW));
	KT_EXPECT_EQ(error, 0);
	return va;
}

} // namespace

KTEST(uvm_fault, anonymous_read_gets_zero_filled_page)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vaddr_t va = map_anon(map, 4 * PAGE_SIZE, VM_PROT_DEFAULT, VM_PROT_ALL);
	// The step is shorter than a page and does not divide it, so the 17 reads hit all four pages
	// at varying offsets.
	for (vaddr_t off = 0; off < 4 * PAGE_SIZE; off += 1021) {
		// Starts as non-zero, so a read that stores nothing is noticed.
		uint8_t b = 0xAA;
		KT_EXPECT_EQ(uvm_env_read(map, va + off, &b), 0);
		KT_EXPECT_EQ(b, 0);
	}
	uvmspace_free(vm);
}

KTEST(uvm_fault, fork_keeps_parent_and_child_apart)
{
	struct vmspace *parent = uvm_env_vmspace();
	struct vm_map *pm = &parent->vm_map;
	vaddr_t va = map_anon(pm, 2 * PAGE_SIZE, VM_PROT_DEFAULT, VM_PROT_ALL);
	KT_ASSERT(uvm_env_write(pm, va, 1) == 0);
	KT_ASSERT(uvm_env_write(pm, va + PAGE_SIZE, 2) == 0);

	struct vmspace *child = uvmspace_fork(parent);
	struct vm_map *cm = &child->vm_map;
	uint8_t b;
	KT_ASSERT(uvm_env_read(cm, va, &b) == 0);
	KT_EXPECT_EQ(b, 1);

	// Write in each, read in both.
	KT_ASSERT(uvm_env_write(pm, va, 10) == 0);
	KT_ASSERT(uvm_env_write(cm, va + PAGE_SIZE, 20) == 0);
	KT_ASSERT(uvm_env_read(pm, va, &b) == 0);
	KT_EXPECT_EQ(b, 10);
	KT_ASSERT(uvm_env_read(cm, va, &b) == 0);
	KT_EXPECT_EQ(b, 1);
	KT_ASSERT(uvm_env_read(pm, va + PAGE_SIZE, &b) == 0);
	KT_EXPECT_EQ(b, 2);
	KT_ASSERT(uvm_env_read(cm, va + PAGE_SIZE, &b) == 0);
	KT_EXPECT_EQ(b, 20);
	// Separate frames, not merely separate values: the parent's write to this page moved it off
	// the one the child still reads.
	KT_EXPECT(uvm_env_pa(pm, va) != uvm_env_pa(cm, va));

	uvmspace_free(child);
	// Freeing the child must drop only its own references; the parent's second page has to
	// survive.
	KT_ASSERT(uvm_env_read(pm, va + PAGE_SIZE, &b) == 0);
	KT_EXPECT_EQ(b, 2);
	uvmspace_free(parent);
}

KTEST(uvm_fault, shared_inheritance_sees_both_writes)
{
	struct vmspace *parent = uvm_env_vmspace();
	struct vm_map *pm = &parent->vm_map;
	// With MAP_INHERIT_SHARE the fork lets both spaces use the same memory, and no copy is made on
	// write.
	vaddr_t va = map_anon(pm, PAGE_SIZE, VM_PROT_DEFAULT, VM_PROT_ALL,
	    UVM_ADV_NORMAL, MAP_INHERIT_SHARE);
	KT_ASSERT(uvm_env_write(pm, va, 5) == 0);
	struct vmspace *child = uvmspace_fork(parent);
	uint8_t b;
	KT_ASSERT(uvm_env_write(&child->vm_map, va, 6) == 0);
	KT_ASSERT(uvm_env_read(pm, va, &b) == 0);
	KT_EXPECT_EQ(b, 6);
	uvmspace_free(child);
	uvmspace_free(parent);
}

KTEST(uvm_fault, errors)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vaddr_t ro = map_anon(map, PAGE_SIZE, VM_PROT_READ, VM_PROT_ALL);
	// No entry.
	KT_EXPECT_EQ(uvm_fault(map, 0x7000000, VM_PROT_READ), EFAULT);
	// Write to a read-only entry.
	KT_EXPECT_EQ(uvm_fault(map, ro, VM_PROT_WRITE), EACCES);
	// An entry with neither amap nor object.
	vaddr_t blank = 0x200000;
	KT_ASSERT(uvm_map(map, &blank, PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_RW, UVM_INH_COPY, UVM_ADV_NORMAL, 0)) == 0);
	KT_EXPECT_EQ(uvm_fault(map, blank, VM_PROT_READ), EFAULT);
	// Maximum protection: checked instead of the protection with
	// UVM_FAULT_ATMAX (the wiring code has copied the amap first); the
	// page becomes a private anon, entered read-only.
	struct vm_map_entry *e;
	// amap_copy changes the entry, so the lookup and the copy are done under the map's write lock.
	vm_map_lock(map);
	KT_ASSERT(uvm_map_lookup_entry(map, ro, &e));
	amap_copy(map, e, 0, ro, ro + PAGE_SIZE);
	vm_map_unlock(map);
	KT_EXPECT_EQ(uvm_fault_internal(map, ro, VM_PROT_WRITE, UVM_FAULT_ATMAX), 0);
	KT_EXPECT(amap_lookup(&e->aref, 0) != nullptr);
	// The forced fault did not alter the entry's protection: an ordinary write is still refused
	// although the page now exists.
	KT_EXPECT_EQ(uvm_fault(map, ro, VM_PROT_WRITE), EACCES);
	uvmspace_free(vm);
	// An interrupt-safe map is never faulted.
	static struct vm_map isafe;
	uvm_map_setup(&isafe, 0x10000, 0x20000, VM_MAP_INTRSAFE);
	isafe.pmap = pmap_kernel();
	KT_EXPECT_EQ(uvm_fault(&isafe, 0x10000, VM_PROT_READ), EFAULT);
}

KTEST(uvm_fault, read_around_window_by_advice)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	// Normal advice reaches 3 pages back and 4 forward, cut at the entry's ends: page 10 gives 7
	// to 14, which is 8 pages; page 0 gives 0 to 4, which is 5; page 31 gives 28 to 31, which is
	// 4. Sequential at page 30 has only 30 and 31 left.
	struct Case {
		int advice;
		int page;	// faulting page of a 32-page entry
		int start;	// first page of the window
		int npages;
	} cases[] = {
		{UVM_ADV_NORMAL, 0, 0, 5},
		{UVM_ADV_NORMAL, 31, 28, 4},
		{UVM_ADV_NORMAL, 10, 7, 8},
		{UVM_ADV_RANDOM, 10, 10, 1},
		// Sequential: 8 back, 7 forward, and the pages behind are
		// dropped from the window after they are deactivated.
		{UVM_ADV_SEQUENTIAL, 10, 10, 8},
		{UVM_ADV_SEQUENTIAL, 0, 0, 8},
		{UVM_ADV_SEQUENTIAL, 30, 30, 2},
	};
	for (const Case &c : cases) {
		vaddr_t va = map_anon(map, 32 * PAGE_SIZE, VM_PROT_DEFAULT,
		    VM_PROT_ALL, c.advice);
		// A first fault gives the entry its amap (and restarts).
		KT_ASSERT(uvm_fault(map, va + (vaddr_t)c.page * PAGE_SIZE, VM_PROT_READ) == 0);
		// The statistics describe the latest pass through the handler, so after the restart they
		// show the window of the pass that completed.
		KT_EXPECT_EQ(uvm_fault_stats.last_startva, va + (vaddr_t)c.start * PAGE_SIZE);
		KT_EXPECT_EQ(uvm_fault_stats.last_npages, c.npages);
		// Each case needs a new entry with its own advice and no amap, so the range is removed
		// before the next one.
		uvm_unmap(map, va, va + 32 * PAGE_SIZE);
	}
	uvmspace_free(vm);
}

KTEST(uvm_fault, private_object_mapping_promotes_on_write)
{
	struct vmspace *a = uvm_env_vmspace();
	struct vmspace *b = uvm_env_vmspace();
	struct uvm_object *uobj = uao_create(2 * PAGE_SIZE, 0);
	// Each of the two mappings takes over one reference. They are dropped when the spaces are
	// freed, so the test never detaches the object itself.
	uao_reference(uobj);
	vaddr_t va = 0x300000;
	// a maps it shared and writes the object's page; b maps it private.
	KT_ASSERT(uvm_map(&a->vm_map, &va, 2 * PAGE_SIZE, uobj, 0, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_RW, UVM_INH_SHARE, UVM_ADV_NORMAL,
	    UVM_FLAG_FIXED)) == 0);
	KT_ASSERT(uvm_env_write(&a->vm_map, va, 0x11) == 0);
	KT_ASSERT(uvm_map(&b->vm_map, &va, 2 * PAGE_SIZE, uobj, 0, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_FIXED | UVM_FLAG_COW)) == 0);
	uint8_t v = 0;
	KT_ASSERT(uvm_env_read(&b->vm_map, va, &v) == 0);
	KT_EXPECT_EQ(v, 0x11);
	// The read entered the object's own page.
	KT_EXPECT_EQ(uvm_env_pa(&b->vm_map, va), uvm_env_pa(&a->vm_map, va));
	// Read just before the write, so that the increase of one belongs to this promotion: the
	// object's page is copied into a new anon for b.
	uint64_t prcopy = uvm_fault_stats.fault_case_prcopy;
	KT_ASSERT(uvm_env_write(&b->vm_map, va, 0x22) == 0);
	KT_EXPECT_EQ(uvm_fault_stats.fault_case_prcopy, prcopy + 1);
	KT_EXPECT(uvm_env_pa(&b->vm_map, va) != uvm_env_pa(&a->vm_map, va));
	// The object's page must be untouched by b's write, so a still sees 0x11.
	KT_ASSERT(uvm_env_read(&a->vm_map, va, &v) == 0);
	KT_EXPECT_EQ(v, 0x11);
	KT_ASSERT(uvm_env_read(&b->vm_map, va, &v) == 0);
	KT_EXPECT_EQ(v, 0x22);
	uvmspace_free(b);
	uvmspace_free(a);
}

KTEST(uvm_fault, needs_copy_write_after_fork_copies_the_amap_first)
{
	struct vmspace *parent = uvm_env_vmspace();
	struct vm_map *pm = &parent->vm_map;
	vaddr_t va = map_anon(pm, PAGE_SIZE, VM_PROT_DEFAULT, VM_PROT_ALL);
	KT_ASSERT(uvm_env_write(pm, va, 1) == 0);
	struct vmspace *child = uvmspace_fork(parent);
	// Both counters are read after the fork, so the differences come from the parent's write
	// alone.
	uint64_t copies = uvm_fault_stats.fault_amapcopy;
	uint64_t cows = uvm_fault_stats.fault_case_anoncow;
	// The fork left the parent's entry needing a copy too. The write first copies the amap, which
	// leaves the anon shared by both amaps, and then copies the anon because it is shared.
	KT_ASSERT(uvm_env_write(pm, va, 2) == 0);
	KT_EXPECT_EQ(uvm_fault_stats.fault_amapcopy, copies + 1);
	KT_EXPECT_EQ(uvm_fault_stats.fault_case_anoncow, cows + 1);
	uint8_t b;
	KT_ASSERT(uvm_env_read(&child->vm_map, va, &b) == 0);
	KT_EXPECT_EQ(b, 1);
	uvmspace_free(child);
	uvmspace_free(parent);
}

KTEST(uvm_fault, unwiring_an_empty_range_returns)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vaddr_t va = 0xC00000;
	KT_ASSERT(uvm_map(map, &va, 2 * PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_FIXED | UVM_FLAG_COW)) == 0);
	// Wires both pages, so any change made by the empty calls would show in the counts.
	KT_ASSERT(uvm_map_pageable(map, va, va + 2 * PAGE_SIZE, false, 0) == 0);
	// Where nothing is mapped, and inside the wired range: nothing changes.
	uvm_fault_unwire(map, va + 2 * PAGE_SIZE, va + 2 * PAGE_SIZE);
	uvm_fault_unwire(map, 0x800000, 0x800000);
	// Start equals end on a page that is wired: treating the end as included would unwire it.
	uvm_fault_unwire(map, va + PAGE_SIZE, va + PAGE_SIZE);
	// The wiring is recorded twice, per mapping in the pmap and per page in uvmexp; both must
	// still say 2.
	KT_EXPECT_EQ(pmap_wired_count(vm_map_pmap(map)), 2);
	KT_EXPECT_EQ(uvmexp.wired, 2);
	uvmspace_free(vm);
	// Freeing the space has to undo the wiring that was still in place.
	KT_EXPECT_EQ(uvmexp.wired, 0);
}

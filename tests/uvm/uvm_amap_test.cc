// Amaps: the run encoding of per-page counts, references after clipping
// and unmapping, growth, copies and their locks.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_amap.h"
#include "uvm/uvm_page.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"

namespace {

// UVM_FLAG_FIXED makes the returned address the one passed in, so the tests can turn page numbers
// into amap slots by plain arithmetic.
vaddr_t
map_anon(struct vm_map *map, vaddr_t va, int npages, uvm_flag_t extra = 0)
{
	int error = uvm_map(map, &va, (vsize_t)npages * PAGE_SIZE, nullptr,
	    UVM_UNKNOWN_OFFSET, 0, UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL,
	    UVM_INH_COPY, UVM_ADV_NORMAL, UVM_FLAG_FIXED | UVM_FLAG_COW | extra));
	KT_EXPECT_EQ(error, 0);
	return va;
}

} // namespace

// A run of one page is stored as its count plus one, so count 2 becomes 3. A longer run stores the
// same value negated, with the length in the next element: count 0 over 10 pages becomes -1, 10.
// The added one is what lets a count of zero carry a sign.
KTEST(uvm_amap, run_encoding_examples)
{
	int pp[16] = {};
	pp_setreflen(pp, 5, 2, 1);
	KT_EXPECT_EQ(pp[5], 3);
	pp_setreflen(pp, 0, 0, 10);
	KT_EXPECT_EQ(pp[0], -1);
	KT_EXPECT_EQ(pp[1], 10);
	int r, l;
	pp_getreflen(pp, 0, &r, &l);
	KT_EXPECT_EQ(r, 0);
	KT_EXPECT_EQ(l, 10);
	pp_setreflen(pp, 10, 7, 0);	// nothing for an empty run
	KT_EXPECT_EQ(pp[10], 0);
}

KTEST(uvm_amap, unmapping_the_middle_third_frees_its_anons)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vaddr_t va = map_anon(map, 0x800000, 9);
	for (int i = 0; i < 9; i++)
		KT_ASSERT(uvm_env_write(map, va + (vaddr_t)i * PAGE_SIZE, (uint8_t)(i + 1)) == 0);
	struct vm_map_entry *e;
	KT_ASSERT(uvm_map_lookup_entry(map, va, &e));
	struct vm_amap *amap = e->aref.ar_amap;
	KT_ASSERT(amap != nullptr);
	KT_EXPECT_EQ(amap->am_nused, 9);
	// Taken after the nine writes, so the expected values below fall from it: minus 3 after the
	// partial unmap, minus 9 once the space is gone.
	int anons_before = uvmexp.nanon;

	uvm_unmap(map, va + 3 * PAGE_SIZE, va + 6 * PAGE_SIZE);
	// Clipped twice (three references), then one dropped: two left, and
	// the middle pages' counts went to zero with their anons.
	KT_EXPECT_EQ(amap->am_ref, 2);
	KT_EXPECT_EQ(amap->am_nused, 6);
	KT_EXPECT_EQ(uvmexp.nanon, anons_before - 3);
	// Neither null nor PPREF_NONE is an array that can be read, so both are ruled out before
	// pp_getreflen looks inside.
	KT_ASSERT(amap->am_ppref != nullptr && amap->am_ppref != PPREF_NONE);
	int r, l;
	// Each lookup must begin at the first page of a run: 0, then 0 + 3, then 3 + 3. An index
	// inside a run holds no valid encoding.
	pp_getreflen(amap->am_ppref, 0, &r, &l);
	KT_EXPECT_EQ(r, 1);
	KT_EXPECT_EQ(l, 3);
	pp_getreflen(amap->am_ppref, 3, &r, &l);
	KT_EXPECT_EQ(r, 0);
	KT_EXPECT_EQ(l, 3);
	pp_getreflen(amap->am_ppref, 6, &r, &l);
	KT_EXPECT_EQ(r, 1);
	KT_EXPECT_EQ(l, 3);
	uint8_t b;
	KT_ASSERT(uvm_env_read(map, va + 7 * PAGE_SIZE, &b) == 0);
	// Page 7 was written with 7 + 1, so an 8 here shows that the slots behind the hole kept their
	// own anons.
	KT_EXPECT_EQ(b, 8);
	KT_ASSERT(uvm_env_read(map, va + 1 * PAGE_SIZE, &b) == 0);
	KT_EXPECT_EQ(b, 2);
	uvmspace_free(vm);
	KT_EXPECT_EQ(uvmexp.nanon, anons_before - 9);
}

KTEST(uvm_amap, growing_backwards_into_slack_only_moves_the_offset)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	// UVM_FLAG_ANONLAYER gives the entry its amap when it is mapped, so no write is needed before
	// the amap is looked at.
	vaddr_t va = map_anon(map, 0x900000, 8, UVM_FLAG_ANONLAYER);
	// Keep pages 3..7: the entry now starts at slot 3 of its amap.
	struct vm_map_entry *e;
	KT_ASSERT(uvm_map_lookup_entry(map, va, &e));
	struct vm_amap *amap = e->aref.ar_amap;
	uvm_unmap(map, va, va + 3 * PAGE_SIZE);
	KT_ASSERT(uvm_map_lookup_entry(map, va + 3 * PAGE_SIZE, &e));
	KT_EXPECT_EQ(e->aref.ar_pageoff, 3);
	KT_EXPECT_EQ(amap->am_ref, 1);
	int *slots = amap->am_slots;
	// The three slots before the entry are unused since the unmap. Growing back by two takes slots
	// 1 and 2, so the offset goes from 3 to 1.
	KT_EXPECT_EQ(amap_extend(e, 2 * PAGE_SIZE, AMAP_EXTEND_BACKWARDS), 0);
	KT_EXPECT_EQ(e->aref.ar_pageoff, 1);
	KT_EXPECT(amap->am_slots == slots);	// no reallocation
	uvmspace_free(vm);
}

KTEST(uvm_amap, growth_limits)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vaddr_t va = map_anon(map, 0xA00000, 4, UVM_FLAG_ANONLAYER | UVM_FLAG_PADAMAP);
	struct vm_map_entry *e;
	KT_ASSERT(uvm_map_lookup_entry(map, va, &e));
	struct vm_amap *amap = e->aref.ar_amap;
	// Four mapped pages plus padding: at least 16 slots beyond the ones in use.
	KT_EXPECT(amap->am_maxslot >= 20);
	// Into the spare slots: no new arrays.
	int *slots = amap->am_slots;
	// 4 + 8 = 12 slots still fit in the 20 or more allocated, so only am_nslot changes.
	KT_EXPECT_EQ(amap_extend(e, 8 * PAGE_SIZE, AMAP_EXTEND_FORWARDS), 0);
	KT_EXPECT(amap->am_slots == slots);
	KT_EXPECT_EQ(amap->am_nslot, 12);
	// Past 256 slots: refused.
	KT_EXPECT_EQ(amap_extend(e, 300 * PAGE_SIZE, AMAP_EXTEND_FORWARDS), E2BIG);
	uvmspace_free(vm);
}

KTEST(uvm_amap, copy_shares_the_lock_only_with_shared_anons)
{
	struct vmspace *parent = uvm_env_vmspace();
	struct vm_map *pm = &parent->vm_map;
	vaddr_t a = map_anon(pm, 0xB00000, 2, UVM_FLAG_NOJOIN);
	vaddr_t b = map_anon(pm, 0xC00000, 2, UVM_FLAG_NOJOIN);
	KT_ASSERT(uvm_env_write(pm, a, 1) == 0);	// a has an anon, b only an amap
	struct vm_map_entry *e;
	KT_ASSERT(uvm_map_lookup_entry(pm, b, &e));
	// Gives b an amap that holds no anon. After the fork, a copy of it has nothing in common with
	// the parent's.
	amap_copy(pm, e, 0, b, b + PAGE_SIZE);
	struct vmspace *child = uvmspace_fork(parent);
	struct vm_map *cm = &child->vm_map;
	// The child's first write copies the amaps.
	KT_ASSERT(uvm_env_write(cm, a + PAGE_SIZE, 2) == 0);
	KT_ASSERT(uvm_env_write(cm, b, 3) == 0);
	struct vm_map_entry *pa, *ca, *pb, *cb;
	KT_ASSERT(uvm_map_lookup_entry(pm, a, &pa));
	KT_ASSERT(uvm_map_lookup_entry(cm, a, &ca));
	KT_ASSERT(uvm_map_lookup_entry(pm, b, &pb));
	KT_ASSERT(uvm_map_lookup_entry(cm, b, &cb));
	KT_EXPECT(ca->aref.ar_amap != pa->aref.ar_amap);
	// The child wrote a's second page, so the anon of the first page is still in both amaps. An
	// anon is protected by the lock of the amap it is found through, so two amaps holding the same
	// anon must use one lock.
	KT_EXPECT(ca->aref.ar_amap->am_lock == pa->aref.ar_amap->am_lock);
	KT_EXPECT(cb->aref.ar_amap != pb->aref.ar_amap);
	// No anon is common to the two, so the copy has a lock of its own.
	KT_EXPECT(cb->aref.ar_amap->am_lock != pb->aref.ar_amap->am_lock);
	uvmspace_free(child);
	uvmspace_free(parent);
}

KTEST(uvm_amap, fork_of_a_wired_entry_copies_every_page_at_once)
{
	struct vmspace *parent = uvm_env_vmspace();
	struct vm_map *pm = &parent->vm_map;
	vaddr_t va = map_anon(pm, 0xD00000, 3);
	KT_ASSERT(uvm_map_pageable(pm, va, va + 3 * PAGE_SIZE, false, 0) == 0);
	for (int i = 0; i < 3; i++)
		KT_ASSERT(uvm_env_write(pm, va + (vaddr_t)i * PAGE_SIZE, (uint8_t)(7 + i)) == 0);
	struct vmspace *child = uvmspace_fork(parent);
	struct vm_map_entry *ce;
	KT_ASSERT(uvm_map_lookup_entry(&child->vm_map, va, &ce));
	KT_ASSERT(ce->aref.ar_amap != nullptr);
	// Checked before the child touches anything: the pages must have been copied by the fork
	// itself. Leaving them copy-on-write would make the parent fault on memory it has wired.
	KT_EXPECT_EQ(ce->aref.ar_amap->am_nused, 3);
	for (int i = 0; i < ce->aref.ar_amap->am_nused; i++) {
		// am_slots lists the used slot numbers in its first am_nused elements; am_anon is indexed
		// by slot, not by that position.
		struct vm_anon *an = ce->aref.ar_amap->am_anon[ce->aref.ar_amap->am_slots[i]];
		KT_EXPECT_EQ(an->an_ref, 1u);
		KT_EXPECT(an->an_page != nullptr);
	}
	uint8_t b;
	KT_ASSERT(uvm_env_read(&child->vm_map, va + 2 * PAGE_SIZE, &b) == 0);
	KT_EXPECT_EQ(b, 9);
	uvmspace_free(child);
	uvmspace_free(parent);
	KT_EXPECT_EQ(uvmexp.wired, 0);
}

KTEST(uvm_amap, copy_of_an_entry_without_pages)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_amap *src = amap_alloc(PAGE_SIZE, 0, 0);
	KT_ASSERT(src != nullptr);
	// The second reference matters: with only one, amap_copy could keep the amap for the entry and
	// would have nothing to copy.
	amap_ref(src, 0, 1, 0);
	// Shared by two entries, one of them covering no page.
	struct vm_map_entry e = {};
	e.start = e.end = 0xE00000;
	e.etype = UVM_ET_COPYONWRITE | UVM_ET_NEEDSCOPY;
	e.protection = e.max_protection = VM_PROT_DEFAULT;
	e.aref.ar_amap = src;
	// The entry is a local variable that is not linked into the map, so it must not be split;
	// AMAP_COPY_NOCHUNK prevents that.
	amap_copy(&vm->vm_map, &e, AMAP_COPY_NOCHUNK, 0, 0);
	KT_ASSERT(e.aref.ar_amap != nullptr);
	KT_EXPECT(e.aref.ar_amap != src);
	KT_EXPECT_EQ(e.aref.ar_amap->am_nslot, 0);
	// Even with no slots in use the arrays have room for one, so no allocation of size zero is
	// made.
	KT_EXPECT(e.aref.ar_amap->am_maxslot >= 1);
	KT_EXPECT(!UVM_ET_ISNEEDSCOPY(&e));
	// The copy gave up the entry's reference to src: 2 became 1.
	KT_EXPECT_EQ(src->am_ref, 1);
	amap_cow_now(&vm->vm_map, &e);
	KT_EXPECT_EQ(e.aref.ar_amap->am_nused, 0);
	// Each amap is down to one reference, and these two calls drop them. The page count matches
	// what the reference covered: none for the copy, one for src.
	amap_unref(e.aref.ar_amap, 0, 0, true);
	amap_unref(src, 0, 1, false);
	uvmspace_free(vm);
}

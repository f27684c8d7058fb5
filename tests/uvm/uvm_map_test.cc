// Address maps: random map operations against a plain model of the
// address space, with the sanity routines after each; lookups; placement.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "arch/arm/include/param.h"
#include "common/lib/libprop/proplib.h"
#include "uvm/uvm_object.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"
#include "tests/kern/sync/sync_env.h"
#include "sys/sched.h"

namespace {

// A small deterministic generator (xorshift64*).
struct Rng {
	// Must not start at zero: the shifts and exclusive ors keep zero at zero, and every number
	// drawn would be 0.
	uint64_t s;
	uint64_t next()
	{
		s ^= s >> 12;
		s ^= s << 25;
		s ^= s >> 27;
		return s * 2685821657736338717ULL;
	}
	// The result lies in 0 to n - 1, and n must not be zero. The slight bias of the remainder does
	// not matter here.
	unsigned below(unsigned n) { return (unsigned)(next() % n); }
};

// Small on purpose for the test's sake: with runs of 1 to 16 pages in a window of 256, operations
// often overlap earlier ones.
constexpr int NPAGES = 256;
// A multiple of all alignments the random test asks for (up to 16 KiB), so aligning a page index
// in the model equals aligning the address in the map.
constexpr vaddr_t BASE = 0x10000000;

// What the map should say about one page. The other fields count only while mapped is true;
// unmapping resets them all.
struct ModelPage {
	bool mapped;
	vm_prot_t prot, maxprot;
	vm_inherit_t inh;
	// One bit is enough although the map keeps a count, because a single unwire undoes repeated
	// wirings.
	bool wired;
};

// One record for each page, with no entries to split or join, so the model cannot share a mistake
// in the map's clipping or merging.
struct Model {
	ModelPage pg[NPAGES];
	// Tells whether n pages from first are all unmapped. A run that leaves the window is not free:
	// first 250 with n 16 ends at 266, past 256.
	bool free_run(int first, int n) const
	{
		if (first < 0 || first + n > NPAGES)
			return false;
		for (int i = first; i < first + n; i++)
			if (pg[i].mapped)
				return false;
		return true;
	}
};

// pva(NPAGES) is valid as an exclusive end, though no page of the model lies there.
vaddr_t pva(int i) { return BASE + (vaddr_t)i * PAGE_SIZE; }

// va carries the hint or fixed address in and the chosen address out. Passing no object together
// with UVM_FLAG_COW makes the memory private and anonymous.
int
map_at(struct vm_map *map, vaddr_t *va, int n, vm_prot_t prot, vm_prot_t maxprot,
    vm_inherit_t inh, vsize_t align, uvm_flag_t flags)
{
	return uvm_map(map, va, (vsize_t)n * PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET,
	    align, UVM_MAPFLAG(prot, maxprot, inh, UVM_ADV_NORMAL, UVM_FLAG_COW | flags));
}

// Checks the map's own structure first, since lookups in a damaged tree would prove nothing, then
// compares page by page. It stops at the first difference and prints it for all but the sanity
// failures.
bool
compare(struct vm_map *map, const Model &m)
{
	if (_uvm_map_sanity(map) != 0 || _uvm_tree_sanity(map) != 0)
		return false;
	vsize_t size = 0;
	for (int i = 0; i < NPAGES; i++) {
		struct vm_map_entry *e;
		bool found = uvm_map_lookup_entry(map, pva(i), &e);
		if (found != m.pg[i].mapped) {
			printf("page %d: mapped %d, model %d\n", i, found, m.pg[i].mapped);
			return false;
		}
		if (!found)
			continue;
		size += PAGE_SIZE;
		if (e->protection != m.pg[i].prot || e->max_protection != m.pg[i].maxprot ||
		    e->inheritance != m.pg[i].inh || (e->wired_count != 0) != m.pg[i].wired) {
			printf("page %d: prot %d/%d inh %d wired %d; model %d/%d %d %d\n", i,
			    e->protection, e->max_protection, e->inheritance, e->wired_count,
			    m.pg[i].prot, m.pg[i].maxprot, m.pg[i].inh, m.pg[i].wired);
			return false;
		}
	}
	// Catches a stale size counter, and also entries outside the window, which the page loop does
	// not visit.
	if (size != map->size) {
		printf("size %lu, model %lu\n", (unsigned long)map->size, (unsigned long)size);
		return false;
	}
	return true;
}

} // namespace

KTEST(uvm_map, random_operations_match_a_plain_model)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	// Confine the map to the model's window so that placement answers
	// are the model's.
	vm_map_setmin(map, BASE);
	vm_map_setmax(map, pva(NPAGES));
	// Static to stay off the kernel stack. It begins all zero, so no page is mapped, which matches
	// the fresh map.
	static Model m;
	// A fixed seed repeats the same sequence in each run, so the operation number printed on
	// failure leads back to the same state.
	Rng rng{0x9E3779B97F4A7C15ULL};
	const vm_prot_t prots[] = {VM_PROT_NONE, VM_PROT_READ, VM_PROT_DEFAULT,
	    VM_PROT_ALL};

	// Indexed by the operation's case number. Unmap and inherit are not counted, as they are
	// expected to succeed on any range.
	int succeeded[6] = {};
	for (int op = 0; op < 100000; op++) {
		int first = (int)rng.below(NPAGES);
		int n = 1 + (int)rng.below(16);
		// Cut to the window for the range operations. The map case uses n uncut, so that requests
		// running past the end are tried as well.
		int last = MIN(first + n, NPAGES);
		switch (rng.below(6)) {
		case 0: { // map: fixed, or by hint (lowest fit at or above it)
			// Starts from index 1, so the maximum is never VM_PROT_NONE; masking with it below
			// keeps prot within what is allowed.
			vm_prot_t maxprot = prots[1 + rng.below(3)];
			vm_prot_t prot = prots[rng.below(4)] & maxprot;
			vm_inherit_t inh = rng.below(3);
			bool fixed = rng.below(2) == 0;
			// One draw in four asks for an alignment of 1, 2 or 4 pages. A fixed request ignores
			// it.
			vsize_t align = rng.below(4) == 0 ? PAGE_SIZE << rng.below(3) : 0;
			vaddr_t va = pva(first);
			int error = map_at(map, &va, n, prot, maxprot, inh,
			    fixed ? 0 : align, fixed ? UVM_FLAG_FIXED : 0);
			int want = -1;
			if (fixed)
				want = m.free_run(first, n) ? first : -1;
			else {
				int step = align ? (int)(align / PAGE_SIZE) : 1;
				// The lowest aligned fit at or above the hint. With first 5 and step 4 it tries
				// pages 8, 12, 16 and so on, and it does not wrap to below the hint.
				for (int a = roundup(first, step); a + n <= NPAGES; a += step)
					if (m.free_run(a, n)) {
						want = a;
						break;
					}
			}
			if (want < 0) {
				// This break leaves only the switch, so compare still runs and shows that a failed
				// request changed nothing.
				KT_ASSERT(error != 0);
				break;
			}
			KT_ASSERT(error == 0);
			KT_ASSERT(va == pva(want));
			succeeded[0]++;
			for (int i = want; i < want + n; i++)
				m.pg[i] = {true, prot, maxprot, inh, false};
			break;
		}
		case 1: // unmap
			// Holes and wired pages in the range are no obstacle to unmapping.
			uvm_unmap(map, pva(first), pva(last));
			for (int i = first; i < last; i++)
				m.pg[i] = {};
			break;
		case 2: { // protect
			vm_prot_t prot = prots[rng.below(4)];
			bool ok = true;
			// Unmapped pages are skipped, but one mapped page whose maximum lacks a requested bit
			// fails the whole call. Read and write against a read-only maximum leaves just read,
			// which differs from prot.
			for (int i = first; i < last; i++)
				if (m.pg[i].mapped && (prot & m.pg[i].maxprot) != prot)
					ok = false;
			int error = uvm_map_protect(map, pva(first), pva(last), prot, false);
			KT_ASSERT((error == 0) == ok);
			if (ok) {
				succeeded[2]++;
				// Only prot changes. A wired page stays wired even when its protection becomes
				// VM_PROT_NONE.
				for (int i = first; i < last; i++)
					if (m.pg[i].mapped)
						m.pg[i].prot = prot;
			}
			break;
		}
		case 3: { // inherit
			vm_inherit_t inh = rng.below(3);
			KT_ASSERT(uvm_map_inherit(map, pva(first), pva(last), inh) == 0);
			for (int i = first; i < last; i++)
				if (m.pg[i].mapped)
					m.pg[i].inh = inh;
			break;
		}
		case 4: { // wire
			bool ok = true;
			// Wiring has to fault the pages in, so a hole or a page without access refuses the
			// whole range, and the comparison below then expects nothing newly wired.
			for (int i = first; i < last; i++)
				if (!m.pg[i].mapped || m.pg[i].prot == VM_PROT_NONE)
					ok = false;
			// The fourth argument asks for pageable memory: false wires the range, true unwires
			// it.
			int error = uvm_map_pageable(map, pva(first), pva(last), false, 0);
			KT_ASSERT((error == 0) == ok);
			if (ok) {
				succeeded[4]++;
				for (int i = first; i < last; i++)
					m.pg[i].wired = true;
			}
			break;
		}
		case 5: { // unwire
			bool ok = true;
			// Stricter than unmapping: each page in the range must be mapped and wired already.
			for (int i = first; i < last; i++)
				if (!m.pg[i].mapped || !m.pg[i].wired)
					ok = false;
			int error = uvm_map_pageable(map, pva(first), pva(last), true, 0);
			KT_ASSERT((error == 0) == ok);
			if (ok) {
				succeeded[5]++;
				for (int i = first; i < last; i++)
					m.pg[i].wired = false;
			}
			break;
		}
		}
		if (!compare(map, m)) {
			printf("after operation %d\n", op);
			KT_ASSERT(false);
		}
	}
	// Every kind of operation succeeded often enough to mean something.
	KT_EXPECT(succeeded[0] > 1000 && succeeded[2] > 1000);
	// Unwiring has the lower threshold because a random range is seldom wired from end to end.
	KT_EXPECT(succeeded[4] > 1000 && succeeded[5] > 100);
	uvmspace_free(vm);
	// The run may end with pages still wired, so this shows that teardown unwires them.
	KT_EXPECT_EQ(uvmexp.wired, 0);
}

KTEST(uvm_map, lookup_around_entries)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	// 16 separate entries: the tree answers; then 15: the list walk.
	const int counts[] = {16, 15};
	for (int n : counts) {
		for (int i = 0; i < n; i++) {
			// Each entry covers two pages and leaves two free, such as pages 5 and 6 for i = 1, so
			// neighbours cannot join and nentries equals n.
			vaddr_t va = pva(4 * i + 1);
			KT_ASSERT(map_at(map, &va, 2, VM_PROT_DEFAULT, VM_PROT_ALL,
			    MAP_INHERIT_COPY, 0, UVM_FLAG_FIXED) == 0);
		}
		KT_EXPECT_EQ(map->nentries, n);
		struct vm_map_entry *e;
		// Drops the cached position, so the search cannot be answered by the entry used last.
		map->hint = &map->header;
		KT_EXPECT(!uvm_map_lookup_entry(map, pva(0), &e));
		// A failed lookup returns the entry before the address; below the first entry that is the
		// header.
		KT_EXPECT(e == &map->header);
		KT_EXPECT(uvm_map_lookup_entry(map, pva(6), &e));
		KT_EXPECT_EQ(e->start, pva(5));
		// At an entry's end where nothing begins: the entry itself.
		KT_EXPECT(!uvm_map_lookup_entry(map, pva(7), &e));
		KT_EXPECT_EQ(e->start, pva(5));
		KT_EXPECT(!uvm_map_lookup_entry(map, pva(4 * n + 10), &e));
		KT_EXPECT(e == map->header.prev);
		// The last entry ends at page 4n - 1, so this empties the map for the next count.
		uvm_unmap(map, pva(0), pva(4 * n + 4));
	}
	uvmspace_free(vm);
}

KTEST(uvm_map, clipping_keeps_offsets_and_gaps)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	struct uvm_object *uobj = uao_create(8 * PAGE_SIZE, 0);
	vaddr_t va = pva(0);
	// The mapping takes over the reference from uao_create, so the split below raises the count
	// from 1 to 2.
	KT_ASSERT(uvm_map(map, &va, 8 * PAGE_SIZE, uobj, 0, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_RW, UVM_INH_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_FIXED)) == 0);
	// Unmapping the middle splits the entry; both parts hold a reference.
	uvm_unmap(map, pva(2), pva(5));
	struct vm_map_entry *lo, *hi;
	KT_ASSERT(uvm_map_lookup_entry(map, pva(0), &lo));
	KT_ASSERT(uvm_map_lookup_entry(map, pva(5), &hi));
	KT_EXPECT_EQ(lo->end, pva(2));
	// The upper part now starts at page 5 and must still show the object from page 5 on.
	KT_EXPECT_EQ(hi->offset - lo->offset, (voff_t)(5 * PAGE_SIZE));
	KT_EXPECT_EQ(uobj->uo_refs, 2u);
	// The gap is the free space following an entry, here pages 2 to 4.
	KT_EXPECT_EQ(lo->gap, 3 * PAGE_SIZE);
	KT_EXPECT_EQ(_uvm_tree_sanity(map), 0);
	uvmspace_free(vm);
}

KTEST(uvm_map, placement_examples)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vaddr_t va;

	// A fixed request inside an entry fails; one in a too small gap fails
	// without searching elsewhere.
	va = 0x400000;
	KT_ASSERT(map_at(map, &va, 4, VM_PROT_DEFAULT, VM_PROT_ALL, 0, 0, UVM_FLAG_FIXED) == 0);
	va = 0x402000;
	KT_EXPECT_EQ(map_at(map, &va, 1, VM_PROT_DEFAULT, VM_PROT_ALL, 0, 0, UVM_FLAG_FIXED), ENOMEM);
	va = 0x406000;
	// Leaves just two free pages between 0x404000 and 0x406000, so the request for three below
	// cannot fit.
	KT_ASSERT(map_at(map, &va, 1, VM_PROT_DEFAULT, VM_PROT_ALL, 0, 0, UVM_FLAG_FIXED | UVM_FLAG_NOJOIN) == 0);
	va = 0x404000;
	KT_EXPECT_EQ(map_at(map, &va, 3, VM_PROT_DEFAULT, VM_PROT_ALL, 0, 0, UVM_FLAG_FIXED), ENOMEM);

	// Address 0: refused to a process map while user_va0_disable is set.
	vm_map_setmin(map, 0);
	va = 0;
	KT_EXPECT_EQ(map_at(map, &va, 1, VM_PROT_DEFAULT, VM_PROT_ALL, 0, 0, UVM_FLAG_FIXED), EACCES);
	// This is a global setting, so it is put back right after the one mapping that needs it.
	user_va0_disable = 0;
	va = 0;
	KT_EXPECT_EQ(map_at(map, &va, 1, VM_PROT_DEFAULT, VM_PROT_ALL, 0, 0, UVM_FLAG_FIXED), 0);
	KT_EXPECT_EQ(va, 0u);
	user_va0_disable = 1;
	vm_map_setmin(map, PAGE_SIZE);

	// A hint above the map's end fails; one below its start is raised.
	va = VM_MAXUSER_ADDRESS + PAGE_SIZE;
	KT_EXPECT_EQ(map_at(map, &va, 1, VM_PROT_DEFAULT, VM_PROT_ALL, 0, 0, 0), ENOMEM);
	vm_map_setmin(map, 0x100000);
	va = 0x1000;
	KT_EXPECT_EQ(map_at(map, &va, 1, VM_PROT_DEFAULT, VM_PROT_ALL, 0, 0, UVM_FLAG_NOJOIN), 0);
	KT_EXPECT_EQ(va, 0x100000u);

	// Alignment 65536 with a hint 4096 above an aligned address.
	va = 0x1000000 + 0x1000;
	KT_EXPECT_EQ(map_at(map, &va, 1, VM_PROT_DEFAULT, VM_PROT_ALL, 0, 0x10000, 0), 0);
	// 0x1001000 rounded up to a multiple of 0x10000.
	KT_EXPECT_EQ(va, 0x1010000u);

	// A size whose end wraps fails at once.
	struct vm_map_entry *e;
	vm_map_lock(map);
	// The length is 0xFFFFF000, so with 32-bit addresses the end wraps round to 0x1FFF000, below
	// the start. A check of the end alone would accept it. The map lock is taken around the direct
	// call, which map_at leaves to uvm_map.
	e = uvm_map_findspace(map, 0x2000000, ~(vsize_t)0xFFF & 0xFFFFF000UL, &va,
	    nullptr, 0, 0, 0);
	vm_map_unlock(map);
	KT_EXPECT(e == nullptr);
	// The page mapped at address 0 lies below the raised minimum, so the bound is lowered to take
	// it in again before teardown.
	vm_map_setmin(map, 0);
	uvmspace_free(vm);
}

KTEST(uvm_map, colour_matching_with_two_colours)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	int saved_n = uvmexp.ncolors, saved_m = uvmexp.colormask;
	uvmexp.ncolors = 2;
	uvmexp.colormask = 1;
	// Hint of colour 1, colour 0 wanted: the next page of colour 0.
	vaddr_t va = 0x3001000;
	// With UVM_FLAG_COLORMATCH the alignment argument is the wanted colour, here 0. Page 0x3001 is
	// odd and so of colour 1, which makes 0x3002 the first match.
	int error = map_at(map, &va, 1, VM_PROT_DEFAULT, VM_PROT_ALL, 0, 0,
	    UVM_FLAG_COLORMATCH);
	// Restored before the results are checked, as the colour settings are shared by the whole VM
	// system.
	uvmexp.ncolors = saved_n;
	uvmexp.colormask = saved_m;
	KT_EXPECT_EQ(error, 0);
	KT_EXPECT_EQ(va, 0x3002000u);
	uvmspace_free(vm);
}

KTEST(uvm_map, anonymous_mapping_extends_a_private_neighbour)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vaddr_t va = 0x500000;
	KT_ASSERT(uvm_map(map, &va, 4 * PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_FIXED | UVM_FLAG_COW | UVM_FLAG_ANONLAYER)) == 0);
	vaddr_t next = 0x504000;
	// Starts exactly where the first mapping ends and has the same attributes, so the entry grows
	// from four pages to six instead of gaining a neighbour.
	KT_ASSERT(uvm_map(map, &next, 2 * PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_FIXED | UVM_FLAG_COW | UVM_FLAG_ANONLAYER)) == 0);
	struct vm_map_entry *e;
	KT_ASSERT(uvm_map_lookup_entry(map, 0x500000, &e));
	KT_EXPECT_EQ(map->nentries, 1);
	KT_EXPECT_EQ(e->end, 0x506000u);
	// The amap must have grown along with the entry, or the new pages would have no slots.
	KT_EXPECT(e->aref.ar_amap->am_nslot >= 6);

	// A second reference to the amap: a new entry instead.
	amap_ref(e->aref.ar_amap, 0, 6, 0);
	next = 0x506000;
	KT_ASSERT(uvm_map(map, &next, PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_FIXED | UVM_FLAG_COW | UVM_FLAG_ANONLAYER)) == 0);
	// Growing an amap that someone else also refers to would change it under the other holder.
	KT_EXPECT_EQ(map->nentries, 2);
	// Returns the extra reference, leaving teardown to drop the entry's own.
	amap_unref(e->aref.ar_amap, 0, 6, false);
	uvmspace_free(vm);
}

KTEST(uvm_map, filling_a_hole_between_object_entries_joins_them)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	struct uvm_object *uobj = uao_create(6 * PAGE_SIZE, 0);
	// With the one from uao_create this makes three references, and each mapping consumes one.
	uao_reference(uobj);
	uao_reference(uobj);	// one per mapping below
	const uvm_flag_t f = UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_RW, UVM_INH_SHARE,
	    UVM_ADV_NORMAL, UVM_FLAG_FIXED);
	vaddr_t va = 0x600000;
	KT_ASSERT(uvm_map(map, &va, 2 * PAGE_SIZE, uobj, 0, 0, f) == 0);
	va = 0x604000;
	KT_ASSERT(uvm_map(map, &va, 2 * PAGE_SIZE, uobj, 4 * PAGE_SIZE, 0, f) == 0);
	KT_EXPECT_EQ(map->nentries, 2);
	va = 0x602000;
	// The offset continues the left neighbour, and its end at 4 pages meets the right one, so both
	// joins are possible.
	KT_ASSERT(uvm_map(map, &va, 2 * PAGE_SIZE, uobj, 2 * PAGE_SIZE, 0, f) == 0);
	KT_EXPECT_EQ(map->nentries, 1);
	// One entry remains and needs one reference; the other two must have been dropped in the
	// joins.
	KT_EXPECT_EQ(uobj->uo_refs, 1u);
	KT_EXPECT_EQ(_uvm_tree_sanity(map), 0);
	uvmspace_free(vm);
}

KTEST(uvm_map, starved_when_fifteen_sixteenths_mapped)
{
	static struct vm_map m;
	uvm_env_boot();
	uvm_map_setup(&m, 0x10000000, 0x11000000, VM_MAP_PAGEABLE);
	// The predicate goes by the size counter, so no real mappings are needed. 15 of 16 MiB is
	// exactly the limit and does not count as starved; one page more does.
	m.size = 15 * 1024 * 1024;
	KT_EXPECT(!vm_map_starved_p(&m));
	m.size += PAGE_SIZE;
	KT_EXPECT(vm_map_starved_p(&m));
}

KTEST(uvm_map, property_list_copy_out_maps_into_the_current_process)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct proc *p = curproc;
	struct vmspace *saved = p->p_vmspace;
	// pcv_map takes no map argument and works on the current process, so the test's address space
	// is put in its place for a while.
	p->p_vmspace = vm;
	vaddr_t uva = 0;
	KT_ASSERT(prop_copyout_vmops.pcv_map(5000, &uva) == 0);
	KT_EXPECT(uva >= vm_map_min(&vm->vm_map));
	// 5000 bytes are rounded up to two pages.
	KT_EXPECT(uvm_map_checkprot(&vm->vm_map, uva, uva + 2 * PAGE_SIZE,
	    VM_PROT_READ | VM_PROT_WRITE));
	uint8_t b = 1;
	KT_EXPECT_EQ(uvm_env_read(&vm->vm_map, uva + 4999, &b), 0);
	KT_EXPECT_EQ(b, 0);
	// Given the unrounded size again; an empty map afterwards shows that unmapping rounds in the
	// same way.
	prop_copyout_vmops.pcv_unmap(uva, 5000);
	KT_EXPECT_EQ(vm->vm_map.nentries, 0);
	// Must come before uvmspace_free, or the process would be left pointing at a freed address
	// space.
	p->p_vmspace = saved;
	uvmspace_free(vm);
}

KTEST(uvm_map, extract_with_remove_moves_the_range)
{
	struct vmspace *a = uvm_env_vmspace();
	struct vmspace *b = uvm_env_vmspace();
	vaddr_t va = 0x700000;
	KT_ASSERT(map_at(&a->vm_map, &va, 3, VM_PROT_DEFAULT, VM_PROT_ALL,
	    MAP_INHERIT_COPY, 0, UVM_FLAG_FIXED) == 0);
	// Touches only the middle page, so the range being moved has both a resident page and
	// untouched ones.
	KT_ASSERT(uvm_env_write(&a->vm_map, va + PAGE_SIZE, 42) == 0);
	paddr_t pa = uvm_env_pa(&a->vm_map, va + PAGE_SIZE);
	vaddr_t dst = 0;
	KT_ASSERT(uvm_map_extract(&a->vm_map, va, 3 * PAGE_SIZE, &b->vm_map, &dst,
	    UVM_EXTRACT_REMOVE) == 0);
	struct vm_map_entry *e;
	KT_EXPECT(!uvm_map_lookup_entry(&a->vm_map, va + PAGE_SIZE, &e));
	KT_EXPECT_EQ(a->vm_map.size, 0u);
	uint8_t v = 0;
	KT_ASSERT(uvm_env_read(&b->vm_map, dst + PAGE_SIZE, &v) == 0);
	KT_EXPECT_EQ(v, 42);
	// The same physical page shows that the memory was moved and not copied.
	KT_EXPECT_EQ(uvm_env_pa(&b->vm_map, dst + PAGE_SIZE), pa);
	KT_EXPECT_EQ(_uvm_tree_sanity(&b->vm_map), 0);
	uvmspace_free(a);
	uvmspace_free(b);
}

KTEST(uvm_map, msync_and_mlockall_errors)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vaddr_t va = 0x800000;
	KT_ASSERT(map_at(map, &va, 2, VM_PROT_DEFAULT, VM_PROT_ALL, MAP_INHERIT_COPY, 0,
	    UVM_FLAG_FIXED) == 0);
	vaddr_t w = 0x802000;
	KT_ASSERT(map_at(map, &w, 2, VM_PROT_DEFAULT, VM_PROT_ALL, MAP_INHERIT_COPY, 0,
	    UVM_FLAG_FIXED | UVM_FLAG_NOJOIN) == 0);
	KT_ASSERT(uvm_map_pageable(map, w, w + 2 * PAGE_SIZE, false, 0) == 0);
	// The range takes in the wired entry, whose pages may not be freed. The call after it runs one
	// page past the four mapped ones and gets EFAULT for the hole.
	KT_EXPECT_EQ(uvm_map_clean(map, va, va + 4 * PAGE_SIZE, PGO_FREE), EBUSY);
	KT_EXPECT_EQ(uvm_map_clean(map, va, va + 5 * PAGE_SIZE, PGO_DEACTIVATE), EFAULT);
	KT_EXPECT_EQ(uvm_map_clean(map, va, va + 2 * PAGE_SIZE, PGO_FREE), 0);
	// munlock of a range wired twice unwires it at once.
	KT_ASSERT(uvm_map_pageable(map, w, w + 2 * PAGE_SIZE, false, 0) == 0);
	// One call undoes both wirings, because locks on a range do not nest.
	KT_ASSERT(uvm_map_pageable(map, w, w + 2 * PAGE_SIZE, true, 0) == 0);
	struct vm_map_entry *e;
	KT_ASSERT(uvm_map_lookup_entry(map, w, &e));
	KT_EXPECT_EQ(e->wired_count, 0);
	// mlockall for future mappings only sets the flag.
	KT_EXPECT_EQ(uvm_map_pageable_all(map, 0x2, 0), 0);
	KT_EXPECT((map->flags & VM_MAP_WIRENEW) != 0);
	KT_EXPECT_EQ(uvm_map_pageable_all(map, 0, 0), 0);
	KT_EXPECT_EQ(map->flags & VM_MAP_WIRENEW, 0);
	// An inaccessible entry in an mlock range: EINVAL, counts unchanged.
	KT_ASSERT(uvm_map_protect(map, va, va + PAGE_SIZE, VM_PROT_NONE, false) == 0);
	KT_EXPECT_EQ(uvm_map_pageable(map, va, va + 4 * PAGE_SIZE, false, 0), EINVAL);
	// Walks all entries, since the accessible pages after the refused one must not keep a wiring
	// either.
	for (e = map->header.next; e != &map->header; e = e->next)
		KT_EXPECT_EQ(e->wired_count, 0);
	uvmspace_free(vm);
}

KTEST(uvm_map, lock_try_fails_on_a_busy_map_even_for_its_owner)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vm_map_lock(map);
	unsigned ts = map->timestamp;
	// Marked busy while the lock is held; the mark outlives the unlock that follows.
	vm_map_busy(map);
	vm_map_unlock(map);
	KT_EXPECT(!vm_map_lock_try(map));
	vm_map_lock(map);	// the busying LWP may still lock it
	// The second exclusive lock adds one to the timestamp, and the failed try must add nothing.
	KT_EXPECT_EQ(map->timestamp, ts + 1);
	vm_map_unbusy(map);
	vm_map_unlock(map);
	KT_EXPECT(vm_map_lock_try(map));
	vm_map_unlock(map);
	uvmspace_free(vm);
}

KTEST(uvm_map, wirenew_wires_entries_made_accessible)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vaddr_t va = 0x900000;
	KT_ASSERT(map_at(map, &va, 2, VM_PROT_NONE, VM_PROT_ALL, MAP_INHERIT_COPY, 0,
	    UVM_FLAG_FIXED) == 0);
	vaddr_t v2 = 0x902000;
	// UVM_FLAG_NOJOIN keeps this apart from the equal entry before it, so the protect call has two
	// entries to wire.
	KT_ASSERT(map_at(map, &v2, 2, VM_PROT_NONE, VM_PROT_ALL, MAP_INHERIT_COPY, 0,
	    UVM_FLAG_FIXED | UVM_FLAG_NOJOIN) == 0);
	// Set directly because the mappings already exist. Inaccessible memory cannot be wired, so
	// wiring waits until the protection allows access.
	map->flags |= VM_MAP_WIRENEW;
	KT_EXPECT_EQ(uvm_map_protect(map, va, va + 4 * PAGE_SIZE, VM_PROT_READ, false), 0);
	int wired = 0;
	for (struct vm_map_entry *e = map->header.next; e != &map->header; e = e->next)
		wired += e->wired_count != 0;
	KT_EXPECT_EQ(wired, 2);
	// Nothing has touched this page, so only the wiring can have brought it in.
	KT_EXPECT(uvm_env_pa(map, va + 3 * PAGE_SIZE) != ~(paddr_t)0);
	uvmspace_free(vm);
}

namespace {

// Shared between the test and its waiting thread: map goes in, got and error come back. The thread
// writes error only after its request has ended.
struct vawait {
	struct vm_map *map;
	vaddr_t got;
	int error;
};

void
vawait_body(void *arg)
{
	struct vawait *w = (struct vawait *)arg;
	w->got = vm_map_min(w->map);
	// With UVM_FLAG_WAITVA a full map makes the call sleep where it would otherwise return ENOMEM.
	w->error = map_at(w->map, &w->got, 1, VM_PROT_DEFAULT, VM_PROT_ALL,
	    MAP_INHERIT_COPY, 0, UVM_FLAG_WAITVA);
}

} // namespace

KTEST(uvm_map, unmapping_wakes_a_thread_waiting_for_space)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vm_map_setmin(map, 0x1000000);
	vm_map_setmax(map, 0x1004000);
	vaddr_t va = 0x1000000;
	// Fills all four pages of the narrowed map, so no address is left.
	KT_ASSERT(map_at(map, &va, 4, VM_PROT_DEFAULT, VM_PROT_ALL, MAP_INHERIT_COPY, 0,
	    UVM_FLAG_FIXED) == 0);
	va = 0x1000000;
	KT_EXPECT_EQ(map_at(map, &va, 1, VM_PROT_DEFAULT, VM_PROT_ALL, MAP_INHERIT_COPY,
	    0, 0), ENOMEM);
	static struct vawait w;
	// No result of uvm_map is stored until the thread gets space, so -1 still standing later means
	// that it is asleep.
	w = {map, 0, -1};
	// Runs at the highest priority, so that the preempt below hands it the processor at once.
	sync_lwp_create("vawait", SCHED_FIFO, MAXPRI, vawait_body, &w);
	preempt();	// the waiter runs until it sleeps for space
	KT_EXPECT_EQ(w.error, -1);	// still waiting
	KT_EXPECT((map->flags & VM_MAP_VAWAIT) != 0);
	// Opens a hole of one page, the only address the waiter can then receive.
	uvm_unmap(map, 0x1002000, 0x1003000);
	// The thread has to finish before w is read.
	sync_wait_all();
	KT_EXPECT_EQ(w.error, 0);
	KT_EXPECT_EQ(w.got, 0x1002000u);
	uvmspace_free(vm);
}

KTEST(uvm_map, submaps_carve_the_kernel_map)
{
	uvm_env_boot();
	static struct vm_map sub;
	vaddr_t min = 0, max = 0;
	min = vm_map_min(kernel_map);
	// min and max return the bounds of the carved range, and the submap is set up in the caller's
	// storage.
	struct vm_map *m = uvm_km_suballoc(kernel_map, &min, &max, 16 * PAGE_SIZE,
	    VM_MAP_PAGEABLE, false, &sub);
	KT_ASSERT(m == &sub);
	KT_EXPECT_EQ(max - min, 16 * PAGE_SIZE);
	struct vm_map_entry *e;
	KT_ASSERT(uvm_map_lookup_entry(kernel_map, min, &e));
	KT_EXPECT(UVM_ET_ISSUBMAP(e));
	vaddr_t va = uvm_km_alloc(m, 2 * PAGE_SIZE, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
	KT_EXPECT(va >= min && va + 2 * PAGE_SIZE <= max);
	*(volatile int *)va = 3;
	// A pageable allocation in the submap faults through the parent.
	vaddr_t pv = uvm_km_alloc(m, PAGE_SIZE, 0, UVM_KMF_PAGEABLE);
	KT_ASSERT(pv != 0);
	// The fault is raised on kernel_map, whose entry for this address is the submap, so the
	// handler must go down into it to find the mapping.
	KT_EXPECT_EQ(uvm_fault(kernel_map, pv, VM_PROT_READ), 0);
	uvm_km_free(m, pv, PAGE_SIZE, UVM_KMF_PAGEABLE);
	uvm_km_free(m, va, 2 * PAGE_SIZE, UVM_KMF_WIRED);
}

KTEST(uvm_map, empty_ranges_split_off_no_empty_entry)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vaddr_t va = 0xA00000;
	KT_ASSERT(map_at(map, &va, 8, VM_PROT_DEFAULT, VM_PROT_ALL, MAP_INHERIT_COPY, 0,
	    UVM_FLAG_FIXED) == 0);
	// Page i holds the value i, which lets the fork at the end check that the contents survived.
	for (int i = 0; i < 8; i++)
		KT_ASSERT(uvm_env_write(map, va + (vaddr_t)i * PAGE_SIZE, (uint8_t)i) == 0);
	// Large enough that its first wiring copies its amap in chunks.
	vaddr_t big = 0x1000000;
	KT_ASSERT(map_at(map, &big, 512, VM_PROT_DEFAULT, VM_PROT_ALL, MAP_INHERIT_COPY, 0,
	    UVM_FLAG_FIXED) == 0);
	const vsize_t size = map->size;

	// Inside a mapping with pages, inside one without an amap (on a
	// chunk boundary), at a mapping's start, at its end (unmapped).
	const vaddr_t at[] = {va + 2 * PAGE_SIZE, big + 256 * PAGE_SIZE, va, va + 8 * PAGE_SIZE};
	// These are the expected results of the calls that insist on mapped memory: 0 for the three
	// addresses inside a mapping, EFAULT for the one just past its end.
	const int mapped[] = {0, 0, 0, EFAULT};
	for (int i = 0; i < 4; i++) {
		const vaddr_t a = at[i];
		KT_EXPECT_EQ(uvm_map_pageable(map, a, a, false, 0), mapped[i]);
		KT_EXPECT_EQ(uvm_map_pageable(map, a, a, true, 0), mapped[i]);
		KT_EXPECT_EQ(uvm_map_protect(map, a, a, VM_PROT_READ, false), 0);
		KT_EXPECT_EQ(uvm_map_inherit(map, a, a, MAP_INHERIT_SHARE), 0);
		KT_EXPECT_EQ(uvm_map_advice(map, a, a, UVM_ADV_RANDOM), 0);
		KT_EXPECT_EQ(uvm_map_willneed(map, a, a), 0);
		KT_EXPECT_EQ(uvm_map_clean(map, a, a, PGO_DEACTIVATE), mapped[i]);
		// Removing nothing must also split nothing, even at an address in the middle of an entry.
		uvm_unmap(map, a, a);
		// The calls asked for read-only, shared inheritance and wiring, so the old values in each
		// entry show that an empty range changed no neighbour.
		for (struct vm_map_entry *e = map->header.next; e != &map->header; e = e->next) {
			KT_EXPECT(e->start < e->end);
			KT_EXPECT_EQ(e->wired_count, 0);
			KT_EXPECT_EQ(e->protection, VM_PROT_DEFAULT);
			KT_EXPECT_EQ(e->inheritance, MAP_INHERIT_COPY);
		}
		KT_EXPECT_EQ(_uvm_tree_sanity(map), 0);
		KT_EXPECT_EQ(_uvm_map_sanity(map), 0);
		KT_EXPECT_EQ(map->size, size);
	}
	KT_EXPECT_EQ(pmap_wired_count(vm_map_pmap(map)), 0);
	// Forking goes through the entries and their amaps, so damage that the checks above miss may
	// show here.
	struct vmspace *child = uvmspace_fork(vm);
	uint8_t b;
	KT_EXPECT_EQ(uvm_env_read(&child->vm_map, va + 5 * PAGE_SIZE, &b), 0);
	KT_EXPECT_EQ(b, 5);
	uvmspace_free(child);
	uvmspace_free(vm);
	KT_EXPECT_EQ(uvmexp.wired, 0);
}

KTEST(uvm_map, mlockall_counts_what_is_wired_already_against_the_limit)
{
	struct vmspace *vm = uvm_env_vmspace();
	struct vm_map *map = &vm->vm_map;
	vaddr_t va = 0xB00000;
	KT_ASSERT(map_at(map, &va, 2, VM_PROT_DEFAULT, VM_PROT_ALL, MAP_INHERIT_COPY, 0,
	    UVM_FLAG_FIXED) == 0);
	vaddr_t w = 0xB02000;
	KT_ASSERT(map_at(map, &w, 2, VM_PROT_DEFAULT, VM_PROT_ALL, MAP_INHERIT_COPY, 0,
	    UVM_FLAG_FIXED | UVM_FLAG_NOJOIN) == 0);
	KT_ASSERT(uvm_map_pageable(map, w, w + 2 * PAGE_SIZE, false, 0) == 0);
	// Two pages to wire and two wired: three pages' limit is not enough.
	KT_EXPECT_EQ(uvm_map_pageable_all(map, 0x1, 3 * PAGE_SIZE), ENOMEM);
	// The refused call must neither wire more pages nor undo the two wired before.
	KT_EXPECT_EQ(pmap_wired_count(vm_map_pmap(map)), 2);
	// Two pages already wired and two to add come to exactly four, and reaching the limit is
	// allowed.
	KT_EXPECT_EQ(uvm_map_pageable_all(map, 0x1, 4 * PAGE_SIZE), 0);
	KT_EXPECT_EQ(pmap_wired_count(vm_map_pmap(map)), 4);
	// Without flags the call unwires the whole map, so the limit of 0 plays no part.
	KT_EXPECT_EQ(uvm_map_pageable_all(map, 0, 0), 0);
	KT_EXPECT_EQ(pmap_wired_count(vm_map_pmap(map)), 0);
	uvmspace_free(vm);
	KT_EXPECT_EQ(uvmexp.wired, 0);
}

// The small VM services: device mappings through a driver's mmap entry,
// stack growth, the core-dump walk, the old paging-advice call.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/lwp.h"
#include "sys/mman.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_coredump.h"
#include "uvm/uvm_device.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_mmap.h"
#include "uvm/uvm_pmap.h"
#include "arch/arm/include/vmparam.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"
#include "tests/miscfs/genfs/genfs_env.h"

// Drives small VM services directly and checks their results in the address space of a booted test
// environment. The device test maps a driver's memory and looks at it from both sides, through the
// map and through the kernel pointer. The stack tests set the stack fields of the current process
// by hand, call uvm_grow, then read back its return value and vm_ssize. The core-dump test touches
// chosen pages and lets the walk call record, which fills the file-scope segs array that the test
// then searches.
KTEST(uvm_device, a_device_mapping_reaches_the_drivers_frames)
{
	struct vmspace *vs = genfs_env_boot();
	dev_t dev;
	uint8_t *devmem = genfs_env_tdv(&dev);
	struct vnode *vp;
	KT_ASSERT(cdevvp(dev, &vp) == 0);
	vaddr_t va = 0x200000;
	KT_ASSERT(uvm_mmap(&vs->vm_map, &va, 2 * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    VM_PROT_ALL, MAP_SHARED, vp, 0, 0) == 0);
	KT_ASSERT(uvm_env_write(&vs->vm_map, va + PAGE_SIZE + 3, 0x77) == 0);
	KT_EXPECT_EQ(devmem[PAGE_SIZE + 3], 0x77);
	devmem[9] = 0x42;
	uint8_t b = 0;
	KT_ASSERT(uvm_env_read(&vs->vm_map, va + 9, &b) == 0);
	KT_EXPECT_EQ(b, 0x42);
	paddr_t pa = 0;
	(void)pmap_extract(pmap_kernel(), (vaddr_t)devmem, &pa);
	// Equal physical addresses show that the mapping uses the driver's own frame; matching bytes
	// alone could come from a copy.
	KT_EXPECT_EQ(uvm_env_pa(&vs->vm_map, va), pa);

	// One page the driver refuses fails the whole mapping.
	vaddr_t va2 = 0x300000;
	// Two pages from offset 0 were accepted above, so the third page is what turns this request
	// down.
	KT_EXPECT_EQ(uvm_mmap(&vs->vm_map, &va2, 3 * PAGE_SIZE, VM_PROT_READ, VM_PROT_ALL,
	    MAP_SHARED, vp, 0, 0), EINVAL);
	// A private copy of device memory cannot be faulted.
	KT_ASSERT(uvm_mmap(&vs->vm_map, &va2, PAGE_SIZE, VM_PROT_READ, VM_PROT_ALL, MAP_PRIVATE,
	    vp, 0, 0) == 0);
	KT_EXPECT_EQ(uvm_env_read(&vs->vm_map, va2, &b), EIO);
	uvm_unmap(&vs->vm_map, va2, va2 + PAGE_SIZE);
	uvm_unmap(&vs->vm_map, va, va + 2 * PAGE_SIZE);
}

KTEST(uvm_small, the_stack_grows_down_to_its_limit_only)
{
	genfs_env_boot();
	struct proc *p = curproc;
	struct vmspace *vm = p->p_vmspace;
	vm->vm_maxsaddr = USRSTACK - 8 * 1024 * 1024;
	vm->vm_ssize = 4;
	// 100 bytes below the top is still inside the four pages already counted, so the call succeeds
	// without changing vm_ssize.
	KT_EXPECT_EQ(uvm_grow(p, USRSTACK - 100), 1);
	KT_EXPECT_EQ(vm->vm_ssize, 4);
	// The address lies 6 pages less 8 bytes below the top; the partial page counts whole, giving
	// 6.
	KT_EXPECT_EQ(uvm_grow(p, USRSTACK - 6 * PAGE_SIZE + 8), 1);
	KT_EXPECT_EQ(vm->vm_ssize, 6);
	KT_EXPECT_EQ(uvm_grow(p, vm->vm_maxsaddr - 4), 0);
	KT_EXPECT_EQ(vm->vm_ssize, 6);
	KT_EXPECT_EQ(sys_ovadvise(curlwp, nullptr, nullptr), EINVAL);
}

// The stack's growth at its exact edges: the lowest address it may reach,
// the page its bottom is on, and a limit that is or is not a page multiple.
KTEST(uvm_small, the_stack_grows_to_the_exact_edges_of_its_region_and_limit)
{
	genfs_env_boot();
	struct proc *p = curproc;
	struct vmspace *vm = p->p_vmspace;
	KT_ASSERT(p->p_limit != nullptr);
	const vaddr_t lowest = USRSTACK - 8 * 1024 * 1024;
	constexpr rlim_t INF = RLIM_INFINITY;
	// The limit is rounded up to whole pages before the comparison: 5 pages less 100 bytes still
	// admits 5, and 5 pages plus 1 byte admits 6. Likewise 8 MB less 1 byte admits all 2048 pages,
	// while 8 MB less a page admits 2047 and refuses the lowest address.
	const struct {
		vaddr_t sp;
		rlim_t lim;
		int want, ssize;	// from 4 pages
	} cases[] = {
		{lowest, INF, 1, 2048},
		{lowest - 1, INF, 0, 4},
		{lowest + 1, INF, 1, 2048},
		{USRSTACK - 4 * PAGE_SIZE, INF, 1, 4},
		{USRSTACK - 4 * PAGE_SIZE - 1, INF, 1, 5},
		{USRSTACK - 1, INF, 1, 4},
		{USRSTACK - 5 * PAGE_SIZE, 5 * PAGE_SIZE, 1, 5},
		{USRSTACK - 5 * PAGE_SIZE - 1, 5 * PAGE_SIZE, 0, 4},
		{USRSTACK - 5 * PAGE_SIZE, 5 * PAGE_SIZE - 100, 1, 5},
		{USRSTACK - 5 * PAGE_SIZE - 1, 5 * PAGE_SIZE + 1, 1, 6},
		{lowest, 8 * 1024 * 1024 - 1, 1, 2048},
		{lowest, 8 * 1024 * 1024 - PAGE_SIZE, 0, 4},
	};
	struct rlimit *rl = &p->p_limit->pl_rlimit[RLIMIT_STACK];
	const rlim_t saved = rl->rlim_cur;
	for (auto &c : cases) {
		// Every case starts again from 4 pages, so growth in one cannot hide a failure in the
		// next, and a refusal must leave exactly 4.
		vm->vm_maxsaddr = lowest;
		vm->vm_ssize = 4;
		rl->rlim_cur = c.lim;
		KT_EXPECT_EQ(uvm_grow(p, c.sp), c.want);
		KT_EXPECT_EQ(vm->vm_ssize, c.ssize);
	}
	// The limit belongs to the current process, so it is put back for whatever runs after this.
	rl->rlim_cur = saved;
}

namespace {

// One recorded segment: data to write from start to realend, then a hole from realend to end.
struct seg {
	vaddr_t start, realend, end;
	int flags;
};
seg segs[16];
int nsegs;

int
record(struct proc *, void *, struct coredump_segment *cs)
{
	// Segments past the sixteenth are dropped without an error, so a search can miss them.
	if (nsegs < 16)
		segs[nsegs++] = {cs->start, cs->realend, cs->end, cs->flags};
	return 0;
}

} // namespace

// Pages, a gap, pages: data then hole, then the second run of data; a
// read-only mapping without anonymous memory holds nothing to write.
KTEST(uvm_small, the_core_dump_walk_splits_data_from_holes)
{
	struct vmspace *vs = genfs_env_boot();
	vaddr_t va = 0x500000;
	KT_ASSERT(uvm_mmap(&vs->vm_map, &va, 4 * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    VM_PROT_ALL, MAP_PRIVATE | MAP_ANON, nullptr, 0, 0) == 0);
	vaddr_t ro = 0x600000;
	KT_ASSERT(uvm_mmap(&vs->vm_map, &ro, PAGE_SIZE, VM_PROT_READ, VM_PROT_ALL,
	    MAP_PRIVATE | MAP_ANON, nullptr, 0, 0) == 0);
	// Pages 0, 2 and 3 are written and page 1 is left untouched, which makes the hole.
	KT_ASSERT(uvm_env_write(&vs->vm_map, va, 1) == 0);
	KT_ASSERT(uvm_env_write(&vs->vm_map, va + 2 * PAGE_SIZE, 1) == 0);
	KT_ASSERT(uvm_env_write(&vs->vm_map, va + 3 * PAGE_SIZE, 1) == 0);
	vs->vm_maxsaddr = USRSTACK - 8 * 1024 * 1024;
	nsegs = 0;
	KT_EXPECT_EQ(uvm_coredump_walkmap(curproc, nullptr, record, nullptr), 0);
	int first = -1;
	// The address space may hold other mappings, so the run is found by its start address and not
	// by a fixed index.
	for (int i = 0; i < nsegs; i++)
		if (segs[i].start == va)
			first = i;
	KT_ASSERT(first >= 0 && first + 2 < nsegs);
	// With 4 KB pages, the first record has data 0x500000 to 0x501000 and a hole to 0x502000; the
	// second has data 0x502000 to 0x504000 and no hole.
	KT_EXPECT_EQ(segs[first].realend, va + PAGE_SIZE);
	KT_EXPECT_EQ(segs[first].end, va + 2 * PAGE_SIZE);
	KT_EXPECT_EQ(segs[first + 1].start, va + 2 * PAGE_SIZE);
	KT_EXPECT_EQ(segs[first + 1].realend, va + 4 * PAGE_SIZE);
	KT_EXPECT_EQ(segs[first + 1].end, va + 4 * PAGE_SIZE);
	KT_EXPECT_EQ(segs[first + 2].start, ro);
	// No data at all: realend equals start.
	KT_EXPECT_EQ(segs[first + 2].realend, ro);
	KT_EXPECT_EQ(segs[first].flags, 0);
}

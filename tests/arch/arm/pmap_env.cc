// Stand-ins for the VM system's page array, early page source, kernel
// virtual space and contiguous page lists, over a window of RAM the other
// test memory never reaches.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_map.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/pmap_internal.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/arch/arm/pmap_fixture.h"
#include "tests/arch/arm/pmap_env.h"

namespace {

// Hands out physical pages, kernel addresses and page runs by moving a mark upward through fixed
// windows; nothing freed is reused, so a test process has only what the windows hold.
// pmap_env_boot must come first: it fills in the page array on which the address lookups and
// uvm_pglistalloc rely. The lower half of that array is left for tests to pick from by index,
// while contiguous runs come from the upper half.
struct vm_page pages[PMAP_ENV_NPAGES];
paddr_t next_physget = 0x07800000;
struct vmspace env_vmspace;
struct vm_map env_kernel_map;
// Kernel virtual space for uvm_km_alloc: the top of the fixture's range.
constexpr vaddr_t KM_START = 0xCC000000, KM_END = PMAP_FIXTURE_VEND;
vaddr_t km_next = KM_START;
int pglist_next = PMAP_ENV_NPAGES / 2;		// contiguous runs from here up

} // namespace

struct vm_page *
uvm_phys_to_vm_page(paddr_t pa)
{
	// Null stands for an unmanaged page: 0x07401000 gives page 1, 0x07300000 gives null.
	if (pa < PMAP_ENV_MANAGED || pa >= PMAP_ENV_MANAGED + PMAP_ENV_NPAGES * PAGE_SIZE)
		return nullptr;
	return &pages[(pa - PMAP_ENV_MANAGED) >> PAGE_SHIFT];
}

bool
uvm_page_physget(paddr_t *pap)
{
	if (next_physget >= 0x07C00000)
		return false;
	*pap = next_physget;
	next_physget += PAGE_SIZE;
	return true;
}

struct vm_map *kernel_map = &env_kernel_map;

vaddr_t
uvm_km_alloc(struct vm_map *, vsize_t size, vsize_t, uvm_flag_t flags)
{
	size = round_page(size);
	if (size > KM_END - km_next)
		return 0;
	const vaddr_t va = km_next;
	km_next += size;
	// The second-level tables for the range must exist before pmap_kenter_pa stores entries in
	// them.
	pmap_growkernel(km_next);
	if ((flags & UVM_KMF_TYPEMASK) == UVM_KMF_WIRED) {
		for (vaddr_t v = va; v < va + size; v += PAGE_SIZE) {
			paddr_t pa;
			if (!uvm_page_physget(&pa))
				return 0;
			pmap_kenter_pa(v, pa, VM_PROT_READ | VM_PROT_WRITE, 0);
			memset((void *)v, 0, PAGE_SIZE);
		}
	}
	return va;
}

void
uvm_km_free(struct vm_map *, vaddr_t va, vsize_t size, uvm_flag_t flags)
{
	if ((flags & UVM_KMF_TYPEMASK) == UVM_KMF_WIRED)
		pmap_kremove(va, round_page(size));
}

int
uvm_pglistalloc(psize_t size, paddr_t low, paddr_t high, paddr_t alignment, paddr_t,
    struct pglist *rlist, int, int)
{
	const int n = (int)(round_page(size) / PAGE_SIZE);
	if (alignment < PAGE_SIZE)
		alignment = PAGE_SIZE;
	int first = pglist_next;
	// The mask needs a power-of-two alignment. With 16 KiB and the mark at page 257, pages 257 to
	// 259 are passed over for good and the run starts at 260.
	while (first < PMAP_ENV_NPAGES && (pmap_env_pa(first) & (alignment - 1)) != 0)
		first++;
	if (first + n > PMAP_ENV_NPAGES || pmap_env_pa(first) < low ||
	    pmap_env_pa(first + n - 1) >= high)
		return ENOMEM;
	for (int i = first; i < first + n; i++)
		TAILQ_INSERT_TAIL(rlist, &pages[i], pageq);
	pglist_next = first + n;
	return 0;
}

void
uvm_pglistfree(struct pglist *)
{
}

void
pmap_env_boot(void)
{
	mem_fixture_init();
	pmap_fixture_boot();
	// Done before pmap_init, so that a page run requested from there on has its addresses. A
	// repeated call resets the mapping state of every page in the array.
	for (int i = 0; i < PMAP_ENV_NPAGES; i++) {
		pages[i].phys_addr = PMAP_ENV_MANAGED + (paddr_t)i * PAGE_SIZE;
		VM_MDPAGE_INIT(&pages[i].mdpage);
	}
	if (!pmap_initialized) {
		pmap_init();
		// The VM system's segment table would give these.
		avail_start = hw_ram_base();
		avail_end = hw_ram_base() + hw_ram_size();
	}
}

struct vm_page *
pmap_env_page(int i)
{
	return &pages[i];
}

paddr_t
pmap_env_pa(int i)
{
	return pages[i].phys_addr;
}

void
pmap_env_set_current(struct pmap *pm)
{
	env_vmspace.vm_map.pmap = pm;
	curlwp->l_proc->p_vmspace = &env_vmspace;
}

struct pmap *
pmap_env_user_pmap(void)
{
	struct pmap *pm = pmap_create();
	// pmap_activate finds the pmap through the LWP's process, so this has to come first.
	pmap_env_set_current(pm);
	pmap_activate(curlwp);
	return pm;
}

pt_entry_t
pmap_env_entry(struct pmap *pm, vaddr_t va)
{
	struct l2_bucket *l2b = pmap_get_l2_bucket(pm, va);
	return l2b != nullptr ? *pmap_l2_entry(l2b, va) : 0;
}

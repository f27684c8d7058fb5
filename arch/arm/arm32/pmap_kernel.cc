// The kernel pmap: its bootstrap from the start-up table, kernel-only
// mappings, growth of the kernel's page tables, translation lookups and
// the page zero and copy windows.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/sched.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "sys/hw.h"
#include "arch/arm/include/uaccess.h"
#include "arch/arm/include/vmparam.h"
#include "arch/arm/arm32/pmap_internal.h"

// Turns the start-up page table into the kernel pmap and then runs the kernel's own mappings.
// pmap_bootstrap adopts the tables it finds, reserves windows and address space for later tables,
// and sets up the caches that pmaps, tables and list entries come from. pmap_init later switches
// list-entry pages to the normal allocator. pmap_growkernel extends the tables from the reserved
// space and copies each new first-level entry into every table on l1_list. The window routines
// write their entries directly, which works because bootstrap puts those table pages in the
// page-table cache mode.
struct pmap kernel_pmap_store;
struct pmap *kernel_pmap_ptr = &kernel_pmap_store;
struct l1_ttable kernel_l1_rec;

vaddr_t virtual_avail, virtual_end;
// Kernel tables exist up to this address, a megabyte boundary; pmap_growkernel moves it up.
vaddr_t pmap_curmaxkvaddr;
paddr_t avail_start, avail_end;
vaddr_t memhook;
vaddr_t msgbufaddr;
vaddr_t zeropage;
// Counts managed pages marked PVF_KMPAGE: raised by pmap_kenter_pa, lowered by pmap_kremove.
int pmap_kmpages;
bool pmap_initialized;

// Through a cache: a page-cache window enters and drops a list entry for
// each page it maps, and the pool's lock and page headers are cold then.
pool_cache_t pmap_pv_cache;
pool_cache_t pmap_l2dtable_cache;
pool_cache_t pmap_l2ptp_cache;
pool_cache_t pmap_cache;
kmutex_t l1_lru_lock;
struct pmap_head pmap_pmaps = LIST_HEAD_INITIALIZER(pmap_pmaps);
struct l1_head l1_list = SLIST_HEAD_INITIALIZER(l1_list);
struct l1_lru_head l1_lru_list = TAILQ_HEAD_INITIALIZER(l1_lru_list);

// The page copy and zero windows; a core's own copy and zero use them too.
vaddr_t csrcp, cdstp;
pt_entry_t *csrc_pte, *cdst_pte;

vaddr_t
pmap_cdst_slot(vaddr_t colour, pt_entry_t **ptep)
{
	// Picks the window page whose address agrees with colour in the mask bits. With mask 0x3000,
	// cdstp 0xc0105000 and colour 0x2000, off is 0x1000, and the slot 0xc0106000 has colour
	// 0x2000.
	const vaddr_t off = (colour - cdstp) & arm_cache_prefer_mask;
	*ptep = cdst_pte + (off >> PAGE_SHIFT);
	return cdstp + off;
}

namespace {

// Serve bootstrap, when nothing can be allocated yet. Each covers 16 MiB, so 16 of them describe
// up to 256 MiB of kernel space.
struct l2_dtable static_l2[16];
int static_l2_used;
// The next free table, by virtual and physical address. Both advance together; the physical one
// has meaning only while the virtual one is inside a page already backed.
vaddr_t pmap_kernel_l2ptp_kva;
paddr_t pmap_kernel_l2ptp_phys;
// The next free l2_dtable in the space bootstrap reserved.
vaddr_t pmap_kernel_l2dtable_kva;
kmutex_t memlock;

struct pool_cache pmap_cache_store, l2dtable_cache_store, l2ptp_cache_store, pv_cache_store;

// Pages of the pv-entry pool taken before pmap_init, kept for reuse.
struct boot_page {
	struct boot_page *next;
};
struct boot_page *free_bootstrap_pages;
vaddr_t last_bootstrap_page;

void *pmap_bootstrap_pv_page_alloc(struct pool *, int);
void pmap_bootstrap_pv_page_free(struct pool *, void *);

struct pool_allocator pmap_bootstrap_pv_allocator;

void *
pmap_bootstrap_pv_page_alloc(struct pool *pp, int flags)
{
	if (pmap_initialized)
		return pool_allocator_kmem.pa_alloc(pp, flags);
	// Pages freed earlier are used first; the link is stored in the free page itself.
	if (free_bootstrap_pages != nullptr) {
		struct boot_page *p = free_bootstrap_pages;
		free_bootstrap_pages = p->next;
		return p;
	}
	vaddr_t va = uvm_km_alloc(kernel_map, PAGE_SIZE, 0,
	    UVM_KMF_WIRED | ((flags & PR_WAITOK) ? 0u : (uvm_flag_t)UVM_KMF_NOWAIT));
	// Ascending addresses put every page handed out here at or below last_bootstrap_page, which is
	// the test the free routine applies.
	KASSERT(va == 0 || va > last_bootstrap_page);
	if (va != 0)
		last_bootstrap_page = va;
	return (void *)va;
}

void
pmap_bootstrap_pv_page_free(struct pool *pp, void *v)
{
	if ((vaddr_t)v <= last_bootstrap_page) {
		struct boot_page *p = (struct boot_page *)v;
		p->next = free_bootstrap_pages;
		free_bootstrap_pages = p;
		return;
	}
	if (pmap_initialized)
		pool_allocator_kmem.pa_free(pp, v);
}

// Constructors run when the cache creates an object, not on each get, so an object must be
// returned to the cache in its cleared state.
int
pmap_pmap_ctor(void *, void *obj, int)
{
	memset(obj, 0, sizeof(struct pmap));
	return 0;
}

int
pmap_l2dtable_ctor(void *, void *obj, int)
{
	memset(obj, 0, sizeof(struct l2_dtable));
	return 0;
}

// A new coarse table's page must be mapped write-through like every table.
int
pmap_l2ptp_ctor(void *, void *obj, int)
{
	vaddr_t va = (vaddr_t)obj;
	pt_entry_t *ptep = pmap_kernel_pte(va);
	// Four tables share a page, so the change and its TLB flush are normally needed only for the
	// first of them.
	if (ptep != nullptr && (*ptep & pte_l2_s_cache_mask) != pte_l2_s_cache_mode_pt) {
		*ptep = (*ptep & ~pte_l2_s_cache_mask) | pte_l2_s_cache_mode_pt;
		cpu_tlb_flushD_SE(trunc_page(va));
		cpu_cpwait();
	}
	memset(obj, 0, L2_TABLE_SIZE_REAL);
	return 0;
}

// Takes npages of kernel virtual space from *availp; their L2 entries
// must already exist.
void
pmap_alloc_specials(vaddr_t *availp, int npages, vaddr_t *vap, pt_entry_t **ptep)
{
	vaddr_t va = *availp;
	struct l2_bucket *l2b = pmap_get_l2_bucket(pmap_kernel(), va);
	if (l2b == nullptr)
		panic("pmap_alloc_specials: no l2b for 0x%lx", (u_long)va);
	*vap = va;
	// The entry returned is that of the first page. A caller that steps on from it for further
	// pages must make sure they lie in the same table.
	if (ptep != nullptr)
		*ptep = &l2b->l2b_kva[l2pte_index(va)];
	*availp = va + (vaddr_t)npages * PAGE_SIZE;
}

// Backs va with a fresh zeroed physical page; 1 when none is available.
int
pmap_grow_map(vaddr_t va, pt_entry_t cache_mode, paddr_t *pap)
{
	// Frames are stolen until the page allocator runs, then allocated.
	paddr_t pa;
	if (uvm.page_init_done) {
		struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_USERESERVE);
		if (pg == nullptr)
			return 1;
		pa = VM_PAGE_TO_PHYS(pg);
	} else if (!uvm_page_physget(&pa)) {
		return 1;
	}
	if (pap != nullptr)
		*pap = pa;
	struct l2_bucket *l2b = pmap_get_l2_bucket(pmap_kernel(), va);
	// Growth cannot create the table for its own pages: va must lie in space that already has one,
	// hence the early reservation in pmap_bootstrap.
	KASSERT(l2b != nullptr);
	pt_entry_t *ptep = &l2b->l2b_kva[l2pte_index(va)];
	// Occupancy counts non-zero entries, so replacing one leaves it unchanged.
	if (*ptep == 0)
		l2b->l2b_occupancy++;
	*ptep = (pt_entry_t)pa | L2_S_PROTO() | L2_S_PROT(false, true) | cache_mode;
	cpu_tlb_flushD_SE(va);
	cpu_cpwait();
	// Cleared through the new mapping, so the entry store and TLB flush have to come first.
	memset((void *)va, 0, PAGE_SIZE);
	return 0;
}

} // namespace

struct vm_page_md *
pmap_pa_md(paddr_t pa)
{
	struct vm_page *pg = uvm_phys_to_vm_page(pa);
	return pg != nullptr ? &pg->mdpage : nullptr;
}

struct vm_page_md *
pmap_page_md(struct vm_page *pg)
{
	return &pg->mdpage;
}

// Null when the 16 MiB has no l2_dtable or the megabyte has no table.
struct l2_bucket *
pmap_get_l2_bucket(struct pmap *pm, vaddr_t va)
{
	struct l2_dtable *l2 = pm->pm_l2[L2_IDX(va)];
	if (l2 == nullptr)
		return nullptr;
	struct l2_bucket *l2b = &l2->l2_bucket[L2_BUCKET(va)];
	return l2b->l2b_kva != nullptr ? l2b : nullptr;
}

pt_entry_t *
pmap_l2_entry(struct l2_bucket *l2b, vaddr_t va)
{
	return &l2b->l2b_kva[l2pte_index(va)];
}

// The kernel's L2 entry of va, or null when its megabyte has no table.
pt_entry_t *
pmap_kernel_pte(vaddr_t va)
{
	struct l2_bucket *l2b = pmap_get_l2_bucket(pmap_kernel(), va);
	return l2b != nullptr ? pmap_l2_entry(l2b, va) : nullptr;
}

paddr_t
pmap_kernel_L1_addr(void)
{
	return pmap_kernel()->pm_l1->l1_physaddr;
}

// Runs on the live start-up table in kernel_l1pt, whose second-level tables must all be on
// kernel_pt_list. Order matters: the buckets are built first, because pmap_alloc_specials looks
// entries up through them, and the windows and table space are then cut from the front of the free
// range.
void
pmap_bootstrap(vaddr_t vstart, vaddr_t vend)
{
	struct pmap *pm = pmap_kernel();
	pd_entry_t *l1pt = (pd_entry_t *)kernel_l1pt.pv_va;

	memset(pm, 0, sizeof *pm);
	pm->pm_l1 = &kernel_l1_rec;
	pm->pm_domain = PMAP_DOMAIN_KERNEL;
	pm->pm_activated = true;
	pm->pm_cstate.cs_all = PMAP_CACHE_STATE_ALL;
	mutex_init(&pm->pm_obj_lock, MUTEX_DEFAULT, IPL_NONE);
	pm->pm_refs = 1;

	for (u_int l1idx = 0; l1idx < L1_ENTRIES; l1idx++) {
		pd_entry_t pde = l1pt[l1idx];
		// Sections and empty slots have no second-level table to adopt.
		if (!l1pte_page_p(pde))
			continue;
		vaddr_t va = (vaddr_t)l1idx << L1_S_SHIFT;
		paddr_t pa = pde & L1_C_ADDR_MASK;
		pt_entry_t *ptep = (pt_entry_t *)kernel_pt_lookup(pa);
		if (ptep == nullptr)
			panic("pmap_bootstrap: No L2 for va 0x%x, pa 0x%lx", (u_int)va, (u_long)pa);
		struct l2_dtable *l2 = pm->pm_l2[L2_IDX(va)];
		if (l2 == nullptr) {
			if (static_l2_used == 16)
				panic("pmap_bootstrap: out of static L2s");
			l2 = pm->pm_l2[L2_IDX(va)] = &static_l2[static_l2_used++];
		}
		// Counts the buckets in use, while l2b_occupancy below counts entries within one bucket.
		l2->l2_occupancy++;
		struct l2_bucket *l2b = &l2->l2_bucket[L2_BUCKET(va)];
		l2b->l2b_kva = ptep;
		l2b->l2b_phys = pa;
		l2b->l2b_l1idx = (uint16_t)l1idx;
		l2b->l2b_occupancy = 0;
		// The start-up code kept no counts, so they are taken from the table itself.
		for (u_int i = 0; i < L2_ENTRIES; i++)
			if (ptep[i] != 0)
				l2b->l2b_occupancy++;
		if (pmap_set_pt_cache_mode(l1pt, (vaddr_t)ptep))
			printf("pmap_bootstrap: WARNING! wrong cache mode for L2 pte @ %p\n", ptep);
	}
	for (vaddr_t va = (vaddr_t)l1pt; va < (vaddr_t)l1pt + L1_TABLE_SIZE; va += PAGE_SIZE)
		if (pmap_set_pt_cache_mode(l1pt, va))
			printf("pmap_bootstrap: WARNING! wrong cache mode for primary L1 @ 0x%lx\n",
			    (u_long)va);

	// The cache mode of live mappings may just have changed, so cached lines and old translations
	// are dropped before going on.
	cpu_dcache_wbinv_all();
	cpu_tlb_flushID();
	cpu_cpwait();

	// The kernel range already covered by tables: the run of megabytes
	// with a table from vstart on.
	pmap_curmaxkvaddr = vstart & ~(vaddr_t)L1_S_OFFSET;
	// Stops at the first megabyte without a table. Later ones may have tables, and pmap_growkernel
	// keeps those when it reaches them.
	while (pmap_curmaxkvaddr < vend && pmap_get_l2_bucket(pm, pmap_curmaxkvaddr) != nullptr)
		pmap_curmaxkvaddr += L1_S_SIZE;

	virtual_avail = vstart;
	virtual_end = vend;
	pmap_alloc_specials(&virtual_avail, 1, &csrcp, &csrc_pte);
	// The copy routines store to the window entries without cleaning them, so the table holding
	// them must be in the page-table cache mode.
	pmap_set_pt_cache_mode(l1pt, (vaddr_t)csrc_pte);
	// A colour-aware cache reaches a page at each colour through the
	// destination window: one page per colour, in one table.
	const int ncolours = (int)(arm_cache_prefer_mask >> PAGE_SHIFT) + 1;
	// The first and last byte must share a megabyte, because pmap_cdst_slot steps through the
	// entries from cdst_pte. A zero mask gives one colour and one page.
	KASSERT(((virtual_avail ^ (virtual_avail + (vaddr_t)ncolours * PAGE_SIZE - 1)) &
		    ~(vaddr_t)L1_S_OFFSET) == 0);
	pmap_alloc_specials(&virtual_avail, ncolours, &cdstp, &cdst_pte);
	pmap_set_pt_cache_mode(l1pt, (vaddr_t)cdst_pte);
	pmap_alloc_specials(&virtual_avail, 1, &memhook, nullptr);
	pmap_alloc_specials(&virtual_avail, 8, &msgbufaddr, nullptr);

	vaddr_t top = (virtual_end + L1_S_OFFSET) & ~(vaddr_t)L1_S_OFFSET;
	// The megabytes still without tables. With 256 of them, the 1 KiB tables need 64 pages, and 65
	// are reserved.
	vsize_t nmb = top > pmap_curmaxkvaddr ? (top - pmap_curmaxkvaddr) >> L1_S_SHIFT : 0;
	// One page more: a table span's tables begin a page of their own.
	pmap_alloc_specials(&virtual_avail,
	    (int)(round_page(nmb * L2_TABLE_SIZE_REAL) / PAGE_SIZE) + 1, &pmap_kernel_l2ptp_kva,
	    nullptr);
	// One record more, because the range need not start on a 16 MiB boundary: two megabytes on
	// either side of one need two records, and (2 + 15) / 16 + 1 gives 2.
	vsize_t ndt = (nmb + 15) / 16 + 1;
	pmap_alloc_specials(&virtual_avail,
	    (int)(round_page(ndt * sizeof(struct l2_dtable)) / PAGE_SIZE),
	    &pmap_kernel_l2dtable_kva, nullptr);

	mutex_init(&l1_lru_lock, MUTEX_DEFAULT, IPL_VM);
	SLIST_INIT(&l1_list);
	TAILQ_INIT(&l1_lru_list);
	pmap_init_l1(&kernel_l1_rec, l1pt);

	pm->pm_pl1vec = nullptr;
	// Vectors below KERNEL_BASE fall in the part of the address space that user pmaps fill, so the
	// slot and the entry it must hold are remembered. With high vectors pm_pl1vec stays null.
	if (vector_page < KERNEL_BASE) {
		pm->pm_pl1vec = &l1pt[L1_IDX(vector_page)];
		struct l2_bucket *l2b = pmap_get_l2_bucket(pm, vector_page);
		pm->pm_l1vec = l2b != nullptr ? L1_C_PROTO_FOR(l2b->l2b_phys, pm->pm_domain) : 0;
	}

	pmap_cache = &pmap_cache_store;
	pool_cache_bootstrap(pmap_cache, sizeof(struct pmap), 0, 0, 0, "pmappl", nullptr,
	    IPL_NONE, pmap_pmap_ctor, nullptr, nullptr);
	// List entries are needed before pmap_init, so their pool gets a page allocator that works
	// that early.
	pmap_bootstrap_pv_allocator.pa_alloc = pmap_bootstrap_pv_page_alloc;
	pmap_bootstrap_pv_allocator.pa_free = pmap_bootstrap_pv_page_free;
	pmap_pv_cache = &pv_cache_store;
	pool_cache_bootstrap(pmap_pv_cache, sizeof(struct pv_entry), 0, 0, 0, "pvepl",
	    &pmap_bootstrap_pv_allocator, IPL_NONE, nullptr, nullptr, nullptr);
	pmap_l2dtable_cache = &l2dtable_cache_store;
	pool_cache_bootstrap(pmap_l2dtable_cache, sizeof(struct l2_dtable), 0, 0, 0, "l2dtblpl",
	    nullptr, IPL_NONE, pmap_l2dtable_ctor, nullptr, nullptr);
	pmap_l2ptp_cache = &l2ptp_cache_store;
	pool_cache_bootstrap(pmap_l2ptp_cache, L2_TABLE_SIZE_REAL, L2_TABLE_SIZE_REAL, 0, 0,
	    "l2ptppl", nullptr, IPL_NONE, pmap_l2ptp_ctor, nullptr, nullptr);

	LIST_INSERT_HEAD(&pmap_pmaps, pm, pm_list);
	cpu_dcache_wbinv_all();
}

void
pmap_virtual_space(vaddr_t *start, vaddr_t *end)
{
	*start = virtual_avail;
	*end = virtual_end;
}

// Must run before pmap_l1_table_alloc, which uses avail_start and avail_end as its bounds.
void
pmap_init(void)
{
	if (vm_nphysseg > 0) {
		avail_start = ptoa(vm_physmem[0].start);
		avail_end = ptoa(vm_physmem[vm_nphysseg - 1].end);
	}
	pool_cache_setlowat(pmap_pv_cache, 512);
	mutex_init(&memlock, MUTEX_DEFAULT, IPL_NONE);
	zeropage = uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
	// Set last: from here on list-entry pages come from the normal kernel allocator, and kernel
	// mappings may take part in mapping lists.
	pmap_initialized = true;
}

// Returns the address actually reached. When memory runs out the loop stops early, and the result
// is below maxkvaddr, so the caller has to compare.
vaddr_t
pmap_growkernel(vaddr_t maxkvaddr)
{
	struct pmap *kpm = pmap_kernel();
	if (maxkvaddr <= pmap_curmaxkvaddr)
		return pmap_curmaxkvaddr;
	KASSERT(maxkvaddr <= virtual_end);

	int s = splhigh();
	mutex_enter(&kpm->pm_obj_lock);
	while (pmap_curmaxkvaddr < maxkvaddr) {
		vaddr_t va = pmap_curmaxkvaddr;
		struct l2_dtable *l2 = kpm->pm_l2[L2_IDX(va)];
		if (l2 == nullptr) {
			vaddr_t next = pmap_kernel_l2dtable_kva + sizeof(struct l2_dtable);
			// A page is backed when the cursor stands on its first byte; records further into it
			// find it mapped.
			if ((pmap_kernel_l2dtable_kva & PAGE_MASK) == 0 &&
			    pmap_grow_map(pmap_kernel_l2dtable_kva, pte_l2_s_cache_mode, nullptr))
				break;
			// A record can run into the next page: 0x200 bytes from offset 0xf00 end at offset
			// 0x0ff of the following one, which then needs a frame as well.
			if (trunc_page(next - 1) != trunc_page(pmap_kernel_l2dtable_kva) &&
			    (next & PAGE_MASK) != 0 &&
			    pmap_grow_map(trunc_page(next - 1), pte_l2_s_cache_mode, nullptr))
				break;
			l2 = (struct l2_dtable *)pmap_kernel_l2dtable_kva;
			pmap_kernel_l2dtable_kva = next;
			kpm->pm_l2[L2_IDX(va)] = l2;
		}
		struct l2_bucket *l2b = &l2->l2_bucket[L2_BUCKET(va)];
		// A megabyte that already has a table from start-up keeps it and only has its first-level
		// entry written again.
		if (l2b->l2b_kva == nullptr) {
			// The first table of a span starts a page: the tables of
			// one span never share their page with another's.
			if ((va & (PMAP_TABLE_SPAN - 1)) == 0 && (pmap_kernel_l2ptp_kva & PAGE_MASK) != 0) {
				// The physical cursor moves by the same amount to stay in step, and is set afresh
				// when the new page is backed just below.
				const vsize_t skip = round_page(pmap_kernel_l2ptp_kva) - pmap_kernel_l2ptp_kva;
				pmap_kernel_l2ptp_kva += skip;
				pmap_kernel_l2ptp_phys += skip;
			}
			// True for one table in four; the others take the rest of the page.
			if ((pmap_kernel_l2ptp_kva & PAGE_MASK) == 0 &&
			    pmap_grow_map(pmap_kernel_l2ptp_kva, pte_l2_s_cache_mode_pt,
				&pmap_kernel_l2ptp_phys))
				break;
			l2->l2_occupancy++;
			l2b->l2b_kva = (pt_entry_t *)pmap_kernel_l2ptp_kva;
			l2b->l2b_phys = pmap_kernel_l2ptp_phys;
			l2b->l2b_l1idx = (uint16_t)L1_IDX(va);
			l2b->l2b_occupancy = 0;
			pmap_kernel_l2ptp_kva += L2_TABLE_SIZE_REAL;
			pmap_kernel_l2ptp_phys += L2_TABLE_SIZE_REAL;
		}
		struct l1_ttable *l1;
		// User first-level tables carry their own copies of the kernel entries, so the new one
		// goes into each table.
		SLIST_FOREACH(l1, &l1_list, l1_link)
			l1->l1_kva[l2b->l2b_l1idx] = L1_C_PROTO_FOR(l2b->l2b_phys, PMAP_DOMAIN_KERNEL);
		pmap_curmaxkvaddr += L1_S_SIZE;
	}
	// One clean and one flush serve all the megabytes added.
	cpu_dcache_wbinv_all();
	cpu_tlb_flushD();
	cpu_cpwait();
	mutex_exit(&kpm->pm_obj_lock);
	splx(s);
	return pmap_curmaxkvaddr;
}

// The list entry of a kernel-entered mapping at va of the page of a
// cleared entry, unlinked; null when the mapping had none.
static struct pv_entry *
pmap_kentry_drop(vaddr_t va, pt_entry_t opte)
{
	// Without the colour code linked in, pmap_kremove_pg is null and kernel mappings have no list
	// entries to drop.
	if (!pmap_initialized || pmap_kremove_pg == nullptr)
		return nullptr;
	struct vm_page *pg = uvm_phys_to_vm_page(l2pte_pa(opte));
	if (pg == nullptr)
		return nullptr;
	const struct pv_entry *pv = pmap_find_pv(pmap_page_md(pg), pmap_kernel(), va);
	// Only entries made by pmap_kenter_pa carry PVF_KENTRY; one entered in another way at the same
	// address is left alone.
	if (pv == nullptr || !(pv->pv_flags & PVF_KENTRY))
		return nullptr;
	return pmap_kremove_pg(pg, va);
}

// Replaces any earlier mapping at va. The megabyte must already have a table. There is no way to
// report failure, so running out of list entries panics.
void
pmap_kenter_pa(vaddr_t va, paddr_t pa, vm_prot_t prot, u_int flags)
{
	struct pmap *kpm = pmap_kernel();
	struct l2_bucket *l2b = pmap_get_l2_bucket(kpm, va);
	KASSERT(l2b != nullptr);
	pt_entry_t *ptep = pmap_l2_entry(l2b, va);
	pt_entry_t opte = *ptep;
	if (opte == 0)
		l2b->l2b_occupancy++;
	else if (l2pte_valid(opte))
		cpu_dcache_wbinv_range(va, PAGE_SIZE);
	*ptep = (pt_entry_t)(pa & L2_S_FRAME) | L2_S_PROTO() |
	    L2_S_PROT(false, prot & PMAP_PROT_WRITE) |
	    ((flags & PMAP_NOCACHE) ? 0 : pte_l2_s_cache_mode);
	// The old translation goes after the store: a TLB may refill from the
	// table at any time before it.
	if (l2pte_valid(opte)) {
		cpu_tlb_flushD_SE(va);
		cpu_cpwait();
	}
	// The old mapping's list entry is kept in hand: it is used for the new mapping if one is
	// needed, and otherwise goes back to the cache at the end.
	struct pv_entry *pv = opte != 0 ? pmap_kentry_drop(va, opte) : nullptr;
	struct vm_page_md *md = pmap_pa_md(pa);
	if (flags & PMAP_KMPAGE) {
		if (md != nullptr) {
			// Such a page may have no other mapping, and pmap_kremove asserts the same.
			KASSERT(md->urw_mappings == 0 && md->uro_mappings == 0 &&
			    md->k_mappings == 0);
			md->pvh_attrs |= PVF_KMPAGE;
			pmap_kmpages++;
		}
	} else if (md != nullptr && pmap_initialized && pmap_vipt_active() &&
	    !(flags & PMAP_NOCACHE)) {
		// A cached kernel mapping of a managed page takes part in the
		// page's colour like any other.
		if (pv == nullptr)
			pv = (struct pv_entry *)pool_cache_get(pmap_pv_cache, PR_NOWAIT);
		if (pv == nullptr)
			panic("pmap_kenter_pa: no pv entries");
		u_int nflags = PVF_KENTRY | PVF_REF;
		if (prot & PMAP_PROT_WRITE)
			nflags |= PVF_WRITE;
		if (prot & PMAP_PROT_EXECUTE)
			nflags |= PVF_EXEC;
		pmap_enter_pv(md, pv, kpm, va, nflags);
		pmap_vac_me_harder(md, kpm, va);
		// The list owns the entry now; clearing pv keeps it from being freed below.
		pv = nullptr;
	}
	if (pv != nullptr)
		pool_cache_put(pmap_pv_cache, pv);
}

// Works a megabyte at a time, in two passes: write back while mapped, then clear. Holes are
// skipped, but every megabyte touched must have a table.
void
pmap_kremove(vaddr_t va, vsize_t len)
{
	vaddr_t eva = va + len;
	while (va < eva) {
		// The next megabyte boundary, so that one bucket serves the whole inner loop: from va
		// 0xc01ff000 it is 0xc0200000.
		vaddr_t next = (va + L1_S_SIZE) & ~(vaddr_t)L1_S_OFFSET;
		if (next > eva)
			next = eva;
		struct l2_bucket *l2b = pmap_get_l2_bucket(pmap_kernel(), va);
		KASSERT(l2b != nullptr);
		// Each run of valid entries is written back in one range while
		// still mapped; one operation and drain stand for a page's each.
		vaddr_t run = va, runlen = 0;
		for (vaddr_t v = va; v < next; v += PAGE_SIZE) {
			if (l2pte_valid(*pmap_l2_entry(l2b, v))) {
				if (runlen == 0)
					run = v;
				runlen += PAGE_SIZE;
				continue;
			}
			if (runlen != 0)
				cpu_dcache_wbinv_range(run, runlen);
			runlen = 0;
		}
		// Ends a run that reached the end of the megabyte or of the range.
		if (runlen != 0)
			cpu_dcache_wbinv_range(run, runlen);
		u_int cleared = 0;
		for (; va < next; va += PAGE_SIZE) {
			pt_entry_t *ptep = pmap_l2_entry(l2b, va);
			pt_entry_t opte = *ptep;
			if (opte == 0)
				continue;
			struct vm_page_md *md = pmap_pa_md(l2pte_pa(opte));
			if (md != nullptr && (md->pvh_attrs & PVF_KMPAGE)) {
				KASSERT(md->urw_mappings == 0 && md->uro_mappings == 0 &&
				    md->k_mappings == 0);
				md->pvh_attrs &= ~PVF_KMPAGE;
				pmap_kmpages--;
			}
			*ptep = 0;
			if (l2pte_valid(opte))
				cpu_tlb_flushD_SE(va);
			// The mapping is gone from the caches and the TLB before
			// its page's colour is decided again.
			struct pv_entry *pv = pmap_kentry_drop(va, opte);
			if (pv != nullptr)
				pool_cache_put(pmap_pv_cache, pv);
			cleared++;
		}
		KASSERT(cleared <= l2b->l2b_occupancy);
		l2b->l2b_occupancy -= cleared;
	}
	cpu_cpwait();
}

bool
pmap_get_pde(struct pmap *pm, vaddr_t va, pd_entry_t **pdp)
{
	if (pm->pm_l1 == nullptr)
		return false;
	*pdp = &pm->pm_l1->l1_kva[L1_IDX(va)];
	return true;
}

// Success has two forms: for a section *ptp is null and the first-level entry is the mapping;
// otherwise *ptp is the second-level entry, which may itself be zero. On failure *pdp may already
// have been written.
bool
pmap_get_pde_pte(struct pmap *pm, vaddr_t va, pd_entry_t **pdp, pt_entry_t **ptp)
{
	if (pm->pm_l1 == nullptr)
		return false;
	pd_entry_t *pde = &pm->pm_l1->l1_kva[L1_IDX(va)];
	*pdp = pde;
	if (l1pte_section_p(*pde)) {
		*ptp = nullptr;
		return true;
	}
	struct l2_bucket *l2b = pmap_get_l2_bucket(pm, va);
	if (l2b == nullptr)
		return false;
	*ptp = pmap_l2_entry(l2b, va);
	return true;
}

// Writes *pap only when a mapping is found, and pap may be null. The kernel pmap is read without
// its lock.
bool
pmap_extract(struct pmap *pm, vaddr_t va, paddr_t *pap)
{
	const bool kpm = pmap_is_kernel(pm);
	if (!kpm)
		mutex_enter(&pm->pm_obj_lock);
	paddr_t pa = 0;
	bool found = false;
	pd_entry_t pde = pm->pm_l1 != nullptr ? pm->pm_l1->l1_kva[L1_IDX(va)] : 0;
	if (kpm && l1pte_section_p(pde)) {
		// A section entry for 0x80100000 and va 0xc0123456 give 0x80123456.
		pa = (pde & L1_S_FRAME) | (va & L1_S_OFFSET);
		found = true;
	} else {
		struct l2_bucket *l2b = pmap_get_l2_bucket(pm, va);
		pt_entry_t pte = l2b != nullptr ? *pmap_l2_entry(l2b, va) : 0;
		if (pte != 0) {
			// A large page keeps 16 offset bits from va, a small one 12.
			if ((pte & L2_TYPE_MASK) == L2_TYPE_L)
				pa = (pte & L2_L_FRAME) | (va & L2_L_OFFSET);
			else
				pa = (pte & L2_S_FRAME) | (va & L2_S_OFFSET);
			found = true;
		}
	}
	if (!kpm)
		mutex_exit(&pm->pm_obj_lock);
	if (found && pap != nullptr)
		*pap = pa;
	return found;
}

void
vector_page_setprot(vm_prot_t prot)
{
	pt_entry_t *ptep = pmap_kernel_pte(vector_page);
	KASSERT(ptep != nullptr);
	*ptep = (*ptep & ~pte_l2_s_prot_mask) | ((prot & PMAP_PROT_WRITE) ? pte_l2_s_prot_w : 0u);
	cpu_tlb_flushD_SE(vector_page);
	cpu_cpwait();
}

void
pmap_zero_page_generic(paddr_t pa)
{
	KASSERT((pa & PAGE_MASK) == 0);
	// Cleared through physical memory: a frame being cleared has no
	// mapping whose cache lines could hold it, and the window's
	// descriptor stores and TLB fill cost several times the clear.
	hw_phys_zero((uint32_t)pa, PAGE_SIZE);
}

void
pmap_copy_page_generic(paddr_t src, paddr_t dst)
{
	KASSERT(((src | dst) & PAGE_MASK) == 0);
	struct vm_page_md *smd = pmap_pa_md(src);
	// Other mappings may hold newer data in the cache than memory has, so the source is cleaned
	// before it is read through another address.
	if (smd != nullptr && smd->pvh_list != nullptr)
		pmap_clean_page(smd->pvh_list, true);
	*csrc_pte = (pt_entry_t)src | L2_S_PROTO() | L2_S_PROT(false, false) | pte_l2_s_cache_mode;
	*cdst_pte = (pt_entry_t)dst | L2_S_PROTO() | L2_S_PROT(false, true) | pte_l2_s_cache_mode;
	cpu_tlb_flushD_SE(csrcp);
	cpu_tlb_flushD_SE(cdstp);
	cpu_cpwait();
	bcopy_page(csrcp, cdstp);
	// The source window is mapped read-only and has no dirty lines, so invalidating is enough; the
	// destination must be written back. Both come before the entries are cleared, since they go by
	// window address.
	cpu_dcache_inv_range(csrcp, PAGE_SIZE);
	cpu_dcache_wbinv_range(cdstp, PAGE_SIZE);
	*csrc_pte = 0;
	*cdst_pte = 0;
	cpu_tlb_flushD_SE(csrcp);
	cpu_tlb_flushD_SE(cdstp);
	cpu_cpwait();
}

// Clears the page through the copy-destination window and checks before each word whether
// something else wants to run. On false the page is only partly cleared and must not be used as a
// zeroed page.
bool
pmap_pageidlezero(paddr_t pa)
{
	KASSERT((pa & PAGE_MASK) == 0);
	*cdst_pte = (pt_entry_t)pa | L2_S_PROTO() | L2_S_PROT(false, true) | pte_l2_s_cache_mode;
	cpu_tlb_flushD_SE(cdstp);
	cpu_cpwait();
	volatile uint32_t *p = (volatile uint32_t *)cdstp;
	bool done = true;
	for (u_int i = 0; i < PAGE_SIZE / sizeof(uint32_t); i++) {
		if (sched_curcpu_runnable_p()) {
			done = false;
			break;
		}
		p[i] = 0;
	}
	if (done)
		cpu_dcache_wbinv_range(cdstp, PAGE_SIZE);
	*cdst_pte = 0;
	cpu_tlb_flushD_SE(cdstp);
	cpu_cpwait();
	return done;
}

void
pmap_l1_table_alloc(vaddr_t *vap, paddr_t *pap)
{
	vaddr_t va = uvm_km_alloc(kernel_map, L1_TABLE_SIZE, 0, UVM_KMF_VAONLY);
	if (va == 0)
		panic("Cannot allocate L1 KVM");
	struct pglist plist;
	TAILQ_INIT(&plist);
	// Asks for a single segment aligned to its own size, as the hardware requires of a first-level
	// table.
	if (uvm_pglistalloc(L1_TABLE_SIZE, avail_start, avail_end, L1_TABLE_SIZE, 0, &plist, 1, 1) != 0)
		panic("Cannot allocate L1 physical pages");
	*vap = va;
	*pap = VM_PAGE_TO_PHYS(TAILQ_FIRST(&plist));
	struct vm_page *pg;
	// The first page's address is returned as the base, so the list must be in ascending order for
	// the virtual and physical layouts to agree.
	TAILQ_FOREACH(pg, &plist, pageq) {
		pmap_kenter_pa(va, VM_PAGE_TO_PHYS(pg), VM_PROT_READ | VM_PROT_WRITE, PMAP_KMPAGE);
		// pmap_kenter_pa maps with the ordinary cache mode, so each entry is switched to the
		// page-table mode before the table is used.
		pt_entry_t *ptep = pmap_kernel_pte(va);
		*ptep = (*ptep & ~pte_l2_s_cache_mask) | pte_l2_s_cache_mode_pt;
		cpu_tlb_flushD_SE(va);
		va += PAGE_SIZE;
	}
	cpu_cpwait();
}

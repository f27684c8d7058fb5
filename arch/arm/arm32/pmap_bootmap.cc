// Entry templates and the boot-time mapping routines the start-up code
// uses on its first-level table before the kernel pmap exists, and the
// static device map.

#include "sys/param.h"
#include "sys/systm.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/arm32/pmap_internal.h"

// Fills in the entry templates, then uses them to build mappings in a first-level table that its
// callers pass by address. pmap_pte_init_generic must run first, because the linking and mapping
// routines combine these variables into their entries. pmap_link_l2pt hangs second-level tables
// into the first level and records them in kernel_pt_list: a first-level entry holds a physical
// address, and the list leads back to a virtual one. pmap_map_entry and pmap_map_chunk find their
// tables that way. The device map goes through the same chunk mapper, and its table stays
// registered for later lookups by range.
pt_entry_t pte_l1_s_cache_mode, pte_l1_s_wc_mode, pte_l1_s_cache_mode_pt, pte_l1_s_cache_mask;
pt_entry_t pte_l2_l_cache_mode, pte_l2_l_wc_mode, pte_l2_l_cache_mode_pt, pte_l2_l_cache_mask;
pt_entry_t pte_l2_s_cache_mode, pte_l2_s_wc_mode, pte_l2_s_cache_mode_pt, pte_l2_s_cache_mask;
pt_entry_t pte_l1_s_prot_u, pte_l1_s_prot_w, pte_l1_s_prot_ro, pte_l1_s_prot_mask;
pt_entry_t pte_l2_s_prot_u, pte_l2_s_prot_w, pte_l2_s_prot_ro, pte_l2_s_prot_mask;
pt_entry_t pte_l2_l_prot_u, pte_l2_l_prot_w, pte_l2_l_prot_ro, pte_l2_l_prot_mask;
pt_entry_t pte_l1_s_proto, pte_l1_c_proto, pte_l2_s_proto;

// Set where the page tables are cached write-back: table stores must then
// be cleaned to memory before the table walk can see them.
int pmap_needs_pte_sync;

// Both pointers are null until pmap_pte_init_generic installs the generic routines.
void (*pmap_copy_page_func)(paddr_t, paddr_t);
void (*pmap_zero_page_func)(paddr_t);

struct pv_addr_list kernel_pt_list = SLIST_HEAD_INITIALIZER(kernel_pt_list);

namespace {

const struct pmap_devmap *pmap_devmap_table;

}

void
pmap_pte_init_generic(void)
{
	pte_l1_s_cache_mode = L1_S_B | L1_S_C;
	pte_l1_s_wc_mode = L1_S_B;
	pte_l1_s_cache_mask = L1_S_B | L1_S_C;
	pte_l2_l_cache_mode = L2_B | L2_C;
	pte_l2_l_wc_mode = L2_B;
	pte_l2_l_cache_mask = L2_B | L2_C;
	pte_l2_s_cache_mode = L2_B | L2_C;
	pte_l2_s_wc_mode = L2_B;
	pte_l2_s_cache_mask = L2_B | L2_C;

	// A data cache that can write back a range keeps the page tables
	// write-through, so that table stores need no maintenance.
	if (cpufuncs.cf_dcache_wb_range == (void (*)(vaddr_t, vsize_t))cpufunc_nullop) {
		pte_l1_s_cache_mode_pt = L1_S_B | L1_S_C;
		pte_l2_l_cache_mode_pt = L2_B | L2_C;
		pte_l2_s_cache_mode_pt = L2_B | L2_C;
	} else {
		pte_l1_s_cache_mode_pt = L1_S_C;
		pte_l2_l_cache_mode_pt = L2_C;
		pte_l2_s_cache_mode_pt = L2_C;
	}

	pte_l1_s_prot_u = L1_S_AP_U;
	pte_l1_s_prot_w = L1_S_AP_KRW;
	pte_l1_s_prot_ro = 0;
	pte_l1_s_prot_mask = L1_S_AP_MASK;
	pte_l2_s_prot_u = L2_AP_KRW_UR;
	pte_l2_s_prot_w = L2_AP_KRW;
	pte_l2_s_prot_ro = L2_AP_KR;
	pte_l2_s_prot_mask = L2_AP_MASK;
	pte_l2_l_prot_u = L2_AP_KRW_UR;
	pte_l2_l_prot_w = L2_AP_KRW;
	pte_l2_l_prot_ro = L2_AP_KR;
	pte_l2_l_prot_mask = L2_AP_MASK;

	pte_l1_s_proto = L1_TYPE_S | L1_S_IMP;
	pte_l1_c_proto = L1_TYPE_C | L1_S_IMP;
	pte_l2_s_proto = L2_TYPE_S;

	pmap_copy_page_func = pmap_copy_page_generic;
	pmap_zero_page_func = pmap_zero_page_generic;
}

static pt_entry_t
l1_s_cache_bits(int cache)
{
	switch (cache) {
	case PTE_CACHE:
		return pte_l1_s_cache_mode;
	case PTE_PAGETABLE:
		return pte_l1_s_cache_mode_pt;
	// Any other request leaves both cache bits clear, which maps uncached and unbuffered.
	default:
		return 0;
	}
}

static pt_entry_t
l2_cache_bits(int cache, bool large)
{
	switch (cache) {
	case PTE_CACHE:
		return large ? pte_l2_l_cache_mode : pte_l2_s_cache_mode;
	case PTE_PAGETABLE:
		return large ? pte_l2_l_cache_mode_pt : pte_l2_s_cache_mode_pt;
	default:
		return 0;
	}
}

// Matches on the page and adds the offset back, so a table inside a listed page resolves too: with
// a node at pa 0x80005000, pa 0x80005400 gives pv_va + 0x400. Zero means not found.
vaddr_t
kernel_pt_lookup(paddr_t pa)
{
	pv_addr_t *pv;
	SLIST_FOREACH(pv, &kernel_pt_list, pv_list) {
		if (pv->pv_pa == (pa & ~(paddr_t)PAGE_MASK))
			return pv->pv_va + (pa & PAGE_MASK);
	}
	return 0;
}

// One page holds four consecutive tables, so it serves four megabytes and va must be 4 MiB
// aligned. The node itself is linked into the list, not copied: it must stay allocated, and
// linking it twice would corrupt the list.
void
pmap_link_l2pt(vaddr_t l1pt, vaddr_t va, pv_addr_t *l2pv)
{
	pd_entry_t *pde = (pd_entry_t *)l1pt;
	u_int slot = L1_IDX(va) & ~3u;
	KASSERT((va & (4 * L1_S_SIZE - 1)) == 0);
	KASSERT((l2pv->pv_pa & PAGE_MASK) == 0);
	for (u_int i = 0; i < 4; i++)
		pde[slot + i] = L1_C_PROTO_FOR(l2pv->pv_pa + i * L2_TABLE_SIZE_REAL,
		    PMAP_DOMAIN_KERNEL);
	SLIST_INSERT_HEAD(&kernel_pt_list, l2pv, pv_list);
}

void
pmap_map_section(vaddr_t l1pt, vaddr_t va, paddr_t pa, vm_prot_t prot, int cache)
{
	pd_entry_t *pde = (pd_entry_t *)l1pt;
	KASSERT(((va | pa) & L1_S_OFFSET) == 0);
	// Replaces whatever the slot held, a link to a second-level table included, and does no TLB
	// maintenance.
	pde[L1_IDX(va)] = (pd_entry_t)(pa & L1_S_FRAME) | pte_l1_s_proto |
	    L1_S_DOM(PMAP_DOMAIN_KERNEL) | L1_S_PROT(false, prot & PMAP_PROT_WRITE) |
	    l1_s_cache_bits(cache);
}

// The second-level table of va in a boot table, through kernel_pt_list.
static pt_entry_t *
boot_l2_table(vaddr_t l1pt, vaddr_t va, const char *noslot, const char *notable)
{
	pd_entry_t pde = ((pd_entry_t *)l1pt)[L1_IDX(va)];
	if ((pde & L1_TYPE_MASK) != L1_TYPE_C)
		panic(noslot, (u_long)va);
	// The slot's table is a quarter of a boot L2 page; index from the page.
	vaddr_t page = kernel_pt_lookup(pde & L1_C_ADDR_MASK & ~(paddr_t)PAGE_MASK);
	// The L1 slot is filled but its page was never passed to pmap_link_l2pt, so there is no
	// virtual address to write through.
	if (page == 0)
		panic(notable, (u_long)va);
	return (pt_entry_t *)page;
}

void
pmap_map_entry(vaddr_t l1pt, vaddr_t va, paddr_t pa, vm_prot_t prot, int cache)
{
	pt_entry_t *pte = boot_l2_table(l1pt, va, "pmap_map_entry: no L2 table for VA 0x%08lx",
	    "pmap_map_entry: can't find L2 table for VA 0x%08lx");
	// Ten index bits, not eight, because the pointer is to the page of four tables. For va
	// 0xc0123000 the index is 0x123: entry 0x23 of the second table. This relies on the 4 MiB
	// alignment that pmap_link_l2pt asserts.
	pte[(va >> L2_S_SHIFT) & 0x3ff] = (pt_entry_t)(pa & L2_S_FRAME) | L2_S_PROTO() |
	    L2_S_PROT(false, prot & PMAP_PROT_WRITE) | l2_cache_bits(cache, false);
}

// Takes the largest mapping that fits at each step. With va and pa on a megabyte boundary, a size
// of 0x112000 becomes one section, one 64 KiB large page and two small pages. Any part not covered
// by sections needs a linked second-level table, or the routine panics. Returns the size rounded
// up to whole pages, which is what was mapped.
vsize_t
pmap_map_chunk(vaddr_t l1pt, vaddr_t va, paddr_t pa, vsize_t size, vm_prot_t prot, int cache)
{
	if (l1pt == 0)
		panic("pmap_map_chunk: no L1 table provided");
	const bool w = prot & PMAP_PROT_WRITE;
	vsize_t resid = round_page(size);
	size = resid;
	while (resid > 0) {
		// Both addresses must be aligned: if va and pa differ in their low 20 bits, no step can
		// ever use a section.
		if (resid >= L1_S_SIZE && ((va | pa) & L1_S_OFFSET) == 0) {
			pmap_map_section(l1pt, va, pa, prot, cache);
			va += L1_S_SIZE;
			pa += L1_S_SIZE;
			resid -= L1_S_SIZE;
			continue;
		}
		pt_entry_t *pte = boot_l2_table(l1pt, va,
		    "pmap_map_chunk: no L2 table for VA 0x%08lx",
		    "pmap_map_chunk: can't find L2 table for VA0x%08lx");
		u_int idx = (va >> L2_S_SHIFT) & 0x3ff;
		if (resid >= L2_L_SIZE && ((va | pa) & L2_L_OFFSET) == 0) {
			pt_entry_t e = (pt_entry_t)(pa & L2_L_FRAME) | L2_TYPE_L |
			    L2_L_PROT(false, w) | l2_cache_bits(cache, true);
			// The architecture wants a large page's descriptor repeated in 16 consecutive entries.
			// The 64 KiB alignment of va makes idx a multiple of 16, so the run stays within one
			// table.
			for (u_int i = 0; i < 16; i++)
				pte[idx + i] = e;
			va += L2_L_SIZE;
			pa += L2_L_SIZE;
			resid -= L2_L_SIZE;
			continue;
		}
		pte[idx] = (pt_entry_t)(pa & L2_S_FRAME) | L2_S_PROTO() | L2_S_PROT(false, w) |
		    l2_cache_bits(cache, false);
		va += PAGE_SIZE;
		pa += PAGE_SIZE;
		resid -= PAGE_SIZE;
	}
	return size;
}

// Gives the mapping of a page that holds page tables the page-table cache mode. Returns 1 when the
// entry had to be changed and 0 when it was already right; the TLB flush is left to the caller.
int
pmap_set_pt_cache_mode(pd_entry_t *l1, vaddr_t va)
{
	pd_entry_t *pde = &l1[L1_IDX(va)];
	if (l1pte_section_p(*pde)) {
		if ((*pde & pte_l1_s_cache_mask) == pte_l1_s_cache_mode_pt)
			return 0;
		*pde = (*pde & ~pte_l1_s_cache_mask) | pte_l1_s_cache_mode_pt;
		// The entry may sit in a write-back line, so it is pushed to memory where the table walk
		// reads it.
		cpu_dcache_wbinv_range((vaddr_t)pde, sizeof *pde);
		return 1;
	}
	// Here the lookup keeps the offset within the page, so l2 is the exact table and the index
	// below covers one megabyte only.
	vaddr_t l2 = l1pte_page_p(*pde) ? kernel_pt_lookup(*pde & L1_C_ADDR_MASK) : 0;
	if (l2 == 0)
		panic("pmap_bootstrap: No L2 for L2 @ va %p\n", (void *)va);
	pt_entry_t *pte = (pt_entry_t *)l2 + l2pte_index(va);
	if ((*pte & pte_l2_s_cache_mask) == pte_l2_s_cache_mode_pt)
		return 0;
	*pte = (*pte & ~pte_l2_s_cache_mask) | pte_l2_s_cache_mode_pt;
	cpu_dcache_wbinv_range((vaddr_t)pte, sizeof *pte);
	return 1;
}

// The table ends at the first entry with a zero pd_size. It is kept by pointer for the find
// routines, so it must outlive this call.
void
pmap_devmap_bootstrap(vaddr_t l1pt, const struct pmap_devmap *table)
{
	pmap_devmap_table = table;
	for (const struct pmap_devmap *d = table; d->pd_size != 0; d++)
		pmap_map_chunk(l1pt, d->pd_va, d->pd_pa, d->pd_size, d->pd_prot, d->pd_cache);
}

void
pmap_devmap_register(const struct pmap_devmap *table)
{
	pmap_devmap_table = table;
}

// Whether [a, a + size) lies inside [base, base + len), compared through
// the last bytes so that a range ending at the top of the space matches.
static bool
range_inside(u_long a, u_long size, u_long base, u_long len)
{
	// In 32 bits, base 0xfff00000 with len 0x100000 would have an end of 0, but its last byte is
	// 0xffffffff and compares correctly. The middle test rejects a range that wraps.
	return size != 0 && a >= base && a + (size - 1) >= a && a + (size - 1) <= base + (len - 1);
}

// The whole range must lie in a single entry; one that spans two adjacent entries is not found.
// Null also covers the time before a table is registered.
const struct pmap_devmap *
pmap_devmap_find_pa(paddr_t pa, psize_t size)
{
	if (pmap_devmap_table == nullptr)
		return nullptr;
	for (const struct pmap_devmap *d = pmap_devmap_table; d->pd_size != 0; d++)
		if (range_inside(pa, size, d->pd_pa, d->pd_size))
			return d;
	return nullptr;
}

const struct pmap_devmap *
pmap_devmap_find_va(vaddr_t va, vsize_t size)
{
	if (pmap_devmap_table == nullptr)
		return nullptr;
	for (const struct pmap_devmap *d = pmap_devmap_table; d->pd_size != 0; d++)
		if (range_inside(va, size, d->pd_va, d->pd_size))
			return d;
	return nullptr;
}

// The XScale's part of the pmap: its entry patterns (extended small pages,
// the X bit), page zero and copy through the mini-data cache so that the
// main data cache keeps its lines, and the mini-data clean area.

#include "sys/param.h"
#include "sys/systm.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/uaccess.h"
#include "arch/arm/arm32/pmap_internal.h"
#include "arch/arm/xscale/xscale_cpufunc.h"


namespace {

// Kernel read/write through the mini-data cache; kernel read-only (AP 0
// with the system bit) likewise, for the source and the clean area.
constexpr pt_entry_t XS_MINIDATA_KRW = L2_TYPE_XS | L2_XS_AP_KRW | L2_XS_MINIDATA;
constexpr pt_entry_t XS_MINIDATA_KR = L2_TYPE_XS | L2_XS_MINIDATA;
static_assert(XS_MINIDATA_KRW == 0x5b && XS_MINIDATA_KR == 0x4b);

} // namespace

void
pmap_pte_init_xscale(void)
{
	const pt_entry_t c = L1_S_C, b = L1_S_B;
	static_assert(L1_S_C == L2_C && L1_S_B == L2_B);
	pte_l1_s_cache_mode = L1_S_X | c | b;
	pte_l1_s_wc_mode = L1_S_B;
	pte_l1_s_cache_mode_pt = L1_S_C;
	pte_l1_s_cache_mask = L1_S_X | c | b;
	pte_l2_l_cache_mode = L2_L_X | c | b;
	pte_l2_l_wc_mode = L2_B;
	pte_l2_l_cache_mode_pt = L2_C;
	pte_l2_l_cache_mask = L2_L_X | c | b;
	pte_l2_s_cache_mode = L2_XS_X | c | b;
	pte_l2_s_wc_mode = L2_B;
	pte_l2_s_cache_mode_pt = L2_C;
	pte_l2_s_cache_mask = L2_XS_CACHE_MASK;

	pte_l1_s_prot_u = L1_S_AP_U;
	pte_l1_s_prot_w = L1_S_AP_KRW;
	pte_l1_s_prot_ro = 0;
	pte_l1_s_prot_mask = L1_S_AP_MASK;
	pte_l2_s_prot_u = L2_XS_AP_KRW_UR;
	pte_l2_s_prot_w = L2_XS_AP_KRW;
	pte_l2_s_prot_ro = 0;
	pte_l2_s_prot_mask = L2_XS_AP_MASK;
	pte_l2_l_prot_u = L2_AP_KRW_UR;
	pte_l2_l_prot_w = L2_AP_KRW;
	pte_l2_l_prot_ro = 0;
	pte_l2_l_prot_mask = L2_AP_MASK;

	pte_l1_s_proto = L1_TYPE_S;
	pte_l1_c_proto = L1_TYPE_C;
	pte_l2_s_proto = L2_TYPE_XS;

	pmap_copy_page_func = pmap_copy_page_xscale;
	pmap_zero_page_func = pmap_zero_page_xscale;

	// Page-table walks take the tables' own attributes.
	xscale_auxctl(XSCALE_AUXCTL_P, 0);
}

void
pmap_zero_page_xscale(paddr_t pa)
{
	KASSERT((pa & PAGE_MASK) == 0);
	*cdst_pte = (pt_entry_t)pa | XS_MINIDATA_KRW;
	cpu_tlb_flushD_SE(cdstp);
	cpu_cpwait();
	bzero_page(cdstp);
	// The zeroes reach memory once the mini-data cache is evicted.
	xscale_cache_clean_minidata();
}

void
pmap_copy_page_xscale(paddr_t src, paddr_t dst)
{
	KASSERT(((src | dst) & PAGE_MASK) == 0);
	// Dirty lines of the source's other mappings first.
	struct vm_page_md *smd = pmap_pa_md(src);
	if (smd != nullptr && smd->pvh_list != nullptr)
		pmap_clean_page(smd->pvh_list, true);
	*csrc_pte = (pt_entry_t)src | XS_MINIDATA_KR;
	*cdst_pte = (pt_entry_t)dst | XS_MINIDATA_KRW;
	cpu_tlb_flushD_SE(csrcp);
	cpu_tlb_flushD_SE(cdstp);
	cpu_cpwait();
	bcopy_page(csrcp, cdstp);
	xscale_cache_clean_minidata();
}

void
xscale_setup_minidata(vaddr_t l1pt, vaddr_t va, paddr_t pa)
{
	xscale_minidata_clean_addr = va;
	vsize_t size = round_page(xscale_minidata_clean_size);
	const pd_entry_t *pde = (const pd_entry_t *)l1pt;
	for (; size != 0; va += PAGE_SIZE, pa += PAGE_SIZE, size -= PAGE_SIZE) {
		const pd_entry_t l1 = pde[L1_IDX(va)];
		const paddr_t table = l1 & ~(paddr_t)PAGE_MASK;
		pv_addr_t *pv = nullptr;
		// Only a coarse-table entry names a table: a section's or an
		// empty entry's address bits would match a table page by chance.
		if (l1pte_page_p(l1)) {
			SLIST_FOREACH(pv, &kernel_pt_list, pv_list) {
				if (pv->pv_pa == table)
					break;
			}
		}
		if (pv == nullptr || pv->pv_va == 0)
			panic("xscale_setup_minidata: can't find L2 table for VA 0x%08lx",
			    (u_long)va);
		pt_entry_t *pte = (pt_entry_t *)pv->pv_va;
		pte[(va >> L2_S_SHIFT) & (PAGE_SIZE / sizeof(pt_entry_t) - 1)] =
		    (pt_entry_t)pa | XS_MINIDATA_KR;
	}
	// At boot nothing in the data cache is worth keeping.
	xscale_cache_flushD();
	xscale_auxctl(XSCALE_AUXCTL_MD_MASK, XSCALE_AUXCTL_MD_WB_RWA);
}

pv_addr_t minidataclean;

void
xscale_map_minidataclean(vaddr_t l1pt)
{
	xscale_setup_minidata(l1pt, minidataclean.pv_va, minidataclean.pv_pa);
}

void
pmap_uarea(vaddr_t va)
{
	for (const vaddr_t end = va + 0x2000; va < end; va += PAGE_SIZE) {
		pd_entry_t *pde;
		pt_entry_t *pte;
		if (!pmap_get_pde_pte(pmap_kernel(), va, &pde, &pte) || pte == nullptr)
			continue;
		if ((*pte & L2_XS_CACHE_MASK) == L2_XS_MINIDATA)
			continue;
		cpu_dcache_wbinv_range(va, PAGE_SIZE);
		// The entry changes before its TLB entry goes: the stack is in
		// use, and a refill between the two would keep the old one.
		*pte &= ~(pt_entry_t)L2_B;
		cpu_tlb_flushD_SE(va);
	}
	cpu_cpwait();
}

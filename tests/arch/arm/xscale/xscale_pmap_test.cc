// The XScale's part of the pmap over a booted kernel pmap on the model's
// XScale core: its entry patterns, page zero and copy through the
// mini-data windows, the mini-data clean area and the kernel stack pages.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/pmap_internal.h"
#include "arch/arm/xscale/xscale_cpufunc.h"
#include "tests/arch/arm/cp15_ops.h"
#include "tests/arch/arm/panic_catch.h"
#include "tests/arch/arm/pmap_env.h"
#include "tests/arch/arm/pmap_fixture.h"
#include "tests/runner/ktest.h"

namespace {

uint32_t
phys_word(paddr_t pa)
{
	uint32_t v;
	hw_phys_read((uint32_t)pa, &v, 4);
	return v;
}

void
fill_phys(paddr_t pa, uint32_t seed)
{
	static uint32_t buf[PAGE_SIZE / 4];
	for (u_int i = 0; i < PAGE_SIZE / 4; i++)
		buf[i] = seed * 2654435761u + i * 40503u;
	hw_phys_write((uint32_t)pa, buf, PAGE_SIZE);
}

bool
phys_is(paddr_t pa, uint32_t seed)
{
	for (u_int i = 0; i < PAGE_SIZE / 4; i++) {
		const uint32_t want = seed == 0 ? 0 : seed * 2654435761u + i * 40503u;
		if (phys_word(pa + i * 4) != want)
			return false;
	}
	return true;
}

// A page of RAM for the clean area, behind a boot L2 table of the
// scratch range.
constexpr vaddr_t MINIDATA_VA = PMAP_FIXTURE_SCRATCH + 0x5000;
constexpr paddr_t MINIDATA_PA = 0x07300000;

} // namespace

KTEST(xscale_pmap, selection_sets_the_xscale_patterns)
{
	pmap_env_boot();
	struct pattern {
		const pt_entry_t	*var;
		pt_entry_t		 want;
	};
	const struct pattern cases[] = {
		{&pte_l1_s_cache_mode, 0x100C}, {&pte_l2_l_cache_mode, 0x100C},
		{&pte_l2_s_cache_mode, 0x4C},
		{&pte_l1_s_cache_mode_pt, 0x8}, {&pte_l2_l_cache_mode_pt, 0x8},
		{&pte_l2_s_cache_mode_pt, 0x8},
		{&pte_l1_s_wc_mode, 0x4}, {&pte_l2_l_wc_mode, 0x4}, {&pte_l2_s_wc_mode, 0x4},
		{&pte_l1_s_cache_mask, 0x100C}, {&pte_l2_l_cache_mask, 0x100C},
		{&pte_l2_s_cache_mask, 0x4C},
		{&pte_l1_s_prot_u, 0x800}, {&pte_l1_s_prot_w, 0x400}, {&pte_l1_s_prot_ro, 0},
		{&pte_l1_s_prot_mask, 0xC00},
		{&pte_l2_s_prot_u, 0x20}, {&pte_l2_s_prot_w, 0x10}, {&pte_l2_s_prot_ro, 0},
		{&pte_l2_s_prot_mask, 0x30},
		{&pte_l2_l_prot_u, 0xAA0}, {&pte_l2_l_prot_w, 0x550}, {&pte_l2_l_prot_ro, 0},
		{&pte_l2_l_prot_mask, 0xFF0},
		{&pte_l1_s_proto, 2}, {&pte_l1_c_proto, 1}, {&pte_l2_s_proto, 3},
	};
	for (const struct pattern &c : cases)
		KT_EXPECT_EQ(*c.var, c.want);
	KT_EXPECT(pmap_copy_page_func == pmap_copy_page_xscale);
	KT_EXPECT(pmap_zero_page_func == pmap_zero_page_xscale);
	KT_EXPECT_EQ(hw_cp15_read(1, 0, 0, 1) & XSCALE_AUXCTL_P, 0u);

	// The kernel's own small pages are extended small pages, and what is
	// written through them is in RAM.
	const vaddr_t va = virtual_avail;
	const paddr_t pa = 0x07200000;
	pmap_kenter_pa(va, pa, VM_PROT_READ | VM_PROT_WRITE, 0);
	pmap_update(pmap_kernel());
	pt_entry_t *pte = pmap_kernel_pte(va);
	KT_ASSERT(pte != nullptr);
	KT_EXPECT_EQ(*pte & 3, 3u);
	*(volatile uint32_t *)va = 0x5eed1234;
	KT_EXPECT_EQ(phys_word(pa), 0x5eed1234u);

	// So are the start-up code's pages of a boot table.
	const vaddr_t bva = PMAP_FIXTURE_SCRATCH + 0x9000;
	pmap_map_entry(kernel_l1pt.pv_va, bva, pa + PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    PTE_CACHE);
	pd_entry_t *pde;
	KT_ASSERT(pmap_get_pde_pte(pmap_kernel(), bva, &pde, &pte));
	KT_EXPECT_EQ(*pte, (pt_entry_t)((pa + PAGE_SIZE) | 0x3 | 0x10 | 0x4C));
	cpu_tlb_flushD_SE(bva);
	*(volatile uint32_t *)(bva + 4) = 0x77;
	KT_EXPECT_EQ(phys_word(pa + PAGE_SIZE + 4), 0x77u);
}

KTEST(xscale_pmap, minidata_clean_area_is_mapped_read_only_through_the_minidata_cache)
{
	pmap_env_boot();
	hw_cp15_write(1, 0, 0, 1, XSCALE_AUXCTL_MD_WT | XSCALE_AUXCTL_K);
	const uint32_t word = 0x600dcafe;
	hw_phys_write(MINIDATA_PA + 0x40, &word, 4);
	cp15_ops_reset();
	xscale_setup_minidata(kernel_l1pt.pv_va, MINIDATA_VA, MINIDATA_PA);
	KT_EXPECT_EQ(xscale_minidata_clean_addr, MINIDATA_VA);
	pd_entry_t *pde;
	pt_entry_t *pte;
	KT_ASSERT(pmap_get_pde_pte(pmap_kernel(), MINIDATA_VA, &pde, &pte));
	KT_EXPECT_EQ(*pte, (pt_entry_t)(MINIDATA_PA | 0x4B));
	KT_EXPECT_EQ(hw_cp15_read(1, 0, 0, 1), XSCALE_AUXCTL_MD_WB_RWA | XSCALE_AUXCTL_K);
	KT_EXPECT_EQ(cp15_ops(CP_DC_INV_ALL), 1);
	KT_EXPECT_EQ(cp15_ops(CP_DC_WB_LINE) + cp15_ops(CP_DC_ALLOC_LINE), 0);
	// Its neighbours are untouched; the area reads what RAM holds.
	KT_EXPECT_EQ(pte[-1], 0u);
	KT_EXPECT_EQ(pte[1], 0u);
	cpu_tlb_flushD_SE(MINIDATA_VA);
	KT_EXPECT_EQ(*(volatile uint32_t *)(MINIDATA_VA + 0x40), word);
	xscale_cache_clean_minidata();
}

static void
minidata_on_a_section(void *)
{
	xscale_setup_minidata(kernel_l1pt.pv_va, KERNEL_BASE + 0x00100000, 0x00100000);
}

KTEST(xscale_pmap, minidata_clean_area_without_an_l2_table_panics)
{
	pmap_env_boot();
	KT_EXPECT_STREQ(panic_catch(minidata_on_a_section, nullptr),
	    "xscale_setup_minidata: can't find L2 table for VA 0xc0100000");
}

static void
minidata_on_nothing(void *)
{
	xscale_setup_minidata(kernel_l1pt.pv_va, 0xD8000000UL, 0x00100000);
}

KTEST(xscale_pmap, minidata_clean_area_on_an_empty_entry_panics)
{
	pmap_env_boot();
	KT_EXPECT_STREQ(panic_catch(minidata_on_nothing, nullptr),
	    "xscale_setup_minidata: can't find L2 table for VA 0xd8000000");
}

KTEST(xscale_pmap, pages_zeroed_and_copied_through_the_minidata_windows)
{
	pmap_env_boot();
	xscale_setup_minidata(kernel_l1pt.pv_va, MINIDATA_VA, MINIDATA_PA);
	// Sources and destinations of each kind: managed pages of the window
	// (with a cacheable mapping elsewhere) and frames no one maps.
	const paddr_t src = pmap_env_pa(3), dst = pmap_env_pa(4), raw = 0x07210000;
	const vaddr_t other = virtual_avail + 4 * PAGE_SIZE;
	pmap_kenter_pa(other, src, VM_PROT_READ | VM_PROT_WRITE, 0);
	pmap_update(pmap_kernel());
	fill_phys(src, 7);
	fill_phys(dst, 9);
	fill_phys(raw, 11);

	cp15_ops_reset();
	pmap_zero_page(dst);
	KT_EXPECT(phys_is(dst, 0));
	KT_EXPECT_EQ(*cdst_pte, (pt_entry_t)(dst | 0x5B));
	KT_EXPECT(cp15_ops(CP_DTLB_SE) >= 1);
	// Nothing of the main data cache is cleaned for it.
	KT_EXPECT_EQ(cp15_ops(CP_DC_ALLOC_LINE) + cp15_ops(CP_DC_WB_LINE), 0);

	pmap_copy_page(src, raw);
	KT_EXPECT(phys_is(raw, 7));
	KT_EXPECT(phys_is(src, 7));
	KT_EXPECT_EQ(*csrc_pte, (pt_entry_t)(src | 0x4B));
	KT_EXPECT_EQ(*cdst_pte, (pt_entry_t)(raw | 0x5B));

	// A copy reads what was stored through the other mapping just before.
	*(volatile uint32_t *)(other + 8) = 0xabad1dea;
	pmap_copy_page(src, dst);
	KT_EXPECT_EQ(phys_word(dst + 8), 0xabad1deau);
	KT_EXPECT_EQ(phys_word(dst + 12), phys_word(src + 12));

	// Back to back: a new window entry each time is seen.
	pmap_zero_page(raw);
	pmap_zero_page(src);
	KT_EXPECT(phys_is(raw, 0));
	KT_EXPECT(phys_is(src, 0));
	KT_EXPECT_EQ(*(volatile uint32_t *)(other + 8), 0u);
}

KTEST(xscale_pmap, kernel_stack_pages_move_to_the_minidata_cache)
{
	pmap_env_boot();
	const vaddr_t va = virtual_avail + 8 * PAGE_SIZE;
	pmap_kenter_pa(va, 0x07220000, VM_PROT_READ | VM_PROT_WRITE, 0);
	pmap_kenter_pa(va + PAGE_SIZE, 0x07221000, VM_PROT_READ | VM_PROT_WRITE, 0);
	pmap_update(pmap_kernel());
	pt_entry_t *p0 = pmap_kernel_pte(va), *p1 = pmap_kernel_pte(va + PAGE_SIZE);
	KT_ASSERT(p0 != nullptr && p1 != nullptr);
	KT_EXPECT_EQ(*p0 & 0x4C, 0x4Cu);
	*(volatile uint32_t *)(va + PAGE_SIZE) = 0x57ac4;
	// The second page is already mini-data: only the first changes.
	*p1 &= ~(pt_entry_t)L2_B;
	cpu_tlb_flushD_SE(va + PAGE_SIZE);
	cp15_ops_reset();
	pmap_uarea(va);
	KT_EXPECT_EQ(*p0 & 0x4C, 0x48u);
	KT_EXPECT_EQ(*p1 & 0x4C, 0x48u);
	KT_EXPECT_EQ(cp15_ops(CP_DTLB_SE), 1);
	KT_EXPECT_EQ(*(volatile uint32_t *)(va + PAGE_SIZE), 0x57ac4u);
	*(volatile uint32_t *)va = 0x1;
	KT_EXPECT_EQ(phys_word(0x07220000), 1u);
}

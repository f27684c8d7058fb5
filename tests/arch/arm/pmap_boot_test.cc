// The kernel pmap over the board's RAM: boot-time chunk mappings read back
// from the tables in RAM, kernel-only mappings through the mirror, a stale
// translation until its TLB flush, device map lookups.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/pmap_internal.h"
#include "tests/arch/arm/pmap_fixture.h"
#include "tests/arch/arm/pmap_env.h"
#include "tests/arch/arm/cp15_ops.h"
#include "tests/kern/sync/sync_env.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"

static uint32_t
phys_word(paddr_t pa)
{
	uint32_t v;
	hw_phys_read((uint32_t)pa, &v, 4);
	return v;
}

KTEST(pmap_boot, chunk_maps_section_large_and_small_page)
{
	pmap_env_boot();
	const paddr_t pa = 0x07000000;	// 1 MiB aligned RAM
	const vaddr_t va = PMAP_FIXTURE_SCRATCH;
	vsize_t sz = pmap_map_chunk(kernel_l1pt.pv_va, va, pa, L1_S_SIZE + L2_L_SIZE + 0x800,
	    VM_PROT_READ | VM_PROT_WRITE, PTE_CACHE);
	KT_EXPECT_EQ(sz, (vsize_t)(L1_S_SIZE + L2_L_SIZE + PAGE_SIZE));

	const paddr_t l1pa = kernel_l1pt.pv_pa;
	const uint32_t sec = phys_word(l1pa + L1_IDX(va) * 4);
	KT_EXPECT_EQ(sec, (uint32_t)(pa | 0x1F2 | 0x400 | 0xC));
	const uint32_t coarse = phys_word(l1pa + L1_IDX(va + L1_S_SIZE) * 4);
	KT_EXPECT_EQ(coarse & 0x3FF, 0x1F1u);
	const paddr_t l2pa = coarse & L1_C_ADDR_MASK;
	for (int i = 0; i < 16; i++)
		KT_EXPECT_EQ(phys_word(l2pa + i * 4), (uint32_t)((pa + L1_S_SIZE) | 0x1 | 0x550 | 0xC));
	KT_EXPECT_EQ(phys_word(l2pa + 16 * 4),
	    (uint32_t)((pa + L1_S_SIZE + L2_L_SIZE) | 0x2 | 0x550 | 0xC));
	KT_EXPECT_EQ(phys_word(l2pa + 17 * 4), 0u);

	// Each kind translates: a word written through the mapping is in RAM.
	const vaddr_t probes[] = {va + 0x1234, va + L1_S_SIZE + 0x8888,
	    va + L1_S_SIZE + L2_L_SIZE + 0x10};
	for (vaddr_t p : probes) {
		*(volatile uint32_t *)p = (uint32_t)p ^ 0x5a5a5a5a;
		KT_EXPECT_EQ(phys_word(pa + (p - va)), (uint32_t)p ^ 0x5a5a5a5a);
	}
	paddr_t got = 0;
	KT_EXPECT(pmap_extract(pmap_kernel(), va + 0x1234, &got));
	KT_EXPECT_EQ(got, pa + 0x1234);
	KT_EXPECT(pmap_extract(pmap_kernel(), va + L1_S_SIZE + 0x8888, &got));
	KT_EXPECT_EQ(got, pa + L1_S_SIZE + 0x8888);
	KT_EXPECT(pmap_extract(pmap_kernel(), va + L1_S_SIZE + L2_L_SIZE + 0x10, &got));
	KT_EXPECT_EQ(got, pa + L1_S_SIZE + L2_L_SIZE + 0x10);
	KT_EXPECT(!pmap_extract(pmap_kernel(), va + L1_S_SIZE + L2_L_SIZE + PAGE_SIZE, &got));
}

KTEST(pmap_boot, bootstrap_finds_boot_tables_and_specials)
{
	pmap_env_boot();
	struct l2_bucket *l2b = pmap_get_l2_bucket(pmap_kernel(), PMAP_FIXTURE_VSTART);
	KT_ASSERT(l2b != nullptr);
	KT_EXPECT_EQ(l2b->l2b_l1idx, (uint16_t)L1_IDX(PMAP_FIXTURE_VSTART));
	// The special pages come off the start of the range, in order.
	KT_EXPECT_EQ(memhook, PMAP_FIXTURE_VSTART + 2 * PAGE_SIZE);
	KT_EXPECT_EQ(msgbufaddr, PMAP_FIXTURE_VSTART + 3 * PAGE_SIZE);
	KT_EXPECT(virtual_avail > msgbufaddr + 8 * PAGE_SIZE);
	KT_EXPECT_EQ(virtual_end, PMAP_FIXTURE_VEND);
	KT_EXPECT_EQ(pmap_kernel_L1_addr(), kernel_l1pt.pv_pa);
	// Page tables are mapped write-through (C only).
	pd_entry_t *pde;
	pt_entry_t *pte;
	KT_ASSERT(pmap_get_pde_pte(pmap_kernel(), kernel_l1pt.pv_va, &pde, &pte));
	KT_EXPECT(pte == nullptr);
	KT_EXPECT_EQ(*pde & 0xC, 0x8u);
	KT_EXPECT_EQ(pte_l2_s_cache_mode_pt, (pt_entry_t)L2_C);
}

KTEST(pmap_boot, kenter_kremove_and_a_stale_entry_until_its_flush)
{
	pmap_env_boot();
	const vaddr_t va = virtual_avail;
	const paddr_t pa1 = 0x07200000, pa2 = 0x07201000;
	const uint32_t w1 = 0x11111111, w2 = 0x22222222;
	hw_phys_write(pa1, &w1, 4);
	hw_phys_write(pa2, &w2, 4);
	struct l2_bucket *l2b = pmap_get_l2_bucket(pmap_kernel(), va);
	KT_ASSERT(l2b != nullptr);
	const uint16_t occ = l2b->l2b_occupancy;

	pmap_kenter_pa(va, pa1, VM_PROT_READ | VM_PROT_WRITE, 0);
	pmap_update(pmap_kernel());
	KT_EXPECT_EQ(l2b->l2b_occupancy, occ + 1);
	KT_EXPECT_EQ(*(volatile uint32_t *)va, w1);

	// Over a valid entry: cleaned and flushed, occupancy unchanged.
	cp15_ops_reset();
	pmap_kenter_pa(va, pa2, VM_PROT_READ, 0);
	KT_EXPECT_EQ(l2b->l2b_occupancy, occ + 1);
	KT_EXPECT(cp15_ops(CP_TLB_SE) >= 1);
	KT_EXPECT(cp15_ops(CP_DC_WBINV_LINE) + cp15_ops(CP_DC_WBINV_ALL) >= 1);
	KT_EXPECT_EQ(*(volatile uint32_t *)va, w2);

	// A table store alone leaves the old translation in the TLB.
	pd_entry_t *pde;
	pt_entry_t *pte;
	KT_ASSERT(pmap_get_pde_pte(pmap_kernel(), va, &pde, &pte));
	*pte = (*pte & ~L2_S_FRAME) | (pt_entry_t)pa1;
	KT_EXPECT_EQ(*(volatile uint32_t *)va, w2);
	cpu_tlb_flushD_SE(va);
	KT_EXPECT_EQ(*(volatile uint32_t *)va, w1);
	// An invalidate just before the store works too: the next access
	// walks the tables as they are by then.
	cpu_tlb_flushD_SE(va);
	*pte = (*pte & ~L2_S_FRAME) | (pt_entry_t)pa2;
	KT_EXPECT_EQ(*(volatile uint32_t *)va, w2);

	// kremove over a range with empty entries counts only the others.
	pmap_kenter_pa(va + 2 * PAGE_SIZE, pa2, VM_PROT_READ, 0);
	pmap_kremove(va, 4 * PAGE_SIZE);
	KT_EXPECT_EQ(l2b->l2b_occupancy, occ);
	KT_EXPECT(!pmap_extract(pmap_kernel(), va, nullptr));
}

// Mapped pages around holes, a run across a table's end: every line of a
// mapped page is written back before its translation goes, no hole's.
KTEST(pmap_boot, kremove_writes_back_each_mapped_page_before_its_flush)
{
	pmap_env_boot();
	const vaddr_t line = arm_pdcache_line_size != 0 ? arm_pdcache_line_size : 32;
	// Two pages short of a 1 MiB table's end, so the range spans two.
	const vaddr_t va = ((virtual_avail + L1_S_SIZE) & ~(vaddr_t)L1_S_OFFSET) - 3 * PAGE_SIZE;
	KT_ASSERT(pmap_growkernel(va + 8 * PAGE_SIZE) >= va + 8 * PAGE_SIZE);
	const bool mapped[8] = {true, false, true, true, true, false, false, true};
	for (int i = 0; i < 8; i++)
		if (mapped[i])
			pmap_kenter_pa(va + ptoa(i), 0x07200000 + ptoa(i), VM_PROT_READ | VM_PROT_WRITE, 0);
	pmap_update(pmap_kernel());
	hw_test_hook("arm_cp15_log_reset", 0);
	cp15_ops_reset();
	pmap_kremove(va, 8 * PAGE_SIZE);
	for (int i = 0; i < 8; i++) {
		const vaddr_t pva = va + ptoa(i);
		const int64_t flush = cp15_log_first(CP15_LOG_TLB_SE, pva, pva + PAGE_SIZE);
		if (!mapped[i]) {
			KT_EXPECT_EQ(flush, -1);
			KT_EXPECT_EQ(cp15_log_first(CP15_LOG_WBINV_LINE, pva, pva + PAGE_SIZE), -1);
			continue;
		}
		KT_EXPECT(flush >= 0);
		KT_EXPECT(!pmap_extract(pmap_kernel(), pva, nullptr));
		if (cp15_ops(CP_DC_WBINV_ALL) != 0)
			continue;
		KT_EXPECT(cp15_log_lines_before(pva, PAGE_SIZE, line, flush));
	}
	KT_EXPECT_EQ(cp15_ops(CP_TLB_SE), 5);
}

KTEST(pmap_boot, growkernel_adds_tables_to_every_l1)
{
	pmap_env_boot();
	pmap_fixture_add_l1(1);
	const vaddr_t end = pmap_curmaxkvaddr;
	KT_EXPECT_EQ(pmap_growkernel(end - PAGE_SIZE), end);
	// Across a 16 MiB boundary: a new descriptor table and new tables.
	const vaddr_t target = (end | 0xFFFFFF) + 1 + L1_S_SIZE;
	KT_EXPECT(pmap_growkernel(target) >= target);
	KT_ASSERT(pmap_get_l2_bucket(pmap_kernel(), target - 1) != nullptr);
	struct l1_ttable *l1;
	SLIST_FOREACH(l1, &l1_list, l1_link)
		KT_EXPECT_EQ(l1->l1_kva[L1_IDX(target - 1)] & 0x3FF, 0x1F1u);
	pmap_kenter_pa(target - PAGE_SIZE, 0x07202000, VM_PROT_READ | VM_PROT_WRITE, 0);
	*(volatile uint32_t *)(target - PAGE_SIZE) = 77;
	KT_EXPECT_EQ(phys_word(0x07202000), 77u);
}

KTEST(pmap_boot, devmap_lookups)
{
	pmap_env_boot();
	KT_EXPECT(pmap_devmap_find_pa(0xF1012000, 0x100) != nullptr);
	KT_EXPECT(pmap_devmap_find_pa(0xF10FF000, 0x2000) == nullptr);
	KT_EXPECT(pmap_devmap_find_va(PMAP_FIXTURE_DEVVA, 0x100000) != nullptr);
	KT_EXPECT(pmap_devmap_find_va(PMAP_FIXTURE_DEVVA - 1, 2) == nullptr);
}

KTEST(pmap_boot, zero_and_copy_pages_through_the_windows)
{
	pmap_env_boot();
	const paddr_t src = 0x07210000, dst = 0x07211000;
	uint8_t buf[PAGE_SIZE];
	for (size_t i = 0; i < sizeof buf; i++)
		buf[i] = (uint8_t)(i * 7);
	hw_phys_write(src, buf, sizeof buf);
	pmap_copy_page(src, dst);
	uint8_t out[PAGE_SIZE];
	hw_phys_read(dst, out, sizeof out);
	KT_EXPECT(memcmp(buf, out, sizeof out) == 0);
	pmap_zero_page(dst);
	hw_phys_read(dst, out, sizeof out);
	bool zero = true;
	for (uint8_t b : out)
		zero = zero && b == 0;
	KT_EXPECT(zero);
	KT_EXPECT(pmap_pageidlezero(src));
	KT_EXPECT_EQ(phys_word(src + 100), 0u);
}

static void
nothing(void *)
{
}

KTEST(pmap_boot, idle_zeroing_gives_way_to_a_runnable_thread)
{
	// Test LWPs are made before kernel memory takes the rest of the range.
	mem_fixture_boot();
	sync_lwp_create("runnable", SCHED_OTHER, 100, nothing, nullptr);
	pmap_env_boot();
	const paddr_t pa = 0x07220000;
	const uint32_t junk = 0xdeadbeef;
	hw_phys_write(pa + 8, &junk, 4);
	KT_EXPECT(!pmap_pageidlezero(pa));
	// The window is unmapped again and the page left as it was.
	KT_EXPECT(!pmap_extract(pmap_kernel(), PMAP_FIXTURE_VSTART + PAGE_SIZE, nullptr));
	KT_EXPECT_EQ(phys_word(pa + 8), junk);
	sync_wait_all();
	KT_EXPECT(pmap_pageidlezero(pa));
	KT_EXPECT_EQ(phys_word(pa + 8), 0u);
}

KTEST(pmap_boot, vector_page_protection)
{
	pmap_env_boot();
	pmap_kenter_pa(vector_page, 0x07230000, VM_PROT_READ, 0);
	pt_entry_t *pte;
	pd_entry_t *pde;
	KT_ASSERT(pmap_get_pde_pte(pmap_kernel(), vector_page, &pde, &pte));
	KT_EXPECT_EQ(*pte & L2_AP_MASK, (pt_entry_t)L2_AP_KR);
	vector_page_setprot(VM_PROT_READ | VM_PROT_WRITE);
	KT_EXPECT_EQ(*pte & L2_AP_MASK, (pt_entry_t)L2_AP_KRW);
	*(volatile uint32_t *)vector_page = 0xe59ff018;	// a store the vectors need
	KT_EXPECT_EQ(phys_word(0x07230000), 0xe59ff018u);
	vector_page_setprot(VM_PROT_READ);
	KT_EXPECT_EQ(*pte & L2_AP_MASK, (pt_entry_t)L2_AP_KR);
}

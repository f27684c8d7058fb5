// Cache colours of managed pages on a virtually indexed data cache of four
// colours: which mappings stay cached, the page's recorded colour, and the
// cache maintenance of a change of colour.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/evcnt.h"
#include "sys/link_set.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "uvm/uvm_page.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/arm32/pmap_internal.h"
#include "tests/arch/arm/pmap_env.h"
#include "tests/arch/arm/cp15_ops.h"
#include "tests/runner/ktest.h"

__link_set_decl(evcnts, struct evcnt);

namespace {

constexpr vsize_t FOUR_COLOURS = 0x3000;
constexpr pt_entry_t CB = L2_C | L2_B;

uint64_t
pmap_counter(const char *name)
{
	struct evcnt *const *evp;
	__link_set_foreach(evp, evcnts) {
		if (strcmp((*evp)->ev_group, "pmap") == 0 && strcmp((*evp)->ev_name, name) == 0)
			return (*evp)->ev_count;
	}
	KT_EXPECT(!"no such pmap counter");
	return 0;
}

// User addresses of colours 0, 1 and 2, and a second one of colour 0.
constexpr vaddr_t VA_A = 0x10000, VA_B = 0x21000, VA_C = 0x32000, VA_A2 = 0x40000;

// Kernel addresses of colours 0, 1 and 2 in a stretch of the kernel's
// range that has its tables, for pmap_kenter_pa.
constexpr vaddr_t KVA_A = 0x0000, KVA_B = 0x1000, KVA_C = 0x2000;

vaddr_t
kernel_va(vaddr_t colour)
{
	const vaddr_t base = roundup(virtual_avail + 64 * PAGE_SIZE, FOUR_COLOURS + PAGE_SIZE);
	KT_EXPECT(pmap_get_l2_bucket(pmap_kernel(), base + colour) != nullptr);
	return base + colour;
}

// NONE ends the steps; the kernel kinds take kernel colours (KVA_*).
enum step_kind { NONE, MAP_RO, MAP_RW, UNMAP, KENTER_RO, KENTER_RW, KREMOVE };

struct colour_step {
	step_kind kind;
	vaddr_t va;
};

struct colour_case {
	const char *what;
	vsize_t mask;
	colour_step steps[4];
	// The page's state after the last step.
	bool uncached;
	bool multclr;
	bool colored;
	vaddr_t colour;
	const char *counter;	// moved by the last step
	const char *flush;	// a flush counter moved by the last step, or null
	int entries = -1;	// the page's list entries after the last step, -1: any
};

const colour_case colour_cases[] = {
	{"two read-only colours stay cached", FOUR_COLOURS,
	    {{MAP_RO, VA_A}, {MAP_RO, VA_B}}, false, true, true, 0x0000,
	    "blind page color", nullptr},
	{"read-only at a new colour after the only mapping went", FOUR_COLOURS,
	    {{MAP_RO, VA_A}, {UNMAP, VA_A}, {MAP_RO, VA_B}}, false, true, true, 0x1000,
	    "change page color", nullptr},
	{"writable beside read-only mappings of two colours", FOUR_COLOURS,
	    {{MAP_RO, VA_A}, {MAP_RO, VA_B}, {MAP_RW, VA_C}}, true, false, false, 0,
	    "erase page color", "flush page (2+ colors)"},
	{"writable at the primary colour beside two read-only colours", FOUR_COLOURS,
	    {{MAP_RO, VA_A}, {MAP_RO, VA_B}, {MAP_RW, VA_A2}}, true, false, false, 0,
	    "erase page color", "flush page (2+ colors)"},
	// (The newest mapping leads the list and gives the colour.)
	{"the writable one goes: cached again with two colours", FOUR_COLOURS,
	    {{MAP_RO, VA_A}, {MAP_RO, VA_B}, {MAP_RW, VA_C}, {UNMAP, VA_C}}, false, true, true,
	    0x1000, "restore page color", nullptr},
	{"writable at a new colour after the last mapping went", FOUR_COLOURS,
	    {{MAP_RW, VA_A}, {UNMAP, VA_A}, {MAP_RW, VA_B}}, false, false, true, 0x1000,
	    "change page color", "flush page (1 color)"},
	{"writable at a new colour beside a read-only mapping", FOUR_COLOURS,
	    {{MAP_RO, VA_A}, {MAP_RW, VA_B}}, true, false, false, 0, "erase page color",
	    "flush page (1 color)"},
	{"one colour: read-only and writable stay cached", FOUR_COLOURS,
	    {{MAP_RO, VA_A}, {MAP_RW, VA_A2}}, false, false, true, 0x0000, "ok page color",
	    nullptr},
	{"writable at the colour of read-only mappings that shared two", FOUR_COLOURS,
	    {{MAP_RO, VA_A}, {MAP_RO, VA_B}, {UNMAP, VA_B}, {MAP_RW, VA_A2}}, false, false, true,
	    0x0000, "ok page color", "flush page (2+ colors)"},
	{"no colours: two colours of read-only mappings", 0,
	    {{MAP_RO, VA_A}, {MAP_RO, VA_B}}, false, false, false, 0, nullptr, nullptr},
	{"a writable kernel entry at another colour beside a read-only mapping", FOUR_COLOURS,
	    {{MAP_RO, VA_A}, {KENTER_RW, KVA_B}}, true, false, false, 0, "erase page color",
	    "flush page (1 color)", 2},
	{"the kernel entry goes: cached again at the colour left", FOUR_COLOURS,
	    {{MAP_RO, VA_A}, {KENTER_RW, KVA_B}, {KREMOVE, KVA_B}}, false, false, true, 0x0000,
	    "restore page color", nullptr, 1},
	{"a read-only kernel entry at another colour stays cached", FOUR_COLOURS,
	    {{MAP_RO, VA_A}, {KENTER_RO, KVA_C}}, false, true, true, 0x0000, "blind page color",
	    nullptr, 2},
	{"a writable kernel entry, then a user one at its colour", FOUR_COLOURS,
	    {{KENTER_RW, KVA_B}, {MAP_RW, VA_B}}, false, false, true, 0x1000, "ok page color",
	    nullptr, 2},
	{"no colours: a kernel entry is not listed", 0,
	    {{MAP_RO, VA_A}, {KENTER_RW, KVA_B}}, false, false, false, 0, nullptr, nullptr, 1},
};

} // namespace

KTEST(pmap_vipt, page_colours_follow_the_mappings)
{
	arm_cache_prefer_mask = FOUR_COLOURS;
	pmap_env_boot();
	struct pmap *pm = pmap_env_user_pmap();
	int page = 40;
	for (const colour_case &c : colour_cases) {
		arm_cache_prefer_mask = c.mask;
		page++;
		const paddr_t pa = pmap_env_pa(page);
		struct vm_page_md *md = &pmap_env_page(page)->mdpage;
		uint64_t before = 0, flushes = 0;
		for (const colour_step &s : c.steps) {
			if (s.kind == NONE)
				break;
			before = c.counter != nullptr ? pmap_counter(c.counter) : 0;
			flushes = c.flush != nullptr ? pmap_counter(c.flush) : 0;
			if (s.kind == UNMAP) {
				pmap_remove(pm, s.va, s.va + PAGE_SIZE);
			} else if (s.kind == KREMOVE) {
				pmap_kremove(kernel_va(s.va), PAGE_SIZE);
			} else if (s.kind == KENTER_RO || s.kind == KENTER_RW) {
				pmap_kenter_pa(kernel_va(s.va), pa,
				    VM_PROT_READ | (s.kind == KENTER_RW ? VM_PROT_WRITE : 0), 0);
			} else {
				const vm_prot_t prot =
				    VM_PROT_READ | (s.kind == MAP_RW ? VM_PROT_WRITE : 0);
				KT_ASSERT(pmap_enter(pm, s.va, pa, prot, VM_PROT_READ) == 0);
			}
			pmap_update(pm);
		}
		const bool failed = ktest_failed();
		const int attrs = md->pvh_attrs;
		KT_EXPECT_EQ((attrs & PVF_UNC) != 0, c.uncached);
		KT_EXPECT_EQ((attrs & PVF_MULTCLR) != 0, c.multclr);
		KT_EXPECT_EQ((attrs & PVF_COLORED) != 0, c.colored);
		if (c.colored)
			KT_EXPECT_EQ((vaddr_t)attrs & FOUR_COLOURS, c.colour);
		if (c.mask == 0)
			KT_EXPECT_EQ(attrs & ~0xFFF, 0);
		KT_EXPECT_EQ((md->urw_mappings + md->krw_mappings == 0),
		    !(attrs & PVF_WRITE) || c.mask == 0);
		if (c.counter != nullptr)
			KT_EXPECT_EQ(pmap_counter(c.counter) - before, 1u);
		if (c.flush != nullptr)
			KT_EXPECT_EQ(pmap_counter(c.flush) - flushes, 1u);
		// Every mapping left is cached exactly when the page is.
		int entries = 0;
		for (struct pv_entry *pv = md->pvh_list; pv != nullptr; pv = pv->pv_link) {
			KT_EXPECT_EQ(pmap_env_entry(pv->pv_pmap, pv->pv_va) & CB,
			    c.uncached ? 0u : CB);
			KT_EXPECT_EQ((pv->pv_flags & PVF_UNC) != 0, c.uncached);
			entries++;
		}
		if (c.entries >= 0)
			KT_EXPECT_EQ(entries, c.entries);
		if (!failed && ktest_failed())
			ktest_fail_strings(__FILE__, __LINE__, "in case", c.what, "");
		for (const colour_step &s : c.steps)
			if (s.kind == KENTER_RO || s.kind == KENTER_RW)
				pmap_kremove(kernel_va(s.va), PAGE_SIZE);
		pmap_page_protect(pmap_env_page(page), VM_PROT_NONE);
		KT_EXPECT(md->pvh_list == nullptr);
		KT_EXPECT_EQ(md->uro_mappings + md->urw_mappings + md->k_mappings, 0u);
	}
	arm_cache_prefer_mask = FOUR_COLOURS;
}

KTEST(pmap_vipt, executable_mappings_sync_the_instruction_cache_after_writes)
{
	arm_cache_prefer_mask = FOUR_COLOURS;
	pmap_env_boot();
	struct pmap *pm = pmap_env_user_pmap();
	const paddr_t pa = pmap_env_pa(80);
	struct vm_page_md *md = &pmap_env_page(80)->mdpage;
	const vm_prot_t rw = VM_PROT_READ | VM_PROT_WRITE, rx = VM_PROT_READ | VM_PROT_EXECUTE;
	const int64_t ic0 = cp15_ops(CP_IC_INV_LINE) + cp15_ops(CP_IC_INV_ALL);

	// Written, then mapped to run: synced once, at the page's colour.
	KT_ASSERT(pmap_enter(pm, VA_A, pa, rw, rw) == 0);
	uint64_t mp = pmap_counter("exec pages synced (MP)");
	KT_ASSERT(pmap_enter(pm, VA_A2, pa, rx, VM_PROT_READ) == 0);
	KT_EXPECT_EQ(pmap_counter("exec pages synced (MP)") - mp, 1u);
	KT_EXPECT(md->pvh_attrs & PVF_EXEC);
	KT_EXPECT_GT(cp15_ops(CP_IC_INV_LINE) + cp15_ops(CP_IC_INV_ALL), ic0);
	// The writer goes with the text still mapped: synced again.
	uint64_t um = pmap_counter("exec pages synced (UM)");
	pmap_remove(pm, VA_A, VA_A + PAGE_SIZE);
	KT_EXPECT_EQ(pmap_counter("exec pages synced (UM)") - um, 1u);

	// Write access taken from every mapping: what was written is synced.
	KT_ASSERT(pmap_enter(pm, VA_A, pa, rw, rw) == 0);
	uint64_t dg = pmap_counter("exec pages synced (DG)");
	pmap_page_protect(pmap_env_page(80), VM_PROT_READ);
	KT_EXPECT_EQ(pmap_counter("exec pages synced (DG)") - dg, 1u);
	KT_EXPECT_EQ(md->pvh_attrs & PVF_WRITE, 0);
	pmap_update(pm);

	// Every mapping taken away: the page may be refilled, so it no
	// longer counts as synced; nor when a writer was the last mapping.
	pmap_page_protect(pmap_env_page(80), VM_PROT_NONE);
	KT_EXPECT_EQ(md->pvh_attrs & PVF_EXEC, 0);
	KT_ASSERT(pmap_enter(pm, VA_A, pa, rx, VM_PROT_READ) == 0);
	KT_EXPECT(md->pvh_attrs & PVF_EXEC);
	KT_ASSERT(pmap_enter(pm, VA_A, pa, rw, rw) == 0);
	uint64_t gone = pmap_counter("exec pages discarded (UM)");
	pmap_remove(pm, VA_A, VA_A + PAGE_SIZE);
	KT_EXPECT_EQ(pmap_counter("exec pages discarded (UM)") - gone, 1u);
	KT_EXPECT_EQ(md->pvh_attrs & PVF_EXEC, 0);
}

// Written only after its colour changed: the page still counts as dirty,
// so a read-only mapping of another colour gets its lines cleaned first.
KTEST(pmap_vipt, a_write_after_a_change_of_colour_is_cleaned_before_the_next)
{
	arm_cache_prefer_mask = FOUR_COLOURS;
	pmap_env_boot();
	struct pmap *pm = pmap_env_user_pmap();
	const paddr_t pa = pmap_env_pa(90);
	struct vm_page_md *md = &pmap_env_page(90)->mdpage;
	const vm_prot_t rw = VM_PROT_READ | VM_PROT_WRITE;
	KT_ASSERT(pmap_enter(pm, VA_A, pa, rw, VM_PROT_READ) == 0);
	pmap_remove(pm, VA_A, VA_A + PAGE_SIZE);
	KT_ASSERT(pmap_enter(pm, VA_B, pa, rw, VM_PROT_READ) == 0);
	pmap_update(pm);
	KT_EXPECT_EQ((vaddr_t)md->pvh_attrs & FOUR_COLOURS, (vaddr_t)0x1000);
	KT_EXPECT_EQ(md->pvh_attrs & PVF_MOD, 0);

	// The program's store: a permission fault settled as a modification.
	uint32_t w = 0x12345678, done = 0, fsr = 0, far = 0;
	if (hw_user_access((uint32_t)VA_B, &w, 4, HW_UA_WRITE, &done, &fsr, &far) != 0)
		KT_ASSERT(pmap_fault_fixup(pm, far, VM_PROT_WRITE, 1) == 1);
	KT_ASSERT(hw_user_access((uint32_t)VA_B, &w, 4, HW_UA_WRITE, &done, &fsr, &far) == 0);
	KT_EXPECT(md->pvh_attrs & PVF_MOD);
	KT_EXPECT(md->pvh_attrs & PVF_DIRTY);

	pmap_remove(pm, VA_B, VA_B + PAGE_SIZE);
	const uint64_t cleans = pmap_counter("clean page (1 color)");
	const int64_t wb = cp15_ops(CP_DC_WB_LINE);
	KT_ASSERT(pmap_enter(pm, VA_C, pa, VM_PROT_READ, VM_PROT_READ) == 0);
	KT_EXPECT_EQ(pmap_counter("clean page (1 color)") - cleans, 1u);
	KT_EXPECT_GT(cp15_ops(CP_DC_WB_LINE), wb);
	KT_EXPECT_EQ((vaddr_t)md->pvh_attrs & FOUR_COLOURS, (vaddr_t)0x2000);
}

// Mappings made by pmap_kenter_pa lead the page's list, writable ones
// first, and keep their rights whatever is taken from the page's others.
KTEST(pmap_vipt, kernel_entered_mappings_lead_the_list_and_keep_their_rights)
{
	arm_cache_prefer_mask = FOUR_COLOURS;
	pmap_env_boot();
	struct pmap *pm = pmap_env_user_pmap();
	struct pmap *kpm = pmap_kernel();
	struct vm_page *pg = pmap_env_page(100);
	const paddr_t pa = pmap_env_pa(100);
	struct vm_page_md *md = &pg->mdpage;
	const vm_prot_t rw = VM_PROT_READ | VM_PROT_WRITE;
	const vaddr_t kw = kernel_va(KVA_A), kr = kernel_va(KVA_A + FOUR_COLOURS + PAGE_SIZE);

	KT_ASSERT(pmap_enter(pm, VA_A, pa, VM_PROT_READ, VM_PROT_READ) == 0);
	pmap_kenter_pa(kw, pa, rw, 0);
	KT_EXPECT(md->pvh_attrs & PVF_KMOD);
	KT_EXPECT(md->pvh_attrs & PVF_DIRTY);
	pmap_kenter_pa(kr, pa, VM_PROT_READ, 0);
	KT_ASSERT(pmap_enter(pm, VA_A2, pa, rw, rw) == 0);
	pmap_update(pm);
	const struct {
		struct pmap *pm;
		vaddr_t va;
		u_int flags;
	} order[] = {
		{kpm, kw, PVF_KENTRY | PVF_WRITE},
		{kpm, kr, PVF_KENTRY},
		{pm, VA_A2, PVF_WRITE},
		{pm, VA_A, 0},
	};
	struct pv_entry *pv = md->pvh_list;
	for (const auto &o : order) {
		KT_ASSERT(pv != nullptr);
		KT_EXPECT(pv->pv_pmap == o.pm);
		KT_EXPECT_EQ(pv->pv_va, o.va);
		KT_EXPECT_EQ(pv->pv_flags & (PVF_KENTRY | PVF_WRITE), o.flags);
		pv = pv->pv_link;
	}
	KT_EXPECT(pv == nullptr);
	KT_EXPECT_EQ(md->krw_mappings, 1u);
	KT_EXPECT_EQ(md->kro_mappings, 1u);

	// Write and reference taken from the page: the user's writer loses
	// write, the kernel's keeps write and stays valid.
	pmap_page_protect(pg, VM_PROT_READ);
	pmap_clear_reference(pg);
	KT_EXPECT(!l2pte_writable_p(pmap_env_entry(pm, VA_A2)));
	KT_EXPECT(l2pte_writable_p(pmap_env_entry(kpm, kw)));
	KT_EXPECT(l2pte_valid(pmap_env_entry(kpm, kw)));
	KT_EXPECT(l2pte_valid(pmap_env_entry(kpm, kr)));
	KT_EXPECT(md->pvh_list->pv_flags & PVF_WRITE);
	KT_EXPECT_EQ(md->krw_mappings, 1u);
	KT_EXPECT_EQ(md->urw_mappings, 0u);
	KT_EXPECT(md->pvh_attrs & PVF_WRITE);

	// Kernel-modified lasts while the writable kernel entry does.
	pmap_remove(pm, VA_A2, VA_A2 + PAGE_SIZE);
	KT_EXPECT(md->pvh_attrs & PVF_KMOD);
	const uint64_t kunmapped = pmap_counter("kernel pages unmapped");
	pmap_kremove(kw, PAGE_SIZE);
	KT_EXPECT_EQ(pmap_counter("kernel pages unmapped") - kunmapped, 1u);
	KT_EXPECT_EQ(md->pvh_attrs & (PVF_KMOD | PVF_WRITE), 0);
	KT_EXPECT(pmap_find_pv(md, kpm, kw) == nullptr);
	KT_EXPECT_EQ(md->krw_mappings, 0u);

	// Every mapping of the page removed: the kernel's is not among them.
	pmap_page_protect(pg, VM_PROT_NONE);
	KT_ASSERT(md->pvh_list != nullptr);
	KT_EXPECT_EQ(md->pvh_list->pv_va, kr);
	KT_EXPECT(md->pvh_list->pv_link == nullptr);
	KT_EXPECT_EQ(md->kro_mappings, 1u);
	KT_EXPECT_EQ(md->uro_mappings + md->urw_mappings, 0u);
	KT_EXPECT(l2pte_valid(pmap_env_entry(kpm, kr)));
	KT_EXPECT_EQ(pmap_env_entry(pm, VA_A), 0u);
	pmap_kremove(kr, PAGE_SIZE);
	KT_EXPECT(md->pvh_list == nullptr);
	KT_EXPECT_EQ(md->k_mappings, 0u);
}

// A writable kernel entry of a page with text goes: the text is synced
// while other mappings remain, forgotten when none does.
KTEST(pmap_vipt, a_writable_kernel_entry_going_settles_the_pages_text)
{
	arm_cache_prefer_mask = FOUR_COLOURS;
	pmap_env_boot();
	struct pmap *pm = pmap_env_user_pmap();
	const paddr_t pa = pmap_env_pa(110);
	struct vm_page_md *md = &pmap_env_page(110)->mdpage;
	const vm_prot_t rw = VM_PROT_READ | VM_PROT_WRITE, rx = VM_PROT_READ | VM_PROT_EXECUTE;
	const vaddr_t kw = kernel_va(KVA_A);

	KT_ASSERT(pmap_enter(pm, VA_A, pa, rx, VM_PROT_READ) == 0);
	pmap_update(pm);
	KT_EXPECT(md->pvh_attrs & PVF_EXEC);
	pmap_kenter_pa(kw, pa, rw, 0);
	const uint64_t ku = pmap_counter("exec pages synced (KU)");
	const uint64_t um = pmap_counter("exec pages synced (UM)");
	const int64_t ic = cp15_ops(CP_IC_INV_LINE) + cp15_ops(CP_IC_INV_ALL);
	pmap_kremove(kw, PAGE_SIZE);
	KT_EXPECT_EQ(pmap_counter("exec pages synced (KU)") - ku, 1u);
	KT_EXPECT_EQ(pmap_counter("exec pages synced (UM)") - um, 0u);
	KT_EXPECT_GT(cp15_ops(CP_IC_INV_LINE) + cp15_ops(CP_IC_INV_ALL), ic);
	KT_EXPECT(md->pvh_attrs & PVF_EXEC);

	// A read-only kernel entry wrote nothing.
	pmap_kenter_pa(kw, pa, VM_PROT_READ, 0);
	pmap_kremove(kw, PAGE_SIZE);
	KT_EXPECT_EQ(pmap_counter("exec pages synced (KU)") - ku, 1u);

	// The writable kernel entry is the last mapping.
	pmap_kenter_pa(kw, pa, rw, 0);
	pmap_remove(pm, VA_A, VA_A + PAGE_SIZE);
	pmap_update(pm);
	KT_EXPECT(md->pvh_attrs & PVF_EXEC);
	const uint64_t gone = pmap_counter("exec pages discarded (KU)");
	const uint64_t gone_um = pmap_counter("exec pages discarded (UM)");
	pmap_kremove(kw, PAGE_SIZE);
	KT_EXPECT_EQ(pmap_counter("exec pages discarded (KU)") - gone, 1u);
	KT_EXPECT_EQ(pmap_counter("exec pages discarded (UM)") - gone_um, 0u);
	KT_EXPECT_EQ(md->pvh_attrs & PVF_EXEC, 0);
	KT_EXPECT(md->pvh_list == nullptr);
}

// User address spaces over the core model's MMU: referenced/modified
// emulation settled by pmap_fault_fixup alone, first-level tables shared by
// domain, address-space switches and the VIVT alias rules.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "uvm/uvm_page.h"
#include "dev/cons.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"
#include "arch/arm/include/vmparam.h"
#include "arch/arm/arm32/pmap_internal.h"
#include "tests/arch/arm/pmap_fixture.h"
#include "tests/arch/arm/pmap_env.h"
#include "tests/arch/arm/cp15_ops.h"
#include "tests/runner/ktest.h"

namespace {

// A user access as the core model makes it; the fault status when it
// faults, else 0.
uint32_t
user_access(vaddr_t uva, uint32_t *word, bool write, uint32_t *far)
{
	uint32_t done, fsr;
	if (hw_user_access((uint32_t)uva, word, 4, write ? HW_UA_WRITE : HW_UA_READ, &done, &fsr,
		far) == 0)
		return 0;
	return fsr;
}

struct vm_page_md *
md_of(int i)
{
	return &pmap_env_page(i)->mdpage;
}

} // namespace

KTEST(pmap_space, refmod_emulation_settles_without_the_vm_system)
{
	pmap_env_boot();
	struct pmap *pm = pmap_env_user_pmap();
	struct vm_page *pg = pmap_env_page(0);
	const vaddr_t uva = 0x10000;
	KT_ASSERT(pmap_enter(pm, uva, pmap_env_pa(0), VM_PROT_READ | VM_PROT_WRITE, 0) == 0);
	pmap_update(pm);
	KT_EXPECT(!l2pte_valid(pmap_env_entry(pm, uva)));
	KT_EXPECT(!pmap_is_referenced(pg));

	// First read: a translation fault, settled as a reference.
	uint32_t w = 0, far = 0;
	// (A translation fault: the first-level slot waits for a valid entry.)
	KT_EXPECT_EQ(user_access(uva + 4, &w, false, &far) & 0xd, 0x5u);
	KT_EXPECT_EQ(pmap_fault_fixup(pm, far, VM_PROT_READ, 1), 1);
	KT_EXPECT(pmap_is_referenced(pg));
	KT_EXPECT(!pmap_is_modified(pg));
	KT_EXPECT_EQ(user_access(uva + 4, &w, false, &far), 0u);

	// First write: a permission fault, settled as a modification.
	w = 0xfeedf00d;
	KT_EXPECT_EQ(user_access(uva + 4, &w, true, &far) & 0xf, 0xfu);
	KT_EXPECT_EQ(pmap_fault_fixup(pm, far, VM_PROT_WRITE, 1), 1);
	KT_EXPECT(pmap_is_modified(pg));
	KT_EXPECT_EQ(user_access(uva + 4, &w, true, &far), 0u);
	uint32_t inram = 0;
	hw_phys_read((uint32_t)pmap_env_pa(0) + 4, &inram, 4);
	KT_EXPECT_EQ(inram, 0xfeedf00du);

	// Clearing the reference makes the next access fault again.
	KT_EXPECT(pmap_clear_reference(pg));
	KT_EXPECT(!pmap_clear_reference(pg));
	KT_EXPECT_EQ(user_access(uva, &w, false, &far) & 0xd, 0x5u);
	KT_EXPECT_EQ(pmap_fault_fixup(pm, far, VM_PROT_READ, 1), 1);
	KT_EXPECT_EQ(user_access(uva, &w, false, &far), 0u);

	// A clean page: clear_modify says so and changes nothing.
	KT_EXPECT(pmap_clear_modify(pg));
	KT_EXPECT(!pmap_clear_modify(pg));

	// A write to a mapping that may not write is a real fault.
	const vaddr_t ro = 0x20000;
	KT_ASSERT(pmap_enter(pm, ro, pmap_env_pa(1), VM_PROT_READ, VM_PROT_READ) == 0);
	pmap_update(pm);
	KT_EXPECT_EQ(user_access(ro, &w, true, &far) & 0xf, 0xfu);
	KT_EXPECT_EQ(pmap_fault_fixup(pm, far, VM_PROT_WRITE, 1), 0);
	// Nor can a user reach a kernel address through the fixup.
	KT_EXPECT_EQ(pmap_fault_fixup(pm, PMAP_FIXTURE_VSTART, VM_PROT_READ, 1), 0);

	pmap_remove(pm, 0, 0x30000);
	pmap_update(pm);
	KT_EXPECT_EQ(pmap_resident_count(pm), 1);
	KT_EXPECT(md_of(0)->pvh_list == nullptr);
}

KTEST(pmap_space, sixteenth_create_takes_the_next_table)
{
	pmap_env_boot();
	struct l1_ttable *first = TAILQ_FIRST(&l1_lru_list);
	struct pmap *pms[16];
	for (int i = 0; i < 15; i++) {
		pms[i] = pmap_create();
		KT_EXPECT(pms[i]->pm_l1 == first);
		KT_EXPECT_EQ(pms[i]->pm_domain, (uint8_t)i);
	}
	// The first table is full and off the list; the next one is
	// preallocated, as at start-up.
	KT_EXPECT(TAILQ_EMPTY(&l1_lru_list));
	pmap_fixture_add_l1(1);
	struct l1_ttable *second = TAILQ_FIRST(&l1_lru_list);
	KT_ASSERT(second != nullptr && second != first);
	pms[15] = pmap_create();
	KT_EXPECT(pms[15]->pm_l1 == second);
	KT_EXPECT_EQ(pms[15]->pm_domain, 0);
	// The table's last pmap gone: back at the head of the list.
	pmap_destroy(pms[15]);
	KT_EXPECT(TAILQ_FIRST(&l1_lru_list) == second);
	KT_EXPECT_EQ(second->l1_domain_use_count, 0u);
	// A table with a domain freed again goes back at the tail, and its
	// freed domain is the next one it hands out.
	pmap_destroy(pms[7]);
	KT_EXPECT(TAILQ_LAST(&l1_lru_list, l1_lru_head) == first);
	KT_EXPECT_EQ(first->l1_domain_first, 7u);
}

KTEST(pmap_space, switches_flush_only_when_the_address_space_changes)
{
	pmap_env_boot();
	static struct proc kproc;
	static struct lwp klwp;
	klwp.l_proc = &kproc;	// no address space of its own: the kernel's
	struct lwp *self = curlwp;
	pmap_previous_active_lwp = &klwp;
	struct pmap *pm = pmap_env_user_pmap();
	KT_EXPECT(!pmap_kernel()->pm_activated);

	// Another LWP of the same process: its pmap is still activated.
	cp15_ops_reset();
	pmap_previous_active_lwp = self;
	pmap_activate(self);
	KT_EXPECT_EQ(cp15_tlb_ops(), 0);
	// Even after a deactivation, the same table and domain need nothing.
	pmap_deactivate(self);
	pmap_activate(self);
	KT_EXPECT(pm->pm_activated);
	KT_EXPECT_EQ(cp15_tlb_ops(), 0);
	KT_EXPECT_EQ(cp15_ops(CP_TTB) + cp15_ops(CP_DACR), 0);

	// To a kernel thread: whole caches cleaned, the kernel's table
	// loaded without a TLB flush, the recent user forgotten.
	cp15_ops_reset();
	curcpu()->ci_curlwp = &klwp;
	pmap_previous_active_lwp = self;
	pmap_activate(&klwp);
	curcpu()->ci_curlwp = self;
	KT_EXPECT_EQ(cp15_ops(CP_DC_WBINV_ALL), 1);
	KT_EXPECT_EQ(cp15_ops(CP_IC_INV_ALL), 1);
	KT_EXPECT_EQ(cp15_ops(CP_TTB), 1);
	KT_EXPECT_EQ(cp15_ops(CP_TLB_ALL), 0);
	KT_EXPECT(pmap_recent_user == nullptr);
	KT_EXPECT(!pm->pm_activated);

	// Back to a user pmap that is not the recent one: a full switch.
	cp15_ops_reset();
	pmap_previous_active_lwp = &klwp;
	pmap_activate(self);
	KT_EXPECT_EQ(cp15_ops(CP_TLB_ALL), 1);
	KT_EXPECT(pmap_recent_user == pm);
}

KTEST(pmap_space, vivt_alias_rules)
{
	pmap_env_boot();
	struct pmap *kpm = pmap_kernel();
	struct pmap *pm = pmap_env_user_pmap();
	const paddr_t pa = pmap_env_pa(10);
	struct vm_page_md *md = md_of(10);
	const vaddr_t kva = virtual_avail + 16 * PAGE_SIZE, uva = 0x40000;
	const pt_entry_t cb = L2_C | L2_B;

	// Kernel read/write and user read-only: both uncached.
	KT_ASSERT(pmap_enter(kpm, kva, pa, VM_PROT_READ | VM_PROT_WRITE,
	    VM_PROT_READ | VM_PROT_WRITE) == 0);
	KT_EXPECT_EQ(pmap_env_entry(kpm, kva) & cb, cb);
	KT_ASSERT(pmap_enter(pm, uva, pa, VM_PROT_READ, VM_PROT_READ) == 0);
	KT_EXPECT_EQ(md->pvh_attrs & PVF_NC, (int)PVF_NC);
	KT_EXPECT_EQ(pmap_env_entry(kpm, kva) & cb, 0u);
	KT_EXPECT_EQ(pmap_env_entry(pm, uva) & cb, 0u);
	// The user mapping goes: the kernel's is cached again.
	pmap_remove(pm, uva, uva + PAGE_SIZE);
	pmap_update(pm);
	KT_EXPECT_EQ(pmap_env_entry(kpm, kva) & cb, cb);
	KT_EXPECT_EQ(md->pvh_attrs & PVF_NC, 0);
	pmap_remove(kpm, kva, kva + PAGE_SIZE);
	pmap_update(kpm);

	// Two processes reading one page stay cached.
	struct pmap *other = pmap_create();
	const paddr_t pb = pmap_env_pa(11);
	KT_ASSERT(pmap_enter(pm, uva, pb, VM_PROT_READ, VM_PROT_READ) == 0);
	KT_ASSERT(pmap_enter(other, uva, pb, VM_PROT_READ, VM_PROT_READ) == 0);
	KT_EXPECT_EQ(pmap_env_entry(pm, uva) & cb, cb);
	KT_EXPECT_EQ(pmap_env_entry(other, uva) & cb, cb);
	// A second, writable mapping in one of them: that process's mappings
	// go uncached, the other's stays cached.
	const vaddr_t uva2 = 0x80000;
	KT_ASSERT(pmap_enter(pm, uva2, pb, VM_PROT_READ | VM_PROT_WRITE, VM_PROT_READ) == 0);
	KT_EXPECT_EQ(pmap_env_entry(pm, uva) & cb, 0u);
	KT_EXPECT_EQ(pmap_env_entry(pm, uva2) & cb, 0u);
	KT_EXPECT_EQ(pmap_env_entry(other, uva) & cb, cb);
	// Read-only everywhere again: cached again.
	pmap_page_protect(pmap_env_page(11), VM_PROT_READ);
	KT_EXPECT_EQ(pmap_env_entry(pm, uva) & cb, cb);
	KT_EXPECT_EQ(pmap_env_entry(pm, uva2) & cb, cb);
	KT_EXPECT(!l2pte_writable_p(pmap_env_entry(pm, uva2)));
	// No read at all: every mapping goes.
	pmap_page_protect(pmap_env_page(11), VM_PROT_NONE);
	KT_EXPECT(md_of(11)->pvh_list == nullptr);
	KT_EXPECT_EQ(pmap_env_entry(other, uva), 0u);
}

KTEST(pmap_space, removing_many_pages_flushes_once)
{
	pmap_env_boot();
	struct pmap *pm = pmap_env_user_pmap();
	for (int i = 0; i < 8; i++)
		KT_ASSERT(pmap_enter(pm, 0x100000 + i * PAGE_SIZE, pmap_env_pa(20 + i),
		    VM_PROT_READ | VM_PROT_WRITE, VM_PROT_READ) == 0);
	pmap_update(pm);
	cp15_ops_reset();
	pmap_remove(pm, 0x100000, 0x100000 + 8 * PAGE_SIZE);
	KT_EXPECT_EQ(cp15_ops(CP_DC_WBINV_ALL), 1);
	KT_EXPECT_EQ(cp15_ops(CP_TLB_SE), 0);
	KT_EXPECT_EQ(cp15_ops(CP_TLB_ALL), 1);
	pmap_update(pm);
	KT_EXPECT_EQ(pmap_resident_count(pm), 1);
	// The emptied table went back: the megabyte has no bucket now.
	KT_EXPECT(pmap_get_l2_bucket(pm, 0x100000) == nullptr);

	// Up to three pages are cleaned one by one.
	for (int i = 0; i < 2; i++)
		KT_ASSERT(pmap_enter(pm, 0x100000 + i * PAGE_SIZE, pmap_env_pa(20 + i),
		    VM_PROT_READ | VM_PROT_WRITE, VM_PROT_READ) == 0);
	pmap_update(pm);
	cp15_ops_reset();
	pmap_remove(pm, 0x100000, 0x100000 + 2 * PAGE_SIZE);
	pmap_update(pm);
	KT_EXPECT_EQ(cp15_ops(CP_TLB_SE), 2);
	KT_EXPECT_EQ(cp15_ops(CP_TLB_ALL), 0);
	KT_EXPECT_EQ(cp15_ops(CP_DC_WBINV_ALL), 0);
	KT_EXPECT(cp15_ops(CP_DC_WBINV_LINE) > 0);
}

KTEST(pmap_space, protect_unwire_and_lowered_protection)
{
	pmap_env_boot();
	struct pmap *pm = pmap_env_user_pmap();
	const vaddr_t va = 0x200000;
	for (int i = 0; i < 8; i++)
		KT_ASSERT(pmap_enter(pm, va + i * PAGE_SIZE, pmap_env_pa(40 + i),
		    VM_PROT_READ | VM_PROT_WRITE, VM_PROT_READ | VM_PROT_WRITE | PMAP_WIRED) == 0);
	pmap_update(pm);
	KT_EXPECT_EQ(pmap_wired_count(pm), 8);

	// Read and write allowed: nothing changes.
	cp15_ops_reset();
	pmap_protect(pm, va, va + 8 * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE);
	KT_EXPECT_EQ(cp15_tlb_ops(), 0);
	KT_EXPECT(l2pte_writable_p(pmap_env_entry(pm, va)));
	// A small range: each entry's TLB entry at once.
	pmap_protect(pm, va, va + 2 * PAGE_SIZE, VM_PROT_READ);
	KT_EXPECT_EQ(cp15_ops(CP_TLB_SE), 2);
	KT_EXPECT_EQ(cp15_ops(CP_TLB_ALL), 0);
	KT_EXPECT(!l2pte_writable_p(pmap_env_entry(pm, va + PAGE_SIZE)));
	KT_EXPECT_EQ(md_of(41)->urw_mappings, 0u);
	KT_EXPECT_EQ(md_of(41)->uro_mappings, 1u);
	// A large one: the whole TLB once at the end.
	cp15_ops_reset();
	pmap_protect(pm, va, va + 8 * PAGE_SIZE, VM_PROT_READ);
	KT_EXPECT_EQ(cp15_ops(CP_TLB_SE), 0);
	KT_EXPECT_EQ(cp15_ops(CP_TLB_ALL), 1);

	// Unwiring one mapping.
	pmap_unwire(pm, va);
	KT_EXPECT_EQ(pmap_wired_count(pm), 7);
	KT_EXPECT_EQ(pmap_find_pv(md_of(40), pm, va)->pv_flags & PVF_WIRED, 0u);

	// Entering a written page again read-only writes its lines back.
	const vaddr_t wva = 0x300000;
	KT_ASSERT(pmap_enter(pm, wva, pmap_env_pa(50), VM_PROT_READ | VM_PROT_WRITE,
	    VM_PROT_READ | VM_PROT_WRITE) == 0);
	cp15_ops_reset();
	KT_ASSERT(pmap_enter(pm, wva, pmap_env_pa(50), VM_PROT_READ, VM_PROT_READ) == 0);
	KT_EXPECT(cp15_ops(CP_DC_WB_LINE) + cp15_ops(CP_DC_WB_ALL) > 0);
	KT_EXPECT(!l2pte_writable_p(pmap_env_entry(pm, wva)));

	// No read permission: the range goes.
	pmap_protect(pm, va, va + 8 * PAGE_SIZE, VM_PROT_NONE);
	pmap_update(pm);
	KT_EXPECT_EQ(pmap_env_entry(pm, va), 0u);
	KT_EXPECT_EQ(pmap_wired_count(pm), 0);
}

KTEST(pmap_space, kernel_memory_pages_are_counted)
{
	pmap_env_boot();
	const vaddr_t kva = virtual_avail + 32 * PAGE_SIZE;
	const int before = pmap_kmpages;
	pmap_kenter_pa(kva, pmap_env_pa(60), VM_PROT_READ | VM_PROT_WRITE, PMAP_KMPAGE);
	KT_EXPECT_EQ(pmap_kmpages, before + 1);
	KT_EXPECT(md_of(60)->pvh_attrs & PVF_KMPAGE);
	// An unmanaged page is not kernel memory of the page allocator.
	pmap_kenter_pa(kva + PAGE_SIZE, 0x07300000, VM_PROT_READ, PMAP_KMPAGE);
	KT_EXPECT_EQ(pmap_kmpages, before + 1);
	pmap_kremove(kva, 2 * PAGE_SIZE);
	KT_EXPECT_EQ(pmap_kmpages, before);
	KT_EXPECT_EQ(md_of(60)->pvh_attrs & PVF_KMPAGE, 0);
}

namespace {

char cons_seen[8192];
int cons_len;

void
capture_putc(dev_t, int c)
{
	if (c != '\r' && cons_len < (int)sizeof(cons_seen) - 1)
		cons_seen[cons_len++] = (char)c;
	cons_seen[cons_len] = '\0';
}

int
nogetc(dev_t)
{
	return 0;
}

struct consdev capture_cons = {
	nullptr, nullptr, nogetc, capture_putc, nullcnpollc,
	nullptr, nullptr, nullptr, NODEV, CN_NORMAL,
};

} // namespace

KTEST(pmap_space, dump_shows_pages_and_uncached_mappings)
{
	pmap_env_boot();
	struct pmap *pm = pmap_env_user_pmap();
	const paddr_t pa = pmap_env_pa(70);
	const vaddr_t kva = virtual_avail + 48 * PAGE_SIZE;
	KT_ASSERT(pmap_enter(pm, 0x100000, pmap_env_pa(71), VM_PROT_READ | VM_PROT_WRITE,
	    VM_PROT_READ | VM_PROT_WRITE) == 0);
	KT_ASSERT(pmap_enter(pmap_kernel(), kva, pa, VM_PROT_READ | VM_PROT_WRITE,
	    VM_PROT_READ | VM_PROT_WRITE) == 0);
	KT_ASSERT(pmap_enter(pm, 0x101000, pa, VM_PROT_READ, VM_PROT_READ) == 0);
	cn_tab = &capture_cons;
	pmap_dump(pm);
	cn_tab = nullptr;

	char head[64];
	snprintf(head, sizeof head, "user pmap (%p): domain %d, l1 at %p\n", pm, pm->pm_domain,
	    pm->pm_l1->l1_kva);
	KT_EXPECT(strncmp(cons_seen, head, strlen(head)) == 0);
	KT_EXPECT(strstr(cons_seen, "\n          |0000   |8000   |10000  |18000  |20000  |28000"
				    "  |30000  |38000\n00100000: fd......") != nullptr);
	char line[128];
	snprintf(line, sizeof line, " pa 0x%08lx: krw 1 kro 0 urw 0 uro 1\n", (u_long)pa);
	KT_EXPECT(strstr(cons_seen, line) != nullptr);
	KT_EXPECT(strstr(cons_seen, "   * va 0x00101000, flags 0x") != nullptr);
	snprintf(line, sizeof line, "     va 0x%08lx, flags 0x", (u_long)kva);
	KT_EXPECT(strstr(cons_seen, line) != nullptr);
}

namespace {

// Changed by the abort path in the middle of an access: volatile.
volatile int kernel_fixups;

// The kernel's abort path as far as the pmap goes: referenced/modified
// faults are settled, anything else is fatal.
int
fixup_abort(uint32_t fsr, uint32_t far, uint32_t)
{
	const vm_prot_t ftype = (fsr & 0x800) ? VM_PROT_WRITE : VM_PROT_READ;
	if (pmap_fault_fixup(pmap_kernel(), far, ftype, 0) == 0)
		return 1;
	kernel_fixups = kernel_fixups + 1;
	return 0;
}

} // namespace

KTEST(pmap_space, kernel_refmod_emulation_through_the_machine)
{
	pmap_env_boot();
	hw_set_kernel_abort(fixup_abort);
	struct vm_page *pg = pmap_env_page(80);
	const vaddr_t kva = virtual_avail + 80 * PAGE_SIZE;
	const uint32_t w = 0x13572468;
	hw_phys_write((uint32_t)pmap_env_pa(80), &w, 4);
	KT_ASSERT(pmap_enter(pmap_kernel(), kva, pmap_env_pa(80), VM_PROT_READ | VM_PROT_WRITE,
	    0) == 0);
	pmap_update(pmap_kernel());
	KT_EXPECT(!pmap_is_referenced(pg));
	KT_EXPECT_EQ(*(volatile uint32_t *)kva, w);
	KT_EXPECT_EQ(kernel_fixups, 1);
	KT_EXPECT(pmap_is_referenced(pg));
	KT_EXPECT(!pmap_is_modified(pg));
	*(volatile uint32_t *)kva = ~w;
	KT_EXPECT_EQ(kernel_fixups, 2);
	KT_EXPECT(pmap_is_modified(pg));
	*(volatile uint32_t *)kva = w;
	KT_EXPECT_EQ(kernel_fixups, 2);
	pmap_remove(pmap_kernel(), kva, kva + PAGE_SIZE);
	pmap_update(pmap_kernel());
}

// A kernel window's pages around a hole (the buffer-cache windows'
// removal): each mapped page written back before its translation goes.
KTEST(pmap_space, kernel_remove_writes_back_each_page_before_its_flush)
{
	pmap_env_boot();
	const vaddr_t line = arm_pdcache_line_size != 0 ? arm_pdcache_line_size : 32;
	const vaddr_t kva = virtual_avail + 84 * PAGE_SIZE;
	const bool mapped[4] = {true, true, false, true};
	for (int i = 0; i < 4; i++)
		if (mapped[i])
			KT_ASSERT(pmap_enter(pmap_kernel(), kva + ptoa(i), pmap_env_pa(84 + i),
			    VM_PROT_READ, VM_PROT_READ) == 0);
	pmap_update(pmap_kernel());
	for (int i = 0; i < 4; i++)
		if (mapped[i])
			KT_EXPECT(l2pte_valid(pmap_env_entry(pmap_kernel(), kva + ptoa(i))));
	hw_test_hook("arm_cp15_log_reset", 0);
	cp15_ops_reset();
	pmap_remove(pmap_kernel(), kva, kva + 4 * PAGE_SIZE);
	pmap_update(pmap_kernel());
	for (int i = 0; i < 4; i++) {
		const vaddr_t pva = kva + ptoa(i);
		KT_EXPECT(!pmap_extract(pmap_kernel(), pva, nullptr));
		const int64_t flush = cp15_log_first(CP15_LOG_TLB_SE, pva, pva + PAGE_SIZE);
		if (!mapped[i]) {
			KT_EXPECT_EQ(flush, -1);
			KT_EXPECT_EQ(cp15_log_first(CP15_LOG_WBINV_LINE, pva, pva + PAGE_SIZE), -1);
			continue;
		}
		KT_EXPECT(flush >= 0);
		KT_EXPECT(cp15_ops(CP_DC_WBINV_ALL) != 0 ||
		    cp15_log_lines_before(pva, PAGE_SIZE, line, flush));
		KT_EXPECT(pmap_find_pv(md_of(84 + i), pmap_kernel(), pva) == nullptr);
	}
}

// The start-up code's vector page, for a board with the vectors at 0.
pv_addr_t systempage;

KTEST(pmap_space, low_vectors_are_mapped_into_every_user_pmap)
{
	pmap_env_boot();
	systempage.pv_pa = 0x07240000;
	vector_page = 0;
	struct pmap *pm = pmap_create();
	pt_entry_t pte = pmap_env_entry(pm, 0);
	KT_EXPECT_EQ(l2pte_pa(pte), (paddr_t)0x07240000);
	// Kernel read-only, no user access, and wired.
	KT_EXPECT_EQ(pte & L2_AP_MASK, (pt_entry_t)L2_AP_KR);
	KT_EXPECT_EQ(pmap_wired_count(pm), 0);	// unmanaged: no mapping list
	KT_ASSERT(pm->pm_pl1vec != nullptr);
	KT_EXPECT_EQ(pm->pm_pl1vec, &pm->pm_l1->l1_kva[0]);
	KT_EXPECT_EQ(pm->pm_l1vec & 0x3ff, (pd_entry_t)(0x11 | pm->pm_domain << 5));
	// Activation puts this pmap's slot into the shared table.
	pm->pm_l1->l1_kva[0] = 0;
	pmap_env_set_current(pm);
	pmap_activate(curlwp);
	KT_EXPECT_EQ(pm->pm_l1->l1_kva[0], pm->pm_l1vec);
	// A user access to the vectors is a real fault.
	KT_EXPECT_EQ(pmap_fault_fixup(pm, 0, VM_PROT_READ, 1), 0);
	vector_page = ARM_VECTORS_HIGH;
}

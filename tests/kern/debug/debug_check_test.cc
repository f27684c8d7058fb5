// The debugging build's memory checks over the real kernel pmap:
// allocation tracking (an address out twice, freed twice, unrecorded when
// the slots are gone), poisoning, and the guard-page allocator's layout
// and quarantine.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/vmem.h"
#include "sys/debug_check.h"
#include "dev/cons.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_object.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/uvm/uvm_env.h"

namespace {

int debugger_entries;
char said[512];
size_t nsaid;

void
keep_putc(int c)
{
	if (nsaid < sizeof(said) - 1)
		said[nsaid++] = (char)c;
	said[nsaid] = '\0';
}

void (*saved_putc)(int);

void
capture(void)
{
	nsaid = 0;
	said[0] = '\0';
	saved_putc = v_putc;
	v_putc = keep_putc;
}

void
release(void)
{
	v_putc = saved_putc;
}

} // namespace

// Where the debugger would be entered.
void
cpu_Debugger(void)
{
	debugger_entries++;
}

KTEST(debug_freecheck, a_second_free_stops_in_the_debugger)
{
	uvm_env_boot();
	debug_freecheck = 1;
	debug_init();
	freecheck_head_t head = 0;
	char *a = (char *)kmem_alloc(32, KM_SLEEP), *b = (char *)kmem_alloc(32, KM_SLEEP);
	freecheck_out(&head, a);
	freecheck_out(&head, b);
	freecheck_in(&head, a);
	freecheck_in(&head, b);
	KT_EXPECT_EQ(debugger_entries, 0);
	KT_EXPECT_EQ(head, 0u);
	capture();
	freecheck_in(&head, a);
	release();
	char want[64];
	snprintf(want, sizeof(want), "freecheck_in: %p not out\n", a);
	KT_EXPECT_STREQ(said, want);
	KT_EXPECT_EQ(debugger_entries, 1);
	// Out again after its free is no fault.
	freecheck_out(&head, a);
	freecheck_in(&head, a);
	KT_EXPECT_EQ(debugger_entries, 1);
	kmem_free(a, 32);
	kmem_free(b, 32);
}

// Without the slot block nothing is recorded; the first miss says so once.
KTEST(debug_freecheck, without_slots_the_first_miss_is_reported_once)
{
	uvm_env_boot();
	debug_freecheck = 1;
	freecheck_head_t head = 0;
	capture();
	static char x[4];
	freecheck_out(&head, &x[0]);
	freecheck_out(&head, &x[1]);
	freecheck_out(&head, &x[0]);	// not listed: no fault either
	release();
	KT_EXPECT_STREQ(said, "freecheck_out: no more slots\n");
	KT_EXPECT_EQ(head, 0u);
	// Tracking off: nothing at all.
	debug_freecheck = 0;
	capture();
	freecheck_in(&head, &x[0]);
	release();
	KT_EXPECT_STREQ(said, "");
	KT_EXPECT_EQ(debugger_entries, 0);
}

KTEST(debug_freecheck, DISABLED_an_address_out_twice_panics)
{
	ktest_console_to_host();
	uvm_env_boot();
	debug_freecheck = 1;
	debug_init();
	freecheck_head_t head = 0;
	void *a = kmem_alloc(32, KM_SLEEP);
	freecheck_out(&head, a);
	freecheck_out(&head, a);
}

// The poison depends on each byte's address; the constructor's bytes pass
// the check.
KTEST(debug_poison, a_poisoned_object_passes_its_check)
{
	uvm_env_boot();
	uint8_t *p = (uint8_t *)kmem_alloc(64, KM_SLEEP);
	KT_EXPECT_EQ(kmem_poison_ctor((void *)(uintptr_t)64, p, 0), 0);
	kmem_poison_check(p, 64);
	int differ = 0;
	for (int i = 1; i < 64; i++)
		differ += p[i] != p[0];
	KT_EXPECT(differ > 0);
	kmem_free(p, 64);
}

KTEST(debug_poison, DISABLED_a_write_after_free_is_caught)
{
	ktest_console_to_host();
	uvm_env_boot();
	uint8_t *p = (uint8_t *)kmem_alloc(64, KM_SLEEP);
	(void)kmem_poison_ctor((void *)(uintptr_t)64, p, 0);
	p[17] ^= 0xFF;	// the late write
	kmem_poison_check(p, 64);
}

// Objects end at the guard page: 4092 bytes start a word into the page,
// one byte sits in the last word; 4093 are not guarded.
KTEST(debug_kmguard, objects_end_at_the_guard_page)
{
	uvm_env_boot();
	struct uvm_kmguard kg;
	u_int depth = 1;
	size_t size = 0;
	capture();
	uvm_kmguard_init(&kg, &depth, &size, kmem_va_arena);
	release();
	KT_EXPECT_EQ(depth, 1024u);
	KT_EXPECT_EQ(size, 4092u);
	char want[64];
	snprintf(want, sizeof(want), "uvm_kmguard(%p): depth 1024\n", &kg);
	KT_EXPECT_STREQ(said, want);
	const struct {
		size_t len;
		vaddr_t at;	// offset in the page
	} cases[] = {{4092, 4}, {1, 4092}, {4, 4092}, {5, 4088}, {100, 3996}};
	for (const auto &c : cases) {
		char *p = (char *)uvm_kmguard_alloc(&kg, c.len, true);
		KT_ASSERT(p != nullptr);
		const vaddr_t va = trunc_page((vaddr_t)p);
		if (((vaddr_t)p & PAGE_MASK) != c.at)
			ktest_fail_values(__FILE__, __LINE__, "offset", (long long)c.len,
			                  (long long)((vaddr_t)p & PAGE_MASK));
		memset(p, 0x5A, c.len);
		KT_EXPECT(pmap_extract(pmap_kernel(), va, nullptr));
		KT_EXPECT(!pmap_extract(pmap_kernel(), va + PAGE_SIZE, nullptr));
		KT_EXPECT(uvm_kmguard_free(&kg, c.len, p));
		KT_EXPECT(!pmap_extract(pmap_kernel(), va, nullptr));
	}
	KT_EXPECT(uvm_kmguard_alloc(&kg, 4093, true) == nullptr);
	KT_EXPECT(!uvm_kmguard_free(&kg, 4093, nullptr));
	// Depth 0: the allocator stays off.
	struct uvm_kmguard off;
	u_int zero = 0;
	size_t offsize = 0;
	uvm_kmguard_init(&off, &zero, &offsize, kmem_va_arena);
	KT_EXPECT_EQ(offsize, 0u);
	KT_EXPECT(uvm_kmguard_alloc(&off, 16, true) == nullptr);
}

// An arena of 1025 ranges: the first freed range comes back only at the
// 1025th free.
KTEST(debug_kmguard, a_freed_range_returns_after_depth_frees)
{
	uvm_env_boot();
	constexpr size_t RANGES = 1025;
	const vsize_t len = RANGES * 2 * PAGE_SIZE;
	const vaddr_t base = uvm_km_alloc(kernel_map, len, 0, UVM_KMF_VAONLY);
	KT_ASSERT(base != 0);
	vmem_t *vm = vmem_create("kmguardtest", base, len, PAGE_SIZE, nullptr, nullptr, nullptr, 0,
	    VM_SLEEP, IPL_VM);
	KT_ASSERT(vm != nullptr);
	struct uvm_kmguard kg;
	u_int depth = 1;
	size_t size = 0;
	uvm_kmguard_init(&kg, &depth, &size, vm);
	vaddr_t first = 0;
	for (size_t i = 1; i <= 1024; i++) {
		void *p = uvm_kmguard_alloc(&kg, 16, false);
		KT_ASSERT(p != nullptr);
		if (i == 1)
			first = trunc_page((vaddr_t)p);
		KT_ASSERT(uvm_kmguard_free(&kg, 16, p));
	}
	void *last = uvm_kmguard_alloc(&kg, 16, false);
	KT_ASSERT(last != nullptr);
	vmem_addr_t probe;
	KT_EXPECT_EQ(vmem_alloc(vm, 2 * PAGE_SIZE, VM_INSTANTFIT | VM_NOSLEEP, &probe), ENOMEM);
	KT_ASSERT(uvm_kmguard_free(&kg, 16, last));	// the 1025th
	KT_ASSERT_EQ(vmem_alloc(vm, 2 * PAGE_SIZE, VM_INSTANTFIT | VM_NOSLEEP, &probe), 0);
	KT_EXPECT_EQ(probe, first);
}

// The allocators themselves, with the checks linked: kmem and pools track
// their addresses, kmem poisons its caches' objects and guards the sizes
// its guard allocator takes.
KTEST(debug_kmem, a_second_free_is_reported_by_kmem_and_its_cache)
{
	debug_freecheck = 1;
	uvm_env_boot();	// the slots come from the VM start-up
	char *p = (char *)kmem_alloc(40, KM_SLEEP);
	KT_ASSERT(p != nullptr);
	KT_EXPECT(kmem_freecheck != 0);
	kmem_free(p, 40);
	KT_EXPECT_EQ(debugger_entries, 0);
	capture();
	kmem_free(p, 40);
	release();
	char want[128];
	// The cache's object starts at kmem's header.
	snprintf(want, sizeof(want), "freecheck_in: %p not out\nfreecheck_in: %p not out\n", p,
	    p - 8);
	KT_EXPECT_STREQ(said, want);
	KT_EXPECT_EQ(debugger_entries, 2);
}

// A pool's items are tracked on the pool's own list.
KTEST(debug_pool, a_second_put_stops_in_the_debugger)
{
	debug_freecheck = 1;
	uvm_env_boot();
	static struct pool pp;
	pool_init(&pp, 48, 0, 0, 0, "dbgpool", nullptr, IPL_NONE);
	void *a = pool_get(&pp, PR_WAITOK), *b = pool_get(&pp, PR_WAITOK);
	KT_ASSERT(a != nullptr && b != nullptr);
	KT_EXPECT(pp.pr_freecheck != 0);
	pool_put(&pp, a);
	KT_EXPECT_EQ(debugger_entries, 0);
	capture();
	pool_put(&pp, a);	// b keeps the pool's count above zero
	release();
	char want[64];
	snprintf(want, sizeof(want), "freecheck_in: %p not out\n", a);
	KT_EXPECT_STREQ(said, want);
	KT_EXPECT_EQ(debugger_entries, 1);
}

KTEST(debug_kmem, DISABLED_a_write_after_free_is_caught_at_the_next_allocation)
{
	ktest_console_to_host();
	uvm_env_boot();
	char *p = (char *)kmem_alloc(64, KM_SLEEP);
	kmem_free(p, 64);
	p[10] ^= 0x5A;	// the late write
	(void)kmem_alloc(64, KM_SLEEP);
}

KTEST(debug_kmem, DISABLED_an_overrun_by_one_byte_is_caught_at_free)
{
	ktest_console_to_host();
	uvm_env_boot();
	char *p = (char *)kmem_alloc(64, KM_SLEEP);
	memset(p, 0, 64);
	p[64] ^= 0x5A;
	kmem_free(p, 64);
}

// A class block's header holds the rounded size; a free with any size of
// the same granule passes.
KTEST(debug_kmem, the_header_holds_the_rounded_size_and_a_right_free_passes)
{
	uvm_env_boot();
	const struct {
		size_t len, freed, stored;
	} cases[] = {{1, 8, 8}, {13, 15, 16}, {24, 24, 24}, {1000, 993, 1000}};
	for (const auto &c : cases) {
		char *p = (char *)kmem_alloc(c.len, KM_SLEEP);
		KT_ASSERT(p != nullptr);
		size_t stored;
		memcpy(&stored, p - 8, sizeof(stored));
		KT_EXPECT_EQ(stored, c.stored);
		kmem_free(p, c.freed);
	}
	KT_EXPECT_EQ(debugger_entries, 0);
}

KTEST(debug_kmem, DISABLED_a_free_with_another_size_panics)
{
	ktest_console_to_host();
	uvm_env_boot();
	char *p = (char *)kmem_alloc(24, KM_SLEEP);
	kmem_free(p, 32);
}

// Poisoned objects pass their checks through ordinary use, zeroed or not,
// of every class size.
KTEST(debug_kmem, ordinary_use_passes_the_poison_checks)
{
	uvm_env_boot();
	for (size_t len = 1; len <= 4096; len += len < 64 ? 1 : 61) {
		char *p = (char *)kmem_alloc(len, KM_SLEEP);
		KT_ASSERT(p != nullptr);
		memset(p, 0xA5, len);
		char *z = (char *)kmem_zalloc(len, KM_SLEEP);
		KT_ASSERT(z != nullptr);
		kmem_free(p, len);
		kmem_free(z, len);
	}
	KT_EXPECT_EQ(debugger_entries, 0);
}

// With a guard depth set before start-up, kmem's small objects end at an
// unmapped page, and the page goes at free.
KTEST(debug_kmem, guarded_objects_end_at_the_guard_page)
{
	kmem_guard_depth = 1;
	uvm_env_boot();
	KT_EXPECT_EQ(kmem_guard_depth, 1024u);
	KT_EXPECT_EQ(kmem_guard_size, 4092u);
	const struct {
		size_t len;
		vaddr_t at;
	} cases[] = {{4092, 4}, {1, 4092}, {100, 3996}};
	for (const auto &c : cases) {
		char *p = (char *)kmem_alloc(c.len, KM_SLEEP);
		KT_ASSERT(p != nullptr);
		if (((vaddr_t)p & PAGE_MASK) != c.at)
			ktest_fail_values(__FILE__, __LINE__, "offset", (long long)c.len,
			                  (long long)((vaddr_t)p & PAGE_MASK));
		const vaddr_t va = trunc_page((vaddr_t)p);
		KT_EXPECT(!pmap_extract(pmap_kernel(), va + PAGE_SIZE, nullptr));
		memset(p, 0x5A, c.len);
		kmem_free(p, c.len);
		KT_EXPECT(!pmap_extract(pmap_kernel(), va, nullptr));
	}
	// Past the largest guarded size the caches serve it.
	char *big = (char *)kmem_alloc(4093, KM_SLEEP);
	KT_ASSERT(big != nullptr);
	KT_EXPECT(pmap_extract(pmap_kernel(), trunc_page((vaddr_t)big) + PAGE_SIZE, nullptr) ||
	          ((vaddr_t)big & PAGE_MASK) == 0);
	kmem_free(big, 4093);
}

// A range of address space only passes; one with a page entered fails.
KTEST(debug_vmcheck, an_empty_kernel_range_passes)
{
	uvm_env_boot();
	const vaddr_t va = uvm_km_alloc(kernel_map, 4 * PAGE_SIZE, 0, UVM_KMF_VAONLY);
	KT_ASSERT(va != 0);
	uvm_km_check_empty(kernel_map, va, va + 4 * PAGE_SIZE);
	uvm_km_free(kernel_map, va, 4 * PAGE_SIZE, UVM_KMF_VAONLY);
	KT_EXPECT(true);
}

KTEST(debug_vmcheck, DISABLED_a_mapped_page_in_an_empty_range)
{
	ktest_console_to_host();
	uvm_env_boot();
	const vaddr_t va = uvm_km_alloc(kernel_map, 2 * PAGE_SIZE, 0, UVM_KMF_WIRED);
	uvm_km_check_empty(kernel_map, va, va + 2 * PAGE_SIZE);
}

// Entries: plain with an object named, submap with an offset, reversed.
KTEST(debug_vmcheck, well_formed_entries_pass)
{
	static struct uvm_object obj;
	static struct vm_map sub;
	struct vm_map_entry e;
	memset(&e, 0, sizeof(e));
	e.start = 0x1000;
	e.end = 0x3000;
	_uvm_mapent_check(&e, 1);
	e.etype = UVM_ET_OBJ;
	e.object.uvm_obj = &obj;
	e.offset = 0x5000;
	_uvm_mapent_check(&e, 2);
	e.etype = UVM_ET_SUBMAP;
	e.object.sub_map = &sub;
	e.offset = 0;
	_uvm_mapent_check(&e, 3);
	KT_EXPECT(true);
}

namespace {

// The bad entries, one per run (debug.cmake): each panics with its line.
void
bad_entry(int which)
{
	ktest_console_to_host();
	static struct uvm_object obj;
	static struct vm_map_entry e;
	memset(&e, 0, sizeof(e));
	e.start = 0x1000;
	e.end = 0x3000;
	switch (which) {
	case 0:	// an object entry naming nothing
		e.etype = UVM_ET_OBJ;
		break;
	case 1:	// a submap entry with an offset
		e.etype = UVM_ET_SUBMAP;
		e.object.sub_map = kernel_map;
		e.offset = PAGE_SIZE;
		break;
	case 2:	// a plain entry naming an object
		e.object.uvm_obj = &obj;
		break;
	case 3:	// empty
		e.end = e.start;
		break;
	}
	_uvm_mapent_check(&e, 100 + which);
}

} // namespace

KTEST(debug_vmcheck, DISABLED_bad_entry_object_without_object) { bad_entry(0); }
KTEST(debug_vmcheck, DISABLED_bad_entry_submap_with_offset) { bad_entry(1); }
KTEST(debug_vmcheck, DISABLED_bad_entry_plain_with_object) { bad_entry(2); }
KTEST(debug_vmcheck, DISABLED_bad_entry_empty) { bad_entry(3); }

// A stale hint fails the map walk only when its switch is on.
KTEST(debug_vmcheck, the_map_walks_run_only_when_switched_on)
{
	uvm_env_boot();
	uvm_debug_check_map = uvm_debug_check_rbtree = 1;
	_uvm_map_check(kernel_map, "sane", 1);
	uvm_debug_check_map = uvm_debug_check_rbtree = 0;
	struct vm_map_entry stray;
	memset(&stray, 0, sizeof(stray));
	struct vm_map_entry *hint = kernel_map->hint;
	kernel_map->hint = &stray;
	_uvm_map_check(kernel_map, "off", 2);
	kernel_map->hint = hint;
	KT_EXPECT(true);
}

KTEST(debug_vmcheck, DISABLED_a_stale_hint_fails_the_map_walk)
{
	ktest_console_to_host();
	uvm_env_boot();
	static struct vm_map_entry stray;
	kernel_map->hint = &stray;
	uvm_debug_check_map = 1;
	_uvm_map_check(kernel_map, "uvm_map", 42);
}

// A page kept as known-zero is read through the reserved page of address
// space under the free-page lock.
KTEST(debug_vmcheck, a_zero_page_passes)
{
	uvm_env_boot();
	uvm_zerocheckkva = uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_VAONLY);
	KT_ASSERT(uvm_zerocheckkva != 0);
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_ZERO);
	KT_ASSERT(pg != nullptr);
	mutex_spin_enter(&uvm_fpageqlock);
	uvm_pagezerocheck(pg);
	mutex_spin_exit(&uvm_fpageqlock);
	KT_EXPECT(!pmap_extract(pmap_kernel(), uvm_zerocheckkva, nullptr));
}

KTEST(debug_vmcheck, DISABLED_a_dirty_zero_page)
{
	ktest_console_to_host();
	uvm_env_boot();
	uvm_zerocheckkva = uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_VAONLY);
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_ZERO);
	const vaddr_t va = uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_VAONLY);
	pmap_kenter_pa(va, VM_PAGE_TO_PHYS(pg), VM_PROT_READ | VM_PROT_WRITE, 0);
	((uint32_t *)va)[1023] = 1;
	mutex_spin_enter(&uvm_fpageqlock);
	uvm_pagezerocheck(pg);
}

// The map and page code call the checks: ordinary use passes them all,
// with both map walks on.
KTEST(debug_vmcheck, the_map_code_passes_its_checks_in_ordinary_use)
{
	uvm_env_boot();
	KT_EXPECT(uvm_zerocheckkva != 0);	// reserved by the VM start-up
	uvm_debug_check_map = uvm_debug_check_rbtree = 1;
	vaddr_t va[6];
	for (int i = 0; i < 6; i++) {
		va[i] = uvm_km_alloc(kernel_map, (vsize_t)(i + 1) * PAGE_SIZE, 0,
		    i % 2 ? UVM_KMF_WIRED | UVM_KMF_ZERO : UVM_KMF_VAONLY);
		KT_ASSERT(va[i] != 0);
	}
	for (int i = 0; i < 6; i += 2)
		uvm_km_free(kernel_map, va[i], (vsize_t)(i + 1) * PAGE_SIZE, UVM_KMF_VAONLY);
	for (int i = 1; i < 6; i += 2)
		uvm_km_free(kernel_map, va[i], (vsize_t)(i + 1) * PAGE_SIZE, UVM_KMF_WIRED);
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_ZERO);
	KT_ASSERT(pg != nullptr);
	uvm_pagefree(pg);	// still zero: kept as known-zero, and checked
	KT_EXPECT(true);
}

KTEST(debug_vmcheck, DISABLED_uvm_map_over_an_entered_page)
{
	ktest_console_to_host();
	uvm_env_boot();
	vaddr_t va = uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_VAONLY);
	uvm_km_free(kernel_map, va, PAGE_SIZE, UVM_KMF_VAONLY);
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	pmap_kenter_pa(va, VM_PAGE_TO_PHYS(pg), VM_PROT_READ, 0);
	(void)uvm_map(kernel_map, &va, PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_ALL, UVM_PROT_ALL, UVM_INH_NONE, UVM_ADV_RANDOM,
	    UVM_FLAG_FIXED));
}

KTEST(debug_vmcheck, DISABLED_a_stale_hint_stops_the_unmap)
{
	ktest_console_to_host();
	uvm_env_boot();
	const vaddr_t va = uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_VAONLY);
	static struct vm_map_entry stray;
	kernel_map->hint = &stray;
	uvm_debug_check_map = 1;
	uvm_km_free(kernel_map, va, PAGE_SIZE, UVM_KMF_VAONLY);
}

KTEST(debug_vmcheck, DISABLED_a_dirty_page_freed_as_known_zero)
{
	ktest_console_to_host();
	uvm_env_boot();
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_ZERO);
	const vaddr_t va = uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_VAONLY);
	pmap_kenter_pa(va, VM_PAGE_TO_PHYS(pg), VM_PROT_READ | VM_PROT_WRITE, 0);
	((uint32_t *)va)[7] = 1;
	pmap_kremove(va, PAGE_SIZE);
	pg->flags |= PG_ZERO;
	uvm_pagefree(pg);
}

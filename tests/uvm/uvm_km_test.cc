// Kernel memory: the kinds of uvm_km_alloc, failures without partial
// results, the page source of the arenas, u-areas.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "sys/kthread.h"
#include "lib/libkern/libkern.h"
#include <stdarg.h>
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "arch/arm/include/param.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"

// Exercises kernel address space and page allocation by taking ranges from kernel_map, asking the
// pmap which pages back them, and comparing the free page count before and after. Apart from the
// sizing test, the tests start with uvm_env_boot, and counts are compared only with values saved
// inside the same test. Ranges go back with the kind flag they were allocated with, since that
// flag decides how their pages are released. Two small helpers run as callbacks and leave their
// result in a global: a thread body that records its stack address, and a printf-like function
// that collects text.
extern int nkmempages;
void kmeminit_nkmempages(void);

KTEST(uvm_km, kmem_range_size_bounds)
{
	// Both figures are in pages. The results follow two thirds of physmem between a floor and a
	// ceiling: 6000 gives 4000, 1000 is raised to 2048, and 60000 would give 40000 but is cut to
	// 24576.
	const struct {
		int physmem, pages;
	// At most half the kernel's range: a 512 MiB board keeps room in the
	// map for what is not kmem.
	} cases[] = {{1000, 2048}, {3072, 2048}, {6000, 4000}, {30000, 20000}, {60000, 24576},
	    {131072, 24576}};
	for (const auto &c : cases) {
		physmem = c.physmem;
		// Cleared so that a value left by the previous case cannot pass for this one's result.
		nkmempages = 0;
		kmeminit_nkmempages();
		KT_EXPECT_EQ(nkmempages, c.pages);
	}
}

KTEST(uvm_km, address_only_pageable_and_wired)
{
	uvm_env_boot();
	paddr_t pa;
	vaddr_t va = uvm_km_alloc(kernel_map, 3 * PAGE_SIZE, 0, UVM_KMF_VAONLY);
	KT_ASSERT(va != 0);
	KT_EXPECT(!pmap_extract(pmap_kernel(), va, &pa));
	uvm_km_free(kernel_map, va, 3 * PAGE_SIZE, UVM_KMF_VAONLY);

	int free0 = uvmexp.free;
	va = uvm_km_alloc(kernel_map, 2 * PAGE_SIZE, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
	KT_ASSERT(va != 0);
	KT_EXPECT(pmap_extract(pmap_kernel(), va + PAGE_SIZE, &pa));
	KT_EXPECT_EQ(*(volatile uint32_t *)(va + PAGE_SIZE + 8), 0u);
	*(volatile uint32_t *)va = 0x12345678;
	// Exactly the two data pages may leave the free count.
	KT_EXPECT_EQ(uvmexp.free, free0 - 2);
	// Bytes 100 to 4195 straddle both pages, so both must be mapped.
	KT_EXPECT(uvm_kernacc((void *)(va + 100), PAGE_SIZE, VM_PROT_READ));
	uvm_km_free(kernel_map, va, 2 * PAGE_SIZE, UVM_KMF_WIRED);
	KT_EXPECT_EQ(uvmexp.free, free0);
	KT_EXPECT(!pmap_extract(pmap_kernel(), va, &pa));

	// Pageable: pages appear on first touch (through the kernel-abort
	// path) or by faulting explicitly, and go with the range.
	va = uvm_km_alloc(kernel_map, 2 * PAGE_SIZE, 0, UVM_KMF_PAGEABLE);
	KT_ASSERT(va != 0);
	KT_EXPECT(!pmap_extract(pmap_kernel(), va, &pa));
	KT_EXPECT_EQ(*(volatile uint32_t *)(va + PAGE_SIZE + 4), 0u);	// a zero page
	*(volatile uint32_t *)(va + PAGE_SIZE) = 7;
	KT_EXPECT(pmap_extract(pmap_kernel(), va + PAGE_SIZE, &pa));
	KT_EXPECT(!pmap_extract(pmap_kernel(), va, &pa));
	// Pageable memory belongs to the kernel object, and only the touched page was created.
	KT_EXPECT_EQ(uvm_kernel_object->uo_npages, 1);
	uvm_km_free(kernel_map, va, 2 * PAGE_SIZE, UVM_KMF_PAGEABLE);
	KT_EXPECT_EQ(uvm_kernel_object->uo_npages, 0);
	KT_EXPECT_EQ(uvmexp.free, free0);
}

KTEST(uvm_km, wired_nowait_without_pages_fails_and_leaves_the_map)
{
	uvm_env_boot();
	// Static because 40000 pointers are far too many for a kernel stack. It must have a slot for
	// each free page and one for the final null.
	static struct vm_page *held[40000];
	int n = 0;
	struct lwp *l = curlwp;
	pri_t saved = l->l_priority;
	l->l_priority = PRI_KTHREAD;
	while ((held[n] = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_USERESERVE)) != nullptr)
		n++;
	l->l_priority = saved;
	// Taken after the drain. A wired allocation needs addresses as well as pages, so equal values
	// afterwards show that the address range was given back.
	int entries = kernel_map->nentries;
	vsize_t size = kernel_map->size;
	// Without UVM_KMF_NOWAIT the call could sleep for pages that this very thread is holding.
	vaddr_t va = uvm_km_alloc(kernel_map, 2 * PAGE_SIZE, 0,
	    UVM_KMF_WIRED | UVM_KMF_NOWAIT);
	KT_EXPECT_EQ(va, 0u);
	KT_EXPECT_EQ(kernel_map->nentries, entries);
	KT_EXPECT_EQ(kernel_map->size, size);
	for (int i = 0; i < n; i++) {
		held[i]->flags &= ~PG_BUSY;
		uvm_pagefree(held[i]);
	}
}

KTEST(uvm_km, pgremove_intrsafe_frees_exactly_the_mapped_pages)
{
	uvm_env_boot();
	vaddr_t va = uvm_km_alloc(kernel_map, 40 * PAGE_SIZE, 0, UVM_KMF_VAONLY);
	KT_ASSERT(va != 0);
	int free0 = uvmexp.free;
	int mapped = 0;
	for (int i = 0; i < 40; i++) {
		// Leaves 13 holes (1, 4, up to 37) and 27 mapped pages, so the removal must step over
		// gaps.
		if (i % 3 == 1)
			continue;	// holes
		struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
		pg->flags &= ~PG_BUSY;
		pmap_kenter_pa(va + (vaddr_t)i * PAGE_SIZE, pg->phys_addr,
		    VM_PROT_READ | VM_PROT_WRITE, 0);
		mapped++;
	}
	pmap_update(pmap_kernel());
	KT_EXPECT_EQ(uvmexp.free, free0 - mapped);
	// Pages entered by pmap_kenter_pa here have no owning object, so the removal can find them
	// only through their mappings. The address range itself stays allocated until uvm_km_free.
	uvm_km_pgremove_intrsafe(kernel_map, va, va + 40 * PAGE_SIZE);
	pmap_update(pmap_kernel());
	KT_EXPECT_EQ(uvmexp.free, free0);
	paddr_t pa;
	bool any = false;
	for (int i = 0; i < 40; i++)
		any = any || pmap_extract(pmap_kernel(), va + (vaddr_t)i * PAGE_SIZE, &pa);
	KT_EXPECT(!any);
	uvm_km_free(kernel_map, va, 40 * PAGE_SIZE, UVM_KMF_VAONLY);
}

KTEST(uvm_km, kernacc_needs_every_page_mapped)
{
	uvm_env_boot();
	vaddr_t va = uvm_km_alloc(kernel_map, 2 * PAGE_SIZE, 0, UVM_KMF_WIRED);
	KT_ASSERT(va != 0);
	uvm_km_free(kernel_map, va + PAGE_SIZE, PAGE_SIZE, UVM_KMF_WIRED);
	KT_EXPECT(uvm_kernacc((void *)va, PAGE_SIZE, VM_PROT_READ));
	// Starts in the middle of the mapped page and ends in the middle of the freed one.
	KT_EXPECT(!uvm_kernacc((void *)(va + PAGE_SIZE / 2), PAGE_SIZE, VM_PROT_READ));
	uvm_km_free(kernel_map, va, PAGE_SIZE, UVM_KMF_WIRED);
}

KTEST(uvm_km, kmem_takes_its_pages_from_the_page_allocator)
{
	uvm_env_boot();
	// The arenas' own bookkeeping takes pages the first time.
	kmem_free(kmem_alloc(3 * PAGE_SIZE, KM_SLEEP), 3 * PAGE_SIZE);
	int free0 = uvmexp.free;
	void *p = kmem_alloc(3 * PAGE_SIZE, KM_SLEEP);
	KT_ASSERT(p != nullptr);
	memset(p, 0xEE, 3 * PAGE_SIZE);
	// Not an equality, because the arenas may take more than the three pages asked for.
	KT_EXPECT(uvmexp.free <= free0 - 3);
	kmem_free(p, 3 * PAGE_SIZE);
	KT_EXPECT_EQ(uvmexp.free, free0);
}

KTEST(uvm_km, uareas_are_wired_kernel_stacks)
{
	uvm_env_boot();
	vaddr_t a = uvm_uarea_system_alloc();
	KT_ASSERT(a != 0);
	KT_EXPECT(a >= vm_map_min(kernel_map) && a + USPACE <= vm_map_max(kernel_map));
	paddr_t pa;
	// A stack page cannot be left to demand faulting, as handling the fault needs a stack.
	for (vaddr_t v = a; v < a + USPACE; v += PAGE_SIZE)
		KT_EXPECT(pmap_extract(pmap_kernel(), v, &pa));
	memset((void *)a, 0, USPACE);
	uvm_uarea_system_free(a);
}

namespace {

vaddr_t kt_stack_addr;

void
kt_body(void *)
{
	int local;
	// The address of a local shows which stack the thread really runs on.
	kt_stack_addr = (vaddr_t)&local;
	kthread_exit(0);
}

} // namespace

KTEST(uvm_km, kernel_threads_run_on_vm_uareas)
{
	uvm_env_boot();
	lwpinit();
	kthread_sysinit();
	struct lwp *l;
	KT_ASSERT(kthread_create(PRI_NONE, KTHREAD_MUSTJOIN, nullptr, kt_body, nullptr,
	    &l, "vmstack") == 0);
	// Fetched before the join, after which l may no longer be used.
	vaddr_t ua = uvm_lwp_getuarea(l);
	struct vm_map_entry *e;
	KT_EXPECT(uvm_map_lookup_entry(kernel_map, ua, &e));
	KT_EXPECT((e->flags & UVM_MAP_STATIC) == 0);	// not the kmem range
	KT_EXPECT_EQ(kthread_join(l), 0);
	KT_EXPECT(kt_stack_addr > ua && kt_stack_addr < ua + USPACE);
}

namespace {

char whatis_text[512];

void
whatis_capture(const char *fmt, ...)
{
	// Appends, so output printed in several calls ends up as one string; vsnprintf cuts off what
	// does not fit.
	size_t used = strlen(whatis_text);
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(whatis_text + used, sizeof(whatis_text) - used, fmt, ap);
	va_end(ap);
}

} // namespace

KTEST(uvm_km, whatis_names_the_kernel_map_entry)
{
	uvm_env_boot();
	vaddr_t va = uvm_km_alloc(kernel_map, 2 * PAGE_SIZE, 0, UVM_KMF_VAONLY);
	KT_ASSERT(va != 0);
	whatis_text[0] = '\0';
	uvm_whatis(va + 0x1234, whatis_capture);
	// Address-only ranges join their neighbours: name the entry found.
	struct vm_map_entry *e;
	KT_ASSERT(uvm_map_lookup_entry(kernel_map, va, &e));
	char want[128];
	snprintf(want, sizeof(want), "%p is %p+%zu from VMMAP %p\n",
	    (void *)(va + 0x1234), (void *)e->start, (size_t)(va + 0x1234 - e->start),
	    kernel_map);
	KT_EXPECT_STREQ(whatis_text, want);
	uvm_km_free(kernel_map, va, 2 * PAGE_SIZE, UVM_KMF_VAONLY);
}

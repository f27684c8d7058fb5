// Physical pages: the segment table, boot-time stealing, the reserves and
// zeroed allocation of the page allocator.

#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/hw.h"
#include "sys/lwp.h"
#include "sys/sched.h"
#include "lib/libkern/libkern.h"
#include "dev/cons.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"

namespace {

char cons_seen[1024];
int cons_len;

void
capture_putc(dev_t, int c)
{
	if (cons_len < (int)sizeof(cons_seen) - 1)
		cons_seen[cons_len++] = (char)c;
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

// These run before the VM system starts: the table is this process's own.
KTEST(uvm_physseg, segments_sorted_and_found)
{
	uvm_setpagesize();
	uvm_page_physload(0x300, 0x380, 0x300, 0x380, 0);
	uvm_page_physload(0x100, 0x180, 0x100, 0x180, 1);
	uvm_page_physload(0x200, 0x210, 0x200, 0x210, 0);
	KT_EXPECT_EQ(vm_nphysseg, 3);
	KT_EXPECT_EQ(vm_physmem[0].start, 0x100u);
	KT_EXPECT_EQ(vm_physmem[1].start, 0x200u);
	KT_EXPECT_EQ(vm_physmem[2].start, 0x300u);
	const struct {
		paddr_t frame;
		int seg, off;
	} cases[] = {
		{0x100, 0, 0}, {0x17f, 0, 0x7f}, {0x180, -1, 0}, {0x20f, 1, 0xf},
		{0x37f, 2, 0x7f}, {0x0ff, -1, 0}, {0x400, -1, 0},
	};
	for (const auto &c : cases) {
		int off = -1;
		KT_EXPECT_EQ(vm_physseg_find(c.frame, &off), c.seg);
		if (c.seg != -1)
			KT_EXPECT_EQ(off, c.off);
	}
}

KTEST(uvm_physseg, a_33rd_segment_is_ignored)
{
	uvm_setpagesize();
	cn_tab = &capture_cons;
	for (int i = 0; i < 33; i++)
		uvm_page_physload(0x1000 + 0x10 * (paddr_t)i, 0x1008 + 0x10 * (paddr_t)i,
		    0x1000 + 0x10 * (paddr_t)i, 0x1008 + 0x10 * (paddr_t)i, 0);
	KT_EXPECT_EQ(vm_nphysseg, 32);
	KT_EXPECT_EQ(vm_physseg_find(0x1000 + 0x10 * 32, nullptr), -1);
	const char *out = cons_seen;
	KT_EXPECT(strstr(out, "\t32 segments allocated, ignoring 0x1200 -> 0x1208\n") != nullptr);
	KT_EXPECT(strstr(out, "\tincrease VM_PHYSSEG_MAX\n") != nullptr);
}

KTEST(uvm_physseg, physget_takes_from_segment_ends_of_free_list_0_first)
{
	uvm_setpagesize();
	uvm_page_physload(0x100, 0x104, 0x100, 0x104, 1);
	uvm_page_physload(0x200, 0x202, 0x201, 0x202, 0);	// first frame in use
	paddr_t pa;
	// Free list 0: its segment's available end is its end.
	KT_ASSERT(uvm_page_physget(&pa));
	KT_EXPECT_EQ(pa, ptoa(0x201));
	KT_EXPECT_EQ(vm_physmem[1].end, 0x201u);
	// That segment has no free frame left, but is still present; now
	// free list 1's first frame.
	KT_ASSERT(uvm_page_physget(&pa));
	KT_EXPECT_EQ(pa, ptoa(0x100));
	KT_EXPECT_EQ(vm_physmem[0].start, 0x101u);
}

KTEST(uvm_page, reserves_keep_pages_for_the_kernel_and_the_pagedaemon)
{
	uvm_env_boot();
	struct lwp *l = curlwp;
	pri_t saved = l->l_priority;
	bool savedk = l->l_kpriority;
	// Take pages until only the kernel reserve is left.
	static struct vm_page *held[40000];
	int n = 0;
	l->l_priority = PRI_KTHREAD;
	while (uvmexp.free > uvmexp.reserve_kernel) {
		held[n] = uvm_pagealloc(nullptr, 0, nullptr, 0);
		KT_ASSERT(held[n] != nullptr);
		n++;
	}
	l->l_priority = 10;
	l->l_kpriority = false;
	KT_EXPECT(uvm_pagealloc(nullptr, 0, nullptr, 0) == nullptr);
	l->l_priority = PRI_KTHREAD;
	while (uvmexp.free > uvmexp.reserve_pagedaemon) {
		held[n] = uvm_pagealloc(nullptr, 0, nullptr, 0);
		KT_ASSERT(held[n] != nullptr);
		n++;
	}
	// Only the page daemon gets the last page.
	KT_EXPECT(uvm_pagealloc(nullptr, 0, nullptr, 0) == nullptr);
	uvm.pagedaemon_lwp = l;
	held[n] = uvm_pagealloc(nullptr, 0, nullptr, 0);
	KT_EXPECT(held[n] != nullptr);
	if (held[n] != nullptr)
		n++;
	uvm.pagedaemon_lwp = nullptr;
	l->l_priority = saved;
	l->l_kpriority = savedk;
	for (int i = 0; i < n; i++) {
		held[i]->flags &= ~PG_BUSY;
		uvm_pagefree(held[i]);
	}
}

KTEST(uvm_page, zeroed_and_plain_allocations)
{
	uvm_env_boot();
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	KT_ASSERT(pg != nullptr);
	KT_EXPECT_EQ(pg->flags, PG_BUSY | PG_CLEAN | PG_FAKE);
	memset((void *)(KERNEL_BASE + pg->phys_addr), 0x5A, PAGE_SIZE);
	uvm_pagefree(pg);
	// Last freed, first allocated: the dirty page comes back, zeroed.
	struct vm_page *z = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_ZERO);
	KT_ASSERT(z == pg);
	KT_EXPECT_EQ(z->flags & PG_CLEAN, 0);
	const uint8_t *p = (const uint8_t *)(KERNEL_BASE + z->phys_addr);
	bool zero = true;
	for (int i = 0; i < PAGE_SIZE; i++)
		zero = zero && p[i] == 0;
	KT_EXPECT(zero);
	KT_EXPECT(uvm_phys_to_vm_page(z->phys_addr) == z);
	KT_EXPECT(uvm_phys_to_vm_page(hw_ram_base()) == nullptr);
	uvm_pagefree(z);
}

KTEST(uvm_page, a_named_free_list_alone_or_first_and_then_the_others)
{
	uvm_env_boot();
	// This boot puts every page on the default list; list 1 is empty.
	KT_EXPECT(uvm_pagealloc_strat(nullptr, 0, nullptr, 0, UVM_PGA_STRAT_ONLY, 1) == nullptr);
	struct vm_page *pg = uvm_pagealloc_strat(nullptr, 0, nullptr, 0, UVM_PGA_STRAT_FALLBACK, 1);
	KT_ASSERT(pg != nullptr);
	uvm_pagefree(pg);
	pg = uvm_pagealloc_strat(nullptr, 0, nullptr, 0, UVM_PGA_STRAT_ONLY, VM_FREELIST_DEFAULT);
	KT_ASSERT(pg != nullptr);
	uvm_pagefree(pg);
}

KTEST(uvm_page, unbusy_skips_empty_and_dontcare_entries)
{
	uvm_env_boot();
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
	struct vm_page *pgs[3] = {nullptr, PGO_DONTCARE, pg};
	uvm_page_unbusy(pgs, 3);
	KT_EXPECT_EQ(pg->flags & PG_BUSY, 0);
	uvm_pagefree(pg);
}

KTEST(uvm_page, physical_lists_contiguous_aligned_and_bounded)
{
	uvm_env_boot();
	int free0 = uvmexp.free;
	struct pglist l;
	KT_ASSERT(uvm_pglistalloc(4 * PAGE_SIZE, 0, ~(paddr_t)0, 4 * PAGE_SIZE, 0, &l, 1, 0) == 0);
	struct vm_page *first = TAILQ_FIRST(&l);
	KT_EXPECT_EQ(first->phys_addr % (4 * PAGE_SIZE), 0u);
	paddr_t expect = first->phys_addr;
	int n = 0;
	struct vm_page *pg;
	TAILQ_FOREACH(pg, &l, pageq) {
		KT_EXPECT_EQ(pg->phys_addr, expect);
		KT_EXPECT_EQ(pg->pqflags & PQ_FREE, 0);
		expect += PAGE_SIZE;
		n++;
	}
	KT_EXPECT_EQ(n, 4);
	KT_EXPECT_EQ(uvmexp.free, free0 - 4);
	// Nothing fits under the start of the managed frames.
	struct pglist none;
	KT_EXPECT(uvm_pglistalloc(PAGE_SIZE, 0, UVM_ENV_PHYS_START, 0, 0, &none, 1, 0) != 0);
	uvm_pglistfree(&l);
	KT_EXPECT_EQ(uvmexp.free, free0);

	// Three pages on a 16 KiB boundary; 8 KiB never across a 16 KiB line;
	// a boundary smaller than the size is refused.
	KT_ASSERT(uvm_pglistalloc(3 * PAGE_SIZE, 0, ~(paddr_t)0, 16384, 0, &l, 3, 0) == 0);
	KT_EXPECT_EQ(TAILQ_FIRST(&l)->phys_addr % 16384, 0u);
	KT_EXPECT_EQ(TAILQ_LAST(&l, pglist)->phys_addr, TAILQ_FIRST(&l)->phys_addr + 2 * PAGE_SIZE);
	uvm_pglistfree(&l);
	for (int i = 0; i < 8; i++) {
		KT_ASSERT(uvm_pglistalloc(8192, 0, ~(paddr_t)0, 0, 16384, &l, 1, 0) == 0);
		const paddr_t a = TAILQ_FIRST(&l)->phys_addr;
		KT_EXPECT_EQ(a / 16384, (a + 8191) / 16384);
		uvm_pglistfree(&l);
	}
	KT_EXPECT_EQ(uvm_pglistalloc(65536, 0, ~(paddr_t)0, 0, 32768, &l, 1, 0), EINVAL);
	// Too few pages in the range: nothing taken.
	const paddr_t lo = first->phys_addr;
	KT_EXPECT_EQ(uvm_pglistalloc(64 * PAGE_SIZE, lo, lo + 16 * PAGE_SIZE, 0, 0, &l, 64, 0),
	    ENOMEM);
	KT_EXPECT_EQ(uvmexp.free, free0);
}

KTEST(uvm_page, idle_zeroing_fills_the_zeroed_queues)
{
	uvm_env_boot();
	KT_EXPECT_EQ(uvmexp.zeropages, 0);
	uvm_pageidlezero();	// off by default
	KT_EXPECT_EQ(uvmexp.zeropages, 0);
	vm_page_zero_enable = true;
	uvm.cpus[0]->page_idle_zero = true;
	int free0 = uvmexp.free;
	uvm_pageidlezero();
	KT_EXPECT(uvmexp.zeropages > 0);
	KT_EXPECT_EQ(uvmexp.free, free0);
	// A zeroed allocation now takes a zeroed page without zeroing it.
	int hits = uvmexp.pga_zerohit;
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_ZERO);
	KT_ASSERT(pg != nullptr);
	KT_EXPECT_EQ(uvmexp.pga_zerohit, hits + 1);
	uvm_pagefree(pg);
	vm_page_zero_enable = false;
}

namespace {

const struct uvm_pagerops lookup_ops = {};

// What is in the object: a page per present slot, or none.
struct vm_page *lookup_model[16];

bool
lookups_match(struct uvm_object *uobj)
{
	// Every slot, one past the end and in both directions, so that each
	// lookup starts from the hint the one before left.
	for (int pass = 0; pass < 2; pass++)
		for (int k = 0; k <= 16; k++) {
			const int i = pass == 0 ? k : 16 - k;
			struct vm_page *want = i < 16 ? lookup_model[i] : nullptr;
			if (uvm_pagelookup(uobj, ptoa((voff_t)i)) != want)
				return false;
		}
	return true;
}

} // namespace

// Pages entered and freed in orders a file meets (appended behind a
// reader, filled in below, the last one freed): each lookup between the
// steps finds exactly the pages present.
KTEST(uvm_page, lookups_find_exactly_the_pages_present_in_every_order)
{
	uvm_env_boot();
	// Each step: a slot, entered when absent and freed when present.
	static const struct {
		const char *name;
		int steps[12];
	} cases[] = {
		{"ascending", {0, 1, 2, 3, 4, 5, 6, 7, -1}},
		{"descending", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1}},
		{"appended past a gap", {0, 1, 8, 9, 12, 3, 2, -1}},
		{"last freed, then appended", {0, 1, 2, 2, 1, 5, 1, -1}},
		{"first freed", {4, 5, 6, 4, 0, 15, 4, -1}},
		{"filled in below", {10, 11, 2, 3, 6, 7, 14, 5, -1}},
	};
	for (const auto &c : cases) {
		struct uvm_object uobj;
		uvm_obj_init(&uobj, &lookup_ops, true, 1);
		memset(lookup_model, 0, sizeof(lookup_model));
		for (int s = 0; c.steps[s] >= 0; s++) {
			const int i = c.steps[s];
			mutex_enter(uobj.vmobjlock);
			if (lookup_model[i] == nullptr) {
				lookup_model[i] = uvm_pagealloc(&uobj, ptoa((voff_t)i), nullptr, 0);
				KT_ASSERT(lookup_model[i] != nullptr);
			} else {
				mutex_enter(&uvm_pageqlock);
				uvm_pagefree(lookup_model[i]);
				mutex_exit(&uvm_pageqlock);
				lookup_model[i] = nullptr;
			}
			const bool ok = lookups_match(&uobj);
			mutex_exit(uobj.vmobjlock);
			if (!ok)
				printf("%s: wrong after step %d\n", c.name, s);
			KT_ASSERT(ok);
		}
		mutex_enter(uobj.vmobjlock);
		mutex_enter(&uvm_pageqlock);
		for (int i = 0; i < 16; i++)
			if (lookup_model[i] != nullptr)
				uvm_pagefree(lookup_model[i]);
		mutex_exit(&uvm_pageqlock);
		mutex_exit(uobj.vmobjlock);
		uvm_obj_destroy(&uobj, true);
	}
}

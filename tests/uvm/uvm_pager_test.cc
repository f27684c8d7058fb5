// The pager map: a full map refuses callers that may not wait, the page
// daemon then takes the emergency window, and giving the window back
// leaves the pager map as it was. The end of a pageout gives its pages
// back.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pager.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"

KTEST(uvm_pager, a_full_pager_map_leaves_the_daemon_its_emergency_window)
{
	uvm_env_boot();
	uvm_pager_init();
	struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_ZERO);
	KT_ASSERT(pg != nullptr);
	struct vm_page *pgs[16];
	for (auto &p : pgs)
		p = pg;

	static vaddr_t kvas[64];
	const int n = (int)(pager_map_size / (16 * PAGE_SIZE));
	KT_ASSERT(n <= 64);
	for (int i = 0; i < n; i++) {
		kvas[i] = uvm_pagermapin(pgs, 16, UVMPAGER_MAPIN_READ);
		KT_ASSERT(kvas[i] != 0);
	}
	KT_EXPECT(uvm_pageratop(kvas[3] + 5 * PAGE_SIZE) == pg);
	*(volatile uint32_t *)(kvas[0] + 8) = 0x5a5a;
	KT_EXPECT_EQ(*(volatile uint32_t *)(kvas[n - 1] + 8), 0x5a5au);	// the same page
	KT_EXPECT_EQ(uvm_pagermapin(pgs, 1, 0), 0u);

	// The daemon gets the emergency window instead.
	struct lwp *saved = uvm.pagedaemon_lwp;
	uvm.pagedaemon_lwp = curlwp;
	const vaddr_t e = uvm_pagermapin(pgs, 16, 0);
	KT_EXPECT(e != 0);
	KT_EXPECT(uvm_pager_emerg_inuse());
	KT_EXPECT_EQ(*(volatile uint32_t *)(e + 8), 0x5a5au);
	uvm_pagermapout(e, 16);
	KT_EXPECT(!uvm_pager_emerg_inuse());
	uvm.pagedaemon_lwp = saved;
	// Still full: the window's return did not touch the pager map.
	KT_EXPECT_EQ(uvm_pagermapin(pgs, 1, 0), 0u);

	uvm_pagermapout(kvas[7], 16);
	const vaddr_t again = uvm_pagermapin(pgs, 16, 0);
	KT_EXPECT_EQ(again, kvas[7]);
	for (int i = 0; i < n; i++)
		uvm_pagermapout(kvas[i], 16);
	uvm_pagefree(pg);
}

// Windows given back are kept for the next transfer of their size and
// colour: two transfers at once never share one, a kept window of the
// wrong colour is not handed out, and a transfer of another size that
// finds the map full gets the kept windows' room.
KTEST(uvm_pager, kept_windows_serve_one_transfer_each_and_give_way_when_full)
{
	uvm_env_boot();
	uvm_pager_init();
	struct vm_page *a = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_ZERO);
	struct vm_page *b = uvm_pagealloc(nullptr, 0, nullptr, UVM_PGA_ZERO);
	KT_ASSERT(a != nullptr && b != nullptr);
	struct vm_page *pa[16], *pb[32];
	for (int i = 0; i < 32; i++) {
		pa[i % 16] = a;
		pb[i] = b;
	}

	const vaddr_t first = uvm_pagermapin(pa, 16, UVMPAGER_MAPIN_READ);
	KT_ASSERT(first != 0);
	uvm_pagermapout(first, 16);
	const vaddr_t wa = uvm_pagermapin(pa, 16, UVMPAGER_MAPIN_READ);
	const vaddr_t wb = uvm_pagermapin(pb, 16, UVMPAGER_MAPIN_READ);
	KT_ASSERT(wa != 0 && wb != 0);
	KT_EXPECT_EQ(wa, first);
	KT_EXPECT(wb < wa || wb >= wa + 16 * PAGE_SIZE);
	*(volatile uint32_t *)(wa + 8) = 0xaaaa;
	*(volatile uint32_t *)(wb + 8) = 0xbbbb;
	KT_EXPECT(uvm_pageratop(wa + 15 * PAGE_SIZE) == a);
	KT_EXPECT(uvm_pageratop(wb) == b);
	KT_EXPECT_EQ(*(volatile uint32_t *)(wa + 15 * PAGE_SIZE + 8), 0xaaaau);
	uvm_pagermapout(wa, 16);
	uvm_pagermapout(wb, 16);

	// Two colours: the kept window of one is no window for the other.
	struct vm_page *col[2] = {nullptr, nullptr}, *spare[4];
	int nspare = 0;
	while (col[0] == nullptr || col[1] == nullptr) {
		KT_ASSERT(nspare < 4);
		struct vm_page *pg = uvm_pagealloc(nullptr, 0, nullptr, 0);
		KT_ASSERT(pg != nullptr);
		spare[nspare++] = pg;
		col[(pg->phys_addr >> PAGE_SHIFT) & 1] = pg;
	}
	const int ncolors = uvmexp.ncolors, colormask = uvmexp.colormask;
	uvmexp.ncolors = 2;
	uvmexp.colormask = 1;
	const vaddr_t even = uvm_pagermapin(&col[0], 1, 0);
	KT_EXPECT(even != 0 && ((even >> PAGE_SHIFT) & 1) == 0);
	uvm_pagermapout(even, 1);
	const vaddr_t odd = uvm_pagermapin(&col[1], 1, 0);
	KT_EXPECT(odd != 0 && ((odd >> PAGE_SHIFT) & 1) == 1);
	uvm_pagermapout(odd, 1);
	uvmexp.ncolors = ncolors;
	uvmexp.colormask = colormask;

	// Full but for kept windows: a transfer of another size still gets in,
	// one larger than any hole the filling left.
	static vaddr_t kvas[64];
	const int n = (int)(pager_map_size / (16 * PAGE_SIZE));
	KT_ASSERT(n <= 64);
	int got = 0;
	while (got < n && (kvas[got] = uvm_pagermapin(pa, 16, 0)) != 0)
		got++;
	KT_ASSERT(got > 4);
	KT_EXPECT_EQ(uvm_pagermapin(pa, 16, 0), 0u);
	for (int i = 0; i < 4; i++)
		uvm_pagermapout(kvas[--got], 16);
	const vaddr_t other = uvm_pagermapin(pb, 32, 0);
	KT_EXPECT(other != 0);
	if (other != 0) {
		KT_EXPECT(uvm_pageratop(other + 31 * PAGE_SIZE) == b);
		uvm_pagermapout(other, 32);
	}
	while (got > 0)
		uvm_pagermapout(kvas[--got], 16);
	for (int i = 0; i < nspare; i++)
		uvm_pagefree(spare[i]);
	uvm_pagefree(a);
	uvm_pagefree(b);
}

// A transfer's window given back leaves no mapping at its addresses and
// the pages to their object, with what was written through the window.
KTEST(uvm_pager, a_window_given_back_leaves_its_pages_to_their_object)
{
	uvm_env_boot();
	uvm_pager_init();
	static const struct uvm_pagerops plain = {};
	struct uvm_object obj;
	uvm_obj_init(&obj, &plain, true, 1);
	struct vm_page *pgs[3];
	for (int i = 0; i < 3; i++) {
		pgs[i] = uvm_pagealloc(&obj, (voff_t)i * PAGE_SIZE, nullptr, UVM_PGA_ZERO);
		KT_ASSERT(pgs[i] != nullptr);
	}
	const vaddr_t kva = uvm_pagermapin(pgs, 3, UVMPAGER_MAPIN_READ);
	KT_ASSERT(kva != 0);
	for (int i = 0; i < 3; i++)
		*(volatile uint32_t *)(kva + ptoa(i) + 8) = 0x5a00u + (uint32_t)i;
	uvm_pagermapout(kva, 3);
	for (int i = 0; i < 3; i++) {
		paddr_t pa;
		KT_EXPECT(!pmap_extract(pmap_kernel(), kva + ptoa(i), &pa));
		KT_EXPECT(pgs[i]->uobject == &obj);
		KT_EXPECT_EQ(pgs[i]->pqflags & PQ_FREE, 0);
		KT_EXPECT(uvm_pagelookup(&obj, (voff_t)ptoa(i)) == pgs[i]);
	}
	const vaddr_t again = uvm_pagermapin(pgs, 3, 0);
	KT_ASSERT(again != 0);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(*(volatile uint32_t *)(again + ptoa(i) + 8), 0x5a00u + (uint32_t)i);
	uvm_pagermapout(again, 3);
	mutex_enter(obj.vmobjlock);
	for (auto *pg : pgs)
		uvm_pagefree(pg);
	mutex_exit(obj.vmobjlock);
	uvm_obj_destroy(&obj, true);
}

// The end of a pageout takes its pages off the paging count and frees
// them, one page as well as several.
KTEST(uvm_pager, finished_pageouts_leave_the_paging_count_and_free_the_pages)
{
	uvm_env_boot();
	static const struct uvm_pagerops plain = {};
	struct uvm_object obj;
	uvm_obj_init(&obj, &plain, true, 1);
	for (int n = 1; n <= 2; n++) {
		const int paging = uvmexp.paging, free = uvmexp.free;
		struct vm_page *pgs[2];
		for (int i = 0; i < n; i++) {
			pgs[i] = uvm_pagealloc(&obj, (voff_t)i * PAGE_SIZE, nullptr, 0);
			KT_ASSERT(pgs[i] != nullptr);
			pgs[i]->flags |= PG_PAGEOUT;
		}
		uvmexp.paging += n;
		uvm_aio_aiodone_pages(pgs, n, true, 0);
		KT_EXPECT_EQ(uvmexp.paging, paging);
		KT_EXPECT_EQ(uvmexp.free, free);
		uvmexp.paging = paging;
	}
	uvm_obj_destroy(&obj, true);
}

KTEST(uvm_io, copies_with_a_foreign_address_space_up_to_the_user_end)
{
	uvm_env_boot();
	struct vmspace *vm = uvm_env_vmspace();
	vaddr_t va = 0x00500000;
	KT_ASSERT(uvm_map(&vm->vm_map, &va, 3 * PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL,
	        UVM_FLAG_FIXED | UVM_FLAG_COW)) == 0);
	static uint8_t src[9000], dst[9000];
	for (size_t i = 0; i < sizeof(src); i++)
		src[i] = (uint8_t)(i * 13 + 1);
	struct iovec iov = {src, sizeof(src)};
	struct uio uio = {&iov, 1, (off_t)(va + 100), (int)sizeof(src), UIO_WRITE, proc0.p_vmspace};
	KT_EXPECT_EQ(uvm_io(&vm->vm_map, &uio, 0), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	uint8_t b = 0;
	KT_EXPECT_EQ(uvm_env_read(&vm->vm_map, va + 100 + 5000, &b), 0);
	KT_EXPECT_EQ(b, src[5000]);
	iov = {dst, sizeof(dst)};
	uio = {&iov, 1, (off_t)(va + 100), (int)sizeof(dst), UIO_READ, proc0.p_vmspace};
	KT_EXPECT_EQ(uvm_io(&vm->vm_map, &uio, 0), 0);
	KT_EXPECT_EQ(memcmp(src, dst, sizeof(src)), 0);

	// Crossing the end of user space: only the part below it moves.
	vaddr_t top = 0xC0000000 - PAGE_SIZE;
	KT_ASSERT(uvm_map(&vm->vm_map, &top, PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL,
	        UVM_FLAG_FIXED | UVM_FLAG_COW)) == 0);
	iov = {src, 200};
	uio = {&iov, 1, (off_t)(0xC0000000 - 50), 200, UIO_WRITE, proc0.p_vmspace};
	KT_EXPECT_EQ(uvm_io(&vm->vm_map, &uio, 0), 0);
	KT_EXPECT_EQ(uio.uio_resid, 150);
	// Unmapped: the extraction fails.
	iov = {dst, 10};
	uio = {&iov, 1, (off_t)0x00700000, 10, UIO_READ, proc0.p_vmspace};
	KT_EXPECT(uvm_io(&vm->vm_map, &uio, 0) != 0);
	uvmspace_free(vm);
}

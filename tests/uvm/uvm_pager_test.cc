// The pager map: a full map refuses callers that may not wait, the page
// daemon then takes the emergency window, and giving the window back
// leaves the pager map as it was.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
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

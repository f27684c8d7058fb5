// The page daemon's thresholds, the policy's settings and scan, the
// reclaimability rule and the daemon's own wait for memory (no swap here:
// swap counts as full).

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "dev/cons.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_aobj.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pdpolicy.h"
#include "uvm/uvm_pdaemon.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"
#include "tests/kern/sync/sync_env.h"
#include "sys/callout.h"
#include "sys/sched.h"
#include "sys/cpu.h"
#include "sys/vmem.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"

// This kernel has no swap layer.

namespace {

char cons_seen[512];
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

// The clock, for the test's LWP asleep with a timeout: ticks until the
// sleeper is back.
volatile bool clock_stop;

void
clock_lwp(void *)
{
	while (!clock_stop) {
		hardclock_ticks = hardclock_ticks + 1;
		callout_hardclock();
		callout_softclock(nullptr);
		yield();
	}
}

struct tune_case {
	int npages, extra, reserve;
	int freemin, freetarg, wiredmax;
};

} // namespace

KTEST(uvm_pdaemon, thresholds_follow_memory_size_and_extra_pages)
{
	uvm_env_boot();
	const int saved_npages = uvmexp.npages, saved_res = uvmexp.reserve_kernel;
	const int saved_min = uvmexp.freemin, saved_targ = uvmexp.freetarg;
	const int saved_wmax = uvmexp.wiredmax;
	static const struct tune_case cases[] = {
		{16384, 0, 5, 81, 108, 5461},
		{4096, 0, 5, 32, 42, 1365},
		{4096, 10, 5, 32, 52, 1365},
		{1000000, 0, 5, 256, 341, 333333},
		{300000, 0, 5, 256, 341, 100000},
		{51000, 0, 5, 255, 340, 17000},
		{6400, 0, 5, 32, 42, 2133},
		{6600, 0, 5, 33, 44, 2200},
		{16384, 0, 80, 81, 108, 5461},
		{16384, 0, 81, 82, 109, 5461},
		{16384, 0, 400, 401, 534, 5461},
	};
	for (const auto &c : cases) {
		uvmexp.reserve_kernel = c.reserve;
		uvmexp.npages = c.npages;
		uvm_extrapages += c.extra;
		uvmpd_tune();
		KT_EXPECT_EQ(uvmexp.freemin, c.freemin);
		KT_EXPECT_EQ(uvmexp.freetarg, c.freetarg);
		KT_EXPECT_EQ(uvmexp.wiredmax, c.wiredmax);
		KT_EXPECT_EQ(uvm_extrapages, 0);
	}
	uvmexp.npages = saved_npages;
	uvmexp.reserve_kernel = saved_res;
	uvmexp.freemin = saved_min;
	uvmexp.freetarg = saved_targ;
	uvmexp.wiredmax = saved_wmax;
}

KTEST(uvm_pdaemon, minimum_shares_stay_below_96_percent)
{
	uvm_env_boot();
	struct uvm_pctparam *filemin = uvmpdpol_param("filemin");
	KT_ASSERT(filemin != nullptr);
	// anonmin 10 and execmin 5 by default.
	KT_EXPECT_EQ(uvmpdpol_param_store(filemin, 81), EINVAL);
	KT_EXPECT_EQ(filemin->pct, 10);
	KT_EXPECT_EQ(uvmpdpol_param_store(filemin, 80), 0);
	KT_EXPECT_EQ(filemin->pct, 80);
	KT_EXPECT_EQ(filemin->scaled, 80 * 256 / 100);
	KT_EXPECT_EQ(uvmpdpol_param_store(filemin, -1), EINVAL);
	KT_EXPECT_EQ(uvmpdpol_param_store(filemin, 0), 0);
	KT_EXPECT_EQ(filemin->pct, 0);
	KT_EXPECT_EQ(uvmpdpol_param_store(filemin, 10), 0);
	KT_EXPECT_EQ(uvmpdpol_param_store(uvmpdpol_param("anonmax"), 101), EINVAL);
	KT_EXPECT_EQ(uvmpdpol_param_store(uvmpdpol_param("anonmax"), 100), 0);
	KT_EXPECT_EQ(uvmpdpol_param_store(uvmpdpol_param("anonmax"), 80), 0);
	KT_EXPECT(uvmpdpol_param("nosuch") == nullptr);
}

KTEST(uvm_pdaemon, a_referenced_inactive_page_goes_back_to_the_active_queue)
{
	uvm_env_boot();
	struct uvm_object *uobj = uao_create(PAGE_SIZE, 0);
	struct vm_page *pg = nullptr;
	int npages = 1;
	mutex_enter(uobj->vmobjlock);
	KT_ASSERT(uobj->pgops->pgo_get(uobj, 0, &pg, &npages, 0, VM_PROT_READ, 0, PGO_LOCKED) == 0);
	mutex_enter(&uvm_pageqlock);
	uvm_page_unbusy(&pg, 1);
	uvm_pagedeactivate(pg);
	KT_EXPECT((pg->pqflags & PQ_PRIVATE1) != 0);
	pg->mdpage.pvh_attrs |= PVF_REF;
	mutex_exit(uobj->vmobjlock);
	const int react = uvmexp.pdreact;
	uvmpdpol_scaninit();
	struct vm_page *v;
	while ((v = uvmpdpol_selectvictim()) != nullptr)
		KT_EXPECT(v != pg);
	KT_EXPECT((pg->pqflags & PQ_PRIVATE2) != 0);
	KT_EXPECT_GT(uvmexp.pdreact, react);
	mutex_exit(&uvm_pageqlock);
	uao_detach(uobj);
}

KTEST(uvm_pdaemon, swap_full_and_file_shares_short_clear_every_reactivation)
{
	uvm_env_boot();
	const int f = uvmexp.filepages, e = uvmexp.execpages, a = uvmexp.anonpages;
	uvmexp.filepages = 0;
	uvmexp.execpages = 0;
	uvmexp.anonpages = uvmexp.npages / 2;	// between its shares
	mutex_enter(&uvm_pageqlock);
	uvmpdpol_scaninit();
	bool an, fi, ex;
	uvmpdpol_scanflags(&an, &fi, &ex);
	KT_EXPECT(!an && !fi && !ex);
	// Exec pages over their maximum: anon and file pages are kept.
	uvmexp.anonpages = uvmexp.npages / 2;
	uvmexp.filepages = uvmexp.npages / 4;
	uvmexp.execpages = uvmexp.npages * 2 / 5;
	uvmpdpol_scaninit();
	uvmpdpol_scanflags(&an, &fi, &ex);
	KT_EXPECT(an && fi && !ex);
	mutex_exit(&uvm_pageqlock);
	uvmexp.filepages = f;
	uvmexp.execpages = e;
	uvmexp.anonpages = a;
}

KTEST(uvm_pdaemon, reclaimable_with_swap_full_counts_file_pages)
{
	uvm_env_boot();
	const int f = uvmexp.filepages, e = uvmexp.execpages, w = uvmexp.wired;
	const int act = pdpol_state.s_active;
	KT_EXPECT(uvm_swapisfull());	// no swap in this kernel: always full
	uvmexp.filepages = 2000;
	uvmexp.execpages = 0;
	uvmexp.wired = 100;
	pdpol_state.s_active = 32000 - pdpol_state.s_inactive;
	KT_EXPECT(uvm_reclaimable());	// 1900 >= min(2000, 1280)
	uvmexp.filepages = 1300;
	KT_EXPECT(!uvm_reclaimable());	// 1200 < 1280
	uvmexp.filepages = 1380;
	KT_EXPECT(uvm_reclaimable());	// 1280 >= 1280
	uvmexp.filepages = 1379;
	KT_EXPECT(!uvm_reclaimable());
	// Few pageable pages: a sixteenth of them is the bound.
	pdpol_state.s_active = 1600 - pdpol_state.s_inactive;
	uvmexp.filepages = 200;
	KT_EXPECT(uvm_reclaimable());	// 100 >= 100
	uvmexp.filepages = 199;
	KT_EXPECT(!uvm_reclaimable());
	uvmexp.execpages = 1;
	KT_EXPECT(uvm_reclaimable());	// exec pages count as file pages
	uvmexp.filepages = f;
	uvmexp.execpages = e;
	uvmexp.wired = w;
	pdpol_state.s_active = act;
}

KTEST(uvm_pdaemon, the_daemon_waiting_on_itself_sleeps_an_eighth_of_a_second)
{
	uvm_env_boot();
	struct lwp *saved = uvm.pagedaemon_lwp;
	uvm.pagedaemon_lwp = curlwp;
	KT_EXPECT_EQ(uvmexp.paging, 0);
	struct consdev *savedcn = cn_tab;
	cn_tab = &capture_cons;
	const int savedhz = hz;
	if (hz == 0)
		hz = 100;
	clock_stop = false;
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	(void)sync_lwp_create("clock", SCHED_OTHER, PRI_KERNEL, clock_lwp, nullptr);
	const int t0 = hardclock_ticks;
	uvm_wait("pdtest");
	const int t1 = hardclock_ticks;
	clock_stop = true;
	sync_wait_all();
	cn_tab = savedcn;
	const int h = hz;
	hz = savedhz;
	uvm.pagedaemon_lwp = saved;
	KT_EXPECT(strstr(cons_seen, "pagedaemon: deadlock detected!\n") != nullptr);
	KT_EXPECT_LE(t1 - t0, h / 8);
	KT_EXPECT_GT(t1 - t0, 0);
	uvm_pagedaemon_waiters = 0;
}

namespace {

vmem_t *kick_arena;
volatile bool kick_sleeping;
vmem_addr_t kick_got;

// Asks the arena for more than it has left, once the test sleeps on the
// daemon's channel.
void
kick_lwp(void *)
{
	while (!kick_sleeping)
		yield();
	vmem_addr_t a = 0;
	if (vmem_alloc(kick_arena, 2 * PAGE_SIZE, VM_SLEEP | VM_INSTANTFIT, &a) == 0) {
		kick_got = a;
		vmem_free(kick_arena, a, 2 * PAGE_SIZE);
	}
}

} // namespace

KTEST(uvm_pdaemon, the_kernel_memory_arena_out_of_space_wakes_the_daemon)
{
	uvm_env_boot();
	// A small arena stands in for the kernel-memory arena, nearly full.
	vmem_t *saved = kmem_arena;
	kick_arena = vmem_create("kicktest", 0x100000, 16 * PAGE_SIZE, PAGE_SIZE, nullptr,
	    nullptr, nullptr, 0, VM_SLEEP, IPL_VM);
	KT_ASSERT(kick_arena != nullptr);
	vmem_addr_t va[15];
	for (vmem_addr_t &v : va)
		KT_ASSERT_EQ(vmem_alloc(kick_arena, PAGE_SIZE, VM_NOSLEEP | VM_INSTANTFIT, &v), 0);
	kmem_arena = kick_arena;
	KT_EXPECT(uvm_km_va_starved_p());
	kick_sleeping = false;
	kick_got = 0;
	(void)sync_lwp_create("kick", SCHED_OTHER, PRI_KERNEL, kick_lwp, nullptr);
	// Asleep where the daemon sleeps: the arena's kick is what wakes us.
	mutex_spin_enter(&uvm_fpageqlock);
	kick_sleeping = true;
	const int error = mtsleep(&uvm.pagedaemon, PNORELOCK, "kicktest", 0, &uvm_fpageqlock);
	KT_EXPECT_EQ(error, 0);
	KT_EXPECT_EQ(kick_got, (vmem_addr_t)0);
	// Space comes back: the waiting request is served.
	for (vmem_addr_t v : va)
		vmem_free(kick_arena, v, PAGE_SIZE);
	sync_wait_all();
	kmem_arena = saved;
	KT_EXPECT(kick_got != 0);
	vmem_destroy(kick_arena);
}

namespace {

volatile bool kick_armed, kick_done;

// Kicks the daemon once the test sleeps on its channel.
void
kicker_lwp(void *)
{
	while (!kick_armed)
		yield();
	mutex_spin_enter(&uvm_fpageqlock);
	uvm_kick_pdaemon();
	mutex_spin_exit(&uvm_fpageqlock);
	kick_done = true;
}

// Ticks only after the kick, so a wakeup always comes first.
void
late_clock_lwp(void *)
{
	while (!kick_done)
		yield();
	while (!clock_stop) {
		hardclock_ticks = hardclock_ticks + 1;
		callout_hardclock();
		callout_softclock(nullptr);
		yield();
	}
}

} // namespace

// The daemon is woken below its minimum, below its target when the
// policy wants a scan, and left asleep otherwise.
KTEST(uvm_pdaemon, kicks_by_free_pages_paging_and_the_policy)
{
	uvm_env_boot();
	const int savedhz = hz;
	if (hz == 0)
		hz = 100;
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	const int s_free = uvmexp.free, s_paging = uvmexp.paging;
	const int s_min = uvmexp.freemin, s_targ = uvmexp.freetarg;
	const int s_inact = pdpol_state.s_inactive, s_arg = pdpol_state.s_inactarg;
	static const struct {
		int free, paging, inactive;
		bool woken;
	} cases[] = {
		{99, 0, 50, true},	// below the minimum (100)
		{100, 0, 50, false},	// at it, the policy content
		{60, 39, 50, true},
		{60, 40, 50, false},
		{149, 0, 49, true},	// below the target (150), the policy short
		{150, 0, 49, false},
		{149, 0, 50, false},
		{100, 49, 49, true},
	};
	for (const auto &c : cases) {
		mutex_spin_enter(&uvm_fpageqlock);
		uvmexp.free = c.free;
		uvmexp.paging = c.paging;
		uvmexp.freemin = 100;
		uvmexp.freetarg = 150;
		pdpol_state.s_inactive = c.inactive;
		pdpol_state.s_inactarg = 50;
		mutex_spin_exit(&uvm_fpageqlock);
		kick_armed = false;
		kick_done = false;
		clock_stop = false;
		(void)sync_lwp_create("kicker", SCHED_OTHER, PRI_KERNEL, kicker_lwp, nullptr);
		(void)sync_lwp_create("clock", SCHED_OTHER, PRI_KERNEL, late_clock_lwp, nullptr);
		kick_armed = true;
		const int e = tsleep(&uvm.pagedaemon, 0, "kicktest", 3);
		clock_stop = true;
		sync_wait_all();
		KT_EXPECT_EQ(e == 0, c.woken);
	}
	mutex_spin_enter(&uvm_fpageqlock);
	uvmexp.free = s_free;
	uvmexp.paging = s_paging;
	uvmexp.freemin = s_min;
	uvmexp.freetarg = s_targ;
	pdpol_state.s_inactive = s_inact;
	pdpol_state.s_inactarg = s_arg;
	mutex_spin_exit(&uvm_fpageqlock);
	hz = savedhz;
}

// Pages back from the pager: the count taken off; waiters let go once
// more than the kernel's reserve is free.
KTEST(uvm_pdaemon, pageout_done_counts_and_lets_waiters_go_above_the_reserve)
{
	uvm_env_boot();
	const int s_free = uvmexp.free, s_paging = uvmexp.paging, s_res = uvmexp.reserve_kernel;
	static const struct {
		int free, reserve;
		int waiters_after;
	} cases[] = {{10, 10, 3}, {11, 10, 0}, {9, 10, 3}};
	for (const auto &c : cases) {
		mutex_spin_enter(&uvm_fpageqlock);
		uvmexp.free = c.free;
		uvmexp.reserve_kernel = c.reserve;
		uvm_pagedaemon_waiters = 3;
		uvm_pageout_start(5);
		uvm_pageout_start(2);
		KT_EXPECT_EQ(uvmexp.paging, s_paging + 7);
		uvm_pageout_done(4);
		KT_EXPECT_EQ(uvmexp.paging, s_paging + 3);
		KT_EXPECT_EQ(uvm_pagedaemon_waiters, c.waiters_after);
		uvm_pageout_done(3);
		KT_EXPECT_EQ(uvmexp.paging, s_paging);
		mutex_spin_exit(&uvm_fpageqlock);
	}
	mutex_spin_enter(&uvm_fpageqlock);
	uvmexp.free = s_free;
	uvmexp.reserve_kernel = s_res;
	uvm_pagedaemon_waiters = 0;
	mutex_spin_exit(&uvm_fpageqlock);
}

// Which kinds of pages a scan gives back to the active queue, by their
// counts at and one past each share's bound (swap is always full here:
// once file and exec pages both would be kept, nothing is).
KTEST(uvm_pdaemon, reactivation_by_each_share_at_its_bounds)
{
	uvm_env_boot();
	mutex_enter(&uvm_pageqlock);
	const int f = uvmexp.filepages, e = uvmexp.execpages, a = uvmexp.anonpages;
	const int act = pdpol_state.s_active, inact = pdpol_state.s_inactive;
	// A total of 256 k pages: the shares' bounds in pages are k times
	// their scaled percentages (10 % 25, 5 % 12, 80 % 204, 50 % 128, 30 % 76).
	const int k = uvmexp.free / 256 + 10;
	pdpol_state.s_inactive = 0;
	pdpol_state.s_active = 256 * k - uvmexp.free;
	const int amin = 25 * k, fmin = 25 * k, emin = 12 * k;
	const int amax = 204 * k, fmax = 128 * k, emax = 76 * k;
	const struct {
		int anon, file, exec;
		bool an, fi, ex;
	} cases[] = {
		{amin, fmin + 1, emin + 1, true, false, false},
		{amin + 1, fmin + 1, emin + 1, false, false, false},
		{amin + 1, fmin, emin + 1, false, true, false},
		{amin + 1, fmin + 1, emin, false, false, true},
		{amax, fmax + 1, emin + 1, true, false, true},
		{amax, fmax, emin + 1, false, false, false},
		{amin + 1, fmax, emax + 1, true, true, false},
		{amin + 1, fmax, emax, false, false, false},
		{amax + 1, fmin + 1, emin + 1, false, false, false},
		{amax + 1, fmax + 1, emin + 1, false, false, true},
		{amin + 1, fmin, emin, false, false, false},
	};
	for (const auto &c : cases) {
		uvmexp.anonpages = c.anon;
		uvmexp.filepages = c.file;
		uvmexp.execpages = c.exec;
		uvmpdpol_scaninit();
		bool an, fi, ex;
		uvmpdpol_scanflags(&an, &fi, &ex);
		KT_EXPECT_EQ(an, c.an);
		KT_EXPECT_EQ(fi, c.fi);
		KT_EXPECT_EQ(ex, c.ex);
	}
	uvmexp.filepages = f;
	uvmexp.execpages = e;
	uvmexp.anonpages = a;
	pdpol_state.s_active = act;
	pdpol_state.s_inactive = inact;
	uvmpdpol_scaninit();
	mutex_exit(&uvm_pageqlock);
}

// The inactive queue's target: a third of the pageable pages (84/256),
// always above the free target.
KTEST(uvm_pdaemon, inactive_target_a_third_and_above_the_free_target)
{
	uvm_env_boot();
	mutex_enter(&uvm_pageqlock);
	const int act = pdpol_state.s_active, inact = pdpol_state.s_inactive;
	const int targ = uvmexp.freetarg, arg = pdpol_state.s_inactarg;
	static const struct {
		int active, inactive, freetarg, want;
	} cases[] = {
		{2560, 0, 839, 840},
		{2000, 560, 839, 840},
		{2560, 0, 840, 841},
		{2560, 0, 841, 842},
		{1000, 24, 10, 336},
		{0, 0, 0, 1},
	};
	for (const auto &c : cases) {
		pdpol_state.s_active = c.active;
		pdpol_state.s_inactive = c.inactive;
		uvmexp.freetarg = c.freetarg;
		uvmpdpol_tune();
		KT_EXPECT_EQ(pdpol_state.s_inactarg, c.want);
	}
	pdpol_state.s_active = act;
	pdpol_state.s_inactive = inact;
	uvmexp.freetarg = targ;
	pdpol_state.s_inactarg = arg;
	mutex_exit(&uvm_pageqlock);
}

// After a pass the threads waiting for memory are let go once more than
// the kernel's reserve is free or nothing is being written.
KTEST(uvm_pdaemon, a_pass_lets_waiters_go_above_the_reserve_or_when_nothing_is_written)
{
	uvm_env_boot();
	uvmpd_pass();
	const int s_res = uvmexp.reserve_kernel, s_paging = uvmexp.paging;
	static const struct {
		int reserve_below_free, paging, waiters_after;
	} cases[] = {
		{1, 3, 0},
		{0, 3, 3},
		{-1, 3, 3},
		{0, 0, 0},
		{-1, 0, 0},
		{1, 0, 0},
	};
	for (const auto &c : cases) {
		mutex_spin_enter(&uvm_fpageqlock);
		uvmexp.paging = c.paging;
		uvmexp.reserve_kernel = uvmexp.free - c.reserve_below_free;
		uvm_pagedaemon_waiters = 3;
		mutex_spin_exit(&uvm_fpageqlock);
		uvmpd_pass();
		KT_EXPECT_EQ(uvm_pagedaemon_waiters, c.waiters_after);
	}
	mutex_spin_enter(&uvm_fpageqlock);
	uvmexp.reserve_kernel = s_res;
	uvmexp.paging = s_paging;
	uvm_pagedaemon_waiters = 0;
	mutex_spin_exit(&uvm_fpageqlock);
}

namespace {

// A file object of the test's own: its put records each call and frees
// the unwired pages of the range when asked.
struct put_call {
	voff_t start, end;
	int flags;
	uint16_t pgflags;
};
put_call put_log[16];
int nputs;
// Not a vnode: this kernel has no vnode pager, and no page of it is text.
struct uvm_object fileobj;

int
file_put(struct uvm_object *uobj, voff_t start, voff_t end, int flags)
{
	struct vm_page *pg = uvm_pagelookup(uobj, start);
	if (nputs < 16)
		put_log[nputs] = {start, end, flags, pg != nullptr ? pg->flags : (uint16_t)0};
	nputs++;
	if (pg != nullptr && (flags & PGO_FREE) && pg->wire_count == 0) {
		pg->flags &= ~(PG_PAGEOUT | PG_BUSY);
		mutex_enter(&uvm_pageqlock);
		uvm_pagefree(pg);
		mutex_exit(&uvm_pageqlock);
	}
	mutex_exit(uobj->vmobjlock);
	return 0;
}

const struct uvm_pagerops file_ops = {
	nullptr, nullptr, nullptr, nullptr, nullptr, file_put,
};

} // namespace

// File pages on the inactive queue: a clean one nobody modified is freed
// by the scan itself; a dirty one, one the MMU saw written, one being
// released or paged out and a wired one go to their pager, one page each,
// to be cleaned and freed.
KTEST(uvm_pdaemon, a_scan_frees_clean_file_pages_and_gives_the_rest_to_their_pager)
{
	uvm_env_boot();
	uvmpd_pass();
	memset(&fileobj, 0, sizeof(fileobj));
	struct uvm_object *uobj = &fileobj;
	uvm_obj_init(uobj, &file_ops, true, 1);
	static const struct {
		uint16_t flags;
		bool modified, wired;
		bool put;
	} cases[] = {
		{PG_CLEAN, false, false, false},
		{0, false, false, true},
		{PG_CLEAN, true, false, true},
		{PG_CLEAN | PG_RELEASED, false, false, true},
		{PG_CLEAN | PG_PAGEOUT, false, false, true},
		{PG_CLEAN, false, true, true},
	};
	constexpr int N = sizeof(cases) / sizeof(cases[0]);
	struct vm_page *pgs[N];
	mutex_enter(uobj->vmobjlock);
	for (int i = 0; i < N; i++) {
		pgs[i] = uvm_pagealloc(uobj, (voff_t)i * PAGE_SIZE, nullptr, 0);
		KT_ASSERT(pgs[i] != nullptr);
		pgs[i]->flags &= ~(PG_BUSY | PG_FAKE | PG_CLEAN);
		pgs[i]->flags |= cases[i].flags;
		mutex_enter(&uvm_pageqlock);
		uvm_pagedeactivate(pgs[i]);
		mutex_exit(&uvm_pageqlock);
		if (cases[i].modified)
			pgs[i]->mdpage.pvh_attrs |= PVF_MOD;
		if (cases[i].wired)
			pgs[i]->wire_count = 1;
	}
	mutex_exit(uobj->vmobjlock);
	const int freed0 = uvmexp.pdfreed, scanned0 = uvmexp.pdobscan;
	nputs = 0;
	uvm_extrapages = uvmexp.npages;
	uvmpd_pass();
	mutex_spin_enter(&uvm_fpageqlock);
	uvmpd_tune();
	mutex_spin_exit(&uvm_fpageqlock);
	KT_EXPECT_EQ(uvmexp.pdobscan - scanned0, N);
	KT_EXPECT_EQ(uvmexp.pdfreed - freed0, 1);
	KT_ASSERT_EQ(nputs, N - 1);
	int p = 0;
	for (int i = 0; i < N; i++) {
		if (!cases[i].put)
			continue;
		KT_EXPECT_EQ(put_log[p].start, (voff_t)i * PAGE_SIZE);
		KT_EXPECT_EQ(put_log[p].end, (voff_t)(i + 1) * PAGE_SIZE);
		KT_EXPECT_EQ(put_log[p].flags, PGO_CLEANIT | PGO_FREE);
		// Written by the MMU: no longer taken for clean.
		if (cases[i].modified)
			KT_EXPECT_EQ(put_log[p].pgflags & PG_CLEAN, 0);
		else
			KT_EXPECT_EQ(put_log[p].pgflags & PG_CLEAN, cases[i].flags & PG_CLEAN);
		p++;
	}
	// Only the wired page is left.
	mutex_enter(uobj->vmobjlock);
	KT_EXPECT_EQ(uobj->uo_npages, 1);
	struct vm_page *left = uvm_pagelookup(uobj, (voff_t)(N - 1) * PAGE_SIZE);
	KT_EXPECT(left == pgs[N - 1]);
	if (left != nullptr) {
		left->wire_count = 0;
		mutex_enter(&uvm_pageqlock);
		uvm_pagefree(left);
		mutex_exit(&uvm_pageqlock);
	}
	mutex_exit(uobj->vmobjlock);
}

// Each setting by its name; which pages are on a queue; the balance moves
// exactly as many active pages to the inactive queue as it is short of,
// from the head of the active queue.
KTEST(uvm_pdaemon, settings_by_name_queued_pages_and_the_balance_by_count)
{
	uvm_env_boot();
	static const struct {
		const char *name;
		struct uvm_pctparam *p;
	} names[] = {
		{"anonmin", &pdpol_state.s_anonmin}, {"filemin", &pdpol_state.s_filemin},
		{"execmin", &pdpol_state.s_execmin}, {"anonmax", &pdpol_state.s_anonmax},
		{"filemax", &pdpol_state.s_filemax}, {"execmax", &pdpol_state.s_execmax},
		{"inactivepct", &pdpol_state.s_inactivepct},
	};
	for (const auto &n : names)
		KT_EXPECT(uvmpdpol_param(n.name) == n.p);

	memset(&fileobj, 0, sizeof(fileobj));
	struct uvm_object *uobj = &fileobj;
	uvm_obj_init(uobj, &file_ops, true, 1);
	constexpr int N = 6;
	struct vm_page *pgs[N];
	mutex_enter(uobj->vmobjlock);
	mutex_enter(&uvm_pageqlock);
	for (int i = 0; i < N; i++) {
		pgs[i] = uvm_pagealloc(uobj, (voff_t)i * PAGE_SIZE, nullptr, 0);
		KT_ASSERT(pgs[i] != nullptr);
		pgs[i]->flags &= ~(PG_BUSY | PG_FAKE);
		if (i == 0) {
			KT_EXPECT(!uvmpdpol_pageisqueued_p(pgs[0]));
			uvm_pagedeactivate(pgs[0]);
			KT_EXPECT(uvmpdpol_pageisqueued_p(pgs[0]));
		}
		uvm_pageactivate(pgs[i]);
		KT_EXPECT(uvmpdpol_pageisqueued_p(pgs[i]));
	}
	mutex_exit(uobj->vmobjlock);
	// The test's pages lead the active queue.
	for (int i = N - 1; i >= 0; i--) {
		TAILQ_REMOVE(&pdpol_state.s_activeq, pgs[i], pageq);
		TAILQ_INSERT_HEAD(&pdpol_state.s_activeq, pgs[i], pageq);
	}
	const int arg = pdpol_state.s_inactarg;
	static const struct {
		int short_by, moved;
	} cases[] = {{0, 0}, {-2, 0}, {1, 1}, {3, 3}};
	int first = 0;
	for (const auto &c : cases) {
		const int inactive = pdpol_state.s_inactive, deact = uvmexp.pddeact;
		pdpol_state.s_inactarg = inactive + c.short_by;
		uvmpdpol_balancequeue(0);
		KT_EXPECT_EQ(uvmexp.pddeact - deact, c.moved);
		KT_EXPECT_EQ(pdpol_state.s_inactive - inactive, c.moved);
		for (int i = first; i < first + c.moved; i++)
			KT_EXPECT((pgs[i]->pqflags & PQ_PRIVATE1) != 0);
		first += c.moved;
		if (first < N)
			KT_EXPECT((pgs[first]->pqflags & PQ_PRIVATE2) != 0);
	}
	pdpol_state.s_inactarg = arg;
	mutex_exit(&uvm_pageqlock);
	mutex_enter(uobj->vmobjlock);
	mutex_enter(&uvm_pageqlock);
	for (int i = 0; i < N; i++) {
		uvm_pagedequeue(pgs[i]);
		KT_EXPECT(!uvmpdpol_pageisqueued_p(pgs[i]));
		uvm_pagefree(pgs[i]);
	}
	mutex_exit(&uvm_pageqlock);
	mutex_exit(uobj->vmobjlock);
}

// The scan gives back to the active queue the kind of page whose share
// calls for it and offers the other: a file page kept while file pages
// are short, an anonymous-object page kept while those are.
KTEST(uvm_pdaemon, the_scan_keeps_the_kind_of_page_whose_share_is_short)
{
	uvm_env_boot();
	memset(&fileobj, 0, sizeof(fileobj));
	uvm_obj_init(&fileobj, &file_ops, true, 1);
	mutex_enter(fileobj.vmobjlock);
	struct vm_page *fpg = uvm_pagealloc(&fileobj, 0, nullptr, 0);
	KT_ASSERT(fpg != nullptr);
	fpg->flags &= ~(PG_BUSY | PG_FAKE);
	mutex_exit(fileobj.vmobjlock);
	struct uvm_object *aobj = uao_create(PAGE_SIZE, 0);
	struct vm_page *apg = nullptr;
	int npages = 1;
	mutex_enter(aobj->vmobjlock);
	KT_ASSERT(aobj->pgops->pgo_get(aobj, 0, &apg, &npages, 0, VM_PROT_READ, 0, PGO_LOCKED) == 0);
	uvm_page_unbusy(&apg, 1);
	mutex_exit(aobj->vmobjlock);

	mutex_enter(&uvm_pageqlock);
	const int f = uvmexp.filepages, e = uvmexp.execpages, a = uvmexp.anonpages;
	const int act = pdpol_state.s_active, inact = pdpol_state.s_inactive;
	const int k = uvmexp.free / 256 + 10;
	static const struct {
		int anon, file;	// in k: 25 is each minimum
		bool file_kept, anon_kept;
	} cases[] = {
		{26, 25, true, false},
		{25, 26, false, true},
	};
	for (const auto &c : cases) {
		uvm_pagedequeue(fpg);
		uvm_pagedequeue(apg);
		uvm_pagedeactivate(fpg);
		uvm_pagedeactivate(apg);
		pdpol_state.s_active = 256 * k - uvmexp.free - pdpol_state.s_inactive;
		uvmexp.anonpages = c.anon * k;
		uvmexp.filepages = c.file * k;
		uvmexp.execpages = 12 * k + 1;
		uvmpdpol_scaninit();
		bool offered_file = false, offered_anon = false, other = false;
		struct vm_page *v;
		while ((v = uvmpdpol_selectvictim()) != nullptr) {
			if (v == fpg)
				offered_file = true;
			else if (v == apg)
				offered_anon = true;
			else
				other = true;
		}
		KT_EXPECT(!other);
		KT_EXPECT_EQ(offered_file, !c.file_kept);
		KT_EXPECT_EQ(offered_anon, !c.anon_kept);
		KT_EXPECT_EQ((fpg->pqflags & PQ_PRIVATE2) != 0, c.file_kept);
		KT_EXPECT_EQ((apg->pqflags & PQ_PRIVATE2) != 0, c.anon_kept);
	}
	uvmexp.filepages = f;
	uvmexp.execpages = e;
	uvmexp.anonpages = a;
	uvm_pagedequeue(fpg);
	pdpol_state.s_active = act;
	pdpol_state.s_inactive = inact;
	mutex_exit(&uvm_pageqlock);
	mutex_enter(fileobj.vmobjlock);
	mutex_enter(&uvm_pageqlock);
	uvm_pagefree(fpg);
	mutex_exit(&uvm_pageqlock);
	mutex_exit(fileobj.vmobjlock);
	uao_detach(aobj);
}

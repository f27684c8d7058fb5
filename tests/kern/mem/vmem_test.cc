// Resource arenas: merging, import, fit strategies, constraints and the
// quantum caches.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/vmem_impl.h"
#include "sys/evcnt.h"
#include "sys/sched.h"
#include "tests/kern/sync/sync_env.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"

namespace {

constexpr vmem_size_t Q = 0x1000;
// Plain arenas start well above zero, so the 0 that must_alloc begins with can't be mistaken for
// an address they handed out.
constexpr vmem_addr_t BASE = 0x100000;

// Counts boundary tags, not bytes: two free ranges that touch but were not merged would count as
// two, which is how the tests notice a missed merge.
int
count_segments(vmem_t *vm, int type)
{
	int n = 0;
	bt_t *bt;
	TAILQ_FOREACH(bt, &vm->vm_seglist, bt_seglist) {
		if (bt->bt_type == type)
			n++;
	}
	return n;
}

// With no import function the arena can't grow, so a request beyond its size has to fail or wait.
// The quantum cache maximum of 0 makes each allocation show up in the arena's own tags.
vmem_t *
plain_arena(const char *name, vmem_size_t size)
{
	return vmem_create(name, BASE, size, Q, nullptr, nullptr, nullptr, 0,
	    VM_SLEEP, IPL_VM);
}

// VM_NOSLEEP is added so that an exhausted arena fails the expectation instead of hanging the
// test. Callers therefore pass only a fit strategy or 0, never VM_SLEEP.
vmem_addr_t
must_alloc(vmem_t *vm, vmem_size_t size, vm_flag_t flags)
{
	vmem_addr_t a = 0;
	int error = vmem_alloc(vm, size, flags | VM_NOSLEEP, &a);
	KT_EXPECT_EQ(error, 0);
	return a;
}

// Import through the parent, noting what was asked.
vmem_size_t last_import;
int nreleases;

int
counting_import(vmem_t *parent, vmem_size_t size, vm_flag_t flags, vmem_addr_t *addr)
{
	// Noted before the parent is asked, so even an import that fails leaves its mark.
	last_import = size;
	return vmem_alloc(parent, size, flags, addr);
}

void
counting_release(vmem_t *parent, vmem_addr_t addr, vmem_size_t size)
{
	nreleases++;
	vmem_free(parent, addr, size);
}

} // namespace

KTEST(mem_vmem, free_between_free_neighbours_leaves_one_tag_and_returns_two)
{
	mem_fixture_init();
	vmem_t *vm = plain_arena("merge", 16 * Q);
	KT_ASSERT(vm != nullptr);
	vmem_addr_t a = must_alloc(vm, Q, 0);
	vmem_addr_t b = must_alloc(vm, Q, 0);
	vmem_addr_t c = must_alloc(vm, Q, 0);
	vmem_addr_t d = must_alloc(vm, Q, 0);
	KT_EXPECT_EQ(b, a + Q);
	KT_EXPECT_EQ(c, b + Q);
	// With b and d still busy, the free ranges are a, c and the 12 quanta behind d, which makes
	// three.
	vmem_free(vm, a, Q);
	vmem_free(vm, c, Q);
	KT_EXPECT_EQ(count_segments(vm, BT_TYPE_FREE), 3);

	size_t spare = vm->vm_nfreetags;
	// The freed range touches free space on both sides. Three tags shrink to one covering 3 * Q,
	// so two go back to the arena's spare list and the free count drops from 3 to 2.
	vmem_free(vm, b, Q);
	KT_EXPECT_EQ(vm->vm_nfreetags, spare + 2);
	KT_EXPECT_EQ(count_segments(vm, BT_TYPE_FREE), 2);
	// The list opens with the tag of the span itself; the first range is the one after it.
	bt_t *first = TAILQ_NEXT(TAILQ_FIRST(&vm->vm_seglist), bt_seglist);
	KT_EXPECT_EQ(first->bt_type, BT_TYPE_FREE);
	KT_EXPECT_EQ(first->bt_start, a);
	KT_EXPECT_EQ(first->bt_size, 3 * Q);
	// Joins the 3 quanta before d, d itself and the 12 behind it into one range of 16.
	vmem_free(vm, d, Q);
	KT_EXPECT_EQ(count_segments(vm, BT_TYPE_FREE), 1);
	KT_EXPECT_EQ(vmem_size(vm, VMEM_ALLOC), 0u);
	KT_EXPECT_EQ(vmem_size(vm, VMEM_FREE), 16 * Q);
	vmem_destroy(vm);
}

KTEST(mem_vmem, largeimport_asks_eight_times_and_releases_the_whole_span)
{
	mem_fixture_init();
	vmem_t *parent = plain_arena("parent", 256 * Q);
	// The child owns no addresses at first, so whatever it hands out must come from the parent
	// through the two counting functions.
	vmem_t *child = vmem_create("child", 0, 0, Q, counting_import,
	    counting_release, parent, 0, VM_SLEEP | VM_LARGEIMPORT, IPL_VM);
	KT_ASSERT(parent != nullptr && child != nullptr);

	vmem_addr_t a = must_alloc(child, 2 * Q, 0);
	// 2 quanta times eight: the child takes a span of 16 and keeps the 14 it doesn't need yet.
	KT_EXPECT_EQ(last_import, 16 * Q);
	KT_EXPECT_EQ(vmem_size(parent, VMEM_ALLOC), 16 * Q);
	KT_EXPECT_EQ(vmem_size(child, VMEM_ALLOC | VMEM_FREE), 16 * Q);
	KT_EXPECT_EQ(count_segments(child, BT_TYPE_SPAN), 1);

	// Within the span: no further import.
	vmem_addr_t b = must_alloc(child, 3 * Q, 0);
	KT_EXPECT_EQ(vmem_size(parent, VMEM_ALLOC), 16 * Q);

	// b still lies in the span, so nothing may go back yet. Only when b is freed is the span
	// wholly free, and then all 16 quanta return in one release and the span's tag disappears.
	vmem_free(child, a, 2 * Q);
	KT_EXPECT_EQ(nreleases, 0);
	vmem_free(child, b, 3 * Q);
	KT_EXPECT_EQ(nreleases, 1);
	KT_EXPECT_EQ(vmem_size(parent, VMEM_ALLOC), 0u);
	KT_EXPECT_EQ(vmem_size(child, VMEM_ALLOC | VMEM_FREE), 0u);
	KT_EXPECT(TAILQ_EMPTY(&child->vm_seglist));
	vmem_destroy(child);
	vmem_destroy(parent);
}

KTEST(mem_vmem, instant_fit_takes_a_larger_class_best_fit_the_tightest)
{
	mem_fixture_init();
	vmem_t *vm = plain_arena("fit", 16 * Q);
	// Free ranges of 3 quanta (class 1) at BASE and 4 quanta (class 2)
	// at BASE + 4Q.
	vmem_addr_t a = must_alloc(vm, 3 * Q, 0);
	// Kept busy so that a and c stay two separate free ranges once they are freed.
	vmem_addr_t b = must_alloc(vm, 1 * Q, 0);
	vmem_addr_t c = must_alloc(vm, 4 * Q, 0);
	// Takes the last 8 of the 16 quanta (3 + 1 + 4 + 8), leaving no other free range for the
	// strategies to choose.
	vmem_addr_t d = must_alloc(vm, 8 * Q, 0);
	KT_EXPECT_EQ(a, BASE);
	KT_EXPECT_EQ(c, BASE + 4 * Q);
	vmem_free(vm, a, 3 * Q);
	vmem_free(vm, c, 4 * Q);

	struct {
		vm_flag_t strategy;
		vmem_addr_t expect;
	} cases[] = {
		{VM_INSTANTFIT, BASE + 4 * Q},
		{VM_BESTFIT, BASE},
	};
	// Class 1 holds ranges of 2 and 3 quanta, so a range found there might be too short for 3.
	// Instant fit skips to class 2, where any range is long enough, and gets BASE + 4Q. Best fit
	// does search class 1 and finds the exact match at BASE.
	for (auto &tc : cases) {
		vmem_addr_t got = must_alloc(vm, 3 * Q, tc.strategy);
		KT_EXPECT_EQ(got, tc.expect);
		// Restores both free ranges, so the next strategy faces the same choice.
		vmem_free(vm, got, 3 * Q);
	}
	vmem_free(vm, b, Q);
	vmem_free(vm, d, 8 * Q);
	vmem_destroy(vm);
}

KTEST(mem_vmem, xalloc_alignment_inside_a_range_or_fails_without_waiting)
{
	mem_fixture_init();
	// Worked through for an alignment of 0x2000: the first range ends at 0x4000, so 0x2000 to
	// 0x2fff fits. The second ends at 0x2000, exactly where its first aligned address would be, so
	// nothing is left. The third runs from 0x3000 to 0x5000 and has room at 0x4000.
	struct {
		vmem_addr_t base;
		vmem_size_t size;
		int error;
		vmem_addr_t expect;
	} cases[] = {
		{0x1000, 3 * Q, 0, 0x2000},	// aligned start inside the range
		{0x1000, 1 * Q, ENOMEM, 0},	// the aligned part is too short
		{0x3000, 2 * Q, 0, 0x4000},
	};
	for (auto &tc : cases) {
		vmem_t *vm = vmem_create("align", tc.base, tc.size, Q, nullptr,
		    nullptr, nullptr, 0, VM_SLEEP, IPL_VM);
		vmem_addr_t got = 0;
		// Restricted requests never wait, even when allowed to sleep.
		int error = vmem_xalloc(vm, Q, 0x2000, 0, 0, VMEM_ADDR_MIN,
		    VMEM_ADDR_MAX, VM_SLEEP, &got);
		KT_EXPECT_EQ(error, tc.error);
		if (error == 0) {
			KT_EXPECT_EQ(got, tc.expect);
			vmem_xfree(vm, got);
		}
		vmem_destroy(vm);
	}
}

KTEST(mem_vmem, quantum_caches_share_sizes_with_equal_items_per_page)
{
	mem_fixture_init();
	// Items per page is the page size divided by the item size, rounded down. For 131072 bytes, 7
	// quanta (28672) and 8 quanta (32768) both give 4, so the two sizes share one cache. With
	// 65536 bytes the four counts all differ and nothing is shared.
	struct {
		vmem_size_t qcache_max;
		unsigned int pagesz;
		unsigned int ipp[8];	// items per page for 1..8 quanta
	} cases[] = {
		{16 * 1024, 65536, {16, 8, 5, 4}},
		{32 * 1024, 131072, {32, 16, 10, 8, 6, 5, 4, 4}},
	};
	for (auto &tc : cases) {
		vmem_t *vm = vmem_create("qc", BASE, 1024 * Q, Q, nullptr, nullptr,
		    nullptr, tc.qcache_max, VM_SLEEP, IPL_VM);
		KT_ASSERT(vm != nullptr);
		KT_EXPECT_EQ(vm->vm_qcache_allocator.pa_pagesz, tc.pagesz);
		size_t n = tc.qcache_max / Q;
		for (size_t i = 0; i < n; i++) {
			qcache_t *qc = vm->vm_qcache[i];
			KT_EXPECT_EQ(qc->qc_cache->pc_pool.pr_itemsperpage, tc.ipp[i]);
			// The test on i + 1 comes first to keep both lookups off the end of the tables for the
			// largest size.
			bool shared = i + 1 < n && tc.ipp[i] == tc.ipp[i + 1];
			KT_EXPECT_EQ(shared, i + 1 < n && qc == vm->vm_qcache[i + 1]);
		}
		vmem_destroy(vm);
	}
}

KTEST(mem_vmem, one_quantum_above_the_cache_maximum_bypasses_the_caches)
{
	mem_fixture_init();
	vmem_t *vm = vmem_create("qc", BASE, 1024 * Q, Q, nullptr, nullptr,
	    nullptr, 4 * Q, VM_SLEEP, IPL_VM);
	KT_ASSERT(vm != nullptr);
	vmem_addr_t warm = must_alloc(vm, 4 * Q, 0);	// the cache takes a page
	size_t busy = vm->vm_nbusytag;
	// Served from the page the first request brought in, so the arena gains no busy tag.
	vmem_addr_t cached = must_alloc(vm, 4 * Q, 0);
	KT_EXPECT_EQ(vm->vm_nbusytag, busy);
	vmem_addr_t direct = must_alloc(vm, 5 * Q, 0);
	KT_EXPECT_EQ(vm->vm_nbusytag, busy + 1);
	// The arena counts the cache's whole 65536-byte page as allocated, although only 8 quanta of
	// it are handed out, plus the 5 quanta taken directly.
	KT_EXPECT_EQ(vmem_size(vm, VMEM_ALLOC), 65536u + 5 * Q);
	// The size passed back must be the size requested, since it decides whether the range returns
	// to a cache or to the arena.
	vmem_free(vm, direct, 5 * Q);
	vmem_free(vm, cached, 4 * Q);
	vmem_free(vm, warm, 4 * Q);
	vmem_destroy(vm);
}

namespace {

// Finds an event counter by group and name. All ones means there is no such counter, which keeps
// that case apart from a counter still at zero.
uint64_t
counter(const char *group, const char *name)
{
	struct evcnt *ev;
	TAILQ_FOREACH(ev, &allevents, ev_list) {
		if (ktest_streq(ev->ev_group, group) && ktest_streq(ev->ev_name, name))
			return ev->ev_count;
	}
	return ~0ULL;
}

} // namespace

KTEST(mem_vmem, many_ranges_refill_tags_from_the_metadata_arena_and_rehash)
{
	mem_fixture_init();
	constexpr int N = 400;
	vmem_t *vm = plain_arena("many", 2 * N * Q);
	static vmem_addr_t addrs[N];
	uint64_t pages = counter("vmemev", "bt_pages");
	KT_ASSERT(pages != ~0ULL);
	// Every other quantum stays free, so no two ranges merge: each needs
	// tags of its own, more than the 200 static ones.
	for (int i = 0; i < N; i++) {
		// The upper bound is inclusive, so each window holds exactly one quantum. For i = 1 it
		// runs from BASE + 0x2000 to BASE + 0x2fff, and the address is forced.
		KT_ASSERT_EQ(vmem_xalloc(vm, Q, 0, 0, 0, BASE + 2 * i * Q,
		    BASE + (2 * i + 1) * Q - 1, VM_NOSLEEP, &addrs[i]), 0);
		KT_EXPECT_EQ(addrs[i], BASE + 2 * i * Q);
	}
	KT_EXPECT_GT(counter("vmemev", "bt_pages"), pages);
	KT_EXPECT_EQ(vm->vm_nbusytag, (size_t)N);

	KT_EXPECT_EQ(vm->vm_hashsize, 1u);
	// The table starts with a single bucket and is resized to the number of busy tags, 400 here.
	vmem_rehash_all();
	KT_EXPECT_EQ(vm->vm_hashsize, (size_t)N);
	// Freed after the rehash, so each busy tag has to be found again in the new table.
	for (int i = 0; i < N; i++)
		vmem_xfree(vm, addrs[i]);
	KT_EXPECT_EQ(count_segments(vm, BT_TYPE_FREE), 1);
	vmem_destroy(vm);
}

namespace {

// The freer is created with a null argument before the arena exists, so it finds the arena and the
// range through these. Both must be set before the test first sleeps.
vmem_t *full_arena;
vmem_addr_t lent;

void
free_lent(void *)
{
	vmem_free(full_arena, lent, 4 * Q);
}

} // namespace

KTEST(mem_vmem, sleeping_request_on_a_full_arena_gets_the_range_freed)
{
	mem_fixture_boot();
	sync_lwp_create("freer", SCHED_FIFO, 100, free_lent, nullptr);
	mem_fixture_init();
	full_arena = plain_arena("full", 4 * Q);
	lent = must_alloc(full_arena, 4 * Q, 0);
	vmem_addr_t got = 0;
	// Shows that the arena really is full, so the same request with VM_SLEEP has to wait.
	KT_EXPECT_EQ(vmem_alloc(full_arena, 2 * Q, VM_NOSLEEP, &got), ENOMEM);
	// The freer runs only once this sleeps.
	KT_EXPECT_EQ(vmem_alloc(full_arena, 2 * Q, VM_SLEEP, &got), 0);
	KT_EXPECT_EQ(got, BASE);
	// The freer must be done with the arena before it is destroyed.
	sync_wait_all();
	vmem_free(full_arena, got, 2 * Q);
	vmem_destroy(full_arena);
}

KTEST(mem_vmem, request_with_a_boundary_never_imports)
{
	mem_fixture_init();
	vmem_t *parent = plain_arena("parent", 64 * Q);
	vmem_t *child = vmem_create("child", 0, 0, Q, counting_import,
	    counting_release, parent, 0, VM_SLEEP, IPL_VM);
	KT_ASSERT(parent != nullptr && child != nullptr);
	// Cleared so that a 0 afterwards proves the parent was not even asked.
	last_import = 0;
	vmem_addr_t got = 0;
	// Even allowed to sleep, a constrained request fails at once.
	KT_EXPECT_EQ(vmem_xalloc(child, 2 * Q, 0, 0, 4 * Q, VMEM_ADDR_MIN, VMEM_ADDR_MAX,
	    VM_SLEEP, &got), ENOMEM);
	KT_EXPECT_EQ(last_import, 0u);
	KT_EXPECT_EQ(vmem_size(parent, VMEM_ALLOC), 0u);
	// The same request without the boundary imports.
	KT_EXPECT_EQ(vmem_xalloc(child, 2 * Q, 0, 0, 0, VMEM_ADDR_MIN, VMEM_ADDR_MAX,
	    VM_SLEEP, &got), 0);
	// Without VM_LARGEIMPORT the import is just the size requested.
	KT_EXPECT_EQ(last_import, 2 * Q);
	vmem_xfree(child, got);
	vmem_destroy(child);
	vmem_destroy(parent);
}

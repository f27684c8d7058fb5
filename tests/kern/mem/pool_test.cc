// Pools and pool caches: page geometry, colouring, water marks, the hard
// limit, draining and the cache's constructed objects.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/pool.h"
#include "sys/sched.h"
#include "tests/kern/sync/sync_env.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"

namespace {

// Pool records must have 32-bit addresses (their page lists are 32-bit
// links), so tests keep them static.
struct pool tpool;

bool
name_is(const struct pool *pp, const char *name)
{
	return pp != nullptr && ktest_streq(pp->pr_wchan, name);
}

} // namespace

KTEST(mem_pool, geometry_of_64_2048_and_1000_byte_items)
{
	mem_fixture_init();
	struct {
		size_t size;
		unsigned int ipp;
		bool inpage;
		int maxcolor;
		const char *phpool;
	} cases[] = {
		{64, 63, true, 32, nullptr},
		{2048, 2, false, 0, "phpool-0"},
		{1000, 4, true, 64, nullptr},
	};
	for (auto &tc : cases) {
		pool_init(&tpool, tc.size, 0, 0, 0, "tpool", nullptr, IPL_NONE);
		KT_EXPECT_EQ(tpool.pr_itemsperpage, tc.ipp);
		KT_EXPECT_EQ((tpool.pr_roflags & PR_PHINPAGE) != 0, tc.inpage);
		KT_EXPECT_EQ(tpool.pr_phoffset, tc.inpage ? 4096 - 32 : 0);
		KT_EXPECT_EQ(tpool.pr_maxcolor, tc.maxcolor);
		if (tc.phpool == nullptr)
			KT_EXPECT(tpool.pr_phpool == nullptr);
		else
			KT_EXPECT(name_is(tpool.pr_phpool, tc.phpool));

		// A page's worth of items comes from one page.
		void *items[63];
		for (unsigned int i = 0; i < tc.ipp; i++)
			items[i] = pool_get(&tpool, PR_WAITOK);
		KT_EXPECT_EQ(tpool.pr_npages, 1u);
		uintptr_t page = (uintptr_t)items[0] & ~(uintptr_t)PAGE_MASK;
		for (unsigned int i = 0; i < tc.ipp; i++) {
			KT_EXPECT_EQ((uintptr_t)items[i] & ~(uintptr_t)PAGE_MASK, page);
			KT_EXPECT_LE(((uintptr_t)items[i] & PAGE_MASK) + tc.size,
			    tc.inpage ? 4096u - 32 : 4096u);
		}
		for (unsigned int i = 0; i < tc.ipp; i++)
			pool_put(&tpool, items[i]);
		KT_EXPECT_EQ(pool_chk(&tpool, nullptr), 0);
		pool_destroy(&tpool);
	}
}

KTEST(mem_pool, successive_pages_start_items_at_colours_0_to_32)
{
	mem_fixture_init();
	pool_init(&tpool, 64, 0, 0, 0, "colour", nullptr, IPL_NONE);
	// The highest item of a page goes out first: page + colour + 62 * 64.
	const unsigned int expect[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 0, 4};
	for (unsigned int p = 0; p < __arraycount(expect); p++) {
		void *first = pool_get(&tpool, PR_WAITOK);
		KT_EXPECT_EQ(((uintptr_t)first & PAGE_MASK) - 62 * 64, expect[p]);
		for (int i = 1; i < 63; i++)
			pool_get(&tpool, PR_WAITOK);
	}
	KT_EXPECT_EQ(tpool.pr_npages, __arraycount(expect));
}

// With an item offset the first item is shifted by align - ioff; the
// colour must leave room for that shift, or the last item of a page runs
// into the in-page header.
KTEST(mem_pool, coloured_pages_with_an_item_offset_keep_items_off_the_header)
{
	mem_fixture_init();
	pool_init(&tpool, 48, 16, 8, 0, "ioff", nullptr, IPL_NONE);
	KT_ASSERT((tpool.pr_roflags & PR_PHINPAGE) != 0);
	unsigned int ipp = tpool.pr_itemsperpage;
	for (int p = 0; p < 4; p++) {
		for (unsigned int i = 0; i < ipp; i++) {
			uintptr_t v = (uintptr_t)pool_get(&tpool, PR_WAITOK);
			KT_EXPECT_EQ((v + 8) % 16, 0u);
			KT_EXPECT_LE((v & PAGE_MASK) + 48, (uintptr_t)tpool.pr_phoffset);
		}
	}
	KT_EXPECT_EQ(tpool.pr_npages, 4u);
}

namespace {

void *held_item;

void
put_back_hook(void *arg, int flags)
{
	if (held_item != nullptr) {
		pool_put((struct pool *)arg, held_item);
		held_item = nullptr;
	}
}

} // namespace

KTEST(mem_pool, hard_limit_fails_without_waiting_or_with_limitfail)
{
	mem_fixture_init();
	pool_init(&tpool, 128, 0, 0, 0, "limit", nullptr, IPL_NONE);
	pool_sethardlimit(&tpool, 2, "limit reached", 60);
	void *a = pool_get(&tpool, PR_WAITOK);
	void *b = pool_get(&tpool, PR_WAITOK);
	KT_ASSERT(a != nullptr && b != nullptr);

	const int flags[] = {PR_NOWAIT, PR_WAITOK | PR_LIMITFAIL};
	for (unsigned int i = 0; i < __arraycount(flags); i++) {
		KT_EXPECT(pool_get(&tpool, flags[i]) == nullptr);
		KT_EXPECT_EQ(tpool.pr_nfail, i + 1);
	}
	KT_EXPECT_EQ(tpool.pr_nout, 2u);

	// A drain hook that gives an item back lets a waiting request through.
	held_item = b;
	pool_set_drain_hook(&tpool, put_back_hook, &tpool);
	void *c = pool_get(&tpool, PR_WAITOK);
	KT_EXPECT(c == b);
	KT_EXPECT_EQ(tpool.pr_nout, 2u);
	pool_put(&tpool, a);
	pool_put(&tpool, c);
}

namespace {

void *lent_item;

void
give_back(void *arg)
{
	pool_put(&tpool, lent_item);
}

} // namespace

KTEST(mem_pool, waitok_at_the_hard_limit_sleeps_until_an_item_is_put)
{
	mem_fixture_boot();
	sync_lwp_create("giver", SCHED_FIFO, 100, give_back, nullptr);
	mem_fixture_init();
	pool_init(&tpool, 128, 0, 0, 0, "limit", nullptr, IPL_NONE);
	pool_sethardlimit(&tpool, 1, nullptr, 0);
	lent_item = pool_get(&tpool, PR_WAITOK);
	KT_ASSERT(lent_item != nullptr);
	// The giver runs only once this sleeps.
	void *v = pool_get(&tpool, PR_WAITOK);
	KT_EXPECT(v == lent_item);
	KT_EXPECT_EQ(tpool.pr_nfail, 0u);
	KT_EXPECT_EQ(tpool.pr_nout, 1u);
	sync_wait_all();
}

KTEST(mem_pool, sethiwat_zero_frees_idle_pages_at_once)
{
	mem_fixture_init();
	pool_init(&tpool, 1024, 0, 0, 0, "hiwat", nullptr, IPL_NONE);
	KT_EXPECT_EQ(tpool.pr_itemsperpage, 4u);	// header off the page
	void *items[12];
	for (auto &it : items)
		it = pool_get(&tpool, PR_WAITOK);
	KT_EXPECT_EQ(tpool.pr_npages, 3u);
	for (int i = 0; i < 4; i++)
		pool_put(&tpool, items[i]);
	KT_EXPECT_EQ(tpool.pr_npages, 3u);	// idle pages stay by default
	KT_EXPECT_EQ(tpool.pr_nidle, 1u);

	pool_sethiwat(&tpool, 0);
	for (int i = 4; i < 8; i++)
		pool_put(&tpool, items[i]);
	KT_EXPECT_EQ(tpool.pr_npages, 2u);
	KT_EXPECT_EQ(tpool.pr_npagefree, 1u);
	KT_EXPECT_EQ(tpool.pr_nidle, 1u);
}

extern volatile time_t time_uptime;

KTEST(mem_pool, reclaim_frees_pages_idle_for_ten_seconds_above_the_low_water_mark)
{
	mem_fixture_init();
	pool_init(&tpool, 2048, 0, 0, 0, "reclaim", nullptr, IPL_NONE);
	time_uptime = 100;
	void *items[6];
	for (auto &it : items)
		it = pool_get(&tpool, PR_WAITOK);
	for (auto &it : items)
		pool_put(&tpool, it);
	KT_EXPECT_EQ(tpool.pr_npages, 3u);
	pool_setlowat(&tpool, 2);	// keeps one page

	time_uptime = 109;
	KT_EXPECT_EQ(pool_reclaim(&tpool), 0);
	KT_EXPECT_EQ(tpool.pr_npages, 3u);
	time_uptime = 110;
	KT_EXPECT_EQ(pool_reclaim(&tpool), 1);
	KT_EXPECT_EQ(tpool.pr_npages, 1u);
	KT_EXPECT_EQ(tpool.pr_nitems, 2u);
}

KTEST(mem_pool, drain_start_ends_after_one_lap_when_no_pool_has_pages)
{
	mem_fixture_init_arenas();
	struct pool *pp = &tpool;
	uint64_t ticket = 1;
	pool_drain_start(&pp, &ticket);
	KT_EXPECT(pp == nullptr);
	KT_EXPECT(!pool_drain_end(pp, ticket));

	// Once a pool holds a page, the walk finds it.
	pool_init(&tpool, 64, 0, 0, 0, "drainme", nullptr, IPL_NONE);
	void *v = pool_get(&tpool, PR_WAITOK);
	pool_put(&tpool, v);
	struct pool *found = nullptr;
	for (int i = 0; i < 64 && found != &tpool; i++) {
		pool_drain_start(&found, &ticket);
		KT_ASSERT(found != nullptr);
		pool_drain_end(found, ticket);
	}
	KT_EXPECT(found == &tpool);
}

namespace {

int nctor, ndtor;

int
count_ctor(void *arg, void *obj, int flags)
{
	nctor++;
	*(uint32_t *)obj = 0xC0FFEE;
	return 0;
}

void
count_dtor(void *arg, void *obj)
{
	ndtor++;
}

} // namespace

KTEST(mem_pool, cache_constructs_from_the_pool_and_destructs_on_invalidate)
{
	mem_fixture_init();
	pool_cache_t pc = pool_cache_init(96, 0, 0, 0, "tcache", nullptr,
	    IPL_VM, count_ctor, count_dtor, nullptr);
	KT_ASSERT(pc != nullptr);
	void *objs[40];
	for (auto &o : objs)
		o = pool_cache_get(pc, PR_WAITOK);
	KT_EXPECT_EQ(nctor, 40);
	for (auto &o : objs)
		pool_cache_put(pc, o);
	KT_EXPECT_EQ(ndtor, 0);

	// Cached objects come back constructed, without the constructor.
	for (auto &o : objs) {
		o = pool_cache_get(pc, PR_WAITOK);
		KT_EXPECT_EQ(*(uint32_t *)o, 0xC0FFEEu);
	}
	KT_EXPECT_EQ(nctor, 40);
	KT_EXPECT_EQ(pc->pc_pool.pr_nout, 40u);
	for (auto &o : objs)
		pool_cache_put(pc, o);

	pool_cache_invalidate(pc);
	KT_EXPECT_EQ(ndtor, 40);
	KT_EXPECT_EQ(pc->pc_pool.pr_nout, 0u);
	pool_cache_destroy(pc);
}

KTEST(mem_pool, cache_put_with_full_groups_takes_a_new_group_or_destructs)
{
	mem_fixture_init();
	pool_cache_t pc = pool_cache_init(96, 0, 0, 0, "tcache", nullptr,
	    IPL_VM, count_ctor, count_dtor, nullptr);
	KT_ASSERT(pc != nullptr);
	void *objs[30];
	for (auto &o : objs)
		o = pool_cache_get(pc, PR_WAITOK);
	// Fill the CPU's two groups (2 x 14).
	for (int i = 0; i < 28; i++)
		pool_cache_put(pc, objs[i]);
	KT_EXPECT_EQ(pc->pc_nfull, 0u);

	// No group to be had: the object leaves the cache, destructed.
	pool_cache_disable = 1;
	pool_cache_put(pc, objs[28]);
	KT_EXPECT_EQ(ndtor, 1);
	KT_EXPECT_EQ(pc->pc_pool.pr_nout, 29u);

	// Otherwise a new group is taken and a full one moves to the depot.
	pool_cache_disable = 0;
	pool_cache_put(pc, objs[29]);
	KT_EXPECT_EQ(ndtor, 1);
	KT_EXPECT_EQ(pc->pc_nfull, 1u);
	KT_EXPECT_EQ(pc->pc_pool.pr_nout, 29u);
	pool_cache_destroy(pc);
	KT_EXPECT_EQ(ndtor, 30);
}

namespace {

int
failing_ctor(void *arg, void *obj, int flags)
{
	nctor++;
	return 12;
}

} // namespace

KTEST(mem_pool, object_whose_constructor_fails_goes_back_to_the_pool)
{
	mem_fixture_init();
	pool_cache_t pc = pool_cache_init(96, 0, 0, 0, "tcache", nullptr,
	    IPL_VM, failing_ctor, count_dtor, nullptr);
	KT_ASSERT(pc != nullptr);
	nctor = ndtor = 0;
	KT_EXPECT(pool_cache_get(pc, PR_NOWAIT) == nullptr);
	KT_EXPECT_EQ(nctor, 1);
	KT_EXPECT_EQ(ndtor, 0);	// never constructed, never destructed
	struct pool *pp = &pc->pc_pool;
	KT_EXPECT_EQ(pp->pr_nout, 0u);
	KT_EXPECT_EQ(pp->pr_nget, pp->pr_nput);
	KT_EXPECT_EQ(pool_chk(pp, nullptr), 0);
	pool_cache_destroy(pc);
}

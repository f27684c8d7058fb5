// The tests' allocation-failure hook: which requests it fails, which it
// counts, and that allocation is whole again once it is put back.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/pool.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/kern/mem/mem_fixture.h"

namespace {

struct pool fpool;	// 32-bit page links: static
struct pool bigpool;
pool_cache_t fcache;

enum kind { KMEM, KMEM_ZERO, KMEM_PAGES, MALLOC, POOL, POOL_CACHE };

void *
take(enum kind k, bool wait)
{
	switch (k) {
	case KMEM:
		return kmem_alloc(40, wait ? KM_SLEEP : KM_NOSLEEP);
	case KMEM_ZERO:
		return kmem_zalloc(40, wait ? KM_SLEEP : KM_NOSLEEP);
	case KMEM_PAGES:
		return kmem_alloc(3 * PAGE_SIZE, wait ? KM_SLEEP : KM_NOSLEEP);
	case MALLOC:
		return malloc(40, M_TEMP, wait ? M_WAITOK : M_NOWAIT);
	case POOL:
		return pool_get(&fpool, wait ? PR_WAITOK : PR_NOWAIT);
	case POOL_CACHE:
		return pool_cache_get(fcache, wait ? PR_WAITOK : PR_NOWAIT);
	}
	return nullptr;
}

void
give(enum kind k, void *p)
{
	switch (k) {
	case KMEM:
	case KMEM_ZERO:
		kmem_free(p, 40);
		break;
	case KMEM_PAGES:
		kmem_free(p, 3 * PAGE_SIZE);
		break;
	case MALLOC:
		free(p, M_TEMP);
		break;
	case POOL:
		pool_put(&fpool, p);
		break;
	case POOL_CACHE:
		pool_cache_put(fcache, p);
		break;
	}
}

void
setup()
{
	mem_fixture_init();
	if (fcache == nullptr) {
		pool_init(&fpool, 48, 0, 0, 0, "afpool", nullptr, IPL_NONE);
		fcache = pool_cache_init(96, 0, 0, 0, "afcache", nullptr, IPL_VM, nullptr,
		    nullptr, nullptr);
	}
}

const enum kind kinds[] = {KMEM, KMEM_ZERO, KMEM_PAGES, MALLOC, POOL, POOL_CACHE};

} // namespace

KTEST(mem_allocfail, fails_the_nth_no_wait_request_and_no_other)
{
	setup();
	const struct ktest_mem_out before = ktest_mem_out();
	for (enum kind k : kinds) {
		ktest_allocfail_nth(2);
		void *a = take(k, false);
		void *w = take(k, true);	// may sleep: neither counted nor failed
		void *b = take(k, false);
		void *c = take(k, false);
		KT_EXPECT_EQ(ktest_allocfail_seen(), 3u);
		KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
		KT_EXPECT(a != nullptr);
		KT_EXPECT(w != nullptr);
		KT_EXPECT(b == nullptr);
		KT_EXPECT(c != nullptr);
		void *held[] = {a, w, c};
		for (void *p : held)
			if (p != nullptr)
				give(k, p);
		KT_EXPECT_EQ(fpool.pr_nout, 0u);
		KT_EXPECT_EQ(pool_cache_nout(fcache), 0u);
		KT_EXPECT_MEM_OUT(before);
	}
}

// The leak count sees one kmem or malloc object kept, and none once it is
// back, whichever size class or cache group holds it.
KTEST(mem_allocfail, the_leak_count_sees_each_object_out)
{
	setup();
	const struct ktest_mem_out before = ktest_mem_out();
	const size_t sizes[] = {1, 40, 1000, 2040};	// malloc adds its header
	for (size_t size : sizes) {
		void *p = kmem_alloc(size, KM_SLEEP);
		void *q = malloc(size, M_TEMP, M_WAITOK);
		KT_EXPECT_EQ(ktest_mem_out().kmem, before.kmem + 2);
		kmem_free(p, size);
		free(q, M_TEMP);
		KT_EXPECT_MEM_OUT(before);
	}
	void *objs[40];
	for (auto &o : objs)
		o = pool_cache_get(fcache, PR_WAITOK);
	KT_EXPECT_EQ(pool_cache_nout(fcache), 40u);
	for (auto &o : objs)
		pool_cache_put(fcache, o);
	KT_EXPECT_EQ(pool_cache_nout(fcache), 0u);
}

KTEST(mem_allocfail, fails_every_request_from_the_nth_until_put_back)
{
	setup();
	for (enum kind k : kinds) {
		ktest_allocfail_from(1);
		for (int i = 0; i < 3; i++)
			KT_EXPECT(take(k, false) == nullptr);
		void *w = take(k, true);
		KT_EXPECT(w != nullptr);
		KT_EXPECT_EQ(ktest_allocfail_off(), 3u);
		void *p = take(k, false);
		KT_EXPECT(p != nullptr);
		if (p != nullptr)
			give(k, p);
		if (w != nullptr)
			give(k, w);
	}
}

// The allocators' own requests beneath one of the caller's (here a page
// header from the header pool for a fresh page of large items) are theirs,
// not the caller's: one request counted, and the header taken.
KTEST(mem_allocfail, requests_beneath_an_allocator_are_not_counted)
{
	setup();
	pool_init(&bigpool, 2048, 0, 0, 0, "afbig", nullptr, IPL_NONE);
	KT_ASSERT(bigpool.pr_phpool != nullptr);
	const unsigned int headers = bigpool.pr_phpool->pr_nout;
	ktest_allocfail_nth(2);
	void *a = pool_get(&bigpool, PR_NOWAIT);
	KT_EXPECT_EQ(ktest_allocfail_seen(), 1u);
	KT_EXPECT_EQ(bigpool.pr_phpool->pr_nout, headers + 1);
	KT_EXPECT(pool_get(&bigpool, PR_NOWAIT) == nullptr);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT(a != nullptr);
	KT_EXPECT_EQ(bigpool.pr_nout, 1u);
	pool_put(&bigpool, a);
	pool_destroy(&bigpool);
}

// Giving back never counts, though a cache may take a group for the
// objects it is given: the next request is still the one failed.
KTEST(mem_allocfail, giving_back_is_not_counted)
{
	setup();
	void *objs[200];
	for (auto &o : objs)
		o = pool_cache_get(fcache, PR_WAITOK);
	ktest_allocfail_nth(1);
	for (auto &o : objs)
		pool_cache_put(fcache, o);
	KT_EXPECT_EQ(ktest_allocfail_seen(), 0u);
	KT_EXPECT(pool_cache_get(fcache, PR_NOWAIT) == nullptr);
	KT_EXPECT_EQ(ktest_allocfail_off(), 1u);
	KT_EXPECT_EQ(pool_cache_nout(fcache), 0u);
}

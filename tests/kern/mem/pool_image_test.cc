// Pools as the kernel images have them, built without kernel assertions:
// what those configurations do where the test builds would panic.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/intr.h"
#include "sys/pool.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"

#ifdef DIAGNOSTIC
#error "built like the kernel images: without kernel assertions"
#endif

namespace {

struct pool ipool;
int pages_out;

void *
count_alloc(struct pool *pp, int flags)
{
	void *v = pool_allocator_nointr.pa_alloc(pp, flags);
	if (v != nullptr)
		pages_out++;
	return v;
}

void
count_free(struct pool *pp, void *v)
{
	pages_out--;
	pool_allocator_nointr.pa_free(pp, v);
}

struct pool_allocator counting = {count_alloc, count_free, 0, {}, {}, 0, 0, 0};

} // namespace

KTEST(mem_image, pool_destroy_with_items_out_leaves_their_pages)
{
	mem_fixture_init();
	pool_init(&ipool, 64, 0, 0, 0, "ipool", &counting, IPL_NONE);
	// Two pages: the first full and still out, the second empty again.
	void *items[64];
	for (auto &it : items)
		it = pool_get(&ipool, PR_WAITOK);
	KT_ASSERT_EQ(pages_out, 2);
	pool_put(&ipool, items[63]);
	for (int i = 0; i < 63; i++)
		KT_ASSERT_EQ((uintptr_t)items[i] & ~(uintptr_t)PAGE_MASK,
		    (uintptr_t)items[0] & ~(uintptr_t)PAGE_MASK);
	pool_destroy(&ipool);
	KT_EXPECT_EQ(pages_out, 1);	// the empty page goes, the busy one stays
	// The items still out remain usable memory.
	*(volatile uint64_t *)items[0] = 42;
	KT_EXPECT_EQ(*(volatile uint64_t *)items[0], 42u);
}

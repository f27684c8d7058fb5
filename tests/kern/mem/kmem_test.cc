// kmem's size classes and page path; the malloc front end's header.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/malloc.h"
#include "sys/pool.h"
#include "tests/runner/ktest.h"
#include "tests/kern/mem/mem_fixture.h"

namespace {

char whatis_text[1024];

// Appends to whatis_text, so that output arriving over several calls ends up as one string. Text
// beyond the buffer is cut off and the result stays terminated, which keeps the next strlen within
// bounds. The caller must empty the buffer before a new query.
void
capture(const char *fmt, ...)
{
	size_t used = strlen(whatis_text);
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(whatis_text + used, sizeof(whatis_text) - used, fmt, ap);
	va_end(ap);
}

// The kmem class that holds addr, from the debugger's "whatis" (the
// class's page is also an item of the address-space arena's cache).
const char *
owning_pool(void *addr)
{
	// The result lives in this static buffer and is overwritten by the next call that finds a
	// class, so compare it before asking again.
	static char name[32];
	whatis_text[0] = '\0';
	pool_whatis((uintptr_t)addr, capture);
	const char *p = strstr(whatis_text, "POOL 'kmem-");
	if (p == nullptr)
		return "";
	// Skips "POOL '" so that the name starts at "kmem-"; the closing quote ends it.
	p += 6;
	size_t n = strcspn(p, "'");
	memcpy(name, p, n);
	name[n] = '\0';
	return name;
}

} // namespace

KTEST(mem_kmem, requests_map_to_their_size_classes)
{
	mem_fixture_init();
	struct {
		size_t size;
		const char *cls;
	} cases[] = {
		{1, "kmem-8"}, {8, "kmem-8"}, {9, "kmem-16"}, {64, "kmem-64"},
		{65, "kmem-80"}, {1000, "kmem-1024"}, {1024, "kmem-1024"},
		{1025, "kmem-2048"}, {2049, "kmem-4096"}, {4096, "kmem-4096"},
	};
	for (auto &tc : cases) {
		void *p = kmem_alloc(tc.size, KM_SLEEP);
		KT_ASSERT(p != nullptr);
		KT_EXPECT_EQ((uintptr_t)p % 8, 0u);
		KT_EXPECT_STREQ(owning_pool(p), tc.cls);
		// kmem_free has to be given the size that was requested, since the caller is the one who
		// keeps it.
		kmem_free(p, tc.size);
	}
}

KTEST(mem_kmem, classes_align_multiples_of_64_and_touch_items_from_64_bytes)
{
	mem_fixture_init();
	struct { const char *cls; unsigned int align; bool notouch; } cases[] = {
		{"kmem-56", 8, true}, {"kmem-64", 64, false}, {"kmem-80", 8, false},
		{"kmem-96", 8, false}, {"kmem-128", 64, false}, {"kmem-192", 64, false},
		{"kmem-320", 64, false}, {"kmem-1024", 64, false},
	};
	for (auto &c : cases) {
		struct pool *found = nullptr, *pp;
		// Finds the class by its wait channel name among the pools that share kmem's page
		// allocator.
		TAILQ_FOREACH(pp, &pool_allocator_kmem.pa_list, pr_alloc_list)
			if (strcmp(pp->pr_wchan, c.cls) == 0)
				found = pp;
		KT_ASSERT(found != nullptr);
		KT_EXPECT_EQ(found->pr_align, c.align);
		KT_EXPECT_EQ((found->pr_roflags & PR_NOTOUCH) != 0, c.notouch);
	}
}

KTEST(mem_kmem, classes_never_take_pages_directly_up_to_4096_bytes)
{
	mem_fixture_init();
	// Indexed by request size, so slot 0 is unused. Static, because an array of this size is large
	// for a kernel stack.
	static void *blocks[4097];
	for (size_t size = 1; size <= 4096; size++) {
		blocks[size] = kmem_alloc(size, KM_NOSLEEP);
		KT_ASSERT(blocks[size] != nullptr);
		// Fills the whole block with the low byte of its size. All blocks are held at once, so a
		// neighbour of another size running into this one would spoil its first or last byte.
		memset(blocks[size], (int)size, size);
	}
	// No two blocks overlap.
	for (size_t size = 1; size <= 4096; size++) {
		const uint8_t *b = (const uint8_t *)blocks[size];
		KT_ASSERT(b[0] == (uint8_t)size && b[size - 1] == (uint8_t)size);
	}
	// Only pool pages, one page each, were taken.
	KT_EXPECT_GT(mem_fixture_ncalls(), 0);
	KT_EXPECT_EQ(mem_fixture_max_size(), PAGE_SIZE);
	for (size_t size = 1; size <= 4096; size++)
		kmem_free(blocks[size], size);

	mem_fixture_reset_calls();
	// One byte past the largest class goes to the page path. The fixture records the size before
	// doing its own rounding, so the 8192 seen below was rounded by kmem.
	void *big = kmem_alloc(4097, KM_SLEEP);
	KT_EXPECT_EQ(mem_fixture_ncalls(), 1);
	KT_EXPECT_EQ(mem_fixture_call_at(0)->size, 8192u);
	KT_EXPECT(mem_fixture_call_at(0)->arena == kmem_va_arena);
	KT_EXPECT_EQ((uintptr_t)big & PAGE_MASK, 0u);
	kmem_free(big, 4097);
}

KTEST(mem_kmem, zalloc_clears_and_asprintf_sizes_exactly)
{
	mem_fixture_init();
	char *p = (char *)kmem_alloc(200, KM_SLEEP);
	// Dirties the block before it goes back, so that stale bytes would show if the zeroing
	// allocation reuses it.
	memset(p, 0xa5, 200);
	kmem_free(p, 200);
	char *z = (char *)kmem_zalloc(200, KM_SLEEP);
	for (int i = 0; i < 200; i++)
		KT_ASSERT_EQ(z[i], 0);
	kmem_free(z, 200);

	char *s = kmem_asprintf("%s-%d", "kmem", 42);
	KT_EXPECT_STREQ(s, "kmem-42");
	// Seven characters and the NUL make 8 bytes, an exact fit for the smallest class.
	KT_EXPECT_STREQ(owning_pool(s), "kmem-8");
	kmem_free(s, strlen(s) + 1);
}

KTEST(mem_malloc, header_holds_the_length_and_large_blocks_are_page_aligned)
{
	mem_fixture_init();
	uint32_t *small = (uint32_t *)malloc(100, M_TEMP, M_WAITOK);
	// The word just before the data holds the request plus the 4-byte header: 100 + 4 is 104,
	// which falls in the 112-byte class.
	KT_EXPECT_EQ(small[-1], 104u);
	KT_EXPECT_STREQ(owning_pool(&small[-1]), "kmem-112");

	mem_fixture_reset_calls();
	uint32_t *large = (uint32_t *)malloc(4096, M_TEMP, M_WAITOK | M_ZERO);
	// 4096 + 4 is 4100, rounded up to 8192. The data starts on the second page and the header is
	// the last word of the first.
	KT_EXPECT_EQ((uintptr_t)large & PAGE_MASK, 0u);
	KT_EXPECT_EQ(large[-1], 4100u);
	KT_EXPECT_EQ(mem_fixture_ncalls(), 1);
	KT_EXPECT_EQ(mem_fixture_call_at(0)->size, 8192u);
	KT_EXPECT_EQ(large[1023], 0u);

	// Shrinking keeps the block; growing moves it and keeps the bytes.
	KT_EXPECT(realloc(small, 50, M_TEMP, M_WAITOK) == small);
	// The block still has room for its original 100 bytes after the shrink, so returning to that
	// size needs no move.
	KT_EXPECT(realloc(small, 100, M_TEMP, M_WAITOK) == small);
	memset(small, 0x5a, 100);
	// This gives up the old block, so small must not be used or freed from here on; only its
	// address is compared.
	uint8_t *grown = (uint8_t *)realloc(small, 300, M_TEMP, M_WAITOK);
	KT_EXPECT(grown != (uint8_t *)small);
	KT_EXPECT_EQ(grown[99], 0x5a);
	KT_EXPECT_EQ(((uint32_t *)grown)[-1], 304u);
	free(grown, M_TEMP);
	free(large, M_TEMP);
}

KTEST(mem_malloc, kmeminit_attaches_the_linked_types)
{
	mem_fixture_init();
	int n = 0;
	bool temp = false;
	// Walks the list that kmeminit builds, noting whether M_TEMP is on it.
	for (struct malloc_type *t = kmemstatistics; t != nullptr; t = t->ks_next) {
		n++;
		temp |= t == M_TEMP;
	}
	KT_EXPECT(temp);
	KT_EXPECT_GE(n, 5);
	malloc_type_detach(M_TEMP);
	for (struct malloc_type *t = kmemstatistics; t != nullptr; t = t->ks_next)
		KT_EXPECT(t != M_TEMP);
}

// Sizes whose rounding or header would wrap the word cannot be served: a
// request that may not sleep gets none, and nothing is taken from the arena.
KTEST(mem_kmem, unrepresentable_sizes_fail_without_sleeping)
{
	mem_fixture_init();
	const size_t max = ~(size_t)0;
	// Rounding up to 8 wraps from max - 6 on, and rounding up to a page wraps from max - PAGE_SIZE
	// + 2 on, so the last two are the smallest failing sizes of each kind.
	const size_t sizes[] = {max, max - 6, max - PAGE_SIZE + 2};
	mem_fixture_reset_calls();
	for (size_t size : sizes) {
		KT_EXPECT(kmem_alloc(size, KM_NOSLEEP) == nullptr);
		KT_EXPECT(kmem_intr_zalloc(size, KM_NOSLEEP) == nullptr);
	}
	KT_EXPECT_EQ(mem_fixture_ncalls(), 0);
}

KTEST(mem_malloc, sizes_the_header_cannot_hold_fail_without_sleeping)
{
	mem_fixture_init();
	// The header is a 32-bit word: 0xfffffffc + 4 is 0x100000000, the first sum that no longer
	// fits.
	const unsigned long sizes[] = {~0UL, ~0UL - 4096, 0xffffffffUL, 0xfffffffcUL};
	mem_fixture_reset_calls();
	for (unsigned long size : sizes)
		KT_EXPECT(malloc(size, M_TEMP, M_NOWAIT) == nullptr);
	KT_EXPECT_EQ(mem_fixture_ncalls(), 0);
	uint32_t *p = (uint32_t *)malloc(100, M_TEMP, M_NOWAIT);
	KT_ASSERT(p != nullptr);
	// A failed realloc leaves the old block and its header as they were, and the caller still has
	// to free it.
	KT_EXPECT(realloc(p, ~0UL, M_TEMP, M_NOWAIT) == nullptr);
	KT_EXPECT_EQ(p[-1], 104u);
	free(p, M_TEMP);
}

// The test DMA tags hold a load to the size its map was made for.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/bus_dma.h"
#include "tests/support/tsup_dma.h"
#include "tests/kern/mem/mem_fixture.h"
#include "tests/runner/ktest.h"

KTEST(tsup_dma, a_load_past_the_map_size_is_efbig)
{
	mem_fixture_init();
	// 4097 bytes from a page start need only two segments, so with two allowed the page tag's
	// refusal comes from the size, not the segment count.
	struct {
		bus_dma_tag_t tag;
		int nsegs;
		bus_size_t len;
		int want;
	} const cases[] = {
		{&tsup_dma_tag, 1, 4096, 0},
		{&tsup_dma_tag, 1, 4097, EFBIG},
		{&tsup_dma_tag, 1, 8192, EFBIG},
		{&tsup_dma_page_tag, 2, 4096, 0},
		{&tsup_dma_page_tag, 2, 4097, EFBIG},
	};
	char *buf = (char *)kmem_alloc(3 * PAGE_SIZE, KM_SLEEP);
	// Rounding up costs less than one page of the three, which leaves the 8192 bytes the longest
	// case names. A page start also lets 4096 bytes fit one segment.
	char *page = (char *)(((uintptr_t)buf + PAGE_SIZE - 1) & ~(uintptr_t)(PAGE_SIZE - 1));
	for (const auto &c : cases) {
		bus_dmamap_t map;
		KT_ASSERT_EQ(bus_dmamap_create(c.tag, 4096, c.nsegs, 4096, 0, BUS_DMA_NOWAIT, &map), 0);
		KT_EXPECT_EQ(bus_dmamap_load(c.tag, map, page, c.len, nullptr, BUS_DMA_NOWAIT), c.want);
		if (c.want == 0)
			KT_EXPECT_EQ(map->dm_mapsize, c.len);
		bus_dmamap_unload(c.tag, map);
		bus_dmamap_destroy(c.tag, map);
	}
	kmem_free(buf, 3 * PAGE_SIZE);
}

// Bus DMA over the kernel pmap: segments split at boundaries and merged
// when contiguous, the cache operations of a synchronisation.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/bus_dma.h"
#include "arch/arm/include/cpufunc.h"
#include "arch/arm/include/pmap.h"
#include "tests/arch/arm/pmap_env.h"
#include "tests/arch/arm/cp15_ops.h"
#include "tests/runner/ktest.h"

extern struct arm32_bus_dma_tag mvsoc_bus_dma_tag;

// Section-mapped RAM: contiguous kernel addresses are contiguous memory.
static void *
ram(paddr_t pa)
{
	return (void *)(0xC0000000UL + pa);
}

KTEST(bus_dma, segments_split_at_boundaries_and_merge)
{
	pmap_env_boot();
	bus_dma_tag_t t = &mvsoc_bus_dma_tag;
	struct {
		bus_size_t boundary, maxsegsz;
		paddr_t pa;
		bus_size_t len;
		int nsegs;
		bus_size_t first_len;
	} cases[] = {
		{0, 0x10000, 0x07300000, 0x3000, 1, 0x3000},		// merged
		{0x2000, 0x10000, 0x07301000, 0x3000, 2, 0x1000},	// cut at 0x07302000
		{0, 0x1000, 0x07300000, 0x3000, 3, 0x1000},		// maxsegsz
		{0, 0x10000, 0x07300800, 0x1000, 1, 0x1000},		// across a page
	};
	for (auto &c : cases) {
		bus_dmamap_t map;
		KT_ASSERT(bus_dmamap_create(t, 0x10000, 4, c.maxsegsz, c.boundary, 0, &map) == 0);
		KT_EXPECT_EQ(bus_dmamap_load(t, map, ram(c.pa), c.len, nullptr, 0), 0);
		KT_EXPECT_EQ(map->dm_nsegs, c.nsegs);
		KT_EXPECT_EQ(map->dm_segs[0].ds_addr, (bus_addr_t)c.pa);
		KT_EXPECT_EQ(map->dm_segs[0].ds_len, c.first_len);
		bus_size_t total = 0;
		for (int i = 0; i < map->dm_nsegs; i++)
			total += map->dm_segs[i].ds_len;
		KT_EXPECT_EQ(total, c.len);
		bus_dmamap_unload(t, map);
		bus_dmamap_destroy(t, map);
	}
	// Too few segments, too long a buffer.
	bus_dmamap_t map;
	KT_ASSERT(bus_dmamap_create(t, 0x2000, 1, 0x1000, 0, 0, &map) == 0);
	KT_EXPECT_EQ(bus_dmamap_load(t, map, ram(0x07300000), 0x2000, nullptr, 0), EFBIG);
	KT_EXPECT_EQ(bus_dmamap_load(t, map, ram(0x07300000), 0x3000, nullptr, 0), EINVAL);
	bus_dmamap_destroy(t, map);
}

KTEST(bus_dma, preread_of_a_partial_line_writes_back)
{
	pmap_env_boot();
	bus_dma_tag_t t = &mvsoc_bus_dma_tag;
	bus_dmamap_t map;
	KT_ASSERT(bus_dmamap_create(t, 0x1000, 1, 0x1000, 0, 0, &map) == 0);
	KT_ASSERT(arm_dcache_align_mask == 31);
	// This CPU's table writes back on invalidate too; a table with the bare
	// invalidate tells the two choices apart.
	cpufuncs.cf_dcache_inv_range = armv5_ec_dcache_inv_range;

	// Aligned start and length: the lines are only invalidated.
	KT_ASSERT(bus_dmamap_load(t, map, ram(0x07300000), 64, nullptr, 0) == 0);
	cp15_ops_reset();
	bus_dmamap_sync(t, map, 0, 64, BUS_DMASYNC_PREREAD);
	KT_EXPECT_EQ(cp15_ops(CP_DC_INV_LINE), 2);
	KT_EXPECT_EQ(cp15_ops(CP_DC_WBINV_LINE), 0);
	bus_dmamap_unload(t, map);

	// A misaligned start: written back and invalidated, neighbours kept.
	KT_ASSERT(bus_dmamap_load(t, map, ram(0x07300010), 64, nullptr, 0) == 0);
	cp15_ops_reset();
	bus_dmamap_sync(t, map, 0, 64, BUS_DMASYNC_PREREAD);
	KT_EXPECT_EQ(cp15_ops(CP_DC_INV_LINE), 0);
	KT_EXPECT_EQ(cp15_ops(CP_DC_WBINV_LINE), 3);

	// POST alone does nothing at all.
	cp15_ops_reset();
	bus_dmamap_sync(t, map, 0, 64, BUS_DMASYNC_POSTREAD);
	for (int op = 0; op <= CP_DACR; op++)
		KT_EXPECT_EQ(cp15_ops((cp15_op)op), 0);
	bus_dmamap_unload(t, map);
	bus_dmamap_destroy(t, map);
}

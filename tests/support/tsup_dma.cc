/*
 * Fills two bus-DMA tags with callbacks that turn kernel addresses into bus addresses by
 * subtracting a fixed base. The tags differ only in their loads: one puts the whole buffer in a
 * single segment, the other cuts it at page boundaries and takes no mbufs. A map is created first,
 * which fixes its size and segment limits, then loaded, unloaded and destroyed.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/bus_dma.h"
#include "sys/mbuf.h"
#include "tests/support/tsup_dma.h"

namespace {

constexpr uintptr_t KVA = 0xC0000000u;

bus_addr_t
pa_of(const void *va)
{
	return (bus_addr_t)((uintptr_t)va - KVA);
}

int
t_alloc(bus_dma_tag_t, bus_size_t size, bus_size_t align, bus_size_t, bus_dma_segment_t *segs,
    int, int *rsegs, int)
{
	const bus_size_t a = align > PAGE_SIZE ? align : PAGE_SIZE;
	char *p = (char *)kmem_alloc(size + a, KM_NOSLEEP);
	if (p == nullptr)
		return ENOMEM;
	// Rounds up to a multiple of a, which must be a power of two for the mask to work. With a =
	// 0x1000, 0xC0001010 becomes 0xC0002000; the a extra bytes allocated keep the end inside.
	p = (char *)(((uintptr_t)p + a - 1) & ~(uintptr_t)(a - 1));
	segs[0].ds_addr = pa_of(p);
	segs[0].ds_len = size;
	*rsegs = 1;
	return 0;
}

void t_free(bus_dma_tag_t, bus_dma_segment_t *, int) {}

int
t_map(bus_dma_tag_t, bus_dma_segment_t *segs, int, size_t, void **kva, int)
{
	*kva = (void *)(KVA + segs[0].ds_addr);
	return 0;
}

void t_unmap(bus_dma_tag_t, void *, size_t) {}

// More than the map was made for is EFBIG, as the board's tag answers: a
// driver that loads past its map would overrun what its device was told.
int
t_load(bus_dma_tag_t, bus_dmamap_t map, void *buf, bus_size_t len, struct proc *, int)
{
	if (len > map->_dm_size)
		return EFBIG;
	map->dm_segs[0].ds_addr = pa_of(buf);
	map->dm_segs[0].ds_len = len;
	map->dm_nsegs = 1;
	map->dm_mapsize = len;
	return 0;
}

// One segment: a chain of several mbufs asks the caller to copy it.
int
t_load_mbuf(bus_dma_tag_t t, bus_dmamap_t map, struct mbuf *m, int flags)
{
	if (m->m_next != nullptr)
		return EFBIG;
	return t_load(t, map, mtod(m, void *), (bus_size_t)m->m_len, nullptr, flags);
}

void
t_unload(bus_dma_tag_t, bus_dmamap_t map)
{
	map->dm_nsegs = 0;
	map->dm_mapsize = 0;
}

void t_sync(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int) {}

size_t
map_bytes(int nsegs)
{
	// The struct already has room for one segment, so a map of 4 adds 3.
	return sizeof(struct arm32_bus_dmamap) + sizeof(bus_dma_segment_t) * (size_t)(nsegs - 1);
}

int
t_create(bus_dma_tag_t, bus_size_t size, int nsegs, bus_size_t maxsegsz, bus_size_t, int,
    bus_dmamap_t *mapp)
{
	bus_dmamap_t map = (bus_dmamap_t)kmem_zalloc(map_bytes(nsegs), KM_NOSLEEP);
	if (map == nullptr)
		return ENOMEM;
	map->_dm_size = size;
	map->_dm_segcnt = nsegs;
	map->dm_maxsegsz = maxsegsz;
	*mapp = map;
	return 0;
}

void
t_destroy(bus_dma_tag_t, bus_dmamap_t map)
{
	// The size is worked out again from the stored segment count, so that count must not change
	// after creation.
	kmem_free(map, map_bytes(map->_dm_segcnt));
}

// A segment per page the buffer touches, as scattered pages load; more
// than the map holds is EFBIG.
int
t_load_pages(bus_dma_tag_t, bus_dmamap_t map, void *buf, bus_size_t len, struct proc *, int)
{
	if (len > map->_dm_size)
		return EFBIG;
	uintptr_t va = (uintptr_t)buf;
	int n = 0;
	for (bus_size_t left = len; left > 0; n++) {
		// Reached when the buffer touches more pages than the map has segments: 4096 bytes from
		// page offset 0x800 take two of 2048, so a one-segment map fails on the second round.
		if (n == map->_dm_segcnt) {
			// Disowns the segments already filled in, so the map does not look partly loaded.
			map->dm_nsegs = 0;
			return EFBIG;
		}
		const bus_size_t chunk = MIN(left, PAGE_SIZE - (va & (PAGE_SIZE - 1)));
		map->dm_segs[n].ds_addr = pa_of((void *)va);
		map->dm_segs[n].ds_len = chunk;
		va += chunk;
		left -= chunk;
	}
	map->dm_nsegs = n;
	map->dm_mapsize = len;
	return 0;
}

} // namespace

struct arm32_bus_dma_tag tsup_dma_page_tag = {
	nullptr, 0, nullptr, t_create, t_destroy, t_load_pages, nullptr, nullptr,
	nullptr, t_unload, t_sync, t_sync, t_alloc, t_free, t_map, t_unmap, nullptr,
};

struct arm32_bus_dma_tag tsup_dma_tag = {
	nullptr, 0, nullptr, t_create, t_destroy, t_load, t_load_mbuf, nullptr,
	nullptr, t_unload, t_sync, t_sync, t_alloc, t_free, t_map, t_unmap, nullptr,
};

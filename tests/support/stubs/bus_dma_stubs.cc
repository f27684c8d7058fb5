// The generic DMA routines a bus's tag names, for a test that links the
// bus without the port's DMA code: every map and allocation fails, the
// rest does nothing. Strong definitions in a library of their own, named
// only by the tests that lack the port's.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"

int
_bus_dmamap_create(bus_dma_tag_t, bus_size_t, int, bus_size_t, bus_size_t, int, bus_dmamap_t *)
{
	return ENOMEM;
}

void
_bus_dmamap_destroy(bus_dma_tag_t, bus_dmamap_t)
{
}

int
_bus_dmamap_load(bus_dma_tag_t, bus_dmamap_t, void *, bus_size_t, struct proc *, int)
{
	return ENOMEM;
}

int
_bus_dmamap_load_mbuf(bus_dma_tag_t, bus_dmamap_t, struct mbuf *, int)
{
	return ENOMEM;
}

int
_bus_dmamap_load_uio(bus_dma_tag_t, bus_dmamap_t, struct uio *, int)
{
	return ENOMEM;
}

int
_bus_dmamap_load_raw(bus_dma_tag_t, bus_dmamap_t, bus_dma_segment_t *, int, bus_size_t, int)
{
	return ENOMEM;
}

void
_bus_dmamap_unload(bus_dma_tag_t, bus_dmamap_t)
{
}

void
_bus_dmamap_sync(bus_dma_tag_t, bus_dmamap_t, bus_addr_t, bus_size_t, int)
{
}

int
_bus_dmamem_alloc(bus_dma_tag_t, bus_size_t, bus_size_t, bus_size_t, bus_dma_segment_t *, int,
    int *, int)
{
	return ENOMEM;
}

void
_bus_dmamem_free(bus_dma_tag_t, bus_dma_segment_t *, int)
{
}

int
_bus_dmamem_map(bus_dma_tag_t, bus_dma_segment_t *, int, size_t, void **, int)
{
	return ENOMEM;
}

void
_bus_dmamem_unmap(bus_dma_tag_t, void *, size_t)
{
}

paddr_t
_bus_dmamem_mmap(bus_dma_tag_t, bus_dma_segment_t *, int, off_t, int, int)
{
	return (paddr_t)-1;
}

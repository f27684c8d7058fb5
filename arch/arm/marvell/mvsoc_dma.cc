// The SoC's bus-DMA tag: its units see RAM at its physical addresses
// without windows of their own, so the port's direct operations serve.

#include "sys/types.h"
#include "sys/bus_dma.h"

extern struct arm32_bus_dma_tag mvsoc_bus_dma_tag;

struct arm32_bus_dma_tag mvsoc_bus_dma_tag = {
	nullptr, 0, nullptr,
	_bus_dmamap_create, _bus_dmamap_destroy, _bus_dmamap_load, _bus_dmamap_load_mbuf,
	_bus_dmamap_load_uio,
	_bus_dmamap_load_raw, _bus_dmamap_unload, _bus_dmamap_sync, nullptr,
	_bus_dmamem_alloc, _bus_dmamem_free, _bus_dmamem_map, _bus_dmamem_unmap, _bus_dmamem_mmap,
};

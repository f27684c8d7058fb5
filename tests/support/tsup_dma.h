// A bus-DMA tag over the test's kernel memory, which the kernel's section
// window maps at 0xC0000000 + physical: one segment per allocation, no
// bounce buffers (an mbuf chain of several pieces is EFBIG, as is a load
// past the map's size), syncs that do nothing (the models see RAM
// directly).
#ifndef _TESTS_SUPPORT_TSUP_DMA_H_
#define _TESTS_SUPPORT_TSUP_DMA_H_

#include "sys/bus_dma.h"

extern struct arm32_bus_dma_tag tsup_dma_tag;
// The same memory loaded as one segment per page, as a buffer over
// scattered pages is.
extern struct arm32_bus_dma_tag tsup_dma_page_tag;

#endif

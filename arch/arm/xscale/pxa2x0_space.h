/*
 * Gives PXA2x0 peripheral code shared bus-space and DMA tags defined elsewhere, plus an allocate
 * and free pair that passes regions as bus-space handles.
 */
#ifndef _ARM_XSCALE_PXA2X0_SPACE_H_
#define _ARM_XSCALE_PXA2X0_SPACE_H_

// The PXA2x0's bus-space tags: plain, and registers 4 bytes apart.

#include "sys/types.h"
#include "sys/bus.h"

extern struct bus_space pxa2x0_bs_tag;
extern struct bus_space pxa2x0_a4x_bs_tag;
extern struct arm32_bus_dma_tag pxa2x0_bus_dma_tag;

int	pxa2x0_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
	    bus_addr_t *, bus_space_handle_t *);
void	pxa2x0_bs_free(void *, bus_space_handle_t, bus_size_t);

#endif

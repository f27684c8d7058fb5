#ifndef _ARM_XSCALE_PXA2X0VAR_H_
#define _ARM_XSCALE_PXA2X0VAR_H_

// What the PXA2x0's internal-peripheral bus hands its children.

#include "sys/types.h"
#include "sys/bus.h"

struct pxaip_attach_args {
	const char	*pxa_name;
	bus_space_tag_t	 pxa_iot;
	bus_addr_t	 pxa_addr;
	bus_size_t	 pxa_size;
	int		 pxa_intr;
	bus_dma_tag_t	 pxa_dmat;
	int		 pxa_index;
};

#endif

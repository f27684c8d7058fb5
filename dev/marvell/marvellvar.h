#ifndef _DEV_MARVELL_MARVELLVAR_H_
#define _DEV_MARVELL_MARVELLVAR_H_

// What a unit of a Marvell SoC learns from the SoC bus when it attaches:
// the drivers' side of the bus, shared by every SoC family of the vendor.

#include "sys/types.h"
#include "sys/bus.h"

struct mvsoc_attach_args {
	const char	*mva_name;
	uint16_t	 mva_model;
	uint8_t		 mva_revision;
	bus_space_tag_t	 mva_iot;
	bus_space_handle_t mva_ioh;
	int		 mva_unit;
	bus_addr_t	 mva_addr;
	bus_size_t	 mva_offset;
	bus_size_t	 mva_size;	// the driver's match sets the unit's window
	bus_dma_tag_t	 mva_dmat;
	int		 mva_irq;
};

// Address-decode window tags every SoC of the vendor has; a SoC adds its own
// after them.
enum : int {
	MARVELL_TAG_SDRAM_CS0 = 0,
	MARVELL_TAG_SDRAM_CS1 = 1,
	MARVELL_TAG_SDRAM_CS2 = 2,
	MARVELL_TAG_SDRAM_CS3 = 3,
	MARVELL_TAG_INTERNALREG = 4,
};

struct device;

// The decode window of a tag, for a unit that masters the bus (DMA): 0, or
// -1 when the SoC has no such window.
int	marvell_winparams_by_tag(struct device *dev, int tag, int *target, int *attr,
	    uint64_t *base, uint32_t *size);

#endif

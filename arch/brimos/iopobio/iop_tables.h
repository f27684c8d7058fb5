#ifndef _BRIMOS_IOPOBIO_IOP_TABLES_H_
#define _BRIMOS_IOPOBIO_IOP_TABLES_H_

// The I/O-processor boards' start-up tables, alike on each: the boot
// allocations from a pool below the image (the XScale's mini-data clean
// page among them), and the kernel's tables over them with the boards'
// device window and the data cache's clean area, and the switch.

#include "sys/types.h"
#include "arch/arm/include/pmap.h"

void	iop_alloc_tables(paddr_t pool_start, paddr_t pool_end);
// The image image_off above RAM's start, the board's device map.
void	iop_build_kernel_tables(paddr_t image_off, const struct pmap_devmap *devmap);

#endif

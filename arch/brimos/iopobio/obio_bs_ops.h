#ifndef _BRIMOS_IOPOBIO_OBIO_BS_OPS_H_
#define _BRIMOS_IOPOBIO_OBIO_BS_OPS_H_

// What every I/O-processor board's on-board bus-space tag does alike: a
// subregion is an offset into its handle, a handle is the address it
// reads through, the bus needs no barrier, and nothing is allocated from
// it.

#include "sys/types.h"
#include "sys/bus.h"

int	obio_bs_subregion(void *, bus_space_handle_t h, bus_size_t off, bus_size_t,
	    bus_space_handle_t *nh);
int	obio_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
	    bus_addr_t *, bus_space_handle_t *);
void	obio_bs_free(void *, bus_space_handle_t, bus_size_t);
void	*obio_bs_vaddr(void *, bus_space_handle_t h);
void	obio_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int);

#endif

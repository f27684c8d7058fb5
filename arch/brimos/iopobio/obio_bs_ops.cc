// The on-board bus-space tags' operations the I/O-processor boards share.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "arch/brimos/iopobio/obio_bs_ops.h"

// Gives the boards' bus-space tags their common entries, which ignore the tag's cookie and keep no
// state, handles being plain addresses.
int
obio_bs_subregion(void *, bus_space_handle_t h, bus_size_t off, bus_size_t,
    bus_space_handle_t *nh)
{
	*nh = h + off;
	return 0;
}

int
obio_bs_alloc(void *, bus_addr_t, bus_addr_t, bus_size_t, bus_size_t, bus_size_t, int,
    bus_addr_t *, bus_space_handle_t *)
{
	// Space on this bus is had by mapping a known address, so a call here stops the kernel instead
	// of returning an error.
	panic("obio_bs_alloc(): not implemented");
}

void
obio_bs_free(void *, bus_space_handle_t, bus_size_t)
{
	panic("obio_bs_free(): not implemented");
}

void *
obio_bs_vaddr(void *, bus_space_handle_t h)
{
	return (void *)h;
}

void
obio_bs_barrier(void *, bus_space_handle_t, bus_size_t, bus_size_t, int)
{
}

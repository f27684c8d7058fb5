#ifndef _BRIMOS_IOPOBIO_OBIOVAR_H_
#define _BRIMOS_IOPOBIO_OBIOVAR_H_

// The on-board bus of the I/O-processor boards (the HDL-G, the IQ80321,
// the IQ80310): what it hands its children and its bus-space tag. The
// i80321 boards put it at the same window with the same console clock.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"

// Locators of the on-board bus, in the configuration's order.
enum : int {
	OBIOCF_ADDR = 0,
	OBIOCF_SIZE = 1,
	OBIOCF_WIDTH = 2,
	OBIOCF_XINT = 3,
};
inline constexpr bus_addr_t IOP_OBIO_BASE = 0xFE800000u;
inline constexpr uint32_t IOP_OBIO_UART_HZ = 1843200;
// The i80321's external inputs 0-3 are its sources 27-30.
inline constexpr int OBIO_XINT_BASE = 27;

struct obio_attach_args {
	bus_space_tag_t	 oba_st;
	bus_addr_t	 oba_addr;
	bus_size_t	 oba_size;
	int		 oba_width;	// 0: none
	int		 oba_irq;	// -1: none
};

// Where a board's external inputs come in: the interrupt of the xint
// locator's 0, and the locator's name as the attach lines print it. Each
// board that builds obio.cc defines its own.
struct obio_xint {
	int ox_base;
	const char *ox_name;
};
extern const struct obio_xint obio_xint;

extern struct bus_space obio_bs_tag;

int	obio_print(void *aux, const char *pnp);
int	obio_bs_map(void *, bus_addr_t, bus_size_t, int, bus_space_handle_t *);
void	obio_bs_unmap(void *, bus_space_handle_t, bus_size_t);

#endif

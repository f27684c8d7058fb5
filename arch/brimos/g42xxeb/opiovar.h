#ifndef _BRIMOS_G42XXEB_OPIOVAR_H_
#define _BRIMOS_G42XXEB_OPIOVAR_H_

// The G4250's option board: its FPGA on static chip select 4, its four
// debounced inputs behind board interrupt 9, and its two PC Card sockets.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/callout.h"
#include "arch/brimos/g42xxeb/obiovar.h"

enum : int {
	OPIOCF_ADDR = 0,
	OPIOCF_INTR = 1,
	OPIO_NINPUTS = 4,
	OPIO_INTR = 9,			// the board interrupt of the inputs
	OPIO_LEVEL = 5,
};

inline constexpr bus_addr_t OPIO_BASE = 0x10000000u;
inline constexpr bus_size_t OPIO_SIZE = 10;

// Option-board registers.
enum : bus_size_t {
	OPIO_SOCKET0 = 0,	// bits 0-1 card detect (both 0: card), 4 and 5 status
	OPIO_SOCKET1 = 2,
	OPIO_POWER = 4,		// socket 0 in bits 4-7, socket 1 in bits 0-3
	OPIO_INPUTS = 8,	// bits 1 and 0: inputs 2 and 3
};

// Memory-controller registers the option board sets.
enum : bus_size_t {
	MEMCTL_MSC2 = 0x10,
	MEMCTL_MECR = 0x14,
	MEMCTL_MCIO0 = 0x38,
	MEMCTL_MCIO1 = 0x3C,
};

struct opio_input {
	int	(*func)(void *, int);
	void	*arg;
	int	 level;
	uint8_t	 stable;
	uint8_t	 last;
	uint16_t count;
};

struct opio_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_space_handle_t sc_memctl_ioh;
	struct obio_softc *sc_obio;
	struct opio_input sc_input[OPIO_NINPUTS];
	void		*sc_ih;
	callout_t	 sc_callout;
	bool		 sc_armed;
};

struct opio_attach_args {
	struct opio_softc *oa_sc;
	bus_space_tag_t	 oa_iot;
	bus_addr_t	 oa_addr;
	int		 oa_intr;
};

struct opio_input *opio_intr_establish(struct opio_softc *, int, int, int (*)(void *, int),
    void *);
// One debounce step of an input: whether it is still settling.
bool	opio_debounce_step(struct opio_input *, uint8_t, int);

#endif

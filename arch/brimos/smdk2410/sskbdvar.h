#ifndef _BRIMOS_SMDK2410_SSKBDVAR_H_
#define _BRIMOS_SMDK2410_SSKBDVAR_H_

// The SMDK2410's keyboard: a controller on SPI channel 1 that raises
// external interrupt 1 while it holds a key code byte (bit 7: released,
// the rest the code plus one).

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"

struct ssspi_softc;
struct wskbd_mapdata;
struct wskbd_accessops;

inline constexpr int SSKBD_RING = 16;	// holds 15: one slot tells full from empty

struct sskbd_softc {
	device_t		dev;
	bus_space_tag_t		iot;
	struct ssspi_softc	*spi;
	bus_space_handle_t	gpio_ioh;
	device_t		wskbddev;
	void			*atn_ih, *spi_ih, *soft_ih;
	uint8_t			ring[SSKBD_RING];
	volatile u_int		put, get;
	bool			reading;
	bool			enabled;
};

extern const struct wskbd_mapdata sskbd_keymapdata;
extern const struct wskbd_accessops sskbd_accessops;

// The pins, an empty ring and the channel set up (mode 0x38, 100 kHz);
// the interrupts are the caller's.
int	sskbd_init(struct sskbd_softc *);
int	sskbd_atn_intr(void *);
int	sskbd_spi_intr(void *);
void	sskbd_soft_intr(void *);

#endif

#ifndef _ARM_XSCALE_IOPIICVAR_H_
#define _ARM_XSCALE_IOPIICVAR_H_

// An I/O processor I2C unit as a byte-level controller of the I2C layer.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"
#include "sys/mutex.h"
#include "dev/i2c/i2cvar.h"

struct iopiic_softc {
	device_t sc_dev;
	bus_space_tag_t sc_st;
	bus_space_handle_t sc_ioh;
	kmutex_t sc_buslock;	// the bus, between its users; a leaf
	struct i2c_controller sc_i2c;
	uint32_t sc_icr;	// ORed into every control write
};

struct iopxs_attach_args;

// The attachment on the I/O processor's "iopxs" attribute: it matches
// the units offered under its own name.
extern struct cfattach iopiic_ca;

// Steps of the attachment before the bus is offered: 0, or the error
// taking the registers' sub-region.
int	iic321_setup(struct iopiic_softc *sc, const struct iopxs_attach_args *ia);
void	iopiic_controller_init(struct iopiic_softc *sc);
void	iopiic_attach(struct iopiic_softc *sc);

int	iopiic_acquire_bus(void *cookie, int flags);
void	iopiic_release_bus(void *cookie, int flags);
int	iopiic_send_start(void *cookie, int flags);
int	iopiic_send_stop(void *cookie, int flags);
int	iopiic_initiate_xfer(void *cookie, i2c_addr_t addr, int flags);
int	iopiic_read_byte(void *cookie, uint8_t *bytep, int flags);
int	iopiic_write_byte(void *cookie, uint8_t byte, int flags);

#endif

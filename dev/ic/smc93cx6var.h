// A reader of 93C46/93C56/93C66-class serial EEPROMs whose select, clock
// and data lines are bits of an adapter's registers, which the caller
// describes.
#ifndef _DEV_IC_SMC93CX6VAR_H_
#define _DEV_IC_SMC93CX6VAR_H_

#include "sys/types.h"
#include "sys/bus.h"

struct serial_eeprom_desc {
	bus_space_tag_t tag;
	bus_space_handle_t handle;
	bus_size_t reg_width;	// 4: 32-bit register accesses; else bytes
	bus_size_t control_reg;	// select, clock and data-out bits
	bus_size_t status_reg;	// the ready bit
	bus_size_t data_reg;	// the data-in bit
	int32_t	addr_bits;
	uint32_t mode_bit;	// kept set in every write
	uint32_t ready_bit;	// 0: no ready bit, wait instead
	uint32_t cs_bit;
	uint32_t clock_bit;
	uint32_t out_bit;
	uint32_t in_bit;
};

// Reads count words from start on into buf; always 1 (callers check the
// contents).
int	read_seeprom(struct serial_eeprom_desc *sd, uint16_t *buf, bus_size_t start,
	    bus_size_t count);

#endif

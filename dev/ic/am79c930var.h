// The Am79C930 MAC controller's local memory, reached either through a
// memory window of the card or through the I/O address latch and its
// auto-incrementing data port; one table of operations hides which.
#pragma once

#include "sys/types.h"
#include "sys/bus.h"

// I/O registers.
enum : bus_size_t {
	AM79C930_GCR = 0,
	AM79C930_BSS = 1,	// written 0 at initialisation
	AM79C930_LMA_LO = 2,
	AM79C930_LMA_HI = 3,
	AM79C930_IODPA = 4,
};

// GCR bits.
enum : uint8_t {
	AM79C930_GCR_ECINT = 0x02,	// the controller's interrupt to the host
	AM79C930_GCR_ENECINT = 0x08,
	AM79C930_GCR_DISPWDN = 0x20,
	AM79C930_GCR_CORESET = 0x40,	// core held in reset
};

struct am79c930_softc;

struct am79c930_ops {
	void (*write_1)(struct am79c930_softc *, uint32_t, uint8_t);
	void (*write_2)(struct am79c930_softc *, uint32_t, uint16_t);
	void (*write_4)(struct am79c930_softc *, uint32_t, uint32_t);
	void (*write_bytes)(struct am79c930_softc *, uint32_t, const uint8_t *, size_t);
	uint8_t (*read_1)(struct am79c930_softc *, uint32_t);
	uint16_t (*read_2)(struct am79c930_softc *, uint32_t);
	uint32_t (*read_4)(struct am79c930_softc *, uint32_t);
	void (*read_bytes)(struct am79c930_softc *, uint32_t, uint8_t *, size_t);
};

struct am79c930_softc {
	bus_space_tag_t sc_iot;
	bus_space_handle_t sc_ioh;
	bus_space_tag_t sc_memt;
	bus_space_handle_t sc_memh;
	bus_size_t sc_memoff;	// the window's offset in its mapping
	const struct am79c930_ops *sc_ops;
};

enum : int { AM79C930_IO_MODE = 0, AM79C930_MEM_MODE = 1 };

extern const struct am79c930_ops am79c930_iospace_ops;
extern const struct am79c930_ops am79c930_memspace_ops;

void	am79c930_chip_init(struct am79c930_softc *, int mem_mode);
void	am79c930_gcr_setbits(struct am79c930_softc *, uint8_t);
void	am79c930_gcr_clearbits(struct am79c930_softc *, uint8_t);
uint8_t	am79c930_gcr_read(struct am79c930_softc *);

/*
 * Declares the register layout, the per-unit state and the entry points of the I2C unit. A front
 * end fills in the device, bus tag, address, size and flags, then calls pxa2x0_i2c_attach_sub,
 * which maps the window and derives sc_icr.
 */
#ifndef _ARM_XSCALE_PXA2X0_I2C_H_
#define _ARM_XSCALE_PXA2X0_I2C_H_

// The PXA2x0's I2C unit: polled master transfers, the byte-level
// operations an I2C controller record takes, and the slave mode. The
// caller serialises use of one unit.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/device.h"

// Byte offsets from the mapped base. The size ends just past the last register: 0x16a0 + 4 =
// 0x16a4.
enum : bus_size_t {
	PXA2X0_I2C_SIZE = 0x16a4,
	I2C_IDBR = 0x1688,
	I2C_ICR = 0x1690,
	I2C_ISR = 0x1698,
	I2C_ISAR = 0x16a0,
};

// Control (ICR) and status (ISR) bits share one enum and overlap in value: 0x40 is ICR_IUE and
// also ISR_ITE, so the compiler will not catch a mix-up.
enum : uint32_t {
	ICR_START = 0x1,
	ICR_STOP = 0x2,
	ICR_ACKNAK = 0x4,
	ICR_TB = 0x8,
	ICR_SCLE = 0x20,
	ICR_IUE = 0x40,
	ICR_GCD = 0x80,
	ICR_ITEIE = 0x100,
	ICR_IRFIE = 0x200,
	ICR_BEIE = 0x400,
	ICR_SSDIE = 0x800,
	ICR_SADIE = 0x2000,
	ICR_UR = 0x4000,
	ICR_FM = 0x8000,
	ISR_RWM = 0x1,
	ISR_ACKNAK = 0x2,
	ISR_UB = 0x4,
	ISR_SSD = 0x10,
	ISR_ALD = 0x20,
	ISR_ITE = 0x40,
	ISR_IRF = 0x80,
	ISR_SAD = 0x200,
	ISR_BED = 0x400,
};

// Slave states.
enum : int {
	PI2C_STAT_IDLE = 0,
	PI2C_STAT_SEND = 1,		// addressed by a reading master
	PI2C_STAT_RECEIVE = 2,		// addressed by a writing master
	PI2C_STAT_STOP = 3,
	PI2C_STAT_ERROR = -1,
	PI2C_STAT_UNKNOWN = -2,
};

enum : int { PI2CF_FAST_MODE = 1 };

struct pxa2x0_i2c_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_addr_t	 sc_addr;
	bus_size_t	 sc_size;	// 0: not mapped
	// Base control value onto which the byte-level operations add their start, stop and transfer
	// bits.
	uint32_t	 sc_icr;
	// Our own slave address, written to I2C_ISAR again after a transfer resets the unit.
	uint32_t	 sc_isar;
	int		 sc_stat;
	int		 sc_flags;
};

int	pxa2x0_i2c_attach_sub(struct pxa2x0_i2c_softc *);
int	pxa2x0_i2c_detach_sub(struct pxa2x0_i2c_softc *);
void	pxa2x0_i2c_init(struct pxa2x0_i2c_softc *);
void	pxa2x0_i2c_open(struct pxa2x0_i2c_softc *);
void	pxa2x0_i2c_close(struct pxa2x0_i2c_softc *);

int	pxa2x0_i2c_read(struct pxa2x0_i2c_softc *, u_char slave, u_char *valuep);
int	pxa2x0_i2c_write(struct pxa2x0_i2c_softc *, u_char slave, u_char value);
int	pxa2x0_i2c_write_2(struct pxa2x0_i2c_softc *, u_char slave, u_short value);
int	pxa2x0_i2c_quick(struct pxa2x0_i2c_softc *, u_char slave, u_char rw);

int	pxa2x0_i2c_reset(struct pxa2x0_i2c_softc *);
int	pxa2x0_i2c_send_start(struct pxa2x0_i2c_softc *, int flags);
int	pxa2x0_i2c_send_stop(struct pxa2x0_i2c_softc *, int flags);
int	pxa2x0_i2c_initiate_xfer(struct pxa2x0_i2c_softc *, uint16_t addr, int flags);
int	pxa2x0_i2c_read_byte(struct pxa2x0_i2c_softc *, uint8_t *bytep, int flags);
int	pxa2x0_i2c_write_byte(struct pxa2x0_i2c_softc *, uint8_t byte, int flags);
// Returns 0, EIO or ETIMEDOUT; the flags have no effect.
int	pxa2x0_i2c_wait(struct pxa2x0_i2c_softc *, uint32_t bits, int flags);

int	pxa2x0_i2c_poll(struct pxa2x0_i2c_softc *, int len, char *buf, int op);
int	pxa2x0_i2c_intr_sub(struct pxa2x0_i2c_softc *, int *len, uint8_t *buf);

#endif

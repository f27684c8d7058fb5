#ifndef _DEV_MARVELL_GTTWSIVAR_H_
#define _DEV_MARVELL_GTTWSIVAR_H_

// The Marvell two-wire serial interface (TWSI) as an I2C controller.

#include "sys/types.h"
#include "sys/bus.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "dev/i2c/i2cvar.h"

enum : bus_size_t {
	TWSI_SIZE = 0x1000,
	TWSI_DATA = 0x04,
	TWSI_CONTROL = 0x08,
	TWSI_STATUS = 0x0c,
	TWSI_SOFTRESET = 0x1c,
};

enum : uint32_t {
	CONTROL_INTEN = 0x80,
	CONTROL_TWSIEN = 0x40,
	CONTROL_START = 0x20,
	CONTROL_STOP = 0x10,
	CONTROL_IFLG = 0x08,
	CONTROL_ACK = 0x04,
};

enum : uint32_t {
	STAT_START = 0x08,
	STAT_RSTART = 0x10,
	STAT_AWBT_AK = 0x18,
	STAT_MTDB_AK = 0x28,
	STAT_ARBT_AK = 0x40,
	STAT_MRRD_AK = 0x50,
	STAT_MRRD_ANA = 0x58,
	STAT_SAWBT_AK = 0xd0,
	STAT_SARBT_AK = 0xe0,
	STAT_NRS = 0xf8,
};

struct gttwsi_softc {
	struct device	*sc_dev;
	bus_space_tag_t	 sc_bust;
	bus_space_handle_t sc_bush;
	bool		 sc_started;	// a START without STOP since
	struct i2c_controller sc_i2c;
	kmutex_t	 sc_buslock;	// adaptive: one user of the bus at a time
	kmutex_t	 sc_mtx;	// spin, IPL_VM: the interrupt's hand-over
	kcondvar_t	 sc_cv;
	void		*sc_ih;
};

// What the attachment does once it has the unit's registers; irq < 0
// attaches without an interrupt.
void	gttwsi_attach_common(struct gttwsi_softc *, const char *name, bus_space_tag_t,
	    bus_space_handle_t, int irq);

int	gttwsi_intr(void *);
int	gttwsi_acquire_bus(void *, int);
void	gttwsi_release_bus(void *, int);
int	gttwsi_send_start(void *, int);
int	gttwsi_send_stop(void *, int);
int	gttwsi_initiate_xfer(void *, i2c_addr_t, int);
int	gttwsi_read_byte(void *, uint8_t *, int);
int	gttwsi_write_byte(void *, uint8_t, int);

#endif

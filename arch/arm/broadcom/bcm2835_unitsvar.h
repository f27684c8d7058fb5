/*
 * Declares the state and entry points of four small drivers. Each softc holds the device, a
 * bus-space tag and a register handle, and the last two must be set before a routine touches
 * registers. The watchdog and SPI callbacks find their softc through a cookie stored by bcmpm_init
 * and bcmspi_init, so those run first. The power manager's softc is also published in
 * bcm2835pm_sc, which the board reset reads.
 */
#ifndef _ARM_BROADCOM_BCM2835_UNITSVAR_H_
#define _ARM_BROADCOM_BCM2835_UNITSVAR_H_

// The BCM2835's small units: the serial controllers as I2C masters, the
// SPI master, the power manager's watchdog and the random generator.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/mutex.h"
#include "sys/callout.h"
#include "sys/rnd.h"
#include "dev/i2c/i2cvar.h"
#include "dev/spi/spivar.h"
#include "dev/sysmon/sysmon_wdog.h"

struct bsciic_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_size_t	 sc_ios;
	struct i2c_controller sc_i2c;
	kmutex_t	 sc_buslock;
};

// Status polls a phase may spend before the device counts as silent.
enum : uint32_t { BSC_POLL_BUDGET = 9999999 };

u_int	bsciic_unit(bus_addr_t base);
void	bsciic_init(struct bsciic_softc *);
int	bsciic_acquire_bus(void *, int);
void	bsciic_release_bus(void *, int);
int	bsciic_exec(void *, i2c_op_t, i2c_addr_t, const void *, size_t, void *, size_t, int);

struct bcmspi_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	bus_size_t	 sc_ios;
	void		*sc_intrh;
	struct spi_controller sc_spi;
	struct spi_transq sc_q;
	struct spi_transfer *sc_transfer;
	struct spi_chunk *sc_wchunk;
	struct spi_chunk *sc_rchunk;
	// Control bits of the last configuration, without TA; rewritten at both ends of a transfer.
	uint32_t	 sc_CS;
	// Set from the start of a transfer until its spi_done has returned; guarded by splvm.
	bool		 sc_running;
};

void	bcmspi_init(struct bcmspi_softc *);
int	bcmspi_configure(void *, int slave, int mode, int speed);
int	bcmspi_transfer(void *, struct spi_transfer *);
int	bcmspi_intr(void *);
uint32_t bcmspi_divider(int speed);

struct bcmpm_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	struct sysmon_wdog sc_smw;
};

enum : u_int { BCMPM_WDOG_PERIOD = 15 };	// seconds, the longest the count holds

extern struct bcmpm_softc *bcm2835pm_sc;
void	bcmpm_init(struct bcmpm_softc *, const char *name);
int	bcmpm_wdog_setmode(struct sysmon_wdog *);
int	bcmpm_wdog_tickle(struct sysmon_wdog *);
void	bcmpm_set_timeout(struct bcmpm_softc *, uint32_t ticks);

struct bcmrng_softc {
	device_t	 sc_dev;
	bus_space_tag_t	 sc_iot;
	bus_space_handle_t sc_ioh;
	krndsource_t	 sc_rndsource;
	callout_t	 sc_rngc;
	// Bounds what one tick may read: 256 words, or 1 KB.
	uint32_t	 sc_data[256];
};

void	bcmrng_start(struct bcmrng_softc *, const char *name);
void	bcmrng_tick(void *);

#endif

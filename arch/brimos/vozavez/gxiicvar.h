#ifndef _BRIMOS_VOZAVEZ_GXIICVAR_H_
#define _BRIMOS_VOZAVEZ_GXIICVAR_H_

// The module's I2C unit as an I2C controller: each byte of a transaction
// is one whole transfer of the unit, under the bus lock.

#include "sys/types.h"
#include "sys/mutex.h"
#include "dev/i2c/i2cvar.h"
#include "arch/arm/xscale/pxa2x0_i2c.h"

struct gxiic_softc {
	struct pxa2x0_i2c_softc sc_pxa_i2c;
	struct i2c_controller sc_i2c;
	kmutex_t sc_buslock;		// serialises the unit's transfers; a sleep lock, taken alone
};

// The controller record's operations, for the bus and for tests.
int	gxiic_acquire_bus(void *, int);
void	gxiic_release_bus(void *, int);
int	gxiic_exec(void *, i2c_op_t, i2c_addr_t, const void *, size_t, void *, size_t, int);

#endif

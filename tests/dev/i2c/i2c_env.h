// The I2C framework on the DE2120's SoC model: the TWSI unit with the
// PCF8563 behind it, the SoC's interrupt controller and timers, and the
// clock subsystem on the test scheduler.
#ifndef _TESTS_DEV_I2C_I2C_ENV_H_
#define _TESTS_DEV_I2C_I2C_ENV_H_

#include "sys/types.h"
#include "dev/marvell/gttwsivar.h"

extern struct gttwsi_softc i2c_twsi;

void	i2c_boot(void);

// The statuses the TWSI model reached since the last i2c_statuses_clear,
// as a string of hexadecimal codes ("08 18 28").
const char *i2c_statuses(void);
void	i2c_statuses_clear(void);

#endif

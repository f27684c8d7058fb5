#ifndef _DEV_I2C_LG3303VAR_H_
#define _DEV_I2C_LG3303VAR_H_

// The LG LGDT3303 demodulator, for a TV bridge that holds its I2C bus; no
// device of its own.

#include "sys/types.h"
#include "sys/device.h"
#include "dev/i2c/i2cvar.h"

struct lg3303;

constexpr int LG3303_CFG_SERIAL_INPUT = 0x01;	// bit 6 of the top-control register

struct lg3303 *lg3303_open(device_t, i2c_tag_t, i2c_addr_t, int);
void	lg3303_close(struct lg3303 *);
int	lg3303_set_modulation(struct lg3303 *, uint32_t);
uint32_t lg3303_get_dtv_status(struct lg3303 *);
uint16_t lg3303_get_snr(struct lg3303 *);
uint16_t lg3303_get_signal_strength(struct lg3303 *);
uint16_t lg3303_get_ucblocks(struct lg3303 *);
int	lg3303_modcmd(int, void *);

#endif

#ifndef _DEV_I2C_XCEIVE_H_
#define _DEV_I2C_XCEIVE_H_

// What the Xceive tuners share: their firmware file read whole, into a
// buffer from firmware_malloc that the caller gives back with
// firmware_free(*bufp, *lenp); and a 16-bit register read (the register's
// address written, two bytes read back, both big-endian).

#include "sys/types.h"
#include "dev/i2c/i2cvar.h"

int	xceive_read_firmware(const char *, const char *, uint8_t **, size_t *);
int	xceive_read_2(i2c_tag_t, i2c_addr_t, uint16_t, uint16_t *);

#endif

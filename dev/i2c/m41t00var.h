#ifndef _DEV_I2C_M41T00VAR_H_
#define _DEV_I2C_M41T00VAR_H_

// The ST M41T00 serial real-time clock as the time-of-day chip: seven BCD
// registers (seconds to year) and a control byte, each reached by its
// number as a one-byte command; also a character device over the eight.

#include "sys/types.h"
#include "sys/device.h"
#include "sys/conf.h"
#include "dev/clock_subr.h"
#include "dev/i2c/i2cvar.h"

enum : uint8_t {
	M41T00_SEC = 0,
	M41T00_MIN = 1,
	M41T00_HOUR = 2,
	M41T00_DAY = 3,		// day of the week
	M41T00_DATE = 4,
	M41T00_MONTH = 5,
	M41T00_YEAR = 6,
	M41T00_NBYTES = 8,	// registers the device reaches
	M41T00_NTIME = 7,	// the time's
	M41T00_ADDR = 0x68,
};
inline constexpr int M41T00_BASE_YEAR = 2000;
// Tries of a write whose seconds keep moving on by more than one.
inline constexpr int M41T00_SET_TRIES = 10;

struct m41t00_softc {
	device_t sc_dev;
	i2c_tag_t sc_tag;
	uint32_t sc_address;
	int	 sc_open;
	struct todr_chip_handle sc_todr;
};

extern struct cfattach m41trtc_ca;
extern const struct cdevsw m41t00_cdevsw;
extern const uint8_t m41t00_rtc_offset[M41T00_NTIME];

int	m41t00_gettime(todr_chip_handle_t, struct timeval *);
int	m41t00_settime(todr_chip_handle_t, struct timeval *);

#endif

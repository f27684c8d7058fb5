#ifndef _DEV_I2C_RS5C372VAR_H_
#define _DEV_I2C_RS5C372VAR_H_

// The Ricoh RS5C372 real-time clock as the time-of-day chip.

#include "sys/types.h"
#include "sys/device.h"
#include "dev/clock_subr.h"
#include "dev/i2c/i2cvar.h"

enum : uint8_t {
	RS5C372_SECONDS = 0x0,
	RS5C372_NRTC_REGS = 7,		// seconds .. year, read and written as one
	RS5C372_CONTROL1 = 0xE,
	RS5C372_CONTROL2 = 0xF,
	RS5C372_CONTROL2_24HRS = 0x20,
	RS5C372_M_SECOND = 0x7F,
	RS5C372_M_MINUTE = 0x7F,
	RS5C372_M_HOUR = 0x3F,
	RS5C372_M_DAY = 0x3F,
	RS5C372_M_MONTH = 0x1F,
	RS5C372_ADDR = 0x32,
};

// A transfer's command byte: the register in the high nibble, transfer
// mode 0 (standard) in the low one.
constexpr uint8_t
rs5c372_cmd(int reg)
{
	return (uint8_t)((reg & 0xF) << 4);
}

struct rs5c372rtc_softc {
	device_t	 sc_dev;
	i2c_tag_t	 sc_tag;
	int		 sc_address;
	struct todr_chip_handle sc_todr;
};

extern struct cfattach rs5c372rtc_ca;

int	rs5c372rtc_match(device_t, cfdata_t, void *);
void	rs5c372rtc_attach(device_t, device_t, void *);
void	rs5c372rtc_reg_write(struct rs5c372rtc_softc *, int reg, uint8_t val);
int	rs5c372rtc_gettime(todr_chip_handle_t, struct timeval *);
int	rs5c372rtc_settime(todr_chip_handle_t, struct timeval *);

#endif

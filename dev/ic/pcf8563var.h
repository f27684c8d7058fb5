#ifndef _DEV_IC_PCF8563VAR_H_
#define _DEV_IC_PCF8563VAR_H_

// The NXP PCF8563 real-time clock as the time-of-day chip.

#include "sys/types.h"
#include "dev/clock_subr.h"
#include "dev/i2c/i2cvar.h"

enum : uint8_t {
	PCF8563_R_CS1 = 0x00,
	PCF8563_R_SECOND = 0x02,
	PCF8563_NREGS = 0x09,
	PCF8563_R_VL = 0x80,
	PCF8563_M_SECOND = 0x7f,
	PCF8563_M_MINUTE = 0x7f,
	PCF8563_M_HOUR = 0x3f,
	PCF8563_M_DAY = 0x3f,
	PCF8563_M_MONTH = 0x1f,
};

struct pcf8563rtc_softc {
	struct device	*sc_dev;
	const char	*sc_name;	// for messages
	i2c_tag_t	 sc_tag;
	int		 sc_addr;
	struct todr_chip_handle sc_todr;
};

// What the attachment does: records the bus and address, fills the
// time-of-day handle and registers it.
void	pcf8563rtc_attach_common(struct pcf8563rtc_softc *, const char *name, i2c_tag_t,
	    int addr, bool quiet);
int	pcf8563rtc_gettime(todr_chip_handle_t, struct clock_ymdhms *);
int	pcf8563rtc_settime(todr_chip_handle_t, struct clock_ymdhms *);

#endif

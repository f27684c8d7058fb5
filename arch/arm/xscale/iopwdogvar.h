#ifndef _ARM_XSCALE_IOPWDOGVAR_H_
#define _ARM_XSCALE_IOPWDOGVAR_H_

// The i80321's watchdog as a system-monitor watchdog: a fixed period, and
// once armed it stays armed.

#include "sys/types.h"
#include "sys/device.h"

#include "dev/sysmon/sysmonvar.h"

// The period the watchdog's count gives, in seconds.
inline constexpr u_int IOPWDOG_PERIOD = 7;

struct iopwdog_softc {
	device_t sc_dev;
	struct sysmon_wdog sc_smw;
	int	 sc_armed;
	u_int	 sc_period;
};

int	iopwdog_setmode(struct sysmon_wdog *smw);
int	iopwdog_tickle(struct sysmon_wdog *smw);

#endif

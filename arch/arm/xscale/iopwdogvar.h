#ifndef _ARM_XSCALE_IOPWDOGVAR_H_
#define _ARM_XSCALE_IOPWDOGVAR_H_

// The i80321's watchdog as a system-monitor watchdog: a fixed period, and
// once armed it stays armed.

#include "sys/types.h"
#include "sys/device.h"

#if __has_include("dev/sysmon/sysmonvar.h")
#include "dev/sysmon/sysmonvar.h"
#else
// The system monitor's watchdog record, as its drivers fill it.
struct sysmon_wdog {
	const char *smw_name;
	void	*smw_cookie;
	int	(*smw_setmode)(struct sysmon_wdog *);
	int	(*smw_tickle)(struct sysmon_wdog *);
	u_int	 smw_period;	// seconds
	int	 smw_mode;
};
enum : int {
	WDOG_MODE_DISARMED = 0,
	WDOG_MODE_KTICKLE = 1,
	WDOG_MODE_UTICKLE = 2,
	WDOG_MODE_ETICKLE = 3,
	WDOG_MODE_MASK = 0x03,
};
enum : u_int { WDOG_PERIOD_DEFAULT = ~0u };
int	sysmon_wdog_register(struct sysmon_wdog *);
#endif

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
